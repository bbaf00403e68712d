// The program's entry point: fixes the locale, names the application,
// creates the data modules in their order, then either runs the unattended
// set-up or the main window's message loop.
#include "app/dmpipes.h"
#include "app/maindm.h"
#include "app/mainform.h"
#include "app/progresswindowsink.h"
#include "app/runguard.h"
#include "app/runinterruption.h"
#include "app/runstatus.h"
#include "app/startup.h"
#include "automation/dmplugins.h"
#include "automation/dmscripts.h"
#include "automation/enginescripthandler.h"
#include "automation/formrunscripts.h"
#include "automation/workarearunservices.h"
#include "export/dmexport.h"
#include "export/scriptexportbinding.h"
#include "foundation/log4u.h"
#include "foundation/paramstr.h"
#include "foundation/programversion.h"
#include "foundation/winutil.h"
#include "import/dmimport.h"
#include "import/keyhelperdm.h"
#include "platform/ui/dialogservice.h"
#include "platform/ui/swedishqt.h"
#include "platform/win/formatsettings.h"
#include "platform/win/inifile.h"
#include "settingsui/settingsdialog.h"
#include "settingsui/settingsservices.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <log4cxx/level.h>
#include <log4cxx/logmanager.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// Without a display the program runs on the offscreen platform, so that
// command-line runs work from cron or a service.
void chooseHeadlessPlatform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = QDir::tempPath() + QStringLiteral("/kvarnlink-runtime-") + QString::number(getuid());
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    }
}

