// A settings dialog's OK that died half-way, as the next start finds it:
// what the evidence cannot decide is said and stays open until it can.
#include "app/rulechange.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/exception.h"
#include "platform/win/inifile.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// An instance's base folder, its rule folder, its ledger and its rules file.
struct Instance {
    QString base, rules, ledger, file;
};

Instance instance()
{
    const QString base = kvltest::makeTempDir(QStringLiteral("base"));
    return {base, base + QStringLiteral("/rules/"), IntentLedger::fileIn(base), base + QStringLiteral("/data/rules.txt")};
}

TEST(RuleChange, AnOpenPlanTheFoldersCannotDecideIsSaidAndStaysOpen)
{
    const auto [base, rules, ledger, file] = instance();
    kvltest::writeFile(file, "R1;;1\r\n");
    kvltest::writeFile(rules + QStringLiteral("R1/7/plugins.ini"), "x");
    {
        TRuleChange change(ledger, rules);
        change.addFile(file, "R2;;1\r\n");
        change.addAct({TRuleChange::Act::Rename, QStringLiteral("R1"), QStringLiteral("R2"), QString()});
        change.Record();
        // Died after the files: the rule's folder then went, by a hand.
        kvltest::writeFile(file, "R2;;1\r\n");
        QDir(rules + QStringLiteral("R1")).removeRecursively();
    }
    for (int start = 0; start < 2; ++start) {
        const QStringList open = TRuleChange::SettleOpen(ledger, rules);
        ASSERT_EQ(open.size(), 1) << start;
        EXPECT_TRUE(open.first().contains(QStringLiteral("varken ") + rules + QStringLiteral("R1")))
            << open.first().toStdString();
    }
    // Put back where it was: the next start finishes the plan.
    kvltest::writeFile(rules + QStringLiteral("R1/7/plugins.ini"), "x");
    EXPECT_EQ(TRuleChange::SettleOpen(ledger, rules), QStringList());
    EXPECT_TRUE(QFileInfo::exists(rules + QStringLiteral("R2/7/plugins.ini")));
    EXPECT_TRUE(IntentLedger(ledger).scopes().isEmpty());
}

// A start during another process's OK (its plan recorded, its files not yet
// written) never takes the live plan for a dead one: it waits for the OK to
// end, and one that waits in vain raises and leaves plan and files alone.
TEST(RuleChange, AStartDuringAnOkWaitsForItAndNeverSettlesItsLivePlan)
{
    const auto [base, rules, ledger, file] = instance();
    kvltest::writeFile(file, "R1;;1\r\n");
    kvltest::writeFile(rules + QStringLiteral("R1/7/plugins.ini"), "x");
    TRuleChange change(ledger, rules);
    change.addFile(file, "R2;;1\r\n");
    change.addAct({TRuleChange::Act::Rename, QStringLiteral("R1"), QStringLiteral("R2"), QString()});
    change.Record();

    EXPECT_THROW({ TRuleChange::Settle settle(ledger, 100); }, std::exception);
    EXPECT_EQ(IntentLedger(ledger).scopes().size(), 1);

    std::atomic<bool> settled{false};
    QStringList undecided{QStringLiteral("not run")};
    std::thread start([&] {
        TRuleChange::Settle settle(ledger, 30000);
        undecided = settle.undecided();
        settled = true;
    });
    QThread::msleep(300);
    EXPECT_FALSE(settled) << "the start did not wait for the OK";
    // The OK goes on as if nothing had started meanwhile.
    kvltest::writeFile(file, "R2;;1\r\n");
    ASSERT_TRUE(change.FilesWritten());
    EXPECT_EQ(change.Finish(), QStringList());
    start.join();
    EXPECT_TRUE(settled);
    EXPECT_EQ(undecided, QStringList());
    EXPECT_EQ(kvltest::readFile(file), "R2;;1\r\n");
    EXPECT_TRUE(QFileInfo::exists(rules + QStringLiteral("R2/7/plugins.ini")));
    EXPECT_TRUE(IntentLedger(ledger).scopes().isEmpty());
}

