/*
 * Hosts one script engine and builds an editor page around it on demand. Script text enters the
 * engine from a file through LoadScript or from the editor through CompileExecute; Compile must
 * then succeed before Execute will run it. The engine calls back into the host at compilation to
 * declare names, at the start of a run to set values and bind objects, and during the run to
 * deliver output and ask whether to stop. Two memo objects stand for the editor and the messages
 * pane, so scripts can use them with or without widgets.
 */
#include "automation/enginescripthandler.h"

#include "platform/win/safefile.h"
#include "platform/win/fileops.h"

#include "app/progresssink.h"
#include "app/runinterruption.h"
#include "automation/scriptapi.h"
#include "platform/ui/headerpanel.h"
#include "foundation/log4u.h"
#include "platform/script/stringlist.h"
#include "app/docktabset.h"
#include "app/maindm.h"
#include "foundation/exceptiontext.h"
#include "platform/ui/messagedlgsv.h"
#include "platform/script/component.h"
#include "platform/ui/dialogservice.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include "platform/ui/filedialog.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>
#include <stdexcept>
#include <utility>

namespace {

// The import module as the scripts see it through DMImport: the operations
// themselves are functions of the script API.
const QString ImportModuleClass = QStringLiteral("TDMImport");

// The messages pane's text before any compilation.
const QString kMessagesTitle = QStringLiteral("Compiler Messages");

// Has no operations of its own: it only gives the script variable DMImport an object of the
// registered class to refer to.
class ImportModuleObject : public script::TComponent {
public:
    explicit ImportModuleObject(const script::ScriptClass *cls) : script::TComponent(cls)
    {
        name = QStringLiteral("DMImport");
    }
};

QString defaultOpenDialog(QWidget *parent, const QString &folder)
{
    return ui::getOpenFileName(parent, QString(), folder, QStringLiteral("Pascal script (*.pas);;Alla filer (*)"));
}

QString defaultSaveDialog(QWidget *parent, const QString &folder)
{
    return ui::getSaveFileName(parent, QString(), folder, QStringLiteral("Pascal script (*.pas);;Alla filer (*)"));
}

} // namespace

TFormScriptHandler::TFormScriptHandler(QWidget *owner, Editor editor) : QWidget(owner)
{
    // Declares the flags without values, so that a script may name them; the values follow in the
    // callback for the start of a run. RegisterScriptApi is called here with the engine in
    // compilation, the only time when its registrations are taken.
    m_engine.setOnCompile([](script::ScriptEngine &engine) {
        engine.addVariable(QStringLiteral("FLAG_IMPORT"), QStringLiteral("integer"));
        engine.addVariable(QStringLiteral("FLAG_EXPORT"), QStringLiteral("integer"));
        RegisterScriptApi(engine);
    });
    // The engine is a member of the host, so the captured pointer stays good for as long as the
    // engine can call back.
    m_engine.setOnExecute([this](script::ScriptEngine &engine) {
        engine.setVariable(QStringLiteral("FLAG_IMPORT"), qint64(FlagImport));
        engine.setVariable(QStringLiteral("FLAG_EXPORT"), qint64(FlagExport));
        bindHostObjects(engine);
    });
    m_engine.setOutputHandler([this](const QString &text) { output(text); });
    // SIGTERM, SIGINT, the cancel button and the time limit end the run
    // before its next statement. A run shown to the operator keeps the
    // window answering now and then, so that its cancel button can be
    // pressed while a loop runs.
    m_engine.setStopRequest(&RunInterruption::request(), [] { return RunInterruption::stopText(); });
    m_engine.setInterruptCheck([] {
        // Static, so all hosts share one timer. It starts out invalid, which makes the first check
        // handle events at once; after that at least 100 ms must pass. Checks at 0, 40, 99 and 100
        // ms handle events at 0 and at 100.
        static QElapsedTimer sinceEvents;
        if (!ui::isHeadless() && (!sinceEvents.isValid() || sinceEvents.elapsed() >= 100)) {
            sinceEvents.start();
            QCoreApplication::processEvents();
        }
        // Asked after the events are handled, so that a stop requested by one of them counts in
        // this same check.
        return RunInterruption::requested();
    });
    // Classes stay registered across compilations.
    m_importModule =
        std::make_unique<ImportModuleObject>(&m_engine.registerClass(ImportModuleClass, QStringLiteral("TComponent")));
    m_application.name = QStringLiteral("Application");
    m_memo1.name = QStringLiteral("Memo1");
    m_memo2.name = QStringLiteral("MemoMessages");

    OpenDialog1 = [this](const QString &folder) { return defaultOpenDialog(this, folder); };
    SaveDialog1 = [this](const QString &folder) { return defaultSaveDialog(this, folder); };
    // Without widgets the memo object itself holds the title, so a script reads the same text from
    // MEMO2 as it would from a newly made pane.
    if (editor == Editor::Now)
        ensureEditor();
    else
        m_memo2.setText(kMessagesTitle);
}

