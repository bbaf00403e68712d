// The settings dialog's OK over the rule files and the rule folders is one
// change: the program killed at any call of it, or a disk that fills up,
// leaves after the next start either the rules as they were or the rules as
// the operator left them, never files and folders apart.
#include "app/maindm.h"
#include "app/runstatus.h"
#include "automation/dmplugins.h"
#include "foundation/paramstr.h"
#include "foundation/winutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasetmodel.h"
#include "platform/ledger/intentledger.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"
#include "platform/win/inifile.h"
#include "logcapture.h"
#include "progressrecorder.h"
#include "settingsui/settingsdialog.h"
#include "testenv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const char *const kChildBase = "KVL_SETTINGS_OK_BASE";
const char *const kChildOut = "KVL_SETTINGS_OK_OUT";
// Set: the child's operator changes settings of every file (see
// changeSettingsWithOk).
const char *const kChildSettings = "KVL_SETTINGS_OK_SETTINGS";

class SettingsOk : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = qEnvironmentVariable(kChildBase);
        if (base.isEmpty())
            base = kvltest::makeTempDir(QStringLiteral("base"));
        SetProgramFilePath(base + QStringLiteral("/exe/kvarnlink"));
        SetProgramArguments({QStringLiteral("kvarnlink"), QStringLiteral("/workfolder"), base});
    }
    void TearDown() override
    {
        TFormSettings::ExecHook() = nullptr;
        plugins.reset();
        dm.reset();
        SetProgramArguments(QStringList{QStringLiteral("test")});
        RunStatus::reset();
    }
    // A program start: the data modules and the settings as they are on disk.
    void start()
    {
        plugins.reset();
        dm.reset();
        dm = std::make_unique<TMainDM>();
        dm->SetProgress(&progress);
        plugins = std::make_unique<TDMPlugins>();
        plugins->SetProgress(&progress);
        dm->setRuleTables(plugins->Rules, plugins->RuleItems);
        dm->loadSettings();
        plugins->CDSAvailablePlugins.EmptyDataSet();
        plugins->CDSAvailablePlugins.AppendRecord({QString(), QStringLiteral("plugin_get_dir")});
    }
    // R1 with the steps 1001 to 1003 and R3 with 3001, each step's settings
    // naming the step; saved.
    void prepare()
    {
        kvltest::writeFile(base + QStringLiteral("/tables/ooi.table"), "atKunder;KUNDNR;0;CUSTOMER_NUMBER\r\n");
        start();
        const QList<QPair<QString, int>> steps{{"R1", 1001}, {"R1", 1002}, {"R1", 1003}, {"R3", 3001}};
        for (const auto &[rule, item] : steps) {
            if (!plugins->Rules.Locate(QStringLiteral("RuleName"), rule))
                plugins->Rules.AppendRecord({rule, QString(), 1});
            plugins->RuleItems.AppendRecord(
                {rule, item, QString(), QStringLiteral("get"), QStringLiteral("plugin_get_dir"), item % 10});
            kvltest::writeFile(dm->getRuleFolder() + rule + QLatin1Char('/') + QString::number(item)
                                   + QStringLiteral("/plugins.ini"),
                               "step=" + QByteArray::number(item) + "\n");
        }
        dm->saveSettings();
        plugins.reset();
        dm.reset();
    }
    // Runs the dialog with `drive` as the operator; true when it ended with OK.
    bool runDialog(const std::function<void(TFormSettings &)> &drive)
    {
        TFormSettings::ExecHook() = [&](TFormSettings &d) {
            d.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
            drive(d);
            return d.result();
        };
        return ShowSettingsDialog(nullptr);
    }
    static TDBGrid *grid(TFormSettings &d, const QString &name)
    {
        d.SelectNode(QStringLiteral("Regelmakaren"));
        for (QWidget *w : d.Forms())
            if (w->windowTitle() == QStringLiteral("Regelmakaren"))
                return w->findChild<TDBGrid *>(name);
        return nullptr;
    }
    static int columnOf(TDBGrid *g, const char *field)
    {
        for (int c = 0; c < g->Model()->columnCount(); ++c)
            if (g->Model()->fieldAt(c)->FieldName().compare(QLatin1String(field), Qt::CaseInsensitive) == 0)
                return c;
        return -1;
    }
    static int rowOf(TDBGrid *g, const char *field, const QString &text)
    {
        for (int r = 0; r < g->View()->model()->rowCount(); ++r)
            if (g->View()->model()->index(r, columnOf(g, field)).data().toString() == text)
                return r;
        return -1;
    }
    // F2, the text over what the cell held, Return.
    static void typeInto(TDBGrid *g, int row, const char *field, const QString &text)
    {
        QTableView *view = g->View();
        const QModelIndex index = view->model()->index(row, columnOf(g, field));
        ASSERT_TRUE(index.isValid()) << field;
        view->setFocus();
        view->setCurrentIndex(index);
        QTest::keyClick(view, Qt::Key_F2);
        QWidget *editor = view->indexWidget(index);
        ASSERT_TRUE(editor) << field;
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    // The operator's OK: R1 renamed R2, its step 1001 renamed 2001, R3
    // deleted.
    void renameAndDeleteWithOk()
    {
        start();
        const bool ok = runDialog([&](TFormSettings &d) {
            TDBGrid *rules = grid(d, QStringLiteral("RulesGrid"));
            ASSERT_TRUE(rules);
            typeInto(rules, rowOf(rules, "RuleName", QStringLiteral("R1")), "RuleName", QStringLiteral("R2"));
            TDBGrid *items = grid(d, QStringLiteral("ItemsGrid"));
            typeInto(items, rowOf(items, "RULE_ITEM_NAME", QStringLiteral("1001")), "RULE_ITEM_NAME",
                     QStringLiteral("2001"));
            rules->View()->setCurrentIndex(rules->View()->model()->index(rowOf(rules, "RuleName", QStringLiteral("R3")),
                                                                         columnOf(rules, "RuleName")));
            dialogs.queueAnswer(ui::mrYes);
            QTest::mouseClick(rules->findChild<QToolButton *>(QStringLiteral("Ta bort")), Qt::LeftButton);
            QTest::mouseClick(d.OkButton, Qt::LeftButton);
        });
        QStringList said;
        for (const auto &m : dialogs.messages)
            if (m.type == ui::MsgDlgType::Error)
                said << m.text;
        EXPECT_EQ(ok, said.isEmpty());
        if (const QString out = qEnvironmentVariable(kChildOut); !out.isEmpty())
            kvltest::writeFile(out, said.join(QLatin1Char('\n')).toUtf8());
    }

    // The rules, steps and step settings a start finds, one line each
    // ("R2/2001 step=1001"), and the rule folders beside them.
    QStringList stateAfterAStart()
    {
        start();
        QStringList state;
        plugins->RuleItems.SetMasterSource(nullptr);
        TClientDataSet &items = plugins->RuleItems;
        for (items.First(); !items.Eof(); items.Next()) {
            const QString step = items.FieldByName(QStringLiteral("rulename"))->AsString() + QLatin1Char('/')
                + items.FieldByName(QStringLiteral("RULE_ITEM_NAME"))->AsString();
            state << step + QLatin1Char(' ')
                    + QString::fromUtf8(kvltest::readFile(dm->getRuleFolder() + step + QStringLiteral("/plugins.ini")))
                          .trimmed();
        }
        plugins->RuleItems.SetMasterSource(&plugins->DSRules);
        for (int row = 0; row < plugins->Rules.RecordCount(); ++row)
            state << QStringLiteral("rule ") + plugins->Rules.TextAtRow(row, 0);
        // An empty folder is no one's.
        for (const QString &d : QDir(dm->getRuleFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (!QDir(dm->getRuleFolder() + d).isEmpty())
                state << QStringLiteral("folder ") + d;
        state.sort();
        return state;
    }
    bool planOpen()
    {
        return !IntentLedger(IntentLedger::fileIn(GetPrefsFolder(QString()))).scopes().filter("regler:").isEmpty();
    }

    static QStringList oldState()
    {
        return {"R1/1001 step=1001", "R1/1002 step=1002", "R1/1003 step=1003", "R3/3001 step=3001",
                "folder R1",         "folder R3",         "rule R1",           "rule R3"};
    }
    static QStringList newState()
    {
        return {"R2/1002 step=1002", "R2/1003 step=1003", "R2/2001 step=1001", "folder R2", "rule R2"};
    }

    // The child: this program again, running only the operator's OK.
    // How often the child's OK makes the system call `call`, its base
    // folder copied from pristine; -1 when the child failed.
    int callsOf(const QString &strace, const QString &pristine, const char *call)
    {
        const QString trace = kvltest::makeTempDir(QStringLiteral("trace")) + QStringLiteral("/calls");
        copyTree(pristine, base);
        if (runChild({strace, "-f", "-qq", "-o", trace, "-e", QStringLiteral("trace=") + call}) != 0)
            return -1;
        int calls = 0;
        for (const QByteArray &l : kvltest::readFile(trace).split('\n'))
            calls += l.contains('(') && !l.contains("resumed>") ? 1 : 0;
        return calls;
    }
    int runChild(const QStringList &wrapper, const QString &out = QString())
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kChildBase), base);
        if (settingsChild)
            env.insert(QLatin1String(kChildSettings), QStringLiteral("1"));
        if (!out.isEmpty())
            env.insert(QLatin1String(kChildOut), out);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList args = wrapper
            + QStringList{QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                          QStringLiteral("--gtest_filter=SettingsOk.ChildPressesOk")};
        p.start(args.first(), args.mid(1));
        EXPECT_TRUE(p.waitForFinished(60000));
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() > 128)
            return -1;
        return p.exitCode();
    }
    void copyTree(const QString &from, const QString &to)
    {
        QDir(to).removeRecursively();
        QProcess cp;
        cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), from, to});
        ASSERT_TRUE(cp.waitForFinished(30000));
        ASSERT_EQ(cp.exitCode(), 0);
    }

    // Besides the rules: a named SQL query and a customer's price-list row,
    // saved; `written` names every file the settings' save writes.
    void prepareSettings()
    {
        prepare();
        start();
        dm->CDSExportSQLPrefs->AppendRecord({QStringLiteral("Q1"), QStringLiteral("select 1")});
        dm->CDSExportCustomerPricelistData->AppendRecord(
            {QStringLiteral("K1"), QStringLiteral("Kund 1"), 1, QStringLiteral("A1")});
        dm->saveSettings();
        const QString data = dm->getDataFolder() + QLatin1Char('/');
        written = QStringList{dm->getSettingsFileName(), data + QStringLiteral("sqlqueries.txt"),
                              data + QStringLiteral("rules.txt"), data + QStringLiteral("ruleitems.txt"),
                              dm->getCustomerPricelistFileName()};
        plugins.reset();
        dm.reset();
    }
    // What each of `written` holds ("(none)" when missing).
    QMap<QString, QByteArray> filesNow() const
    {
        QMap<QString, QByteArray> files;
        for (const QString &f : written)
            files.insert(f, QFileInfo::exists(f) ? kvltest::readFile(f) : QByteArray("(none)"));
        return files;
    }
    static QString differences(const QMap<QString, QByteArray> &a, const QMap<QString, QByteArray> &b)
    {
        QStringList out;
        for (auto it = a.begin(); it != a.end(); ++it)
            if (b.value(it.key()) != it.value())
                out << QFileInfo(it.key()).fileName();
        return out.join(QLatin1Char(','));
    }
    // The running number another run draws while the dialog is open.
    static void drawNumber(const QString &ini)
    {
        TIniFile(ini).WriteString(QStringLiteral("identities"), QStringLiteral("LOPNR_EXPORT_ORDER"),
                                  QStringLiteral("41"));
    }
    // The operator's OK over a change of every file: a setting of the
    // general page, one of an import page left unposted, a new SQL query,
    // a new price-list row and R1 renamed R2; meanwhile another run draws
    // a running number (out + ".drawn" says it did).
    void changeSettingsWithOk()
    {
        start();
        const QString out = qEnvironmentVariable(kChildOut);
        const bool ok = runDialog([&](TFormSettings &d) {
            try {
                drawNumber(dm->getSettingsFileName());
                if (!out.isEmpty())
                    kvltest::writeFile(out + QStringLiteral(".drawn"), "1");
            } catch (const std::exception &) {
            }
            TDBGrid *rules = grid(d, QStringLiteral("RulesGrid"));
            ASSERT_TRUE(rules);
            typeInto(rules, rowOf(rules, "RuleName", QStringLiteral("R1")), "RuleName", QStringLiteral("R2"));
            dm->InstallningarCDS->Edit();
            dm->InstallningarCDS->FieldByName(QStringLiteral("ImportSource"))->SetAsString(QStringLiteral("ny"));
            dm->InstallningarCDS->Post();
            dm->CDSImportOrderPrefs->Edit();
            dm->CDSImportOrderPrefs->FieldByName(QStringLiteral("SEARCH_ORDER_CDX"))->SetAsInteger(11);
            dm->CDSExportSQLPrefs->AppendRecord({QStringLiteral("Q2"), QStringLiteral("select 2")});
            dm->CDSExportCustomerPricelistData->AppendRecord(
                {QStringLiteral("K2"), QStringLiteral("Kund 2"), 2, QStringLiteral("A2")});
            QTest::mouseClick(d.OkButton, Qt::LeftButton);
        });
        QStringList said;
        for (const auto &m : dialogs.messages)
            if (m.type == ui::MsgDlgType::Error)
                said << m.text;
        EXPECT_EQ(ok, said.isEmpty());
        if (!out.isEmpty())
            kvltest::writeFile(out, said.join(QLatin1Char('\n')).toUtf8());
    }
    // The files as prepareSettings left them, with the drawn number or not;
    // and as a whole OK leaves them (from a run of the child).
    struct Expected {
        QMap<QString, QByteArray> before, beforeDrawn, after;
    };
    Expected expectedFiles(const QString &pristine)
    {
        Expected e;
        copyTree(pristine, base);
        e.before = filesNow();
        drawNumber(written.first());
        e.beforeDrawn = filesNow();
        copyTree(pristine, base);
        const QString out = kvltest::makeTempDir(QStringLiteral("said")) + QStringLiteral("/messages");
        EXPECT_EQ(runChild({}, out), 0);
        EXPECT_TRUE(kvltest::readFile(out).isEmpty()) << kvltest::readFile(out).toStdString();
        e.after = filesNow();
        EXPECT_EQ(differences(e.beforeDrawn, e.after).split(QLatin1Char(',')).size(), written.size())
            << "every file changes";
        return e;
    }
    static QStringList renamedState()
    {
        return {"R2/1001 step=1001", "R2/1002 step=1002", "R2/1003 step=1003", "R3/3001 step=3001",
                "folder R2",         "folder R3",         "rule R2",           "rule R3"};
    }

    QString base;
    QStringList written;
    bool settingsChild = false;
    ui::TestDialogService dialogs;
    ui::ScopedDialogService scoped{dialogs};
    kvltest::ProgressRecorder progress;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TDMPlugins> plugins;
};