// A step's settings that cannot be written at OK: the settings written and
// the renames done before it go back, so the rule files put back find every
// step with the settings it had.
TEST(RuleChange, AStepsSettingsThatCannotBeWrittenPutBackWhatWentBefore)
{
    const auto [base, rules, ledger, file] = instance();
    kvltest::writeFile(file, "R1;;1\r\n");
    kvltest::writeFile(rules + QStringLiteral("R1/7/plugins.ini"), "old 7");
    // Where step 8's settings go stands a folder: they cannot be written.
    ASSERT_TRUE(QDir().mkpath(rules + QStringLiteral("R1/8/plugins.ini")));
    const auto hash = [](const QByteArray &b) {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
    };
    kvltest::writeFile(base + QStringLiteral("/copies/7/plugins.ini"), "new 7");
    kvltest::writeFile(base + QStringLiteral("/copies/8/plugins.ini"), "new 8");
    TRuleChange change(ledger, rules);
    change.addFile(file, "R2;;1\r\n");
    change.addAct({TRuleChange::Act::Rename, QStringLiteral("R1"), QStringLiteral("R2"), QString()});
    change.addAct({TRuleChange::Act::Panel, base + QStringLiteral("/copies/7/plugins.ini"), QStringLiteral("R2/7"),
                   hash("new 7")});
    change.addAct({TRuleChange::Act::Panel, base + QStringLiteral("/copies/8/plugins.ini"), QStringLiteral("R2/8"),
                   hash("new 8")});
    change.Record();
    kvltest::writeFile(file, "R2;;1\r\n");
    EXPECT_THROW(change.Finish(), Exception);
    ASSERT_TRUE(change.FoldersAsBefore());
    change.Undo();
    EXPECT_EQ(kvltest::readFile(file), "R1;;1\r\n");
    EXPECT_EQ(kvltest::readFile(rules + QStringLiteral("R1/7/plugins.ini")), "old 7");
    EXPECT_FALSE(QFileInfo::exists(rules + QStringLiteral("R2")));
    EXPECT_TRUE(IntentLedger(ledger).scopes().isEmpty());
}

// An OK that died after the settings file, before the rule file: the next
// start puts back the sections it wrote, and only those, in their place; a
// section someone else changed since cannot be judged and stays open.
TEST(RuleChange, AnOpenPlanPutsBackOnlyTheSectionsItWrote)
{
    const auto [base, rules, ledger, file] = instance();
    const QString ini = base + QStringLiteral("/kvarnlink.ini");
    const QByteArray before = "[general]\r\nImportSource=a\r\n[importorders]\r\nON_ORDER_EXIST=1\r\n";
    kvltest::writeFile(ini, before);
    kvltest::writeFile(file, "R1;;1\r\n");
    {
        TRuleChange change(ledger, rules);
        change.addFile(file, "R2;;1\r\n");
        change.addSection(
            ini, {QStringLiteral("general"), {"[general]", "ImportSource=a"}, {"[general]", "ImportSource=b"}});
        change.addSection(ini, {QStringLiteral("exportorders"), {}, {"[exportorders]", "X=1"}});
        change.Record();
        kvltest::writeFile(ini,
                           "[general]\r\nImportSource=b\r\n[importorders]\r\nON_ORDER_EXIST=1\r\n"
                           "[exportorders]\r\nX=1\r\n");
    }
    // Another run changes the section meanwhile: nothing can be told.
    TIniFile(ini).WriteString(QStringLiteral("general"), QStringLiteral("ImportSource"), QStringLiteral("c"));
    ASSERT_EQ(TRuleChange::SettleOpen(ledger).size(), 1);
    EXPECT_FALSE(IntentLedger(ledger).scopes().isEmpty());
    // As the save left it, and a running number drawn since: the sections
    // go back, the number stays.
    TIniFile(ini).WriteString(QStringLiteral("general"), QStringLiteral("ImportSource"), QStringLiteral("b"));
    TIniFile(ini).WriteString(QStringLiteral("identities"), QStringLiteral("LOPNR_EXPORT_ORDER"), QStringLiteral("5"));
    EXPECT_EQ(TRuleChange::SettleOpen(ledger), QStringList());
    EXPECT_EQ(kvltest::readFile(ini), before + "[identities]\r\nLOPNR_EXPORT_ORDER=5\r\n");
    EXPECT_EQ(kvltest::readFile(file), "R1;;1\r\n");
    EXPECT_TRUE(IntentLedger(ledger).scopes().isEmpty());
}

} // namespace