// Makes the widgets at most once. The handlers that use them call this first, so it has to stay
// harmless when repeated; a non-null Memo1 is the sign that they exist.
void TFormScriptHandler::ensureEditor()
{
    if (Memo1)
        return;
    // Made before any script was loaded, the editor is empty; made later, it
    // shows the loaded script.
    const bool loaded = !m_file.isEmpty();
    createComponents();
    if (loaded)
        Memo1->setPlainText(m_engine.script());
    // The page shows the operations a script may call before any script is loaded.
    rebuildReferenceList();
    // From here the memo objects work on the widgets. LoadScript makes the same choice by testing
    // Memo1: it writes to the widget when there is one and to m_memo1 otherwise.
    m_memo1.bindTo(Memo1);
    m_memo2.bindTo(MemoMessages);
}

TFormScriptHandler::~TFormScriptHandler() = default;

// Called only by ensureEditor. A second call would add a second set of actions and panes and
// overwrite the pointers to the first.
void TFormScriptHandler::createComponents()
{
    setObjectName(QStringLiteral("FormScriptHandler"));
    setWindowTitle(QStringLiteral("Scripter"));
    resize(800, 600);

    ALoadScript = new QAction(QStringLiteral("&Load"), this);
    ALoadScript->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(ALoadScript, &QAction::triggered, this, [this] { ALoadScriptExecute(); });
    SaveScript = new QAction(QStringLiteral("&Save"), this);
    SaveScript->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(SaveScript, &QAction::triggered, this, [this] { SaveScriptExecute(); });
    CompileAction = new QAction(QStringLiteral("Compile"), this);
    CompileAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F9));
    connect(CompileAction, &QAction::triggered, this, [this] { CompileExecute(); });
    ExecuteScript = new QAction(QStringLiteral("Execute"), this);
    for (QAction *a : {ALoadScript, SaveScript, CompileAction}) {
        // The short cuts work wherever the page sits, docked or alone.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    MenuBar = new QMenuBar(this);
    // A native menu bar would leave the page on platforms with a shared one, such as macOS; this
    // one stays in the layout.
    MenuBar->setNativeMenuBar(false);
    MenuBar->addAction(ALoadScript);
    MenuBar->addAction(SaveScript);
    // The header above the menu bar, as on the other settings pages.
    const THeaderPanel header = makeHeaderPanel(this, QStringLiteral("Scripter"), 1.15, 0);
    header.frame->setObjectName(QStringLiteral("HeaderPanel"));
    // The order of these calls sets the order on the page, so the header comes above the menu bar
    // although it was made after it.
    layout->addWidget(header.frame);
    layout->addWidget(MenuBar);

    auto *split = new QSplitter(Qt::Horizontal, this);
    auto *editors = new QSplitter(Qt::Vertical, split);
    Memo1 = new QPlainTextEdit(editors);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(false);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    Memo1->setFont(mono);
    // Both are watched because a scrolling editor gets its key presses itself while mouse presses
    // go to its viewport.
    Memo1->installEventFilter(this);
    Memo1->viewport()->installEventFilter(this);
    MemoMessages = new QPlainTextEdit(editors);
    MemoMessages->setObjectName(QStringLiteral("MemoMessages"));
    MemoMessages->setPlainText(kMessagesTitle);
    editors->addWidget(Memo1);
    editors->addWidget(MemoMessages);
    // Extra height is shared 4 to 1, in favour of the script over the messages.
    editors->setStretchFactor(0, 4);
    editors->setStretchFactor(1, 1);
    split->addWidget(editors);

    DockTabSet1 = new TDockTabSet(split);
    ListBox1 = new QListWidget;
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setWindowTitle(QStringLiteral("Reference List"));
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this] { ListBox1DblClick(); });
    DockTabSet1->dock(ListBox1);
    split->addWidget(DockTabSet1);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    // The starting widths, 500 and 300, add up to the page's starting width of 800.
    split->setSizes({500, 300});
    layout->addWidget(split, 1);

    auto *bottom = new QWidget(this);
    auto *bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(6, 4, 6, 4);
    CompileButton = new QPushButton(QStringLiteral("Compile"), bottom);
    // The button goes through the action, so a click and Ctrl+F9 take the same path to
    // CompileExecute.
    connect(CompileButton, &QPushButton::clicked, CompileAction, &QAction::trigger);
    bottomLayout->addWidget(CompileButton);
    bottomLayout->addStretch(1);
    layout->addWidget(bottom);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    // Right to left puts the panel added first, StatusPanel2, at the right edge and StatusPanel1
    // to its left. StatusPanel2 is set back to left to right so that its own text is laid out
    // normally.
    StatusBar1->setLayoutDirection(Qt::RightToLeft);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusPanel1->setFixedWidth(50);
    StatusPanel2 = new QLabel(StatusBar1);
    StatusPanel2->setFixedWidth(100);
    StatusPanel2->setLayoutDirection(Qt::LeftToRight);
    StatusBar1->addWidget(StatusPanel2);
    StatusBar1->addWidget(StatusPanel1);
    layout->addWidget(StatusBar1);

    connect(Memo1, &QPlainTextEdit::cursorPositionChanged, this, [this] { ShowCaretLine(); });
    // The signal comes only when the caret moves, so the first text is set by hand.
    ShowCaretLine();
}

