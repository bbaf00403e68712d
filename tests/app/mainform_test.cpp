// The main window: the script runner's decision table with a fake script
// host, one run at a time, the start and end of a run, the start-up with
// settings that fail to load, and the file picker of "Kör annat script".
#include "app/dmpipes.h"
#include "app/maindm.h"
#include "app/mainform.h"
#include "app/progressform.h"
#include "app/runguard.h"
#include "app/runinterruption.h"
#include "app/runstatus.h"
#include "app/scripthandler.h"
#include "app/startup.h"
#include "logcapture.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"
#include "testenv.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// What the fake script host was asked to do and how it answers.
struct ScriptHost {
    // The defaults describe a script that loads, compiles and runs, so a test sets just the answer
    // it wants to differ. Assigning a fresh ScriptHost{} brings them back and empties calls.
    bool compiles = true;
    bool executes = true;
    bool throwOnLoad = false;
    // Called from inside Execute(), so a test can look at the window, click or start something
    // else while the run is still going on.
    std::function<void()> whileExecuting;
    // In call order. CompilerMessages and ExecErrorText leave no entry here, so a comparison of
    // the whole list says nothing about whether they were asked.
    QStringList calls;
};

// The factory makes a new handler each time it is called, so the handler keeps nothing itself: it
// writes to the fixture's host, which must outlive it and can be read after the handler is gone.
class FakeHandler : public IScriptHandler {
public:
    explicit FakeHandler(ScriptHost &host) : m_host(host) {}
    void LoadScript(const QString &script) override
    {
        m_host.calls << QStringLiteral("load ") + script;
        // The call is recorded before the throw, so a failed load still shows in calls.
        if (m_host.throwOnLoad)
            throw std::runtime_error("filen kunde inte läsas");
    }
    bool Compile() override
    {
        m_host.calls << QStringLiteral("compile");
        return m_host.compiles;
    }
    QStringList CompilerMessages() const override
    {
        return m_host.compiles ? QStringList() : QStringList{QStringLiteral("[Error] (3:7): Unknown identifier 'x'")};
    }
    bool Execute() override
    {
        m_host.calls << QStringLiteral("execute");
        // Calling an empty std::function would throw std::bad_function_call into the run, so a
        // test without a hook must skip it.
        if (m_host.whileExecuting)
            m_host.whileExecuting();
        // Read after the hook has returned, so a hook could still change the result of its own
        // run.
        return m_host.executes;
    }
    QString ExecErrorText() const override { return QStringLiteral("Runtime error in line 12"); }
    void ShowEditor() override { m_host.calls << QStringLiteral("editor"); }

private:
    ScriptHost &m_host;
};

// Gives each test a new, hidden main form with empty services, a fake script host and recorded
// dialogs. FormCreate is not called here: a test sets its services and StartupParams first and
// then calls it, or works without it.
class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The exit code is kept statically and would otherwise carry over from the previous test;
        // TearDown resets it again for tests of other fixtures.
        RunStatus::reset();
        // FormCreate acts on these parameters, and TearDown leaves them as they are, so a leftover
        // "/import" would make the next test start a run.
        StartupParams.clear();
        // The factory captures this fixture, which is why TearDown has to take it away again
        // before the fixture is destroyed.
        SetScriptHandlerFactory([this] { return std::make_unique<FakeHandler>(host); });
        form = std::make_unique<TMainForm>();
        // Only what a test puts in: no settings files, no ERP.
        form->Services = TMainFormServices{};
    }
    void TearDown() override
    {
        // The form goes first, while the factory, the dialog service and the data modules it may
        // use are still in place.
        form.reset();
        SetScriptHandlerFactory(nullptr);
        RunStatus::reset();
    }
    QStringList shownTexts() const
    {
        QStringList out;
        for (const auto &m : dialogs.messages)
            out << m.text;
        return out;
    }

    // The order of these members matters: they are destroyed in reverse, so the data modules are
    // there before the form is made and go after it. Tests reach this object through the global
    // MainDM.
    TMainDM mainDM;
    TDMPipes pipes;
    ui::TestDialogService dialogs;
    // Built from dialogs, so it has to be declared after it.
    ui::ScopedDialogService scoped{dialogs};
    ScriptHost host;
    std::unique_ptr<TMainForm> form;
};

