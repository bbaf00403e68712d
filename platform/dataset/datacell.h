#pragma once
// One value of a record as the dataset holds it. Internal to the dataset;
// users go through TClientDataSet and TField.
#include <QString>

namespace dsd {

union Num {
    qint64 i;
    double d;
};

// One value of a record buffer.
struct Cell {
    QString s;
    Num n{0};
    bool null = true;

    void clear()
    {
        s = QString();
        n.i = 0;
        null = true;
    }
};

} // namespace dsd