void TFormScriptHandler::LoadScript(const QString &script)
{
    // Read before anything is changed: when this throws, the host keeps its earlier file name,
    // text and compiled state.
    const QString text = script::TStringList::readTextFile(script);
    m_file = script;
    // The earlier compilation does not belong to the new text, so Execute refuses until Compile
    // has succeeded again.
    m_compiled = false;
    m_engine.setScript(text);
    if (Memo1)
        Memo1->setPlainText(text);
    else
        m_memo1.setText(text);
    rebuildReferenceList();
}

bool TFormScriptHandler::Compile()
{
    m_compiled = m_engine.compile();
    rebuildReferenceList();
    return m_compiled;
}

QStringList TFormScriptHandler::CompilerMessages() const { return m_engine.compilerMessages(); }

bool TFormScriptHandler::Execute()
{
    // A refusal from an earlier call must go first, since ExecErrorText prefers it to the engine's
    // own error.
    m_refusal.clear();
    if (!m_compiled) {
        // What did not compile, or was never compiled, is never run.
        m_refusal = QStringLiteral("Scriptet körs inte eftersom det inte kompilerades");
        return false;
    }
    // A script reads the editor's text as it is now.
    m_memo1.refresh();
    m_memo2.refresh();
    const bool ok = m_engine.execute();
    // Text from a last Write without a line end is still waiting in m_pending. Left there, it
    // would become the start of the next run's first line. It is sent whether or not the run
    // succeeded.
    flushOutput();
    if (const int reclaimed = m_engine.lastRunLeakedObjects())
        AppLogger()->LogDebug(QStringLiteral("Scriptet lämnade %1 objekt; de är frigjorda").arg(reclaimed));
    return ok;
}

