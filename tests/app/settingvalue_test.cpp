// Reading settings fields under each rule for a value that cannot be read.
#include "app/nullprogresssink.h"
#include "app/settingvalue.h"
#include "foundation/reportlevel.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/dataseterrors.h"
#include "platform/dataset/field.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace {

class WarningRecorder : public TNullProgressSink {
public:
    void reportError(const QString &msg, int errcode) override
    {
        lines << QStringLiteral("%1|%2").arg(errcode).arg(msg);
    }
    QStringList lines;
};

// A one-record settings table: N whole number, T text, B Boolean, all empty.
std::unique_ptr<TClientDataSet> prefsTable()
{
    auto t = std::make_unique<TClientDataSet>();
    t->SetName(QStringLiteral("Prefs"));
    t->AddField(QStringLiteral("N"), ftInteger);
    t->AddField(QStringLiteral("T"), ftString, 20);
    t->AddField(QStringLiteral("B"), ftBoolean);
    t->CreateDataSet();
    t->Append();
    t->Post();
    return t;
}

void setText(TClientDataSet &t, const char *field, const QString &text)
{
    t.Edit();
    t.FieldByName(QLatin1String(field))->SetAsString(text);
    t.Post();
}

// What a read gave: its value as text, or the class and message it raised.
QString outcome(const std::function<QString()> &read)
{
    try {
        return read();
    } catch (const EFieldConvertError &e) {
        return QStringLiteral("EFieldConvertError: ") + e.message();
    } catch (const EDatabaseError &e) {
        return QStringLiteral("EDatabaseError: ") + e.message();
    } catch (const Exception &e) {
        return QStringLiteral("Exception: ") + e.message();
    }
}

enum class Situation { NoTable, Closed, NoField, NullName, Empty, NoNumber };
enum class Rule { Throw, ThrowText, Warn, Default };
enum class Read { Int, Bool, Text };

IntSettingRule intRule(Rule rule, TProgressSink &progress)
{
    switch (rule) {
    case Rule::Throw: return Missing::Throw{};
    case Rule::ThrowText: return Missing::Throw{QStringLiteral("Kontrollera inställningarna")};
    case Rule::Warn: return Missing::Warn{progress};
    case Rule::Default: break;
    }
    return Missing::Default{};
}

SettingRule plainRule(Rule rule)
{
    switch (rule) {
    case Rule::Throw: return Missing::Throw{};
    case Rule::ThrowText: return Missing::Throw{QStringLiteral("Kontrollera inställningarna")};
    case Rule::Warn: ADD_FAILURE() << "Warn is for whole numbers only"; break;
    case Rule::Default: break;
    }
    return Missing::Default{};
}

