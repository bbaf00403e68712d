// The script host over the Pascal engine, in process and through the
// program's "/runscript" command line, and the "Scripter" page it is.
#include "app/maindm.h"
#include "app/runinterruption.h"
#include "automation/enginescripthandler.h"
#include "platform/ui/dialogservice.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"
#include "platform/win/ansicodepage.h"
#include "progressrecorder.h"
#include "testenv.h"

#include <QDir>
#include <QTimer>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Small Pascal sources are written to files and taken through LoadScript, Compile and Execute of a
// TFormScriptHandler, in that order, since Execute refuses a text that has not been compiled since
// it was loaded. What a script writes ends up in the recorder given to SetProgress, compile errors
// in CompilerMessages and a failed run in ExecErrorText. The page tests work the same class
// through its actions and widgets, with a test dialog service collecting the messages. The command
// line tests start the program as a process of its own and judge it by exit code and log.
QString writeScript(const QString &name, const QByteArray &source)
{
    const QString file = kvltest::makeTempDir(QStringLiteral("scripts")) + QLatin1Char('/') + name;
    kvltest::writeFile(file, source);
    return file;
}

// Reads the top-level rows in order; rows nested below them are not looked at.
QStringList progressLines(const kvltest::ProgressRecorder &progress)
{
    QStringList lines;
    for (int i = 0; i < progress.Model().tree()->rowCount(); ++i)
        lines << progress.Model().tree()->item(i)->text();
    return lines;
}

TEST(FormScriptHandler, RunsAScriptWithTheDirectionFlagsAndSendsItsLinesToTheProgressWindow)
{
    kvltest::ProgressRecorder progress; // the run reports to a progress window
    TFormScriptHandler h;
    h.SetProgress(&progress);
    // The two Write and WriteLn calls at the start make up one line together, and the last Write
    // has no line end, which covers text still pending when the script finishes.
    h.LoadScript(writeScript(QStringLiteral("ok.pas"),
                             "var s: string;\n"
                             "begin\n"
                             "  Write('imp=', FLAG_IMPORT);\n"
                             "  WriteLn(' exp=', FLAG_EXPORT);\n"
                             "  s := 'r\xC3\xA4knar';\n" // UTF-8
                             "  WriteLn(s, #13#10'two');\n"
                             "  Write('tail');\n"
                             "end.\n"));
    EXPECT_TRUE(h.Memo1->toPlainText().contains(QStringLiteral("'räknar'")));
    ASSERT_TRUE(h.Compile());
    EXPECT_TRUE(h.CompilerMessages().isEmpty());
    ASSERT_TRUE(h.Execute()) << h.ExecErrorText().toStdString();
    EXPECT_TRUE(h.ExecErrorText().isEmpty());
    // Output is reported one line per WriteLn (a line break inside its text
    // is written escaped); text after the last line end comes at the end of the run.
    const QString all = progressLines(progress).join(QLatin1Char('|'));
    // Joining the rows with a bar lets one comparison check their text, their order and that
    // nothing comes between them. No direction was set on the handler, so this also pins the
    // default flags: import 1, export 0.
    EXPECT_TRUE(all.contains(QStringLiteral("imp=1 exp=0|räknar\\r\\ntwo|tail"))) << all.toStdString();
}

TEST(FormScriptHandler, ReadsWindows1252WhenTheFileIsNotUtf8)
{
    TFormScriptHandler h;
    // In the ANSI code page the three letters are the bytes C5 E4 F6. C5 opens a two-byte UTF-8
    // sequence that E4 cannot continue, so the file is not valid UTF-8 and has to be read the
    // other way.
    h.LoadScript(writeScript(QStringLiteral("ansi.pas"), win::toAnsi(QStringLiteral("begin WriteLn('Åäö'); end.\n"))));
    EXPECT_TRUE(h.Engine().script().contains(QStringLiteral("'Åäö'")));
}