// After a refusal the engine has not run, so its error text would not explain this call.
QString TFormScriptHandler::ExecErrorText() const { return m_refusal.isEmpty() ? m_engine.lastErrorText() : m_refusal; }

// The host itself is moved into a temporary dialog for as long as that is open, then handed back
// to its former parent, which may be null.
void TFormScriptHandler::ShowEditor()
{
    ensureEditor();
    // Replaces whatever the pane held; with no messages it becomes empty.
    MemoMessages->setPlainText(m_engine.compilerMessages().join(QLatin1Char('\n')));
    QWidget *oldParent = parentWidget();
    QDialog dialog(oldParent ? oldParent->window() : nullptr);
    dialog.setWindowTitle(windowTitle());
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(this);
    show();
    dialog.resize(size());
    dialog.exec();
    // The dialog lives on the stack and deletes its child widgets when it goes. The host must be
    // out of it by then, or it would be destroyed along with it.
    layout->removeWidget(this);
    setParent(oldParent);
}

// Runs at the start of each run. The engine gets plain pointers to members of the host;
// m_importModule keeps the ownership of its object.
void TFormScriptHandler::bindHostObjects(script::ScriptEngine &engine)
{
    engine.bindObject(QStringLiteral("APPLICATION"), &m_application);
    engine.bindObject(QStringLiteral("DMImport"), m_importModule.get());
    engine.bindObject(QStringLiteral("MEMO1"), &m_memo1);
    engine.bindObject(QStringLiteral("MEMO2"), &m_memo2);
}

void TFormScriptHandler::rebuildReferenceList()
{
    // LoadScript and Compile call this without knowing whether the editor exists; with no list box
    // there is nothing to fill.
    if (!ListBox1)
        return;
    // Outside a compilation the engine takes no registration: only the list is made.
    m_registredMethods = RegisterScriptApi(m_engine);
    ListBox1->clear();
    ListBox1->addItems(m_registredMethods);
}

