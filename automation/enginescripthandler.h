#pragma once
// The script host and script editor "Scripter": one Pascal script engine with
// an editor, a compiler-messages pane, the reference list of the script API
// and a status bar showing the caret line.
//
// It serves in two roles. The script runner of the main window makes a new,
// hidden host for every run: load, compile, execute (never what did not
// compile), read the error, free; its editor is made only when it is shown. The settings dialog shows another one as
// its "Scripter" page (TFormScriptHandler(parent)), where an operator loads,
// edits, compiles and saves script files.
//
// At every compilation the host declares FLAG_IMPORT and FLAG_EXPORT; at the
// start of every run it sets them to the program's own direction codes (1 and
// 0) and binds APPLICATION, DMImport, MEMO1 (the editor) and MEMO2 (the
// messages pane) to the script's variables of those names, when it has them.
// These objects stay the host's: a script that frees one gets a script error.
// Objects the script made itself are reclaimed when the run ends. The
// script's Write/WriteLn output goes, line by line, to the host's sink when
// that logs what it shows (the progress window's, while there is a window)
// and to the application log otherwise.
#include "app/progressclient.h"
#include "app/scripthandler.h"
#include "platform/script/application.h"
#include "platform/script/memo.h"
#include "platform/script/scriptengine.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QListWidget;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class TDockTabSet;

class TFormScriptHandler : public QWidget, public IScriptHandler, public TProgressClient {
    Q_OBJECT
public:
    // Now: the editor and its panes are made with the host (the "Scripter"
    // page). WhenShown: they are made by ShowEditor; until then MEMO1 holds
    // the loaded script's text and MEMO2 the messages pane's, without widgets
    // (and without loading fonts), and the reference list is not made.
    enum class Editor { Now, WhenShown };
    explicit TFormScriptHandler(QWidget *owner = nullptr, Editor editor = Editor::Now);
    ~TFormScriptHandler() override;

    // Reads the file (UTF-8 when it is valid UTF-8, else Windows-1252) into
    // the engine and the editor and rebuilds the reference list; a file that
    // cannot be read raises an error to the caller.
    void LoadScript(const QString &script) override;
    // Compiles the engine's script text; true on success.
    bool Compile() override;
    QStringList CompilerMessages() const override;
    // Runs the compiled script. Refused (false, with a text) unless the last
    // compilation of the current text succeeded.
    bool Execute() override;
    QString ExecErrorText() const override;
    // Shows the editor modally with the last compilation's messages.
    void ShowEditor() override;

    // Action handlers.
    void ALoadScriptExecute();
    void SaveScriptExecute();
    void CompileExecute();
    void ListBox1DblClick();
    // Shows the caret's zero-based line in the second status panel.
    void ShowCaretLine();

    const QString &ScriptFile() const { return m_file; }
    script::ScriptEngine &Engine() { return m_engine; }
    // The reference list's content: the script API's declarations.
    const QStringList &registredMethods() const { return m_registredMethods; }
    // Objects still alive when the last run ended (all reclaimed then).
    int LastRunReclaimedObjects() const { return m_engine.lastRunLeakedObjects(); }

    // The file dialogs (OpenDialog1, SaveDialog1): the chosen file, empty
    // when cancelled; they start in the given folder. Replaceable for tests.
    std::function<QString(const QString &folder)> OpenDialog1;
    std::function<QString(const QString &folder)> SaveDialog1;

    static constexpr int FlagImport = 1;
    static constexpr int FlagExport = 0;

    // Components (null until the editor is made).
    QMenuBar *MenuBar = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QPlainTextEdit *MemoMessages = nullptr;
    QListWidget *ListBox1 = nullptr;
    TDockTabSet *DockTabSet1 = nullptr;
    QPushButton *CompileButton = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *StatusPanel1 = nullptr; // first panel
    QLabel *StatusPanel2 = nullptr; // second panel: the caret line

    // Actions.
    QAction *ALoadScript = nullptr;
    QAction *SaveScript = nullptr;
    QAction *CompileAction = nullptr;
    QAction *ExecuteScript = nullptr; // no handler, on no bar

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void createComponents();
    void ensureEditor();
    void rebuildReferenceList();
    void bindHostObjects(script::ScriptEngine &engine);
    void output(const QString &text);
    void flushOutput();
    void reportLine(const QString &line);

    script::ScriptEngine m_engine;
    QString m_file;
    QString m_pending; // output after the last line end
    QString m_refusal; // why the last Execute did not run
    bool m_compiled = false;
    QStringList m_registredMethods;

    // The host's objects bound at the start of a run.
    script::TApplication m_application;
    script::TMemo m_memo1;
    script::TMemo m_memo2;
    std::unique_ptr<script::ScriptObject> m_importModule;
};

// The host's earlier name, kept for callers that only run scripts.
using TEngineScriptHandler = TFormScriptHandler;

// Makes the main window run its scripts through TFormScriptHandler, each
// host reporting its script's output to progress.
void UseEngineScriptHandler(TProgressSink &progress);