TEST(FormScriptHandler, ReportsCompileAndRunTimeErrors)
{
    TFormScriptHandler raises;
    raises.LoadScript(writeScript(QStringLiteral("raise.pas"), "begin\n  raise Exception.Create('stopp');\nend.\n"));
    ASSERT_TRUE(raises.Compile());
    EXPECT_FALSE(raises.Execute());
    // The position is line and column: raise stands on the second line after two spaces, hence
    // 2:3.
    EXPECT_EQ(raises.ExecErrorText(), QStringLiteral("[Runtime error] (2:3): stopp"));

    TFormScriptHandler missing;
    // A file that cannot be read fails in LoadScript already, as an exception and not as a return
    // value.
    EXPECT_THROW(missing.LoadScript(QStringLiteral("/nonexistent/x.pas")), std::exception);
}

// A cancel made while a shown run loops reaches the loop: the run answers
// events now and then, and ends before its next statement.
TEST(FormScriptHandler, ACancelEndsAnEndlessLoopOfAShownRun)
{
    // Makes this a shown run, the kind that answers events while the script is busy.
    ui::setHeadless(false);
    TFormScriptHandler h;
    h.LoadScript(
        writeScript(QStringLiteral("endless.pas"), "var n: Integer;\nbegin\n  while True do\n    n := n + 1;\nend.\n"));
    ASSERT_TRUE(h.Compile());
    // Must come before the cancel is requested: beginning a run drops an earlier stop request, as
    // the second call further down relies on.
    RunInterruption::beginRun();
    // The timer can fire only when events are processed, and after this line that happens nowhere
    // but inside Execute. The cancel arriving therefore proves that the engine lets events through
    // during the loop.
    QTimer::singleShot(50, [] { RunInterruption::requestStop(RunInterruption::Reason::Cancel); });
    // Should the cancel never arrive, the time limit ends the test with another text.
    const RunInterruption::Deadline bound(120);
    EXPECT_FALSE(h.Execute());
    // Position 4:5 is the assignment in the loop body, the statement the run was stopped at. The
    // text names the cancel, which tells this end apart from one by the time limit.
    EXPECT_EQ(h.ExecErrorText(), QStringLiteral("[Runtime error] (4:5): Avbrutet: operatören tryckte på Avbryt"));
    // The next run is not stopped by it.
    RunInterruption::beginRun();
    h.LoadScript(writeScript(QStringLiteral("short.pas"), "begin WriteLn('ran'); end.\n"));
    ASSERT_TRUE(h.Compile());
    EXPECT_TRUE(h.Execute()) << h.ExecErrorText().toStdString();
}

// What did not compile never runs: not after a failed compilation, not
// before any, and not the earlier program after a new text was loaded.
TEST(FormScriptHandler, NeverExecutesWhatDidNotCompile)
{
    kvltest::ProgressRecorder progress;
    TFormScriptHandler h;
    h.SetProgress(&progress);
    h.LoadScript(
        writeScript(QStringLiteral("bad.pas"), "begin\n  WriteLn('ran');\n  Fil := 1;\n  Undefined2;\nend.\n"));
    EXPECT_FALSE(h.Execute()); // never compiled
    EXPECT_FALSE(h.Compile());
    EXPECT_EQ(h.CompilerMessages().size(), 2) << h.CompilerMessages().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(h.CompilerMessages().value(0).startsWith(QStringLiteral("[Error] (3:")));
    EXPECT_FALSE(h.Execute());
    // A refused run leaves its own text here, without the position a run-time error carries.
    EXPECT_EQ(h.ExecErrorText(), QStringLiteral("Scriptet körs inte eftersom det inte kompilerades"));

    const QString good = writeScript(QStringLiteral("good.pas"), "begin WriteLn('ran'); end.\n");
    h.LoadScript(good);
    ASSERT_TRUE(h.Compile());
    // The good program compiled just before; loading another text has to discard it, or Execute
    // would run a program that no longer matches the text.
    h.LoadScript(writeScript(QStringLiteral("bad2.pas"), "begin WriteLn('ran') x end.\n"));
    EXPECT_FALSE(h.Execute());
    EXPECT_FALSE(progressLines(progress).contains(QStringLiteral("ran")));
    h.LoadScript(good);
    ASSERT_TRUE(h.Compile());
    EXPECT_TRUE(h.Execute());
    // Exactly one line in the whole recording: the refused runs wrote nothing, and the single
    // permitted run wrote once.
    EXPECT_EQ(progressLines(progress), QStringList{QStringLiteral("ran")});
}