void TFormScriptHandler::ALoadScriptExecute()
{
    // Without MainDM the dialog is given an empty folder.
    const QString folder = MainDM ? MainDM->getScriptFolder() : QString();
    const QString file = OpenDialog1 ? OpenDialog1(folder) : QString();
    if (file.isEmpty())
        return;
    // An unreadable file ends in a message here. The script loaded before stays in place, because
    // LoadScript reads the file before it changes anything.
    try {
        LoadScript(file);
    } catch (const std::exception &e) {
        MessageDlgSv(messageOf(e), ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
    }
}

void TFormScriptHandler::SaveScriptExecute()
{
    ensureEditor();
    const QString folder = MainDM ? MainDM->getScriptFolder() : QString();
    const QString file = SaveDialog1 ? SaveDialog1(folder) : QString();
    if (file.isEmpty())
        return;
    // Written whole or not at all (every write and the sync checked): a
    // failed save leaves the old file.
    QString text = Memo1->toPlainText();
    // Text gets a closing line end if it lacks one: "end." is saved as "end." plus a line feed. An
    // empty editor is saved as an empty file.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    QString why;
    if (!win::replaceFileContents(file, text.toUtf8(), &why)) {
        MessageDlgSv(QStringLiteral("Scriptet kunde inte sparas: %1 (%2)").arg(file, why), ui::MsgDlgType::Error,
                     ui::MsgDlgBtn::OK);
        return;
    }
    // Reached only after a successful write, so a failed or cancelled save leaves ScriptFile as it
    // was.
    m_file = file;
}

void TFormScriptHandler::CompileExecute()
{
    ensureEditor();
    MemoMessages->clear();
    // Compile works on the engine's text and not on the editor's, so the edited text has to be
    // handed over first.
    m_engine.setScript(Memo1->toPlainText());
    if (Compile()) {
        MessageDlgSv(QStringLiteral("OK"), ui::MsgDlgType::Information, ui::MsgDlgBtn::OK);
        return;
    }
    for (const QString &msg : m_engine.compilerMessages())
        MemoMessages->appendPlainText(msg);
}

// Inserts the chosen declaration into the script and leaves the caret right behind it.
void TFormScriptHandler::ListBox1DblClick()
{
    ensureEditor();
    QListWidgetItem *item = ListBox1->currentItem();
    if (!item || !item->isSelected())
        return;
    const QTextCursor cursor = Memo1->textCursor();
    // The end of the selection is used, so selected text is kept and the insertion follows it.
    // Caret positions match indexes in the plain text, since a line break counts as one in both.
    const int at = cursor.selectionEnd();
    const QString insert = item->text();
    QString text = Memo1->toPlainText();
    text.insert(at, insert);
    Memo1->setPlainText(text);
    // Replacing the whole text sends the caret to the start, so it is placed anew: an insertion of
    // 7 characters at 10 puts it at 17.
    QTextCursor after = Memo1->textCursor();
    after.setPosition(at + int(insert.size()));
    Memo1->setTextCursor(after);
    Memo1->setFocus();
}

void TFormScriptHandler::ShowCaretLine()
{
    if (!Memo1)
        return;
    StatusPanel2->setText(QStringLiteral("Ln: %1").arg(Memo1->textCursor().blockNumber()));
}

// Only refreshes the line number; the event goes on to its receiver as usual. The filter runs
// before the editor handles a press, so the number shown here is the old one until
// cursorPositionChanged reports the move.
bool TFormScriptHandler::eventFilter(QObject *watched, QEvent *event)
{
    if (Memo1 && (watched == Memo1 || watched == Memo1->viewport())) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::Enter: ShowCaretLine(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFormScriptHandler::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Resizing can happen before the panels exist. The first panel takes what the second leaves,
    // less 10: at a width of 800 that is 800 - 10 - 100 = 690. On a very narrow page it stops at
    // 0.
    if (StatusPanel1)
        StatusPanel1->setFixedWidth(qMax(0, width() - 10 - StatusPanel2->width()));
}

void TFormScriptHandler::output(const QString &text)
{
    // One WriteLn is one line of the log: a line break or other control
    // character inside its text (a file name from outside) is written escaped.
    QString body = text;
    // The closing line end is taken off before the escaping, which would otherwise turn it into
    // visible text. "a" followed by "b" with a line end gives one line, "ab"; a line end in the
    // middle of a text does not split it.
    const bool lineEnd = body.endsWith(QLatin1Char('\n'));
    if (lineEnd)
        body.chop(1);
    m_pending += win::escapedControls(body);
    if (lineEnd)
        reportLine(std::exchange(m_pending, QString()));
}

void TFormScriptHandler::flushOutput()
{
    // With nothing waiting no line is sent, so a run that ended on a line end adds no empty one.
    if (!m_pending.isEmpty())
        reportLine(std::exchange(m_pending, QString()));
}

void TFormScriptHandler::reportLine(const QString &line)
{
    TProgressSink &progress = *Progress();
    // One way or the other, not both: a sink that logs its reports would otherwise put each line
    // in the log twice.
    if (progress.logsReports())
        progress.reportError(line, level::Info); // an information line; it is logged too
    else
        AppLogger()->LogInfo(line);
}

// The factory keeps a reference to progress and gives each host a pointer to it, so progress must
// outlive both.
void UseEngineScriptHandler(TProgressSink &progress)
{
    // The runner's host is never shown but for its editor after a failed
    // compilation: the editor is made only then.
    SetScriptHandlerFactory([&progress] {
        // Made without a parent widget, so the returned pointer is the host's only owner.
        auto host = std::make_unique<TFormScriptHandler>(nullptr, TFormScriptHandler::Editor::WhenShown);
        host->SetProgress(&progress);
        return host;
    });
}