TEST_F(SettingsOk, ChildPressesOk)
{
    if (qEnvironmentVariableIsEmpty(kChildBase))
        GTEST_SKIP() << "run by the tests below";
    if (qEnvironmentVariableIsSet(kChildSettings))
        changeSettingsWithOk();
    else
        renameAndDeleteWithOk();
}

// In this process: the OK's change is whole, and says nothing.
TEST_F(SettingsOk, OkRenamesAndDeletesAsOneChange)
{
    prepare();
    renameAndDeleteWithOk();
    EXPECT_TRUE(dialogs.messages.size() == 1) << dialogs.messages.size(); // the question
    EXPECT_EQ(stateAfterAStart(), newState());
    EXPECT_FALSE(planOpen());
}

// Killed at every rename, removal and folder removal of the OK: the next
// start finds the rules as they were or as the operator left them, every
// step with its own settings, and no plan left open.
TEST_F(SettingsOk, AKillAtAnyCallOfOkLeavesTheOldOrTheNewRulesAfterAStart)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is missing";
    prepare();
    const QString pristine = kvltest::makeTempDir(QStringLiteral("pristine")) + QStringLiteral("/base");
    copyTree(base, pristine);
    QStringList failures;
    int killed = 0;
    for (const char *call : {"rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir"}) {
        const int calls = callsOf(strace, pristine, call);
        ASSERT_GE(calls, 0) << call;
        for (int n = 1; n <= calls; ++n) {
            copyTree(pristine, base);
            const QString inject = QStringLiteral("inject=%1:signal=KILL:when=%2").arg(QLatin1String(call)).arg(n);
            if (runChild({strace, "-f", "-qq", "-o", "/dev/null", "-e", QStringLiteral("trace=") + call, "-e", inject})
                != -1)
                continue; // past the OK's last call
            ++killed;
            const QStringList state = stateAfterAStart();
            if (state != oldState() && state != newState())
                failures << QStringLiteral("%1 %2: %3").arg(QLatin1String(call)).arg(n).arg(state.join(", "));
            if (planOpen())
                failures << QStringLiteral("%1 %2: the plan is still open").arg(QLatin1String(call)).arg(n);
        }
    }
    EXPECT_GT(killed, 5);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
}