TEST(SettingValue, EachRuleOnEachFailure)
{
    auto table = prefsTable();
    // The field's own text for "abc" read as a whole number.
    setText(*table, "T", QStringLiteral("abc"));
    const QString noNumber = outcome([&] { return QString::number(table->FieldByName("T")->AsInteger()); });
    ASSERT_TRUE(noNumber.startsWith(QLatin1String("EFieldConvertError: "))) << noNumber.toStdString();

    const QString notLoaded = QStringLiteral("Exception: Inställningarna är inte inlästa");
    const QString noField = QStringLiteral("EDatabaseError: Prefs: Field 'NOPE' not found");
    const QString noName = QStringLiteral("EDatabaseError: Prefs: Field '' not found");
    const QString failText = QStringLiteral("Exception: Kontrollera inställningarna");
    auto warned = [](const char *field, const QString &raised) {
        const QString message = raised.mid(raised.indexOf(QLatin1String(": ")) + 2);
        return QStringList{QStringLiteral("%1|Inställningen %2 kunde inte läsas, 0 används: %3")
                               .arg(level::Warning)
                               .arg(QLatin1String(field), message)};
    };

    struct Case {
        Situation situation;
        Read read;
        Rule rule;
        QString expected;
        QStringList warnings{};
    } cases[] = {
        // Whole numbers, every rule.
        {Situation::NoTable, Read::Int, Rule::Throw, notLoaded},
        {Situation::NoTable, Read::Int, Rule::ThrowText, failText},
        {Situation::NoTable, Read::Int, Rule::Warn, "0", warned("N", notLoaded)},
        {Situation::NoTable, Read::Int, Rule::Default, "0"},
        {Situation::Closed, Read::Int, Rule::Throw, notLoaded},
        {Situation::Closed, Read::Int, Rule::Warn, "0", warned("N", notLoaded)},
        {Situation::Closed, Read::Int, Rule::Default, "0"},
        {Situation::NoField, Read::Int, Rule::Throw, noField},
        {Situation::NoField, Read::Int, Rule::ThrowText, failText},
        {Situation::NoField, Read::Int, Rule::Warn, "0", warned("NOPE", noField)},
        {Situation::NoField, Read::Int, Rule::Default, "0"},
        {Situation::NullName, Read::Int, Rule::Throw, noName},
        {Situation::NullName, Read::Int, Rule::Default, "0"},
        {Situation::Empty, Read::Int, Rule::Throw, "0"},
        {Situation::Empty, Read::Int, Rule::ThrowText, "0"},
        {Situation::Empty, Read::Int, Rule::Warn, "0"},
        {Situation::Empty, Read::Int, Rule::Default, "0"},
        {Situation::NoNumber, Read::Int, Rule::Throw, noNumber},
        {Situation::NoNumber, Read::Int, Rule::ThrowText, failText},
        {Situation::NoNumber, Read::Int, Rule::Warn, "0", warned("T", noNumber)},
        // A value that is there is read as it is, even under Default.
        {Situation::NoNumber, Read::Int, Rule::Default, noNumber},
        // Booleans and texts (no Warn: it is for whole numbers only).
        {Situation::NoTable, Read::Bool, Rule::Throw, notLoaded},
        {Situation::NoTable, Read::Bool, Rule::ThrowText, failText},
        {Situation::NoTable, Read::Bool, Rule::Default, "false"},
        {Situation::NoField, Read::Bool, Rule::Throw, noField},
        {Situation::NoField, Read::Bool, Rule::Default, "false"},
        {Situation::Empty, Read::Bool, Rule::Throw, "false"},
        {Situation::Closed, Read::Text, Rule::Throw, notLoaded},
        {Situation::Closed, Read::Text, Rule::Default, ""},
        {Situation::NoField, Read::Text, Rule::Throw, noField},
        {Situation::NoField, Read::Text, Rule::ThrowText, failText},
        {Situation::NoField, Read::Text, Rule::Default, ""},
        {Situation::NullName, Read::Text, Rule::Default, ""},
        {Situation::Empty, Read::Text, Rule::Throw, ""},
        {Situation::NoNumber, Read::Text, Rule::Throw, "abc"},
    };
    for (const Case &c : cases) {
        auto t = prefsTable();
        const char *field = c.read == Read::Int ? "N" : c.read == Read::Bool ? "B" : "T";
        TClientDataSet *tableArg = t.get();
        switch (c.situation) {
        case Situation::NoTable: tableArg = nullptr; break;
        case Situation::Closed: t->Close(); break;
        case Situation::NoField: field = "NOPE"; break;
        case Situation::NullName: field = nullptr; break;
        case Situation::Empty: break;
        case Situation::NoNumber:
            field = "T";
            setText(*t, "T", QStringLiteral("abc"));
            break;
        }
        WarningRecorder progress;
        const QString got = outcome([&]() -> QString {
            switch (c.read) {
            case Read::Int: return QString::number(settingInt(tableArg, field, intRule(c.rule, progress)));
            case Read::Bool:
                return settingBool(tableArg, field, plainRule(c.rule)) ? QStringLiteral("true")
                                                                       : QStringLiteral("false");
            case Read::Text: return settingText(tableArg, field, plainRule(c.rule));
            }
            return {};
        });
        const std::string what = QStringLiteral("situation %1, read %2, rule %3")
                                     .arg(int(c.situation))
                                     .arg(int(c.read))
                                     .arg(int(c.rule))
                                     .toStdString();
        EXPECT_EQ(got, c.expected) << what;
        EXPECT_EQ(progress.lines, c.warnings) << what;
    }
}

// The forms a Boolean read accepts, and the switch form (on at 1 only) that
// some settings are read with. Both agree on a Boolean field.
TEST(SettingValue, BooleanAndSwitchForms)
{
    struct Case {
        const char *field;
        const char *stored;
        bool boolean;
        QString switchOn; // "on", "off" or what the read raised
    } cases[] = {
        {"B", "True", true, "on"}, {"B", "false", false, "off"}, {"B", "T", true, "on"},   {"N", "1", true, "on"},
        {"N", "-1", true, "off"},  {"N", "2", true, "off"},      {"N", "0", false, "off"}, {"T", "1", true, "on"},
        {"T", "-1", false, "off"}, {"T", "True", true, ""},      {"T", "yes", true, ""},   {"T", "F", false, ""},
        {"T", "0", false, "off"},
    };
    for (const Case &c : cases) {
        auto t = prefsTable();
        setText(*t, c.field, QString::fromLatin1(c.stored));
        EXPECT_EQ(settingBool(t.get(), c.field, Missing::Throw{}), c.boolean) << c.field << "=" << c.stored;
        const QString on = outcome([&] {
            return settingInt(t.get(), c.field, Missing::Default{}) == 1 ? QStringLiteral("on") : QStringLiteral("off");
        });
        if (c.switchOn.isEmpty())
            EXPECT_TRUE(on.startsWith(QLatin1String("EFieldConvertError: "))) << c.field << "=" << c.stored;
        else
            EXPECT_EQ(on, c.switchOn) << c.field << "=" << c.stored;
    }
}

} // namespace