// APPLICATION, DMImport, MEMO1 and MEMO2 are the host's: a script uses them
// and cannot free them; what the script made itself is reclaimed at the end.
TEST(FormScriptHandler, BindsItsObjectsAndKeepsThemFromTheScript)
{
    // All declarations stand on one line, so they are Lines[0] of MEMO1 and the script proper
    // starts at Lines[1]. The scripts below count on that.
    const QByteArray decls = "var APPLICATION: TApplication; DMImport: TDMImport; MEMO1, MEMO2: TMemo;\n";
    TFormScriptHandler h;
    h.LoadScript(writeScript(QStringLiteral("use.pas"),
                             decls
                                 + "var l: TStringList;\n"
                                   "begin\n"
                                   "  l := TStringList.Create;\n" // never freed
                                   "  l.Add(MEMO1.Lines[1]);\n"
                                   "  MEMO1.Lines.Add('// ' + DMImport.Name + ' ' + IntToStr(l.Count));\n"
                                   "  MEMO2.Text := 'skrivet av scriptet';\n"
                                   "  if APPLICATION.Title = '' then raise Exception.Create('no title');\n"
                                   "end.\n"));
    ASSERT_TRUE(h.Compile()) << h.CompilerMessages().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(h.Execute()) << h.ExecErrorText().toStdString();
    // The script put one string into its list, so l.Count is 1 and the appended line ends in that
    // number. Seeing it in Memo1 shows that MEMO1 is the live editor and not a copy of its text.
    EXPECT_TRUE(h.Memo1->toPlainText().endsWith(QStringLiteral("// DMImport 1")))
        << h.Memo1->toPlainText().toStdString();
    EXPECT_EQ(h.MemoMessages->toPlainText(), QStringLiteral("skrivet av scriptet"));
    // Only the string list counts as reclaimed; the four objects of the host are not part of the
    // number.
    EXPECT_EQ(h.LastRunReclaimedObjects(), 1);

    for (const char *name : {"APPLICATION", "DMImport", "MEMO1", "MEMO2"}) {
        SCOPED_TRACE(name);
        TFormScriptHandler f;
        f.LoadScript(writeScript(QStringLiteral("free.pas"), decls + "begin\n  " + name + ".Free;\nend.\n"));
        // Calling Free on a host object compiles; it is refused when the statement runs.
        ASSERT_TRUE(f.Compile()) << f.CompilerMessages().join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(f.Execute());
        EXPECT_TRUE(f.ExecErrorText().contains(QStringLiteral("cannot be freed"))) << f.ExecErrorText().toStdString();
        // The objects still serve the next run.
        f.LoadScript(writeScript(QStringLiteral("after.pas"), decls + "begin MEMO2.Text := MEMO1.Lines[0]; end.\n"));
        ASSERT_TRUE(f.Compile());
        EXPECT_TRUE(f.Execute()) << f.ExecErrorText().toStdString();
        EXPECT_EQ(f.MemoMessages->toPlainText(),
                  QStringLiteral("var APPLICATION: TApplication; DMImport: TDMImport; MEMO1, MEMO2: TMemo;"));
    }

    // A script without those variables runs as well.
    TFormScriptHandler plain;
    // MEMO resembles the names the host binds but is the script's own variable and may have any
    // type.
    plain.LoadScript(writeScript(QStringLiteral("plain.pas"), "var MEMO: Integer; begin MEMO := 1; end.\n"));
    ASSERT_TRUE(plain.Compile());
    EXPECT_TRUE(plain.Execute()) << plain.ExecErrorText().toStdString();
}