// The OK on a disk with little room left, from none to enough: it works
// and says nothing, or it fails, says so once and leaves the rules as they
// were, on disk and for the next start.
TEST_F(SettingsOk, AFullDiskAtOkSaysSoOnceAndLeavesTheRulesAsTheyWere)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty() || ::geteuid() != 0)
        GTEST_SKIP() << "a small file system needs unshare and root";
    prepare();
    const QString pristine = kvltest::makeTempDir(QStringLiteral("pristine")) + QStringLiteral("/base");
    copyTree(base, pristine);
    // The base folder becomes a small file system holding what it held and
    // a filler that leaves `free` KiB; afterwards what it holds is put back
    // in its place on the real disk, for the start that reads it.
    const QString sh = QStringLiteral(
        "aside=$1; free=$2; shift 2; cp -a \"$0\"/. \"$aside\"/ && mount -t tmpfs -o size=4m none \"$0\" || exit 99; "
        "cp -a \"$aside\"/. \"$0\"/; dd if=/dev/zero of=\"$0/.filler\" bs=4k 2>/dev/null; "
        "truncate -s -\"$free\"k \"$0/.filler\"; \"$@\"; rc=$?; rm -f \"$0/.filler\"; rm -rf \"$aside\"/* "
        "\"$aside\"/.[!.]*; "
        "cp -a \"$0\"/. \"$aside\"/; umount \"$0\"; rm -rf \"$0\"/* \"$0\"/.[!.]*; cp -a \"$aside\"/. \"$0\"/; exit "
        "$rc");
    QStringList failures;
    int failed = 0, worked = 0;
    for (int free : {0, 16, 32, 64, 68, 72, 76, 80, 96, 128}) {
        copyTree(pristine, base);
        const QString out = kvltest::makeTempDir(QStringLiteral("said")) + QStringLiteral("/messages");
        const QString aside = kvltest::makeTempDir(QStringLiteral("aside"));
        const int code = runChild({unshare, "-m", "sh", "-c", sh, base, aside, QString::number(free)}, out);
        if (code == 99)
            GTEST_SKIP() << "tmpfs cannot be mounted here";
        const QStringList said = QString::fromUtf8(kvltest::readFile(out)).split('\n', Qt::SkipEmptyParts);
        const QStringList state = stateAfterAStart();
        const QString at = QStringLiteral("%1 KiB free: ").arg(free);
        if (said.isEmpty()) {
            ++worked;
            if (state != newState())
                failures << at + QStringLiteral("no message, but ") + state.join(", ");
        } else {
            ++failed;
            // Once, and each file named once.
            if (said.size() != 1 || said.first().count(base) != 1)
                failures << at + QStringLiteral("said ") + said.join(" | ");
            if (state != oldState())
                failures << at + QStringLiteral("failed, but ") + state.join(", ");
        }
        if (planOpen())
            failures << at + QStringLiteral("the plan is still open");
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(worked, 0);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
}