// Each row makes one DefaultImport call on the same form and compares four things: the calls to
// the script host, the dialogs, the exit code and the log.
TEST_F(MainFormTest, ScriptRunnerDecisionTable)
{
    const struct Row {
        const char *name;
        bool visible;
        bool compiles;
        ui::ModalResult answer; // to the compile question
        bool executes;
        // Without the load, which is the same for all rows and is put in front when comparing. The
        // "Yes" row lists compile and editor and so expects load /s/x.pas, compile, editor.
        QStringList calls;
        QStringList shown;
        int exitCode;
        QStringList logged; // lines that must be in the log
    } rows[] = {
        {"hidden, compiled, ran", false, true, ui::mrNone, true, {"compile", "execute"}, {}, 0, {}},
        {"hidden, not compiled: no question, not executed",
         false,
         false,
         ui::mrNone,
         true,
         {"compile"},
         {},
         1,
         {"ERROR|Kompilering av script misslyckades: /s/x.pas", "ERROR|[Error] (3:7): Unknown identifier 'x'"}},
        {"visible, not compiled, Yes: editor, not executed",
         true,
         false,
         ui::mrYes,
         true,
         {"compile", "editor"},
         {"Kompilering av script misslyckades"},
         1,
         {}},
        {"visible, not compiled, No: not executed either",
         true,
         false,
         ui::mrNo,
         true,
         {"compile"},
         {"Kompilering av script misslyckades"},
         1,
         {"ERROR|[Error] (3:7): Unknown identifier 'x'"}},
        {"visible, run failed",
         true,
         true,
         ui::mrNone,
         false,
         {"compile", "execute"},
         {"Fel uppstod när script kördes."},
         1,
         {"ERROR|Runtime error in line 12"}},
        {"hidden, run failed: nothing shown",
         false,
         true,
         ui::mrNone,
         false,
         {"compile", "execute"},
         {},
         1,
         {"ERROR|Runtime error in line 12"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        // The form and the fixture are shared by the rows, so the exit code, the messages and the
        // host are put back here; otherwise a row would be judged by what an earlier one left.
        RunStatus::reset();
        dialogs.messages.clear();
        host = ScriptHost{};
        host.compiles = row.compiles;
        host.executes = row.executes;
        // mrNone marks a row where no question is expected. Queuing an answer there would leave it
        // waiting for a later row.
        if (row.answer != ui::mrNone)
            dialogs.queueAnswer(row.answer);
        form->setVisible(row.visible);
        form->DefaultImport(QStringLiteral("/s/x.pas"), false);
        EXPECT_EQ(host.calls, QStringList{QStringLiteral("load /s/x.pas")} + row.calls);
        EXPECT_EQ(shownTexts(), row.shown);
        EXPECT_EQ(RunStatus::exitCode(), row.exitCode);
        // Looks for each line anywhere in the log, so a run may log other lines too without
        // failing the row.
        for (const QString &line : row.logged)
            EXPECT_TRUE(log.lines().contains(line)) << line.toStdString() << "\n" << log.text().toStdString();
        // The guard has to be released on the failing paths as well, or the next row's run would
        // be refused.
        EXPECT_FALSE(TRunGuard::instance().isRunning());
    }
}

TEST_F(MainFormTest, AWindowedRunShowsItsProgressUntilClosed)
{
    form->show();
    // FormCreate is not called in this test, so the progress window and its connection to the main
    // form are made by hand. The connection is what lets closing the window bring Panel2 back.
    auto *progress = new TProgressForm(form.get());
    QObject::connect(progress, &TProgressForm::FormClose, form.get(), &TMainForm::RemoveDockClient);
    // Both flags start at the opposite of what is expected, so the test also fails if the hook is
    // not run at all.
    bool shownWhileRunning = false;
    bool closableWhileRunning = true;
    host.whileExecuting = [&] {
        shownWhileRunning = progress->isVisible() && !form->Panel2->isVisible();
        closableWhileRunning = progress->CloseButton->isEnabled();
        progress->reportError(QStringLiteral("en rad från scriptet"), 1);
    };
    form->RunScript(QStringLiteral("/s/x.pas"), false);
    EXPECT_TRUE(shownWhileRunning);
    EXPECT_FALSE(closableWhileRunning);
    // The run has ended; its lines stay on screen until "Stäng".
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(progress->CloseButton->isEnabled());
    // An ASSERT, because item(0) of an empty tree is null and the next line would dereference it.
    ASSERT_GT(progress->Model().tree()->rowCount(), 0);
    EXPECT_EQ(progress->Model().tree()->item(0)->text(), QStringLiteral("en rad från scriptet"));
    progress->CloseButtonClick();
    EXPECT_TRUE(form->Panel2->isVisible());

    // A failed run can be closed too; a hidden run shows nothing.
    host.executes = false;
    form->RunScript(QStringLiteral("/s/x.pas"), false);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(progress->CloseButton->isEnabled());
    progress->CloseButtonClick();
    form->hide();
    // The window was closed by the click above, so this shows that a hidden run does not open it
    // again.
    form->DefaultImport(QStringLiteral("/s/x.pas"), false);
    EXPECT_FALSE(progress->isVisible());
}

TEST_F(MainFormTest, ScriptExceptionIsLoggedAndShownWhenVisible)
{
    host.throwOnLoad = true;
    // The error is logged in both passes, but a dialog is expected just in the second, where the
    // window is visible. Messages are cleared for each pass so the counts do not mix.
    for (bool visible : {false, true}) {
        LogCapture log;
        dialogs.messages.clear();
        form->setVisible(visible);
        form->DefaultImport(QStringLiteral("/s/y.pas"), false);
        EXPECT_TRUE(log.lines().contains(QStringLiteral("ERROR|Fel uppstod vid script: filen kunde inte läsas")));
        EXPECT_EQ(shownTexts(), visible ? QStringList{QStringLiteral("Felfilen kunde inte läsas")} : QStringList());
        EXPECT_EQ(RunStatus::exitCode(), 1);
    }
}

TEST_F(MainFormTest, TheCancelButtonStopsTheRunningScriptOnly)
{
    // Makes the global ProgressForm, whose cancel button the hook below clicks.
    form->FormCreate();
    ASSERT_NE(ProgressForm, nullptr);
    form->show();
    bool cancelling = false; // the flag scripts read
    form->Services.setCancelling = [&](bool cancel) { cancelling = cancel; };
    bool stopRequested = false;
    // click() runs the button's handlers before it returns, so the request can be read on the next
    // line while the script is still executing. No script reads the cancel flag in this test, so
    // the first click is enough to stop the run.
    host.whileExecuting = [&] {
        // Offered while the run runs.
        EXPECT_TRUE(ProgressForm->btnCancel->isEnabled());
        ProgressForm->btnCancel->click();
        stopRequested = RunInterruption::requested();
    };
    form->DefaultImport(QStringLiteral("/s/x.pas"), false);
    EXPECT_TRUE(stopRequested);
    EXPECT_FALSE(ProgressForm->btnCancel->isEnabled());
    // The reason stays readable after the run, although the button is already disabled.
    EXPECT_EQ(RunInterruption::stopText(), QStringLiteral("Avbrutet: operatören tryckte på Avbryt"));
    // The flag is still set when the run has ended; by the time the next script executes it must
    // have been cleared, which the second run checks.
    EXPECT_TRUE(cancelling);
    // The next run starts without it, and a script reads no cancel either.
    bool cancellingSeen = true;
    // stopRequested and cancellingSeen are both true before this run, so the hook has to have read
    // false for the checks to pass.
    host.whileExecuting = [&] {
        stopRequested = RunInterruption::requested();
        cancellingSeen = cancelling;
    };
    form->DefaultImport(QStringLiteral("/s/x.pas"), false);
    EXPECT_FALSE(stopRequested);
    EXPECT_FALSE(cancellingSeen);
}

// The two actions fail for different reasons: the import folder exists but nothing can open it,
// while the export folder does not exist. Both must give the same kind of message with the path in
// it.
TEST_F(MainFormTest, AWorkFolderThatCannotBeOpenedIsNamed)
{
    const QString folder = kvltest::makeTempDir(QStringLiteral("import"));
    const QString gone = folder + QStringLiteral("/saknas");
    // Flag 1 gives the existing folder and other flags the missing one. The expected messages name
    // folder first, so ImportFolder must ask with flag 1 and GotoExport with something else.
    form->Services.getWorkFolder = [&](int flag, const QString &) { return flag == 1 ? folder : gone; };
    // No file manager anywhere on the path; a folder that is not there.
    const QByteArray path = qgetenv("PATH");
    // An empty directory as the whole PATH means no program can be found by name, whatever is
    // installed on the machine.
    qputenv("PATH", kvltest::makeTempDir(QStringLiteral("nopath")).toLocal8Bit());
    form->ImportFolder->trigger();
    form->GotoExport->trigger();
    // The environment belongs to the whole process, so later tests would inherit the empty path.
    qputenv("PATH", path);
    EXPECT_EQ(shownTexts(),
              (QStringList{QStringLiteral("Mappen kunde inte öppnas: ") + folder,
                           QStringLiteral("Mappen kunde inte öppnas: ") + gone}));
}

// A script that reads the cancel flag (the shipped import, between two
// files) is left to stop there: the operator's cancel sets the flag and says
// so, and only a second cancel stops the script at once.
TEST_F(MainFormTest, ACancelWaitsForAScriptThatReadsTheFlag)
{
    form->FormCreate();
    ASSERT_NE(ProgressForm, nullptr);
    ASSERT_NE(MainDM, nullptr);
    // Passes the cancel on to the same data module that the hook reads, so the script and the
    // window share one flag.
    form->Services.setCancelling = [](bool cancel) { MainDM->setCancelling(cancel); };
    form->show();
    bool stopAfterFirst = true;
    bool flagAfterFirst = false;
    bool stopAfterSecond = false;
    host.whileExecuting = [&] {
        MainDM->getCancelling(); // the script looks at the flag before its first file
        // The flag has been read once at this point, so this click sets it and leaves the run
        // going. Without that read the first click would stop the run at once, as in
        // TheCancelButtonStopsTheRunningScriptOnly.
        ProgressForm->btnCancel->click();
        stopAfterFirst = RunInterruption::requested();
        flagAfterFirst = MainDM->cancelFlag();
        ProgressForm->btnCancel->click();
        stopAfterSecond = RunInterruption::requested();
    };
    form->DefaultImport(QStringLiteral("/s/x.pas"), false);
    EXPECT_FALSE(stopAfterFirst);
    EXPECT_TRUE(flagAfterFirst);
    EXPECT_TRUE(stopAfterSecond);
    MainDM->setCancelling(false);
}

// Covers both defences against a second run: the start actions are disabled while one is going on,
// and a start that gets through anyway is refused with a message.
TEST_F(MainFormTest, OneRunAtATime)
{
    form->show();
    bool importEnabledDuringRun = true;
    int nestedCalls = 0;
    host.whileExecuting = [&] {
        // True if either one is enabled, so the expected false means that both were disabled.
        importEnabledDuringRun = form->Import->isEnabled() || form->PngBitBtn1->isEnabled();
        EXPECT_FALSE(form->AnExport->isEnabled());
        EXPECT_FALSE(form->RunNoNListedScript->isEnabled());
        // A start that still arrives (a click handled while the run
        // processes events) is refused and does not run inside this one.
        const int before = int(host.calls.size());
        form->ImportExecute();
        // Three calls are already recorded here: load, compile and execute. A run inside this one
        // would add at least its own load, so a difference of 0 shows that it was not started.
        nestedCalls = int(host.calls.size()) - before;
    };
    form->Import->trigger();
    EXPECT_FALSE(importEnabledDuringRun);
    EXPECT_EQ(nestedCalls, 0);
    // Exactly one message, from the refused start; the run around it succeeds and shows nothing.
    // An ASSERT because the first message is read next.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("En körning pågår redan")))
        << dialogs.messages[0].text.toStdString();
    // After the run every start action is available again.
    EXPECT_TRUE(form->Import->isEnabled());
    EXPECT_TRUE(form->AnExport->isEnabled());
    EXPECT_TRUE(form->PngBitBtn2->isEnabled());
}

TEST_F(MainFormTest, ImportAndExportRunTheirDefaultScripts)
{
    form->ImportExecute();
    form->AnExportExecute();
    // The expected paths are built from the folder the data module reports, so the test does not
    // depend on where the scripts are installed.
    const QString folder = MainDM->getScriptFolder();
    EXPECT_TRUE(host.calls.contains(QStringLiteral("load ") + folder + QStringLiteral("/import/default_import.pas")));
    EXPECT_TRUE(host.calls.contains(QStringLiteral("load ") + folder + QStringLiteral("/export/default_export.pas")));
    EXPECT_TRUE(form->AnExport->isEnabled());
}

TEST_F(MainFormTest, OtherScriptFromTheFilePicker)
{
    int asked = 0;
    QString answer;
    // Takes the place of the file picker. It returns whatever answer holds when it is called, so
    // the test changes the choice between runs by assigning to answer.
    form->OpenDialog1 = [&] {
        ++asked;
        return answer;
    };
    form->RunNoNListedScriptExecute(); // cancelled
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(host.calls.isEmpty());
    answer = QStringLiteral("/s/other.pas");
    form->RunNoNListedScript->trigger();
    // value(0) gives an empty string if nothing was called, so a missing run fails the comparison
    // instead of reading outside the list.
    EXPECT_EQ(host.calls.value(0), QStringLiteral("load /s/other.pas"));
    // A named script runs without asking.
    host.calls.clear();
    form->RunScript(QStringLiteral("/s/named.pas"), false);
    // Still 2, from the cancelled picker and the one that chose /s/other.pas.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(host.calls.value(0), QStringLiteral("load /s/named.pas"));
}

// The dialog's OK has written the settings: the window saves nothing more.
TEST_F(MainFormTest, SettingsDialogSavesOnOkAndCancelsOtherwise)
{
    QStringList calls;
    bool ok = true;
    TMainFormServices &s = form->Services;
    s.showSettingsDialog = [&](QWidget *owner) {
        EXPECT_EQ(owner, form.get());
        calls << QStringLiteral("dialog");
        return ok;
    };
    // Recorded so that an unwanted save would show up; the expected list has none.
    s.saveSettings = [&] { calls << QStringLiteral("save"); };
    s.cancelSettingsEdits = [&] { calls << QStringLiteral("cancel"); };
    s.disconnectVismaTid = [&] { calls << QStringLiteral("tid"); };
    form->showSettings->trigger();
    ok = false;
    form->showSettings->trigger();
    // The first three...
    EXPECT_EQ(calls, (QStringList{"dialog", "tid", "dialog", "cancel", "tid"}));
}

// Adds services that write their name to steps instead of connecting to anything, and starts with
// FormCreate done and the window shown. Tests change tid, failAdk and failClose between calls, as
// the services read them when they run.
class RunTest : public MainFormTest {
protected:
    void SetUp() override
    {
        // Must come first: it makes the form and empties its services, which would wipe out
        // anything set before it.
        MainFormTest::SetUp();
        TMainFormServices &s = form->Services;
        s.connectSPCS = [this] { steps << QStringLiteral("spcs"); };
        s.openADK = [this] {
            // Recorded before the throw, so a step that was tried and failed is in the list;
            // disconnectODBC does the same.
            steps << QStringLiteral("adk");
            if (failAdk)
                throw std::runtime_error("Kunde inte öppna tabeller");
        };
        s.connectODBC = [this] { steps << QStringLiteral("odbc"); };
        s.connectVismaTid = [this](bool) { steps << QStringLiteral("tid"); };
        s.TIDActivated = [this] { return tid; };
        s.closeADK = [this] { steps << QStringLiteral("closeadk"); };
        s.disconnectODBC = [this] {
            steps << QStringLiteral("closeodbc");
            if (failClose)
                throw std::runtime_error("stängning misslyckades");
        };
        s.disconnectSPCSSRC = [this] { steps << QStringLiteral("closespcs"); };
        // Called after the services are in place, since the start itself uses services from the
        // same struct.
        form->FormCreate();
        form->show();
    }
    QStringList steps;
    bool tid = false;
    bool failAdk = false;
    bool failClose = false;
};

TEST_F(RunTest, InitiateImportConnectsInThreeOrFourSteps)
{
    for (bool withTid : {false, true}) {
        SCOPED_TRACE(withTid);
        tid = withTid;
        // Both passes use the same form, so the second also shows that a new import starts clean
        // after a finished one.
        steps.clear();
        form->InitiateImport();
        TProgressForm *p = ProgressForm;
        EXPECT_TRUE(p->isVisible());
        EXPECT_FALSE(form->Panel2->isVisible());
        EXPECT_EQ(p->Label2->text(), QStringLiteral("Ansluter till Visma"));
        EXPECT_EQ(p->idx(), 0);
        const int count = withTid ? 4 : 3;
        EXPECT_EQ(p->ProgressBar1->maximum(), count);
        // Each connection moves the bar one step, so a full bar of 3, or 4 with tid, means that
        // each of them completed.
        EXPECT_EQ(p->ProgressBar1->value(), count);
        EXPECT_EQ(steps, withTid ? (QStringList{"spcs", "adk", "odbc", "tid"}) : (QStringList{"spcs", "adk", "odbc"}));
        // dump() writes one line per tree item, indented two spaces per level, with the item's
        // state in brackets; 1 is a plain line and 2 an error.
        EXPECT_EQ(p->Model().dump(),
                  withTid ? QStringLiteral("Start  [1]\n  Visma tid [1]\n") : QStringLiteral("Start  [1]\n"));
        EXPECT_FALSE(p->CloseButton->isEnabled());

        // The import then counts its documents without stepping; the end
        // of the run fills the bar.
        p->setEventCount(7);
        // Leaves the bar at 1 of 7, so the 7 expected below must come from FinalizeImport.
        p->StepIt();
        steps.clear();
        form->FinalizeImport();
        EXPECT_EQ(p->ProgressBar1->value(), 7);
        // The list is the same in both passes, because this fixture sets no recording service for
        // disconnecting tid.
        EXPECT_EQ(steps, (QStringList{"closeadk", "closeodbc", "closespcs"}));
        EXPECT_TRUE(p->Model().dump().endsWith(QStringLiteral("Avslutad [1]\n")));
        EXPECT_TRUE(p->CloseButton->isEnabled());
        // Closing the progress window shows the start buttons again.
        p->CloseButton->click();
        EXPECT_FALSE(p->isVisible());
        EXPECT_TRUE(form->Panel2->isVisible());
        EXPECT_TRUE(form->PngBitBtn1->isVisible());
    }
}

TEST_F(RunTest, FailingConnectIsReportedAndRaised)
{
    failAdk = true;
    try {
        form->InitiateImport();
        // Reached just when InitiateImport returns normally, which would mean that the error had
        // been swallowed.
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Kunde inte öppna tabeller");
    }
    // The failure appears twice: added to the text of the open "Start " section, which takes state
    // 2, and as a line of its own below it.
    EXPECT_EQ(ProgressForm->Model().dump(),
              QStringLiteral("Start  - Kunde inte öppna tabeller [2]\n  Kunde inte öppna tabeller [2]\n"));
    EXPECT_TRUE(ProgressForm->LabelErrors->isVisibleTo(ProgressForm));
    // Only the first connection completed, so the bar stands at 1; odbc, the step after the
    // failing one, is not tried.
    EXPECT_EQ(ProgressForm->ProgressBar1->value(), 1);
    EXPECT_EQ(steps, (QStringList{"spcs", "adk"}));
}

TEST_F(RunTest, FinalizeClosesEverythingEvenWhenOneCloseFails)
{
    form->InitiateImport();
    failClose = true;
    steps.clear();
    // The exception must come out after the remaining close has been made: closespcs follows the
    // failing closeodbc in the list below.
    EXPECT_THROW(form->FinalizeImport(), std::runtime_error);
    EXPECT_EQ(steps, (QStringList{"closeadk", "closeodbc", "closespcs"}));
    EXPECT_TRUE(ProgressForm->CloseButton->isEnabled());
}

TEST_F(RunTest, ProgressWrappers)
{
    form->GFXSetFileName(QStringLiteral("order1.xml"));
    // The second name opens a section inside the first. Closing it returns to order1.xml, so "rad"
    // becomes a sibling of "inner" and not its child.
    form->GFXSetFileName(QStringLiteral("inner"));
    form->GFXCloseSection();
    ProgressForm->reportError(QStringLiteral("rad"), 1);
    EXPECT_EQ(ProgressForm->Model().dump(), QStringLiteral("order1.xml [1]\n  inner [1]\n  rad [1]\n"));
    form->GFXClearProgressForm();
    EXPECT_EQ(ProgressForm->Model().tree()->rowCount(), 0);
}

TEST_F(MainFormTest, SettingsThatFailToLoadStillGiveAProgressWindow)
{
    LogCapture log;
    form->Services.loadSettings = [] { throw std::runtime_error("Hittade inte definitionsfil : ooi.table"); };
    int scanned = 0;
    form->FindScripts = [&] { ++scanned; };
    const QString script = MainDM->getScriptFolder() + QStringLiteral("/import/default_import.pas");
    StartupParams = QStringList{QStringLiteral("/import")};
    form->FormCreate();
    EXPECT_TRUE(form->SettingsFailed());
    ASSERT_NE(ProgressForm, nullptr);
    EXPECT_FALSE(ProgressForm->isVisible());
    EXPECT_EQ(scanned, 0);
    // The command-line run ends with code 1 without running its script and
    // without a dialog; the error is in the log.
    EXPECT_TRUE(form->TerminateRequested());
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(log.lines().contains(QStringLiteral("ERROR|Hittade inte definitionsfil : ooi.table")));
    EXPECT_EQ(RunStatus::exitCode(), 1);

    // A later run from the window reports into the progress window.
    form->show();
    // The services have no connectSPCS, so InitiateImport throws an error naming it. The exception
    // is caught here in the hook, and the text is then looked for in the progress window.
    host.whileExecuting = [&] { EXPECT_THROW(form->InitiateImport(), std::runtime_error); };
    form->ImportExecute();
    EXPECT_TRUE(ProgressForm->Model().dump().contains(QStringLiteral("connectSPCS")));
}

TEST_F(MainFormTest, AScriptListThatCannotBeReadIsLoggedAndTheStartGoesOn)
{
    LogCapture log;
    form->FindScripts = [] { throw std::runtime_error("mappen kunde inte läsas"); };
    StartupParams = QStringList{QStringLiteral("/nevershutdown")};
    EXPECT_NO_THROW(form->FormCreate());
    // A failed script list is kept apart from failed settings: it gives a warning in the log and
    // does not set this state.
    EXPECT_FALSE(form->SettingsFailed());
    EXPECT_TRUE(log.lines().contains(QStringLiteral("WARN|Scripts could not be listed: mappen kunde inte läsas")))
        << log.text().toStdString();
}

// A command-line run ends without showing the window: it lists no scripts
// and makes neither the bars nor the pictures, which the first show makes.
TEST_F(MainFormTest, ACommandLineRunBuildsNothingItDoesNotShow)
{
    int scanned = 0;
    form->FindScripts = [&] { ++scanned; };
    StartupParams = QStringList{QStringLiteral("/import")};
    form->FormCreate();
    EXPECT_TRUE(form->TerminateRequested());
    EXPECT_EQ(scanned, 0);
    EXPECT_EQ(form->ScriptList, nullptr);
    EXPECT_EQ(form->StatusBar1, nullptr);
    EXPECT_TRUE(form->Import->icon().isNull());

    // The first show comes after the command-line run has ended and must build what the run left
    // out.
    form->show();
    ASSERT_NE(form->StatusBar1, nullptr);
    ASSERT_NE(form->ActionMainMenuBar1, nullptr);
    EXPECT_FALSE(form->Import->icon().isNull());
    EXPECT_FALSE(form->PngBitBtn1->icon().isNull());
    EXPECT_EQ(form->menuBar()->actions().size(), 2);
    EXPECT_GT(form->height(), 620);
}

// The progress window of a command-line run that ends after its script
// holds none of the run's lines (a file of many orders reports lines for
// each); one that leaves the window open (/nevershutdown) keeps them to show.
TEST_F(MainFormTest, ACommandLineRunThatEndsKeepsNoProgressLines)
{
    // The file is written for real because the second case names it on the command line.
    const QString script = kvltest::makeTempDir(QStringLiteral("scripts")) + QStringLiteral("/x.pas");
    kvltest::writeFile(script, "begin end.");
    const struct {
        QStringList params;
        bool kept;
    } cases[] = {
        {{QStringLiteral("/import")}, false},
        {{QStringLiteral("/runscript"), script}, false},
        {{QStringLiteral("/import"), QStringLiteral("/nevershutdown")}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.params.join(QLatin1Char(' ')).toStdString());
        // Each case needs a start of its own, so it gets a new form. The services are emptied
        // again because SetUp did that for the form being replaced.
        form = std::make_unique<TMainForm>();
        form->Services = TMainFormServices{};
        host.whileExecuting = [] {
            ProgressForm->addEventItem(QStringLiteral("order.xml"), true);
            for (int i = 0; i < 100; ++i) {
                // Passing false makes each order a sibling of the one before, so the single close
                // after the loop ends the whole chain and the file's section with it.
                ProgressForm->addEventItem(QStringLiteral("Order - #%1").arg(i + 1), false);
                ProgressForm->reportError(QStringLiteral("Lägger till rad."), 8);
            }
            ProgressForm->CloseNestedEventItem();
        };
        StartupParams = c.params;
        form->FormCreate();
        // Makes sure that the script ran; otherwise a count of 0 would prove nothing. The calls
        // are then cleared so the next case cannot pass on this one's entry.
        ASSERT_TRUE(host.calls.contains(QStringLiteral("execute")));
        host.calls.clear();
        EXPECT_EQ(ProgressForm->Model().dump().count(QStringLiteral("Lägger till rad.")), c.kept ? 100 : 0);
    }
}

TEST_F(MainFormTest, SettingsFailureIsShownAtAnOperatorsStart)
{
    form->Services.loadSettings = [] { throw std::runtime_error("Hittade inte definitionsfil : ooi.table"); };
    // No parameters are set, so this is a start by an operator: the error is shown in a dialog and
    // the program stays open, unlike the "/import" start with the same failure.
    form->FormCreate();
    EXPECT_FALSE(form->TerminateRequested());
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("Hittade inte definitionsfil : ooi.table")});
}

