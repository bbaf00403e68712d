#pragma once
// The main window: menu, tool bar, four start buttons, the update banner,
// the tab strip with the script list and the display area into which the
// progress window is docked during a run. Its creation handler finishes the
// program's start: settings, progress window, the command line's script
// (run before the window is shown) and, unless the program ends after that
// script, the script list and the update check. It owns the script runner through which every script runs, one at a
// time. What it reports beside its progress window's own lines (a cancel
// that waits, its file movers) goes into the sink the program gives it
// (SetProgress); without one, nowhere.
#include "app/mainformservices.h"
#include "app/progressclient.h"
#include "platform/ui/dialogservice.h"

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class QWidget;
class TCheckUpdateThread;
class TDockTabSet;
class TFormDebugFile;
class TProgressForm;
class TXmlCommandHelper;
class TClientDataSet;

class TMainForm : public QMainWindow, public TProgressClient {
    Q_OBJECT
public:
    explicit TMainForm(QWidget *owner = nullptr);
    ~TMainForm() override;

    // Creation handler.
    void FormCreate();
    // Destruction handler: closes the ERP tables and the ERP connection.
    void FormDestroy();

    // The command handler: chooses and runs the script of the command line.
    void HandleNewCommand(QObject *sender, TXmlCommandHelper &command);
    // Runs one script file. from_script is true when a running script asked
    // for it (it then runs inside that run).
    void DefaultImport(const QString &script, bool from_script);
    // Runs a script; with an empty name (after "Kör annat script") the
    // operator picks the file.
    void RunScript(const QString &scriptname, bool from_cmd);

    // Start and end of a run (also offered to scripts as InitiateExport and
    // FinalizeExport).
    void InitiateImport();
    void FinalizeImport();
    void GFXClearProgressForm();

    // The file movers of the work areas (flag 0 export, any other import);
    // each raises with its message when the copy or move fails.
    void ArchiveContent(const QString &sourcefile, int flag_imex);
    void ArchiveJunk(const QString &sourcefile, bool transformed, int flag_imex);
    void CopyForExport(const QString &sourcefile, const QString &destfile, int flag_imex);
    void CopyForImport(const QString &sourcefile, const QString &destfile, int flag_imex);
    void MoveForExport(const QString &sourcefile, const QString &destfile, int flag_imex);
    void MoveForImport(const QString &sourcefile, const QString &destfile, int flag_imex);
    void MoveToSent(const QString &sourcefile, int flag_imex);
    void MoveTempFilesForArchiving(TClientDataSet &list, int IMPORT_OR_EXPORT);
    void MoveTempFilesForImport(TClientDataSet &list);
    void GFXCloseSection();
    void GFXSetFileName(const QString &filename);
    // The progress window was closed: the start panel shows again.
    void RemoveDockClient(QWidget *comp);

    // Update check and banner.
    // Starts a check when the updater lies in the current folder; the
    // started check (it frees itself), or null.
    TCheckUpdateThread *SearchForUpdatesExecute();
    void ShowUpdateAvailable();
    void ShowNoUpdateAvailable();
    void Timer2Timer();
    // Runs the updater's installation and closes the window.
    void Action1Execute();

    // Action handlers.
    void showSettingsExecute();
    void ExitApplicationExecute();
    void showAboutExecute();
    void AnExportExecute();
    void ImportExecute();
    void RunNoNListedScriptExecute();
    void ImportFolderExecute();
    void GotoExportExecute();
    void DebugExecute();

    // Scans the script folder for the script list (wired by the program).
    std::function<void()> FindScripts;
    // The calls into the main data module and the rooms above.
    TMainFormServices Services;
    // The file picker of "Kör annat script" (OpenDialog1); empty when
    // cancelled. Replaceable for tests.
    std::function<QString()> OpenDialog1;

    // The pictures and the window's size are made at its first show.
    void setVisible(bool visible) override;

    // True when the command dispatch asked the program to end after start.
    bool TerminateRequested() const { return m_terminate; }
    // True when the settings could not be loaded at start.
    bool SettingsFailed() const { return m_settingsFailed; }
    bool run_script_from_gui = false;

    // Waits of the update installation (milliseconds).
    int UpdateWait = 3600;
    int UpdateGrace = 2000;
    // Wait of an update check.
    int CheckWait = 30000;

    // Actions.
    QAction *showSettings = nullptr;
    QAction *ExitApplication = nullptr;
    QAction *showAbout = nullptr;
    QAction *SearchForUpdates = nullptr;
    QAction *AnExport = nullptr;
    QAction *Import = nullptr;
    QAction *RunNoNListedScript = nullptr;
    QAction *ImportFolder = nullptr;
    QAction *GotoExport = nullptr;
    QAction *Action1 = nullptr;
    QAction *Debug = nullptr;

    // Components.
    QToolBar *ActionMainMenuBar1 = nullptr; // made at the first show, with the menu
    TDockTabSet *DockTabSet1 = nullptr;
    QWidget *DisplayPanel = nullptr;
    QWidget *Panel1 = nullptr;
    QLabel *Label1 = nullptr;
    QPushButton *Button1 = nullptr;
    QWidget *Panel2 = nullptr;
    QToolButton *PngBitBtn1 = nullptr;
    QToolButton *PngBitBtn2 = nullptr;
    QToolButton *PngBitBtn3 = nullptr;
    QToolButton *PngBitBtn4 = nullptr;
    QLabel *Image1 = nullptr;
    QStatusBar *StatusBar1 = nullptr; // made at the first show
    QTimer *Timer2 = nullptr;
    // The docked script list; null when none was created.
    QWidget *ScriptList = nullptr;

private:
    void createActions();
    void createBars();
    void decorate();
    void createLayout();
    void dockProgressForm();
    // Docks and shows the cleared progress window for a run the operator
    // started; its close button is off until the run ends.
    void showRunProgress();
    void updateRunActions();
    void openWorkFolder(int flag);
    // Shows a message unless the window is hidden (a command-line run).
    void showMessageIfVisible(const QString &msg, ui::MsgDlgType type);
    // Runs an action's handler; a failure is shown as the error it is.
    void runAction(const std::function<void()> &handler);

    bool m_decorated = false;
    bool m_terminate = false;
    bool m_settingsFailed = false;
    std::vector<std::unique_ptr<TFormDebugFile>> m_debugForms;
};

extern TMainForm *MainForm;