// The runner's host makes no editor: MEMO1 holds the loaded script, MEMO2
// the messages pane's text, as the editor would; the editor is made when it
// is shown, with the script in it.
TEST(FormScriptHandler, AHostWithoutItsEditorGivesTheScriptTheSameMemos)
{
    // The source has six lines, and its closing line break does not count as a seventh. Appending
    // through MEMO1 changes the memo during the run, not the program already compiled.
    const QByteArray source = "var MEMO1, MEMO2: TMemo;\n"
                              "begin\n"
                              "  WriteLn(IntToStr(MEMO1.Lines.Count), ' ', MEMO1.Lines[1], ' ', Trim(MEMO2.Text));\n"
                              "  MEMO1.Lines.Add('// mer');\n"
                              "  WriteLn(MEMO1.Lines[MEMO1.Lines.Count - 1]);\n"
                              "end.\n";
    for (const auto editor : {TFormScriptHandler::Editor::Now, TFormScriptHandler::Editor::WhenShown}) {
        SCOPED_TRACE(int(editor));
        kvltest::ProgressRecorder progress;
        TFormScriptHandler h(nullptr, editor);
        h.SetProgress(&progress);
        h.LoadScript(writeScript(QStringLiteral("memos.pas"), source));
        ASSERT_TRUE(h.Compile()) << h.CompilerMessages().join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(h.Execute()) << h.ExecErrorText().toStdString();
        // The first line is the count 6, then Lines[1], which is "begin", then the heading the
        // messages pane starts with. Compile alone leaves that heading in place; it is the page's
        // compile action that replaces it.
        EXPECT_EQ(progressLines(progress),
                  (QStringList{QStringLiteral("6 begin Compiler Messages"), QStringLiteral("// mer")}));
        // Checked after the run, so neither compiling nor executing may create the editor as a
        // side effect.
        EXPECT_EQ(h.Memo1 == nullptr, editor == TFormScriptHandler::Editor::WhenShown);
    }

    // The compilation fails while there is no editor, so its messages must be kept until the panes
    // are made.
    TFormScriptHandler failed(nullptr, TFormScriptHandler::Editor::WhenShown);
    failed.LoadScript(writeScript(QStringLiteral("bad.pas"), "begin\n  x := ;\nend.\n"));
    EXPECT_FALSE(failed.Compile());
    // Queued before ShowEditor because the checks have to run from the event loop that ShowEditor
    // enters; the widgets do not exist earlier.
    QTimer::singleShot(0, [&] {
        ASSERT_NE(failed.Memo1, nullptr);
        EXPECT_EQ(failed.Memo1->toPlainText(), QStringLiteral("begin\n  x := ;\nend.\n"));
        EXPECT_FALSE(failed.MemoMessages->toPlainText().isEmpty());
        // window() gives the top-level widget around the handler. Closing it ends the dialog and
        // lets ShowEditor return; if the handler were its own window, there would be no dialog to
        // close.
        if (QWidget *dialog = failed.window(); dialog != &failed)
            dialog->close();
    });
    failed.ShowEditor();
}

// The "Scripter" page as an operator uses it.
class ScripterPage : public ::testing::Test {
protected:
    // The texts of the recorded messages, oldest first; tests clear dialogs.messages to start a
    // new count.
    QStringList shown() const
    {
        QStringList out;
        for (const auto &m : dialogs.messages)
            out << m.text;
        return out;
    }
    // The order of these members matters, as they are built from the top and destroyed from the
    // bottom. The page comes last, so the data module and the dialog service are there for its
    // whole life, and the scoped registration ends before the service it refers to.
    TMainDM mainDM;
    ui::TestDialogService dialogs;
    ui::ScopedDialogService scoped{dialogs};
    TFormScriptHandler page;
};

TEST_F(ScripterPage, CompileShowsOkOrTheCompilersMessagesInOrder)
{
    EXPECT_EQ(page.MemoMessages->toPlainText(), QStringLiteral("Compiler Messages"));
    page.Memo1->setPlainText(QStringLiteral("begin\n  WriteLn('x');\nend."));
    page.CompileAction->trigger();
    EXPECT_EQ(shown(), QStringList{QStringLiteral("OK")});
    // A successful compilation empties the pane, so messages of an earlier attempt cannot be taken
    // for current ones.
    EXPECT_TRUE(page.MemoMessages->toPlainText().isEmpty());

    dialogs.messages.clear();
    page.Memo1->setPlainText(QStringLiteral("begin\n  a := 1;\n  b := 2;\n  c := 3;\nend."));
    // The slot is called directly here, the action was triggered above; both ways must lead to the
    // same compilation. Errors go to the pane only, without a dialog.
    page.CompileExecute();
    EXPECT_TRUE(shown().isEmpty());
    const QStringList lines = page.MemoMessages->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << page.MemoMessages->toPlainText().toStdString();
    EXPECT_EQ(lines, page.CompilerMessages());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("[Error] (%1:").arg(i + 2))) << lines[i].toStdString();
}

