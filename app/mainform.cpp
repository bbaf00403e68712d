/*
 * Builds the main window and carries out script runs, whether they start from an action, a picked
 * file or a command handed over by DMPipes. The constructor makes actions and layout; FormCreate
 * must follow, since it loads the settings and makes the progress window before the command line
 * is read. Script runs meet in DefaultImport, which takes the run guard, resets the cancel state
 * and drives a script handler, reporting through RunStatus and the log. InitiateImport and
 * FinalizeImport open and close the connections around the work. The remaining methods mostly
 * forward to Services or to the movers of MainDM.
 */
#include "app/mainform.h"

#include "app/workareamovers.h"

#include "app/aboutdialog.h"
#include "app/appicons.h"
#include "app/checkupdatethread.h"
#include "app/commanddispatch.h"
#include "app/dmpipes.h"
#include "app/docktabset.h"
#include "app/formdebugfile.h"
#include "app/maindm.h"
#include "app/progressform.h"
#include "app/runguard.h"
#include "app/runinterruption.h"
#include "app/runstatus.h"
#include "app/scripthandler.h"
#include "erp/xmlcommandhelper.h"
#include "foundation/exceptiontext.h"
#include "foundation/fileutil.h"
#include "foundation/log4u.h"
#include "foundation/shellhelper.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/messagedlgsv.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"
#include "platform/win/shellexecute.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

// Set by the constructor. The destructor clears it just when it still points at the window being
// destroyed, so a window made later keeps its place here.
TMainForm *MainForm = nullptr;

namespace {

const QString kUpdateAvailable = QStringLiteral("En uppdatering av applikationen  finns att hämta. ");
const QString kNoUpdate = QStringLiteral("Den senaste versionen är installerad");

// Runs one connect step of a run; a step this build does not have fails
// with a clear message.
void connectStep(const std::function<void()> &step, const char *name)
{
    // Calling an empty std::function throws std::bad_function_call, whose text tells the operator
    // nothing. The check turns that into a message that names the step.
    if (!step)
        throw Exception(
            QStringLiteral("Anslutningen kan inte öppnas: %1 finns inte i denna version").arg(QLatin1String(name)));
    step();
}

// Switches the dialog service to headless answers for one scope.
class HeadlessScope {
public:
    // The earlier mode is remembered even when on is false. A false argument changes nothing, so a
    // program that is headless already stays headless through a visible run.
    explicit HeadlessScope(bool on) : m_previous(ui::isHeadless())
    {
        if (on)
            ui::setHeadless(true);
    }
    // Puts back the remembered mode rather than false, so nested scopes unwind in order. As a
    // destructor it also covers the early returns and exceptions of the run.
    ~HeadlessScope() { ui::setHeadless(m_previous); }
    HeadlessScope(const HeadlessScope &) = delete;
    HeadlessScope &operator=(const HeadlessScope &) = delete;

private:
    bool m_previous;
};

// Lets the window repaint and take clicks between steps that hold the GUI thread. Other handlers
// can run inside this call, so the caller's state must be consistent before it.
void processPendingEvents() { QCoreApplication::processEvents(); }

// Makes a large button that follows an action. A click triggers the action, and the action's
// changed signal copies its enabled state back, so updateRunActions need not know these buttons.
// The text is passed separately because the action's own text carries a menu mnemonic, such as
// "I&mport".
QToolButton *startButton(const QString &text, QAction *action, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setIconSize(QSize(48, 48));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setFixedSize(177, 89);
    QObject::connect(button, &QToolButton::clicked, action, &QAction::trigger);
    // The button is the context object, so the connection ends with it and the lambda cannot run
    // on a deleted button.
    QObject::connect(action, &QAction::changed, button, [button, action] { button->setEnabled(action->isEnabled()); });
    return button;
}

} // namespace

// Makes the window without loading settings or running anything; that is left to FormCreate.
// createActions has to come before createLayout, which wires its buttons to the actions and reads
// the text of Action1.
TMainForm::TMainForm(QWidget *owner) : QMainWindow(owner), Services(MainDMServices())
{
    MainForm = this;
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Kvarnlink"));
    // A headless process gets an empty name at once instead of a dialog that would wait for an
    // answer. RunScript treats the empty name like a cancelled choice and runs nothing.
    OpenDialog1 = [this]() -> QString {
        if (ui::isHeadless())
            return QString();
        return ui::getOpenFileName(this, QStringLiteral("Öppna script"), MainDM ? MainDM->getScriptFolder() : QString(),
                                   QStringLiteral("Pascal-script (*.pas);;Alla filer (*)"));
    };
    createActions();
    createLayout();
    // The guard's signal, not the button that was clicked, decides what is enabled, so a run
    // started in some other way greys the run actions too.
    connect(&TRunGuard::instance(), &TRunGuard::runningChanged, this, &TMainForm::updateRunActions);
}