// A run started for a command-line job (or without a display) has nobody
// to answer a dialog: what a dialog would say goes to the log instead.
bool isUnattended(const QStringList &params)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen") || HasSetupSwitch(params))
        return true;
    for (const QString &p : params) {
        const QString name = p.section(QLatin1Char('='), 0, 0);
        for (const char *sw : {"/import", "/export", "/runscript"}) {
            if (name.compare(QLatin1String(sw), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

void logDialog(ui::MsgDlgType type, const QString &line)
{
    switch (type) {
    case ui::MsgDlgType::Error: AppLogger()->LogError(line); break;
    case ui::MsgDlgType::Warning: AppLogger()->LogWarn(line); break;
    default: AppLogger()->LogInfo(line); break;
    }
}

// How long a run waits for another run of its instance: the settings
// file's RUN_LOCK_WAIT_SECONDS, else the default.
int instanceLockWaitMs()
{
    const int seconds =
        MainDM->instanceSetting(QStringLiteral("RUN_LOCK_WAIT_SECONDS"), TInstanceLock::DefaultWaitSeconds);
    return qBound(0, seconds, 24 * 3600) * 1000;
}

// Shown in the window of an interactive start; in the log otherwise.
void reportStartFailure(const QString &text)
{
    AppLogger()->LogError(text);
    ui::MessageDialogRequest request;
    request.type = ui::MsgDlgType::Error;
    request.text = text;
    request.buttons = {{ui::MsgDlgBtn::OK, QString()}};
    if (!ui::isHeadless())
        ui::dialogService().showMessage(request);
}

// A stop request is told in the log once, and ends the run with 1.
void tellStopped()
{
    RunStatus::markFailed();
    if (RunInterruption::tellOnce())
        AppLogger()->LogError(RunInterruption::stopText());
}

// SIGTERM or SIGINT while no script runs: the program ends now. A running
// script ends by itself at its next statement.
void onStopSignal()
{
    if (TRunGuard::instance().isRunning())
        return;
    tellStopped();
    QCoreApplication::quit();
}

// The rule that the order import runs after each order, through the
// plug-in host.
class PluginRuleRunner : public IImportRuleRunner {
public:
    explicit PluginRuleRunner(TDMPlugins &plugins) : m_plugins(plugins) {}
    void ClearRuleParams() override { m_plugins.ClearRuleParams(); }
    void AddRuleParam(const QString &key, const QString &value) override { m_plugins.AddRuleParam(key, value); }
    void RunRule(const QString &rulename) override { m_plugins.RunRule(rulename); }

private:
    TDMPlugins &m_plugins;
};

// The program's arguments, kept for ParamStr with a relative work folder
// made absolute: it names the folder it names now, before the program
// changes its current folder. Returns the parameters after the program's
// name.
QStringList takeProgramArguments(int argc, char *argv[])
{
    SetProgramArguments(argc, argv);
    QStringList args;
    for (int i = 0; i <= ParamCount(); ++i)
        args << ParamStr(i);
    SetProgramArguments(WithAbsoluteWorkFolder(args, QDir::currentPath()));
    QStringList params;
    for (int i = 1; i <= ParamCount(); ++i)
        params << ParamStr(i);
    return params;
}

// A request for help, or a switch the program does not know, is answered
// before anything starts: the exit code then, nothing when the program
// goes on.
std::optional<int> answerBeforeStart(const QStringList &params)
{
    if (IsHelpRequest(params)) {
        std::fputs(UsageText().toUtf8().constData(), stdout);
        return 0;
    }
    if (const QStringList unknown = UnknownSwitches(params); !unknown.isEmpty()) {
        std::fprintf(stderr, "Kvarnlink: okänd växel: %s (kvarnlink --help visar växlarna)\n",
                     unknown.join(QLatin1Char(' ')).toUtf8().constData());
        RunStatus::markFailed();
        std::fprintf(stdout, "%s\n", RunStatus::summaryLine().toUtf8().constData());
        return 1;
    }
    return std::nullopt;
}

// The start of the modules, in link order, then the program's names.
void startModules()
{
    InitLocaleFix();
    InitWinUtil();
    CreateAppLogger();
    InitStartupParams();
    InitCompanyFolder();
    ui::setDialogLogSink(logDialog);
    ui::setHeadless(isUnattended(StartupParams));

    // Program body.
    InitLocaleFix();
    ApplicationFolderName = QStringLiteral("Kvarnlink");
    SetApplicationTitle(QStringLiteral("Kvarnlink"));
    QApplication::setApplicationName(QStringLiteral("Kvarnlink"));
}

// The instance's own LOCALE decides its formats, whatever locale the
// process was started with; the instance's log names them first.
void captureInstanceFormats()
{
    QString warning;
    win::FormatSettings::capture(MainDM->instanceSetting(QStringLiteral("LOCALE")), &warning);
    AppLogger()->LogInfo(win::FormatSettings::current().describe());
    if (!warning.isEmpty())
        AppLogger()->LogWarn(warning);
}

// The data modules, made in their order and freed in the reverse order;
// the main window is made by the window's run.
struct DataModules {
    std::unique_ptr<TMainDM> mainDM;
    std::unique_ptr<TDMPipes> dmPipes;
    std::unique_ptr<TDMImport> dmImport;
    std::unique_ptr<TDMExport> dmExport;
    std::unique_ptr<TScriptExportBinding> scriptExport;
    std::unique_ptr<TDMPlugins> dmPlugins;
    std::unique_ptr<PluginRuleRunner> ruleRunner;
    std::unique_ptr<TDMScripts> dmScripts;
    std::unique_ptr<TKeyHelperDM> keyHelperDM;
    std::unique_ptr<TMainForm> mainForm;

    // Every module reports to the progress window of the moment.
    void create(TProgressSink &progress)
    {
        mainDM = std::make_unique<TMainDM>();
        mainDM->SetProgress(&progress);
        mainDM->DataModuleCreate();
        captureInstanceFormats();
        dmPipes = std::make_unique<TDMPipes>();
        dmImport = std::make_unique<TDMImport>();
        dmImport->SetProgress(&progress);
        dmExport = std::make_unique<TDMExport>(mainDM.get());
        dmExport->SetProgress(&progress);
        scriptExport = std::make_unique<TScriptExportBinding>(*dmExport);
        SetScriptExportApi(scriptExport.get());
        dmPlugins = std::make_unique<TDMPlugins>();
        dmPlugins->SetProgress(&progress);
        ruleRunner = std::make_unique<PluginRuleRunner>(*dmPlugins);
        dmImport->RuleRunner = ruleRunner.get();
        MainDM->setRuleTables(DMPlugins->Rules, DMPlugins->RuleItems);
        dmScripts = std::make_unique<TDMScripts>();
        keyHelperDM = std::make_unique<TKeyHelperDM>();
        UseEngineScriptHandler(progress);
    }

    // Also after a start that failed half-way. The rule runner, which owns
    // nothing, goes with the object.
    void release()
    {
        mainForm.reset();
        keyHelperDM.reset();
        dmScripts.reset();
        dmPlugins.reset();
        SetScriptExportApi(nullptr);
        scriptExport.reset();
        dmExport.reset();
        dmImport.reset();
        dmPipes.reset();
        mainDM.reset();
    }
};

// Set-up mode: no window, the current folder stays, nothing logged at the end.
void runSetup()
{
    RunStatus::setWhat(QStringLiteral("setup"));
    if (!MainDM->Setup())
        RunStatus::markFailed();
}

// The main window and its message loop, until the window closes; after a
// command-line script the loop ends as soon as it starts.
void runWindow(QApplication &app, TProgressSink &progress, DataModules &modules)
{
    QDir::setCurrent(ProgramFolder());
    // The "Scripts" window, docked by the main window at its creation.
    SetMainFormExtensions({}, [](QWidget *owner) -> QWidget * { return new TFormRunScripts(owner); });
    // The settings dialog, with the script host as its "Scripter" page.
    TFormSettings::ScripterPageFactory() = [sink = &progress](QWidget *owner) -> QWidget * {
        auto *page = new TFormScriptHandler(owner);
        page->SetProgress(sink);
        return page;
    };
    InstallSettingsDialog();
    modules.mainForm = std::make_unique<TMainForm>();
    modules.mainForm->SetProgress(&progress);
    TMainForm &mainForm = *modules.mainForm;
    if (auto *runServices = dynamic_cast<TWorkAreaRunServices *>(&DMPlugins->Services()))
        runServices->setDialogParent(&mainForm);
    mainForm.FindScripts = [] { DMScripts->FindScripts(); };
    mainForm.FormCreate();
    if (mainForm.TerminateRequested()) {
        // The command-line script has run: end as soon as the loop starts.
        QTimer::singleShot(0, &app, &QApplication::quit);
    } else {
        mainForm.show();
    }
    QApplication::exec();
    AppLogger()->LogInfo(QStringLiteral("End"));
}

// What the instance is started for, once its modules exist: one run per
// instance (a second run waits for the first, then gives up), then the
// set-up or the window. Returns the run's exit code.
int runInstance(QApplication &app, TProgressSink &progress, DataModules &modules, TInstanceLock &instanceLock)
{
    QString lockError;
    const bool headless = QGuiApplication::platformName() == QLatin1String("offscreen");
    if (!instanceLock.acquire(GetPrefsFolder(QString()), instanceLockWaitMs(), lockError)) {
        // A stop while waiting is told once, below.
        if (!RunInterruption::requested())
            reportStartFailure(lockError);
        RunStatus::markFailed();
    } else if (headless && !HasCommandToRun(StartupParams)) {
        // Nobody could ever close a window: nothing to wait for.
        AppLogger()->LogError(
            QStringLiteral("Nothing to run without a display: no /import, /export, /runscript or /setup given"));
        RunStatus::markFailed();
    } else if (HasSetupSwitch(StartupParams)) {
        runSetup();
    } else {
        runWindow(app, progress, modules);
    }
    if (RunInterruption::reason() == RunInterruption::Reason::Signal)
        tellStopped();
    return RunStatus::exitCode();
}

// A command-line run ends with its summary line on stdout. All the run's
// own work is done and written. What is left is the toolkit's end, which
// would load the font configuration a command-line run never used: the
// logs are closed, the instance is freed and the process ends here.
[[noreturn]] void endCommandLineRun(int exitCode, TInstanceLock &instanceLock)
{
    std::fprintf(stdout, "%s\n", RunStatus::summaryLine().toUtf8().constData());
    log4cxx::LogManager::shutdown();
    instanceLock.release();
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

} // namespace

int main(int argc, char *argv[])
{
    const QStringList params = takeProgramArguments(argc, argv);
    if (const std::optional<int> answered = answerBeforeStart(params))
        return *answered;
    // A run started with a command switch says its errors on stderr and ends
    // with one summary line on stdout.
    const bool commandLineRun = HasCommandToRun(params);
    SetConsoleEcho(commandLineRun);

    chooseHeadlessPlatform();
    QApplication app(argc, argv);
    ui::installSwedishToolkitTranslation(app);

    RunInterruption::installSignalHandlers(onStopSignal);
    startModules();

    // Every module reports to the progress window of the moment, through the
    // one sink made here; it outlives the modules.
    TProgressWindowSink windowSink;
    TProgressSink &progress = windowSink;
    DataModules modules;
    TInstanceLock instanceLock;
    int exitCode = 0;
    try {
        modules.create(progress);
        exitCode = runInstance(app, progress, modules, instanceLock);
    } catch (const std::exception &e) {
        LogWithException(log4cxx::Level::getFatal(), QStringLiteral("Failed"), e);
        if (!ConsoleEcho())
            std::fprintf(stderr, "Kvarnlink: %s\n", e.what());
        RunStatus::markFailed();
        exitCode = 1;
    }

    modules.release();
    ReleaseAppLogger();
    FinalizeWinUtil();
    if (commandLineRun)
        endCommandLineRun(exitCode, instanceLock);
    return exitCode;
}