TEST_F(ScripterPage, CtrlF9Compiles)
{
    page.show();
    page.activateWindow();
    // A shortcut is only delivered in the active window, so the key must not be sent before the
    // window system has activated the page.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    page.Memo1->setFocus();
    page.Memo1->setPlainText(QStringLiteral("begin end."));
    QTest::keyClick(page.Memo1, Qt::Key_F9, Qt::ControlModifier);
    EXPECT_EQ(shown(), QStringList{QStringLiteral("OK")});
    // The key went to the action, not into the text.
    EXPECT_EQ(page.Memo1->toPlainText(), QStringLiteral("begin end."));
}

TEST_F(ScripterPage, LoadsAndSavesInTheScriptFolder)
{
    QStringList asked;
    QString answer;
    // Stands in for the file dialog: it notes the folder it was opened in and returns the path the
    // test has set, an empty one meaning cancelled. Both variables are captured by reference, so
    // the test can change the answer between the steps, and loading and saving add to the same
    // list.
    page.OpenDialog1 = [&](const QString &folder) {
        asked << folder;
        return answer;
    };
    page.SaveDialog1 = page.OpenDialog1;
    page.Memo1->setPlainText(QStringLiteral("unchanged"));
    page.ALoadScript->trigger(); // cancelled
    EXPECT_EQ(page.Memo1->toPlainText(), QStringLiteral("unchanged"));
    EXPECT_EQ(asked, QStringList{mainDM.getScriptFolder()});

    answer = writeScript(QStringLiteral("in.pas"), "begin\n  WriteLn('åäö');\nend.\n");
    page.ALoadScript->trigger();
    EXPECT_EQ(page.Memo1->toPlainText(), QStringLiteral("begin\n  WriteLn('åäö');\nend.\n"));
    // Loading sets the engine's text as well as the editor's, so a compilation that follows sees
    // what is shown.
    EXPECT_EQ(page.Engine().script(), page.Memo1->toPlainText());

    // The text ends in a line break, so the editor already has an empty last line; appending
    // starts another one after it. That gives the blank line in the saved file, and saving adds
    // the final line break.
    page.Memo1->appendPlainText(QStringLiteral("// ändrad"));
    answer = QFileInfo(answer).absolutePath() + QStringLiteral("/out.pas");
    page.SaveScript->trigger();
    // One call each for the cancelled load, the load and the save.
    EXPECT_EQ(asked.size(), 3);
    EXPECT_EQ(asked.last(), mainDM.getScriptFolder());
    EXPECT_EQ(QString::fromUtf8(kvltest::readFile(answer)),
              QStringLiteral("begin\n  WriteLn('åäö');\nend.\n\n// ändrad\n"));

    // A file that cannot be read is reported and the editor keeps its text.
    answer = QStringLiteral("/nonexistent/x.pas");
    page.ALoadScriptExecute();
    // The first message of this test, so the cancelled load, the good load and the good save were
    // silent.
    EXPECT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(page.Memo1->toPlainText().endsWith(QStringLiteral("// ändrad")));
    // A save that cannot be written says so.
    page.SaveScriptExecute();
    EXPECT_EQ(dialogs.messages.size(), 2u);
    EXPECT_TRUE(shown().last().startsWith(QStringLiteral("Scriptet kunde inte sparas: /nonexistent/x.pas")));
}

