#pragma once
// One change of a key's entry in the document key store: what the store
// commits, and what a line of a run's journal holds.
#include <QString>

struct TKeyStoreChange {
    enum class State { Reserved = 0, Armed = 1, Written = 2, Done = 3 };
    enum Op { Set, Finish, Free, Drop } op;
    QString company, kind, key, number;
    State state;
    QString data;
};