// A full disk at the write of each file of an OK that changes them all: the
// OK says so once, and every file is as it was, byte for byte, on disk and
// after a start; a running number another run drew while the dialog was
// open is kept.
TEST_F(SettingsOk, AFullDiskAtAnyFileOfOkLeavesEveryFileAsItWas)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is missing";
    settingsChild = true;
    prepareSettings();
    const QString pristine = kvltest::makeTempDir(QStringLiteral("pristine")) + QStringLiteral("/base");
    copyTree(base, pristine);
    const Expected e = expectedFiles(pristine);
    // Every replacement of a file fails in turn, as on a full disk.
    QStringList failures;
    QSet<QString> named;
    for (const char *call : {"rename", "renameat2"}) {
        const int calls = callsOf(strace, pristine, call);
        ASSERT_GE(calls, 0) << call;
        for (int n = 1; n <= calls; ++n) {
            copyTree(pristine, base);
            const QString out = kvltest::makeTempDir(QStringLiteral("said")) + QStringLiteral("/messages");
            runChild({strace, "-f", "-qq", "-o", "/dev/null", "-e", QStringLiteral("trace=") + call, "-e",
                      QStringLiteral("inject=%1:error=ENOSPC:when=%2").arg(QLatin1String(call)).arg(n)},
                     out);
            const QString at = QStringLiteral("%1 %2: ").arg(QLatin1String(call)).arg(n);
            if (!QFileInfo::exists(out + QStringLiteral(".drawn")))
                continue; // the other run's write failed
            const QStringList said = QString::fromUtf8(kvltest::readFile(out)).split('\n', Qt::SkipEmptyParts);
            if (said.isEmpty()) {
                if (filesNow() != e.after)
                    failures << at + QStringLiteral("no message, but not written: ") + differences(filesNow(), e.after);
                continue;
            }
            // Once, and each file named once.
            bool twice = false;
            for (const QString &f : std::as_const(written)) {
                if (said.first().contains(f))
                    named.insert(f);
                twice = twice || said.first().count(f) > 1;
            }
            if (said.size() != 1 || twice)
                failures << at + QStringLiteral("said ") + said.join(" | ");
            if (filesNow() != e.beforeDrawn)
                failures << at + QStringLiteral("failed, but changed ") + differences(filesNow(), e.beforeDrawn);
            if (const QStringList state = stateAfterAStart(); state != oldState())
                failures << at + QStringLiteral("after a start ") + state.join(", ");
            if (filesNow() != e.beforeDrawn)
                failures << at + QStringLiteral("after a start, changed ") + differences(filesNow(), e.beforeDrawn);
            if (planOpen())
                failures << at + QStringLiteral("the plan is still open");
        }
    }
    EXPECT_EQ(named.size(), written.size()) << "a failure at each file";
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
}