TEST_F(ScripterPage, ReferenceListHoldsTheScriptApiSortedAndIsRebuiltNotAppended)
{
    const auto listed = [this] {
        QStringList items;
        for (int i = 0; i < page.ListBox1->count(); ++i)
            items << page.ListBox1->item(i)->text();
        return items;
    };
    QStringList sorted = page.registredMethods();
    sorted.sort(Qt::CaseInsensitive);
    // Pins the size of the script interface: registering or removing a method means changing this
    // number.
    EXPECT_EQ(page.registredMethods().size(), 91);
    EXPECT_EQ(page.registredMethods(), sorted);
    page.LoadScript(writeScript(QStringLiteral("r.pas"), "begin end.\n"));
    EXPECT_EQ(listed(), sorted);
    ASSERT_TRUE(page.Compile());
    // Loading and compiling have both happened by now; had either appended to the list, it would
    // hold entries twice.
    page.CompileExecute();
    EXPECT_EQ(listed(), sorted);
    EXPECT_TRUE(listed().contains(QStringLiteral("function LoadXML(filename : string) : boolean;")))
        << listed().join(QLatin1Char('\n')).toStdString();
}

TEST_F(ScripterPage, ReferenceListDoubleClickInsertsAfterTheSelection)
{
    // Two fixed entries replace the real list, so the caret positions below do not depend on the
    // script interface.
    page.ListBox1->clear();
    page.ListBox1->addItems({QStringLiteral("function GetChunk(): string;"), QStringLiteral("procedure X;")});
    // The text goes in at the end of the selection, whichever way it was made, and the caret lands
    // behind it. "procedure X;" has 12 characters: after a selection from 1 to 3 the caret is at 3
    // + 12 = 15, after one from 4 back to 2 at 4 + 12 = 16.
    const struct Row {
        const char *name;
        int selectFrom, selectTo; // caret anchor and position
        int item;                 // -1: none selected
        const char *text;
        int caret;
    } rows[] = {
        {"nothing selected in the list: no change", 3, 3, -1, "abcdef", 3},
        {"caret at the end: appended, caret after it", 6, 6, 1, "abcdefprocedure X;", 18},
        {"inserted after the selection, which stays", 1, 3, 1, "abcprocedure X;def", 15},
        {"selection made backwards", 4, 2, 1, "abcdprocedure X;ef", 16},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        page.Memo1->setPlainText(QStringLiteral("abcdef"));
        QTextCursor c = page.Memo1->textCursor();
        // The first call places anchor and caret together, the second moves the caret alone. With
        // selectFrom above selectTo this makes a backward selection.
        c.setPosition(row.selectFrom);
        c.setPosition(row.selectTo, QTextCursor::KeepAnchor);
        page.Memo1->setTextCursor(c);
        page.ListBox1->clearSelection();
        // Clearing the selection leaves the current row as it was, so that is reset separately;
        // otherwise a row could inherit the choice of the one before.
        page.ListBox1->setCurrentRow(-1);
        if (row.item >= 0)
            page.ListBox1->setCurrentRow(row.item);
        page.ListBox1DblClick();
        EXPECT_EQ(page.Memo1->toPlainText(), QLatin1String(row.text));
        EXPECT_EQ(page.Memo1->textCursor().position(), row.caret);
    }
}

TEST_F(ScripterPage, StatusBarShowsTheCaretLine)
{
    // The page opens with its header and the caret's line already shown.
    auto *header = page.findChild<QFrame *>(QStringLiteral("HeaderPanel"));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->findChild<QLabel *>()->text(), QStringLiteral("Scripter"));
    EXPECT_EQ(page.StatusPanel2->text(), QStringLiteral("Ln: 0"));
    page.Memo1->setPlainText(QStringLiteral("first\nsecond\nthird"));
    QTextCursor c = page.Memo1->textCursor();
    c.movePosition(QTextCursor::End);
    // textCursor() returned a copy, so moving it has no effect on the editor until it is set back.
    page.Memo1->setTextCursor(c);
    // Lines are counted from 0, so the third one shows as 2.
    EXPECT_EQ(page.StatusPanel2->text(), QStringLiteral("Ln: 2"));
    c.setPosition(2);
    page.Memo1->setTextCursor(c);
    EXPECT_EQ(page.StatusPanel2->text(), QStringLiteral("Ln: 0"));
}

// The program started the way cron does, with "/runscript NAME". The name is
// taken relative to the script folder, which is the one beside the program
// when it exists (the installation's), else the one of the work folder: the
// test writes its scripts into a work folder and passes the path from
// whichever script folder the program will use.
struct ScriptRun {
    // Stays at -1 for a run that did not end normally, which no script outcome uses.
    int exitCode = -1;
    QByteArray log;
};