TEST_F(MainFormTest, CommandLineRunNeverAsksAndSkipsTheUpdateCheck)
{
    const QString cwd = QDir::currentPath();
    const QString dir = kvltest::makeTempDir(QStringLiteral("prog"));
    // Would leave ran.txt in the working directory if it were started, so the missing file at the
    // end shows that the update check was skipped.
    kvltest::writeFile(dir + QStringLiteral("/VendrixUpdater"), "#!/bin/sh\necho run >> ran.txt\nexit 1\n");
    // The script has to be executable, or it could not run and the missing file would prove
    // nothing.
    QFile::setPermissions(dir + QStringLiteral("/VendrixUpdater"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir::setCurrent(dir);
    // A failing run is the harder case: in a visible window it gives a dialog, while here it must
    // end with exit code 1 and no message.
    host.executes = false;
    bool headlessDuringRun = false;
    host.whileExecuting = [&] { headlessDuringRun = ui::isHeadless(); };
    StartupParams = QStringList{QStringLiteral("/import")};
    form->FormCreate();
    // The working directory belongs to the whole process, so it is put back before the checks.
    QDir::setCurrent(cwd);
    // What the script would show is answered without a window.
    EXPECT_TRUE(headlessDuringRun);
    // The headless mode covers the run and must be off again afterwards, or later dialogs would be
    // answered without being shown.
    EXPECT_FALSE(ui::isHeadless());
    EXPECT_TRUE(form->TerminateRequested());
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(host.calls.contains(QStringLiteral("execute")));
    EXPECT_EQ(RunStatus::exitCode(), 1);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/ran.txt")));
}

} // namespace