// Killed at every call of such an OK that writes, replaces or removes a
// file or syncs one: the next start finds every file and rule as it was
// (with the number another run drew) or as the operator left it, never a
// mix, and no plan left open.
TEST_F(SettingsOk, AKillAtAnyCallOfOkLeavesEveryFileOldOrNewAfterAStart)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is missing";
    settingsChild = true;
    prepareSettings();
    const QString pristine = kvltest::makeTempDir(QStringLiteral("pristine")) + QStringLiteral("/base");
    copyTree(base, pristine);
    const Expected e = expectedFiles(pristine);
    QStringList failures;
    int killed = 0;
    for (const char *call : {"rename", "renameat", "renameat2", "unlink", "unlinkat", "fsync", "fdatasync"}) {
        const int calls = callsOf(strace, pristine, call);
        ASSERT_GE(calls, 0) << call;
        for (int n = 1; n <= calls; ++n) {
            copyTree(pristine, base);
            const QString out = kvltest::makeTempDir(QStringLiteral("said")) + QStringLiteral("/messages");
            const QString inject = QStringLiteral("inject=%1:signal=KILL:when=%2").arg(QLatin1String(call)).arg(n);
            if (runChild({strace, "-f", "-qq", "-o", "/dev/null", "-e", QStringLiteral("trace=") + call, "-e", inject},
                         out)
                != -1)
                continue; // past the OK's last call
            ++killed;
            const bool drawn = QFileInfo::exists(out + QStringLiteral(".drawn"));
            const QStringList state = stateAfterAStart();
            const QMap<QString, QByteArray> files = filesNow();
            const bool old = state == oldState() && (files == e.beforeDrawn || (!drawn && files == e.before));
            const bool whole = state == renamedState() && files == e.after;
            if (!old && !whole)
                failures << QStringLiteral("%1 %2: %3; files apart from before: %4, from after: %5")
                                .arg(QLatin1String(call))
                                .arg(n)
                                .arg(state.join(", "), differences(files, e.beforeDrawn), differences(files, e.after));
            if (planOpen())
                failures << QStringLiteral("%1 %2: the plan is still open").arg(QLatin1String(call)).arg(n);
        }
    }
    EXPECT_GT(killed, 5);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
}