TMainForm::~TMainForm()
{
    FormDestroy();
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::createActions()
{
    // Routes the handler through runAction, so that a std::exception ends in a message instead of
    // leaving a Qt slot, which Qt does not support. The handler is captured by value because the
    // parameter is gone when the action fires.
    auto make = [this](const QString &name, const QString &text, std::function<void()> handler) {
        auto *a = new QAction(text, this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [this, handler] { runAction(handler); });
        return a;
    };
    showSettings =
        make(QStringLiteral("showSettings"), QStringLiteral("&Inställningar"), [this] { showSettingsExecute(); });
    ExitApplication =
        make(QStringLiteral("ExitApplication"), QStringLiteral("&Avsluta"), [this] { ExitApplicationExecute(); });
    showAbout = make(QStringLiteral("showAbout"), QStringLiteral("&Om"), [this] { showAboutExecute(); });
    SearchForUpdates = make(QStringLiteral("SearchForUpdates"), QStringLiteral("Leta uppdateringar"),
                            [this] { SearchForUpdatesExecute(); });
    AnExport = make(QStringLiteral("AnExport"), QStringLiteral("&Export"), [this] { AnExportExecute(); });
    Import = make(QStringLiteral("Import"), QStringLiteral("I&mport"), [this] { ImportExecute(); });
    RunNoNListedScript = make(QStringLiteral("RunNoNListedScript"), QStringLiteral("&Kör annat script"),
                              [this] { RunNoNListedScriptExecute(); });
    ImportFolder = make(QStringLiteral("ImportFolder"), QStringLiteral("&Hoppa till importmapp"),
                        [this] { ImportFolderExecute(); });
    GotoExport =
        make(QStringLiteral("GotoExport"), QStringLiteral("H&oppa till export"), [this] { GotoExportExecute(); });
    Action1 = make(QStringLiteral("Action1"), QStringLiteral("Hämta uppdatering"), [this] { Action1Execute(); });
    Debug = make(QStringLiteral("Debug"), QStringLiteral("Debug"), [this] { DebugExecute(); });
    Debug->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_D));
    // Debug is in neither a menu nor the toolbar. Adding it to the window itself is what makes
    // Ctrl+Alt+D work.
    addAction(Debug);
}

void TMainForm::createBars()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&Arkiv"));
    file->addAction(showSettings);
    file->addAction(ExitApplication);
    QMenu *help = menuBar()->addMenu(QStringLiteral("Hj&älp"));
    help->addAction(showAbout);
    help->addSeparator();
    help->addAction(SearchForUpdates);

    ActionMainMenuBar1 = addToolBar(QStringLiteral("ActionMainMenuBar1"));
    ActionMainMenuBar1->setObjectName(QStringLiteral("ActionMainMenuBar1"));
    ActionMainMenuBar1->setMovable(false);
    ActionMainMenuBar1->setIconSize(QSize(24, 24));
    ActionMainMenuBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ActionMainMenuBar1->setFixedHeight(34);
    ActionMainMenuBar1->addAction(showSettings);
    ActionMainMenuBar1->addSeparator();
    ActionMainMenuBar1->addAction(AnExport);
    ActionMainMenuBar1->addAction(Import);
    ActionMainMenuBar1->addAction(RunNoNListedScript);
    ActionMainMenuBar1->addSeparator();
    ActionMainMenuBar1->addAction(ImportFolder);
    ActionMainMenuBar1->addAction(GotoExport);
}

