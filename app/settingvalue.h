#pragma once
// Reading one field of a settings table (the general settings, a kind's
// CDS...Prefs), with what a read does when it cannot give the field's value
// named at every call.
//
// A read fails when the table is not loaded (null or closed), when the table
// has no such field (a null name included), or, for a whole number, when the
// field holds a text that is no number. An empty value is no failure: it
// reads as 0, false or "" under every rule.
//
// A Boolean is the field's own truth: a Boolean or number field is true when
// it is not 0 (-1 and 2 included), a text field when it starts with T, t, Y,
// y or 1 ("True", "yes", "1"; not "-1"). A switch that only the value 1
// turns on is read as settingInt(...) == 1; a Boolean field's true reads as
// 1 there.
#include <QString>
#include <variant>

class TClientDataSet;
class TProgressSink;

struct Missing {
    // The failure is raised: an Exception "Inställningarna är inte inlästa"
    // for a table not loaded, the table's EDatabaseError ("<table>: Field
    // '<name>' not found") for a missing field, the field's
    // EFieldConvertError for a text that is no number. A failText raises an
    // Exception of that text in place of any of them.
    struct Throw {
        QString failText;
    };
    // What Throw would raise is reported on progress as a warning,
    // "Inställningen <name> kunde inte läsas, 0 används: <message>", and the
    // read gives 0. For whole numbers only.
    struct Warn {
        TProgressSink &progress;
    };
    // A table not loaded or a missing field reads as 0, false or "" without
    // a word. A value that is there is read as it is: a text that is no
    // number still raises the field's error, as under Throw.
    struct Default {};
};

using IntSettingRule = std::variant<Missing::Throw, Missing::Warn, Missing::Default>;
using SettingRule = std::variant<Missing::Throw, Missing::Default>;

int settingInt(TClientDataSet *table, const char *field, const IntSettingRule &rule);
bool settingBool(TClientDataSet *table, const char *field, const SettingRule &rule);
QString settingText(TClientDataSet *table, const char *field, const SettingRule &rule);