// An OK that fails after the operator changed a running number, while
// another run drew one: both numbers stay as they were written, and the
// numbers drawn next go on from them.
TEST_F(SettingsOk, RunningNumbersOfAFailedOkAndOfAnotherRunAreKept)
{
    prepareSettings();
    // The rule file cannot be written: the OK fails at it.
    const QString rulesFile = written[2];
    ASSERT_TRUE(QFile::setPermissions(rulesFile, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    start();
    const QString ini = dm->getSettingsFileName();
    EXPECT_FALSE(runDialog([&](TFormSettings &d) {
        TIniFile(ini).WriteString(QStringLiteral("identities"), QStringLiteral("LOPNR_EXPORT_KUNDER"),
                                  QStringLiteral("7"));
        dm->CDSLopnr->Edit();
        dm->CDSLopnr->FieldByName(QStringLiteral("LOPNR_EXPORT_ORDER"))->SetAsLargeInt(100);
        QTest::mouseClick(d.OkButton, Qt::LeftButton);
    }));
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages.front().text.contains(rulesFile)) << dialogs.messages.front().text.toStdString();
    ASSERT_TRUE(QFile::setPermissions(rulesFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(dm->getLopNr(QStringLiteral("LOPNR_EXPORT_ORDER")), 100);
    EXPECT_EQ(dm->getLopNr(QStringLiteral("LOPNR_EXPORT_KUNDER")), 7);
}

// A deleted rule whose folder is a link to a folder elsewhere: the folder
// it points at is kept, and the log says so in the program's language, at
// OK and when the rule is deleted outside the dialog.
TEST_F(SettingsOk, ADeletedRulesLinkedFolderIsKeptAndSaidSo)
{
    prepare();
    const QString elsewhere = kvltest::makeTempDir(QStringLiteral("elsewhere"));
    kvltest::writeFile(elsewhere + QStringLiteral("/3001/plugins.ini"), "keep\n");
    for (const bool inDialog : {true, false}) {
        start();
        const QString folder = dm->getRuleFolder() + QStringLiteral("R3");
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        ASSERT_TRUE(QFile::link(elsewhere, folder));
        const LogCapture log;
        if (inDialog) {
            ASSERT_TRUE(runDialog([&](TFormSettings &d) {
                TDBGrid *rules = grid(d, QStringLiteral("RulesGrid"));
                rules->View()->setCurrentIndex(rules->View()->model()->index(
                    rowOf(rules, "RuleName", QStringLiteral("R3")), columnOf(rules, "RuleName")));
                dialogs.queueAnswer(ui::mrYes);
                QTest::mouseClick(rules->findChild<QToolButton *>(QStringLiteral("Ta bort")), Qt::LeftButton);
                QTest::mouseClick(d.OkButton, Qt::LeftButton);
            }));
        } else {
            ASSERT_TRUE(plugins->Rules.Locate(QStringLiteral("RuleName"), QStringLiteral("R3")));
            plugins->Rules.Delete();
        }
        EXPECT_EQ(kvltest::readFile(elsewhere + QStringLiteral("/3001/plugins.ini")), "keep\n") << inDialog;
        EXPECT_TRUE(log.text().contains(
            QStringLiteral("WARN|Mappen för regeln 'R3' ligger utanför regelmappen och behålls: ") + folder))
            << inDialog << " " << log.text().toStdString();
        EXPECT_FALSE(plugins->Rules.Locate(QStringLiteral("RuleName"), QStringLiteral("R3"))) << inDialog;
        QFile::remove(folder);
        if (inDialog)
            prepare();
    }
}

} // namespace