ScriptRun runScript(const QByteArray &source)
{
    const QString work = kvltest::makeTempDir(QStringLiteral("work"));
    QDir().mkpath(work + QStringLiteral("/scripts"));
    const QString script = work + QStringLiteral("/scripts/run.pas");
    kvltest::writeFile(script, source);
    const QString besideProgram = kvltest::binDir() + QStringLiteral("/scripts");
    const QString scriptFolder = QFileInfo(besideProgram).isDir() ? besideProgram : work + QStringLiteral("/scripts");
    // Plain "run.pas" when the work folder's scripts are used, otherwise a path that climbs out of
    // the program's folder with "../".
    const QString name = QDir(scriptFolder).relativeFilePath(script);

    // Fresh data and configuration folders keep the run apart from the user's own settings and
    // from other tests. This path is kept because the log may be written below it.
    const QString dataHome = kvltest::makeTempDir(QStringLiteral("data"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), kvltest::makeTempDir(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
    p.start(kvltest::binDir() + QStringLiteral("/kvarnlink"),
            {QStringLiteral("/workfolder"), work, QStringLiteral("/runscript"), name});
    EXPECT_TRUE(p.waitForFinished(60000)) << "program did not end";
    ScriptRun run;
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // The log lands in the work folder's logs, or the data folder's without one.
    for (const QString &log : {work + QStringLiteral("/logs/log.txt"),
                               dataHome + QStringLiteral("/Ostervall/Kvarnlink/default/logs/log.txt")})
        run.log += win::fromAnsi(kvltest::readFile(log)).toUtf8(); // written in the ANSI code page
    return run;
}

TEST(CommandLineScript, ExitCodeFollowsTheScriptsOutcome)
{
    // The script is UTF-8 and runScript converts the log to UTF-8, so the same bytes can be
    // searched for. In such literals a hex escape takes in every hex digit that follows; here the
    // "n" ends it.
    const ScriptRun ok = runScript("begin WriteLn('hej fr\xC3\xA5n scriptet'); end.\n");
    EXPECT_EQ(ok.exitCode, 0) << ok.log.constData();
    EXPECT_TRUE(ok.log.contains("hej fr\xC3\xA5n scriptet")) << ok.log.constData();
    EXPECT_TRUE(ok.log.contains("End"));

    const ScriptRun bad = runScript("begin\n  Fil := 1;\nend.\n");
    // A failed compilation and a failed run give the same code, so only the log tells them apart.
    EXPECT_EQ(bad.exitCode, 1) << bad.log.constData();
    EXPECT_TRUE(bad.log.contains("Kompilering av script misslyckades")) << bad.log.constData();
    EXPECT_TRUE(bad.log.contains("[Error] (2:"));

    const ScriptRun raises = runScript("begin\n  WriteLn('f\xC3\xB6re');\n  raise Exception.Create('stopp');\nend.\n");
    EXPECT_EQ(raises.exitCode, 1) << raises.log.constData();
    // Output from before the exception still reaches the log.
    EXPECT_TRUE(raises.log.contains("f\xC3\xB6re"));
    EXPECT_TRUE(raises.log.contains("[Runtime error] (3:3): stopp")) << raises.log.constData();
}

TEST(CommandLineScript, TheInstalledDemoScriptRuns)
{
    const QString demo = kvltest::binDir() + QStringLiteral("/scripts/demo/demo.pas");
    // Stops here if the demo is absent, since without its source the run would say nothing about
    // the script.
    ASSERT_TRUE(QFileInfo(demo).isFile());
    // runScript writes the source into a work folder under its own name, so the demo's text is
    // tested and not its place beside the program.
    const ScriptRun run = runScript(kvltest::readFile(demo));
    EXPECT_EQ(run.exitCode, 0) << run.log.constData();
    EXPECT_TRUE(run.log.contains("Demo: 3 orders, total")) << run.log.constData();
    EXPECT_TRUE(run.log.contains("Demo: done"));
}

} // namespace