// Puts the script tabs to the left and the display panel to the right. The panel's column holds
// the update banner, the start panel and later the progress window, which dockProgressForm
// appends; start panel and progress window take turns by hiding the former. The bars are not made
// here, but in decorate.
void TMainForm::createLayout()
{
    auto *central = new QWidget(this);
    auto *row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    DockTabSet1 = new TDockTabSet(central);
    row->addWidget(DockTabSet1);

    auto *display = new QFrame(central);
    display->setObjectName(QStringLiteral("DisplayPanel"));
    display->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    DisplayPanel = display;
    auto *column = new QVBoxLayout(DisplayPanel);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    row->addWidget(DisplayPanel, 1);

    const QString white = QStringLiteral("background-color: white;");

    // The update banner.
    Panel1 = new QWidget(DisplayPanel);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAttribute(Qt::WA_StyledBackground);
    Panel1->setStyleSheet(QStringLiteral("#Panel1 { background-color: white; border-bottom: 1px solid #c0c0c0; }"));
    Panel1->setFixedHeight(40);
    auto *banner = new QHBoxLayout(Panel1);
    banner->setContentsMargins(12, 4, 12, 4);
    Label1 = new QLabel(kUpdateAvailable, Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Button1 = new QPushButton(Action1->text(), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    connect(Button1, &QPushButton::clicked, Action1, &QAction::trigger);
    banner->addWidget(Label1);
    banner->addWidget(Button1);
    banner->addStretch(1);
    Panel1->hide();
    column->addWidget(Panel1);

    // The start panel.
    Panel2 = new QWidget(DisplayPanel);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setAttribute(Qt::WA_StyledBackground);
    Panel2->setStyleSheet(QStringLiteral("#Panel2 { %1 }").arg(white));
    auto *grid = new QGridLayout(Panel2);
    grid->setContentsMargins(40, 40, 16, 16);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(24);
    PngBitBtn1 = startButton(QStringLiteral("Import"), Import, Panel2);
    PngBitBtn2 = startButton(QStringLiteral("Export"), AnExport, Panel2);
    PngBitBtn3 = startButton(QStringLiteral("Hoppa till importmapp"), ImportFolder, Panel2);
    PngBitBtn4 = startButton(QStringLiteral("Hoppa till export"), GotoExport, Panel2);
    PngBitBtn1->setObjectName(QStringLiteral("PngBitBtn1"));
    PngBitBtn2->setObjectName(QStringLiteral("PngBitBtn2"));
    PngBitBtn3->setObjectName(QStringLiteral("PngBitBtn3"));
    PngBitBtn4->setObjectName(QStringLiteral("PngBitBtn4"));
    grid->addWidget(PngBitBtn1, 0, 0);
    grid->addWidget(PngBitBtn2, 0, 1);
    grid->addWidget(PngBitBtn3, 1, 0);
    grid->addWidget(PngBitBtn4, 1, 1);
    // The empty column 2 and row 2 take the spare space. That keeps the four buttons together at
    // the top left and pushes the logo in cell 3,3 to the bottom right corner.
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(2, 1);
    Image1 = new QLabel(Panel2);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(65, 65);
    grid->addWidget(Image1, 3, 3, Qt::AlignRight | Qt::AlignBottom);
    column->addWidget(Panel2, 1);

    setCentralWidget(central);

    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(25000);
    connect(Timer2, &QTimer::timeout, this, &TMainForm::Timer2Timer);
}

// show() and hide() both end up in this virtual method, so decorating here covers the first show
// however the window is opened. It has to happen before the base call, or the window would appear
// without its bars.
void TMainForm::setVisible(bool visible)
{
    if (visible)
        decorate();
    QMainWindow::setVisible(visible);
}

void TMainForm::decorate()
{
    // Drawing the pictures and measuring text (a status bar measures itself
    // when made) load the font database, a menu bar loads the image plug-ins
    // for its icons: a run that ends without showing the window needs none
    // of them, so the bars and pictures wait for its first show.
    if (m_decorated)
        return;
    // Set before anything is built, so a later show cannot add the menus and the toolbar a second
    // time.
    m_decorated = true;
    createBars();
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(StatusBar1);
    const std::pair<QAction *, TAppIcons::Action> icons[] = {
        {showSettings, TAppIcons::Settings},
        {showAbout, TAppIcons::About},
        {SearchForUpdates, TAppIcons::Update},
        {AnExport, TAppIcons::Export},
        {Import, TAppIcons::Import},
        {RunNoNListedScript, TAppIcons::Script},
        {ImportFolder, TAppIcons::ImportFolder},
        {GotoExport, TAppIcons::ExportFolder},
    };
    for (const auto &[action, icon] : icons)
        action->setIcon(TAppIcons::actionIcon(icon));
    const std::pair<QToolButton *, TAppIcons::Action> buttons[] = {
        {PngBitBtn1, TAppIcons::Import},
        {PngBitBtn2, TAppIcons::Export},
        {PngBitBtn3, TAppIcons::ImportFolder},
        {PngBitBtn4, TAppIcons::ExportFolder},
    };
    for (const auto &[button, icon] : buttons)
        button->setIcon(QIcon(TAppIcons::actionImage(icon, 48)));
    Image1->setPixmap(TAppIcons::logo(65));
    // Leaves 620 pixels for the central area by adding the heights of the bars. With a menu bar of
    // 22, the toolbar of 34 and a status bar of 22, for instance, the window becomes 698 high.
    resize(1004, 620 + menuBar()->sizeHint().height() + ActionMainMenuBar1->height() + StatusBar1->sizeHint().height());
}

// The last stop for errors from the actions: logged first, then shown. DefaultImport handles a
// script's own failures itself, so what arrives here comes from the steps around a run or from
// actions that run no script.
void TMainForm::runAction(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        AppLogger()->LogError(messageOf(e));
        MessageDlgSv(messageOf(e), ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
    }
}

// With the window hidden the message is dropped without a trace. A caller that needs one logs the
// text itself, as DefaultImport does before calling this.
void TMainForm::showMessageIfVisible(const QString &msg, ui::MsgDlgType type)
{
    if (isVisible())
        MessageDlgSv(msg, type, ui::MsgDlgBtn::OK);
}

// Called when the guard reports a change. Settings and the two folder actions are left alone, so
// they stay usable during a run. Button1 has to be set by hand because it is wired for clicks
// only, without the state copying of startButton.
void TMainForm::updateRunActions()
{
    const bool idle = !TRunGuard::instance().isRunning();
    for (QAction *a : {Import, AnExport, RunNoNListedScript, Action1})
        a->setEnabled(idle);
    Button1->setEnabled(idle);
}

// The order matters. CheckParamStr can lead to HandleNewCommand and a whole script run before it
// returns, so the command hook, the settings and the progress window must be in place first. What
// follows depends on m_terminate, which such a command sets.
void TMainForm::FormCreate()
{
    setWindowTitle(GetAppTitleAndVersion());
    DMPipes->OnNewCommand = [this](QObject *sender, TXmlCommandHelper &command) { HandleNewCommand(sender, command); };

    QString settingsError;
    try {
        if (Services.loadSettings)
            Services.loadSettings();
    } catch (const std::exception &e) {
        // The window still comes up with a progress window, so that a later
        // run reports instead of failing; a command-line run ends with 1.
        m_settingsFailed = true;
        settingsError = messageOf(e);
        RunStatus::markFailed();
        AppLogger()->LogError(settingsError);
    }

    // The progress window lives hidden until a run docks and shows it.
    auto *progress = new TProgressForm(this);
    progress->hide();
    connect(progress, &TProgressForm::FormClose, this, &TMainForm::RemoveDockClient);
    progress->SetCancelling = [this](bool cancel) {
        // Read before setCancelling is called, since that call may change the flag. Read
        // afterwards, a first cancel could look like a second one and stop the script in the
        // middle of a file.
        const bool again = MainDM && MainDM->cancelFlag();
        if (Services.setCancelling)
            Services.setCancelling(cancel);
        if (!cancel)
            return;
        // A script that reads the flag ends at its next look, between two
        // files; one that never reads it, or a second cancel, ends it before
        // its next statement.
        if (MainDM && MainDM->cancelRead() && !again)
            Progress()->reportError(QStringLiteral("Avbryter när filen som läses in nu är klar"), level::Info);
        else
            RunInterruption::requestStop(RunInterruption::Reason::Cancel);
    };
    run_script_from_gui = false;

    if (m_settingsFailed) {
        // The command line is still read so that a command-line run ends;
        // its script is not run on settings that did not load. Only the
        // operator's start shows the error; a command-line run has logged it.
        DMPipes->CheckParamStr();
        if (!m_terminate)
            MessageDlgSv(settingsError, ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
        return;
    }

    DMPipes->CheckParamStr();

    // A command-line run is about to end: no script list and no update
    // check for it.
    if (!m_terminate) {
        if (Services.createScriptList) {
            ScriptList = Services.createScriptList(this);
            if (ScriptList) {
                DockTabSet1->dock(ScriptList);
                DockTabSet1->collapse(ScriptList);
            }
        }
        if (FindScripts) {
            try {
                FindScripts();
            } catch (const std::exception &e) {
                // The script list stays empty; the scripts can still be run by name.
                AppLogger()->LogWarn(QStringLiteral("Scripts could not be listed: ") + messageOf(e));
            }
        }
        try {
            SearchForUpdatesExecute();
        } catch (const std::exception &e) {
            // Without an answer no banner is shown.
            AppLogger()->LogWarn(QStringLiteral("The update check could not be started: ") + messageOf(e));
        }
    }
}

// Each step has its own try block, so a failing first close does not skip the second. Errors are
// logged and go no further, because the destructor calls this and an exception leaving a
// destructor ends the program.
void TMainForm::FormDestroy()
{
    for (const auto &step : {Services.closeADK, Services.disconnectSPCSSRC}) {
        try {
            if (step)
                step();
        } catch (const std::exception &e) {
            AppLogger()->LogError(messageOf(e));
        }
    }
}

// Turns a command into a script run and remembers whether the program should end afterwards.
// MainDM must exist. A missing script marks the run as failed, while termination is still taken
// from the dispatch, so a command-line start ends instead of staying open.
void TMainForm::HandleNewCommand(QObject *, TXmlCommandHelper &command)
{
    MainDM->setLastCommand(command);
    const CommandDispatch d = ChooseCommandScript(command, MainDM->getScriptFolder());
    if (!d.missingScript.isEmpty()) {
        // The run that was asked for cannot happen: say so and end with 1.
        AppLogger()->LogError(QStringLiteral("Scriptet finns inte: ") + d.missingScript);
        RunStatus::setWhat(d.missingScript);
        RunStatus::markFailed();
    }
    // The program ends after this script without showing its window: the
    // progress window keeps no line nobody will read (the log has them).
    if (d.terminate && !isVisible() && ProgressForm)
        ProgressForm->Model().setKeepsLines(false);
    if (!d.script.isEmpty()) {
        RunStatus::setWhat(d.script);
        AppLogger()->LogResource(QStringLiteral("Laddar script[") + d.script + QLatin1Char(']'));
        DefaultImport(d.script, false);
    }
    // Assigned after the run and not combined with the earlier value, so the latest command
    // decides. FormCreate reads it once CheckParamStr has returned.
    m_terminate = d.terminate;
}

// Runs one script from loading to result. Failures in loading, compiling or executing do not reach
// the caller as a std::exception; they go to RunStatus and the log, and to a dialog when the
// window is visible. The only effect of from_script is that true leaves the script list as it is.
void TMainForm::DefaultImport(const QString &script, bool from_script)
{
    // Read once, so that the whole run follows one rule for dialogs and progress even if the
    // window is shown or hidden while the script works.
    const bool visible = isVisible();
    TRunGuard::Scope run(QStringLiteral("script ") + QFileInfo(script).fileName());
    // A second run is refused, not queued. It can arise while the first is still on the stack,
    // since pending events are processed during a run. The scope holds the guard until this method
    // returns, by whichever way.
    if (!run.acquired()) {
        const QString text = TRunGuard::refusalText(TRunGuard::instance().currentRun());
        AppLogger()->LogWarn(text);
        showMessageIfVisible(text, ui::MsgDlgType::Warning);
        return;
    }
    // A hidden run without settings fails here. With the window visible the operator was told of
    // the error at start, and the run goes on so that its own errors show in the progress window.
    if (m_settingsFailed && !visible) {
        AppLogger()->LogError(QStringLiteral("Scriptet körs inte eftersom inställningarna inte kunde läsas: ")
                              + script);
        RunStatus::markFailed();
        return;
    }
    if (!from_script && ScriptList)
        DockTabSet1->collapse(ScriptList);
    // A run with the window hidden (the command line's) never waits on a
    // dialog: what the script would show goes to the log.
    const HeadlessScope headless(!visible);
    // A cancel of an earlier run does not stop this one (neither its stop
    // request nor the flag scripts read); the instance's time limit does.
    RunInterruption::beginRun();
    if (Services.setCancelling)
        Services.setCancelling(false);
    if (MainDM)
        MainDM->forgetCancelRead();
    // A negative setting counts as 0: 90 stays 90, while -5 becomes 0, the same as when the
    // setting or MainDM is absent. The deadline needs a name, since a temporary would be destroyed
    // at the end of the statement instead of lasting through the run.
    const RunInterruption::Deadline deadline(
        MainDM ? qMax(0, MainDM->instanceSetting(QStringLiteral("SCRIPT_TIMEOUT_SECONDS"), 0)) : 0);

    try {
        std::unique_ptr<IScriptHandler> handler = CreateScriptHandler();
        if (!handler)
            throw Exception(QStringLiteral("Ingen scriptmotor finns i denna version"));
        handler->LoadScript(script);
        if (!handler->Compile()) {
            RunStatus::markFailed();
            AppLogger()->LogError(QStringLiteral("Kompilering av script misslyckades: ") + script);
            for (const QString &msg : handler->CompilerMessages())
                AppLogger()->LogError(msg);
            // What did not compile is never run; the operator may open the
            // editor to see and mend the errors.
            if (visible
                && MessageDlgSv(QStringLiteral("Kompilering av script misslyckades"), ui::MsgDlgType::Confirmation,
                                ui::MsgDlgBtn::Yes | ui::MsgDlgBtn::No)
                    == ui::mrYes)
                handler->ShowEditor();
            return;
        }
        // A run the operator started shows its progress window, with the
        // script's lines, until the operator closes it.
        const bool showProgress = visible && ProgressForm;
        if (showProgress)
            showRunProgress();
        // While it runs, the operator may cancel it.
        if (showProgress)
            ProgressForm->btnCancel->setEnabled(true);
        const bool ran = handler->Execute();
        // showRunProgress disabled the close button. The normal way out here and the catch block
        // below must both enable it again, or the operator could not close the progress window
        // after the run.
        if (showProgress) {
            ProgressForm->btnCancel->setEnabled(false);
            ProgressForm->CloseButton->setEnabled(true);
        }
        // A script that fails reports it by returning false, with its text in ExecErrorText;
        // exceptions take the catch block instead. Both ways mark the run as failed, which a
        // command-line run depends on for its result.
        if (!ran) {
            RunStatus::markFailed();
            if (visible)
                MessageDlgSv(QStringLiteral("Fel uppstod när script kördes."), ui::MsgDlgType::Error,
                             ui::MsgDlgBtn::OK);
            AppLogger()->LogError(handler->ExecErrorText());
            // A stopped script's error says why; the stop is told.
            RunInterruption::tellOnce();
        }
    } catch (const std::exception &e) {
        RunStatus::markFailed();
        if (visible && ProgressForm) {
            ProgressForm->btnCancel->setEnabled(false);
            ProgressForm->CloseButton->setEnabled(true);
        }
        AppLogger()->LogError(QStringLiteral("Fel uppstod vid script: ") + messageOf(e));
        if (visible)
            MessageDlgSv(QStringLiteral("Fel") + messageOf(e), ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
    }
}

// An empty name opens the file dialog, provided that run_script_from_gui is set; otherwise, or
// when nothing is chosen, the method returns without a run and without an error. from_cmd is
// passed on as from_script of DefaultImport.
void TMainForm::RunScript(const QString &scriptname, bool from_cmd)
{
    QString name = scriptname;
    if (name.isEmpty() && run_script_from_gui && OpenDialog1)
        name = OpenDialog1();
    if (name.isEmpty())
        return;
    AppLogger()->LogResource(QStringLiteral("Kör script [%1]").arg(name));
    DefaultImport(name, from_cmd);
}

// Moves the progress window into the display panel at the first call; later calls find it there
// and just hide the start panel. Qt hides a widget when its parent changes, so callers must call
// show() afterwards. RemoveDockClient brings the start panel back.
void TMainForm::dockProgressForm()
{
    Panel2->hide();
    if (ProgressForm->parentWidget() != DisplayPanel) {
        ProgressForm->setParent(DisplayPanel);
        DisplayPanel->layout()->addWidget(ProgressForm);
    }
}

void TMainForm::showRunProgress()
{
    // Cleared before it is docked and shown, so the lines of the previous run do not appear in the
    // new one.
    GFXClearProgressForm();
    dockProgressForm();
    ProgressForm->CloseButton->setEnabled(false);
    ProgressForm->show();
    processPendingEvents();
}

// Opens the connections one after the other, with one progress step for each. The first failure
// ends the sequence; connections already open are not closed here, as that is done in
// FinalizeImport.
void TMainForm::InitiateImport()
{
    GFXClearProgressForm();
    dockProgressForm();
    processPendingEvents();

    TProgressForm *progress = ProgressForm;
    progress->CloseButton->setEnabled(false);
    progress->addEventItem(QStringLiteral("Start "), false);
    progress->nextEvent(QStringLiteral("Ansluter till Visma"), 0);
    // Asked once, so that the step count and the branch further down agree. A missing TIDActivated
    // counts as not activated. The count is 3 for SPCS, ADK and ODBC, and 4 when Visma tid is
    // added.
    const bool tid = Services.TIDActivated && Services.TIDActivated();
    progress->setEventCount(tid ? 4 : 3);
    progress->show();
    try {
        connectStep(Services.connectSPCS, "connectSPCS");
        progress->StepIt();
        processPendingEvents();
        connectStep(Services.openADK, "openADK");
        progress->StepIt();
        processPendingEvents();
        connectStep(Services.connectODBC, "connectODBC");
        progress->StepIt();
        processPendingEvents();
        if (tid) {
            if (!Services.connectVismaTid)
                throw Exception(
                    QStringLiteral("Anslutningen kan inte öppnas: connectVismaTid finns inte i denna version"));
            Services.connectVismaTid(false);
            progress->StepIt();
            progress->reportError(QStringLiteral("Visma tid"), level::Info);
        }
    } catch (const std::exception &e) {
        progress->reportError(messageOf(e), level::Error);
        // Thrown on after being reported, so that the caller does not carry on with work that
        // needs the missing connection.
        throw;
    }
}

void TMainForm::FinalizeImport()
{
    // Every connection is closed and the window can be closed even when one
    // of the closes fails; the first failure reaches the caller afterwards.
    std::exception_ptr failure;
    // A close step that is absent is skipped, whereas connectStep throws for an absent connect
    // step: there is nothing to close where nothing could be opened.
    for (const auto &step : {Services.closeADK, Services.disconnectODBC, Services.disconnectSPCSSRC}) {
        try {
            if (step)
                step();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    ProgressForm->Complete();
    ProgressForm->addEventItem(QStringLiteral("Avslutad"), false);
    ProgressForm->CloseButton->setEnabled(true);
    // Comes last on purpose. Thrown earlier, it would leave the progress window unfinished and its
    // close button disabled, as InitiateImport left it.
    if (failure)
        std::rethrow_exception(failure);
}

void TMainForm::GFXClearProgressForm() { ProgressForm->Clear(); }

void TMainForm::GFXCloseSection() { ProgressForm->CloseNestedEventItem(); }

void TMainForm::GFXSetFileName(const QString &filename)
{
    // A name from outside shows and logs as one line.
    ProgressForm->addEventItem(win::escapedName(filename), true);
}

// Answers the progress window's FormClose and undoes the hiding done by dockProgressForm, so the
// operator is back at the start buttons.
void TMainForm::RemoveDockClient(QWidget *) { Panel2->show(); }

// Starts the check without waiting for it. Returns null when there is no updater file, in which
// case no banner appears; otherwise the caller gets the running check, which it must not delete.
TCheckUpdateThread *TMainForm::SearchForUpdatesExecute()
{
    const QString updater = TCheckUpdateThread::UpdaterFile();
    if (!QFileInfo(updater).isFile())
        return nullptr;
    // The check frees itself when it ends; its answer is dropped when the
    // window is gone by then.
    auto *check = new TCheckUpdateThread(updater, CheckWait);
    // With the window as context object, the lambda runs in the window's thread whichever thread
    // emits the signal, so it may touch widgets. Qt also drops the connection when the window is
    // destroyed.
    connect(check, &TCheckUpdateThread::ReportResult, this, [this](quint32 exitcode) {
        if (exitcode == 1)
            ShowUpdateAvailable();
        else
            ShowNoUpdateAvailable();
        processPendingEvents();
    });
    check->start();
    return check;
}

void TMainForm::ShowUpdateAvailable()
{
    Label1->setText(kUpdateAvailable);
    Button1->show();
    Panel1->show();
    Timer2->start();
}

void TMainForm::ShowNoUpdateAvailable()
{
    Label1->setText(kNoUpdate);
    Button1->hide();
    Panel1->show();
    Timer2->start();
    processPendingEvents();
}

// Takes the banner away 25 seconds after an answer. Starting a running QTimer restarts its
// interval, so a newer answer is shown for its full time.
void TMainForm::Timer2Timer() { Panel1->hide(); }

// Runs the updater under the same guard as the scripts, so neither can start while the other is at
// work. The window closes when the wait is over, whatever the exit code; an exception from
// starting the process skips the close and is shown by runAction.
void TMainForm::Action1Execute()
{
    TRunGuard::Scope run(QStringLiteral("uppdatering"));
    if (!run.acquired()) {
        showMessageIfVisible(TRunGuard::refusalText(TRunGuard::instance().currentRun()), ui::MsgDlgType::Warning);
        return;
    }
    GFXClearProgressForm();
    dockProgressForm();
    ProgressForm->show();
    processPendingEvents();
    ProgressForm->reportError(QStringLiteral("Startar uppdatering..."), level::Info);
    std::uint32_t exitcode = 0;
    TShellHelper::CreateAndWaitForProcess(TCheckUpdateThread::UpdaterFile(), UpdateWait,
                                          QStringList{QStringLiteral("update")}, QStringLiteral("."), exitcode,
                                          win::SW_SHOWNORMAL);
    if (UpdateGrace > 0) {
        // A local event loop instead of a sleep keeps the window painted during the pause. The
        // value is in milliseconds, so 2000 waits two seconds, and 0 skips the pause.
        QEventLoop wait;
        QTimer::singleShot(UpdateGrace, &wait, &QEventLoop::quit);
        wait.exec();
    }
    ProgressForm->reportError(QStringLiteral("Avslutar ..."), level::Info);
    close();
}

void TMainForm::showSettingsExecute()
{
    if (!Services.showSettingsDialog) {
        AppLogger()->LogWarn(QStringLiteral("Inställningsdialogen finns inte i denna version"));
        return;
    }
    // The dialog's OK writes the settings itself, as one change with the
    // rule folders; a second save here would be a change of its own.
    const bool ok = Services.showSettingsDialog(this);
    if (!ok && Services.cancelSettingsEdits)
        Services.cancelSettingsEdits();
    // Done after both OK and cancel, once the settings have been either saved or put back.
    if (Services.disconnectVismaTid)
        Services.disconnectVismaTid();
}

void TMainForm::ExitApplicationExecute() { close(); }

void TMainForm::showAboutExecute() { ShowAboutDialog(this); }

void TMainForm::AnExportExecute()
{
    AnExport->setEnabled(false);
    DefaultImport(MainDM->getScriptFolder() + QStringLiteral("/export/default_export.pas"), false);
    // Asks the guard instead of simply enabling. If DefaultImport was refused because another run
    // is going on, the action has to stay disabled until that run ends.
    AnExport->setEnabled(!TRunGuard::instance().isRunning());
}

void TMainForm::ImportExecute()
{
    const QString file = MainDM->getScriptFolder() + QStringLiteral("/import/default_import.pas");
    AppLogger()->LogResource(QStringLiteral("Laddar script[") + file + QLatin1Char(']'));
    DefaultImport(file, false);
}

// The empty name together with the flag makes RunScript ask for a file. Passing true keeps the
// script list from being collapsed.
void TMainForm::RunNoNListedScriptExecute()
{
    run_script_from_gui = true;
    RunScript(QString(), true);
}

// The flag picks the area, 1 for import and 0 for export, as in getWorkFolder of TMainDM. The
// empty subfolder asks for the area's top folder, above "obehandlade" and the others.
void TMainForm::openWorkFolder(int flag)
{
    if (!Services.getWorkFolder) {
        AppLogger()->LogWarn(QStringLiteral("Arbetsmapparna finns inte i denna version"));
        return;
    }
    const QString folder = Services.getWorkFolder(flag, QString());
    if (ShellExecuteAndWait(QStringLiteral("open"), folder, QString(), QString(), win::SW_SHOWNORMAL) != 0) {
        // No file manager could be started (or the folder is gone): say so,
        // and where the folder is, so that it can be opened by hand.
        const QString text = QStringLiteral("Mappen kunde inte öppnas: %1").arg(folder);
        AppLogger()->LogWarn(text);
        MessageDlgSv(text, ui::MsgDlgType::Warning, ui::MsgDlgBtn::OK);
    }
}

void TMainForm::ImportFolderExecute() { openWorkFolder(1); }

void TMainForm::GotoExportExecute() { openWorkFolder(0); }

// Each call opens another form. The vector owns the forms, so they outlive this method and are
// destroyed with the window at the latest.
void TMainForm::DebugExecute()
{
    m_debugForms.push_back(std::make_unique<TFormDebugFile>());
    m_debugForms.back()->show();
}

// Like the methods below, hands the work to the movers of MainDM with the current progress window
// or log as receiver of messages. Movers() creates them on first use. MainDM must exist, and
// exceptions pass through to the caller.
void TMainForm::ArchiveContent(const QString &sourcefile, int flag_imex)
{
    MainDM->Movers().ArchiveContent(*Progress(), sourcefile, flag_imex);
}

void TMainForm::ArchiveJunk(const QString &sourcefile, bool transformed, int flag_imex)
{
    MainDM->Movers().ArchiveJunk(*Progress(), sourcefile, transformed, flag_imex);
}

void TMainForm::CopyForExport(const QString &sourcefile, const QString &destfile, int flag_imex)
{
    MainDM->Movers().CopyForExport(*Progress(), sourcefile, destfile, flag_imex);
}

void TMainForm::CopyForImport(const QString &sourcefile, const QString &destfile, int flag_imex)
{
    MainDM->Movers().CopyForImport(*Progress(), sourcefile, destfile, flag_imex);
}

void TMainForm::MoveForExport(const QString &sourcefile, const QString &destfile, int flag_imex)
{
    MainDM->Movers().MoveForExport(*Progress(), sourcefile, destfile, flag_imex);
}

void TMainForm::MoveForImport(const QString &sourcefile, const QString &destfile, int flag_imex)
{
    MainDM->Movers().MoveForImport(*Progress(), sourcefile, destfile, flag_imex);
}

void TMainForm::MoveToSent(const QString &sourcefile, int flag_imex)
{
    MainDM->Movers().MoveToSent(*Progress(), sourcefile, flag_imex);
}

void TMainForm::MoveTempFilesForArchiving(TClientDataSet &list, int IMPORT_OR_EXPORT)
{
    MainDM->Movers().MoveTempFilesForArchiving(*Progress(), list, IMPORT_OR_EXPORT);
}

void TMainForm::MoveTempFilesForImport(TClientDataSet &list)
{
    MainDM->Movers().MoveTempFilesForImport(*Progress(), list);
}
