// The script list: which files it lists and in which order, and "Kör" in
// the "Scripts" window, against a fake runner and through the main window's
// script runner with the real script host.
#include "app/dmpipes.h"
#include "app/maindm.h"
#include "app/mainform.h"
#include "app/progressform.h"
#include "app/progresswindowsink.h"
#include "app/runstatus.h"
#include "app/scripthandler.h"
#include "automation/dmscripts.h"
#include "automation/enginescripthandler.h"
#include "automation/formrunscripts.h"
#include "platform/dataset/field.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableView>
#include <gtest/gtest.h>

namespace {

// Equality compares both name and path, so two scripts with the same name in different folders
// stay distinct when whole lists are compared.
struct Row {
    QString name;
    QString file;
    bool operator==(const Row &o) const { return name == o.name && file == o.file; }
};

// Takes the list by non-const reference because reading it moves its cursor: First() rewinds,
// Next() steps until Eof(), and the cursor is left at the end. An empty list gives an empty
// vector.
std::vector<Row> rowsOf(TClientDataSet &list)
{
    std::vector<Row> rows;
    for (list.First(); !list.Eof(); list.Next())
        rows.push_back({list.FieldByName(QStringLiteral("SCRIPT_NAME"))->AsString(),
                        list.FieldByName(QStringLiteral("SCRIPT_FILENAME"))->AsString()});
    return rows;
}

// GoogleTest finds this through argument-dependent lookup, so it must stay in the same namespace
// as Row; a failed comparison then prints "a @ /path/a.pas" instead of raw bytes.
void PrintTo(const Row &r, std::ostream *os) { *os << r.name.toStdString() << " @ " << r.file.toStdString(); }

TEST(ScriptList, ListsPasFilesOfEveryFolderByNameThenPath)
{
    const QString root = kvltest::makeTempDir(QStringLiteral("scriptfolder"));
    for (const char *f : {"b.pas", "sub/a.pas", "one/x.pas", "two/x.pas", "notes.txt", "Upper.PAS", "my.export.pas",
                          "deep/er/z.pas", "dir.pas/inside.txt"})
        kvltest::writeFile(root + QLatin1Char('/') + QLatin1String(f), "begin end.\n");
    // A link back up is not followed, so the search ends.
    ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/sub/loop")));

    TDMScripts scripts;
    scripts.SearchScripts(root, QStringLiteral("*.pas"), true);
    // The order ignores case, which puts "Upper" between "my.export" and "x", and the two "x" rows
    // are settled by path, "one" before "two". Only the last suffix is cut from a name,
    // "Upper.PAS" matches the lower-case pattern, and the folder "dir.pas" is not taken for a
    // script.
    const std::vector<Row> expected = {
        {"a", root + "/sub/a.pas"},     {"b", root + "/b.pas"},     {"my.export", root + "/my.export.pas"},
        {"Upper", root + "/Upper.PAS"}, {"x", root + "/one/x.pas"}, {"x", root + "/two/x.pas"},
        {"z", root + "/deep/er/z.pas"},
    };
    EXPECT_EQ(rowsOf(scripts.CDSScripts), expected);

    // Without recursion only the folder's own files.
    TDMScripts flat;
    flat.SearchScripts(root + QLatin1Char('/'), QStringLiteral("*.pas"), false);
    // The three are b.pas, Upper.PAS and my.export.pas; the root is passed with a trailing slash
    // here, unlike above.
    EXPECT_EQ(flat.CDSScripts.RecordCount(), 3);
}

TEST(ScriptList, FindScriptsStartsAfreshInTheScriptFolder)
{
    TMainDM mainDM;
    const QString folder = mainDM.getScriptFolder();
    kvltest::writeFile(folder + QStringLiteral("/list/found.pas"), "begin end.\n");
    TDMScripts scripts;
    scripts.SearchScripts(kvltest::makeTempDir(), QStringLiteral("*"), true);
    kvltest::writeFile(kvltest::makeTempDir() + QStringLiteral("/elsewhere.pas"), "begin end.\n");
    // Called twice on purpose: if a search appended to the previous one, found.pas would be
    // counted twice below.
    scripts.FindScripts();
    scripts.FindScripts();
    int found = 0;
    for (const Row &r : rowsOf(scripts.CDSScripts)) {
        EXPECT_TRUE(r.file.startsWith(folder + QLatin1Char('/'))) << r.file.toStdString();
        // The comparison adds 0 or 1, so the total also reveals a duplicate row, not just a
        // missing one.
        found += r.file == folder + QStringLiteral("/list/found.pas");
    }
    EXPECT_EQ(found, 1);
    // The script folder comes from TMainDM and is not a temporary one made here, so the file is
    // taken away again.
    QFile::remove(folder + QStringLiteral("/list/found.pas"));
}

// Member order matters: the window holds a pointer to scripts, so scripts is declared first and
// destroyed after it, and the dialog service is in place before the window exists.
class RunScriptsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = kvltest::makeTempDir(QStringLiteral("runlist"));
        // The bytes C3 B6 are "ö" in UTF-8; the escape ends there because "r" is not a hex digit.
        kvltest::writeFile(root + QStringLiteral("/a.pas"), "begin WriteLn('a k\xC3\xB6rdes'); end.\n");
        kvltest::writeFile(root + QStringLiteral("/b.pas"), "begin WriteLn('b k\xC3\xB6rdes'); end.\n");
        scripts.SearchScripts(root, QStringLiteral("*.pas"), false);
        // Replaces the window's runner with one that only records the path, so no script is
        // executed in tests using this window.
        window.RunScript = [this](const QString &file) { ran << file; };
    }
    void select(int row) { window.DBLScripts->selectRow(row); }

    ui::TestDialogService dialogs;
    ui::ScopedDialogService scoped{dialogs};
    QString root;
    TDMScripts scripts;
    TFormRunScripts window{nullptr, &scripts};
    QStringList ran;
};

TEST_F(RunScriptsWindow, ShowsTheNamesAndRunsTheSelectedScript)
{
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Scripts"));
    QAbstractItemModel *model = window.DBLScripts->model();
    ASSERT_EQ(model->rowCount(), 2);
    QStringList shownColumns;
    // Collects visible columns as "header=value" from row 1, the row of b.pas, so an extra visible
    // column would also fail the comparison.
    for (int c = 0; c < model->columnCount(); ++c)
        if (!window.DBLScripts->isColumnHidden(c))
            shownColumns << model->headerData(c, Qt::Horizontal).toString() + QLatin1Char('=')
                    + model->index(1, c).data().toString();
    EXPECT_EQ(shownColumns, QStringList{QStringLiteral("Script=b")});

    // The action and the button are each tried on a different row, so the recorded order b, a
    // shows that both follow the current selection.
    select(1);
    window.Run->trigger();
    select(0);
    window.RunButton->click();
    EXPECT_EQ(ran, (QStringList{root + QStringLiteral("/b.pas"), root + QStringLiteral("/a.pas")}));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(RunScriptsWindow, AVanishedFileIsReportedAndNothingRuns)
{
    // The file is deleted after the list was filled, so its row is still there to select.
    select(1);
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/b.pas")));
    window.RunExecute();
    EXPECT_TRUE(ran.isEmpty());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Filen finns inte längre: ") + root + QStringLiteral("/b.pas"));
    EXPECT_EQ(dialogs.messages[0].type, ui::MsgDlgType::Error);

    // An empty list runs nothing and says nothing.
    dialogs.messages.clear();
    scripts.CDSScripts.EmptyDataSet();
    window.RunExecute();
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_TRUE(dialogs.messages.empty());
}

// "Kör" through the main window's runner and the real host: the run shows
// its progress window with the script's lines.
TEST_F(RunScriptsWindow, RunsThroughTheMainWindowWithItsProgressShowing)
{
    // The run status is shared static state; resetting it makes the exit code checked at the end
    // belong to this run.
    RunStatus::reset();
    TProgressWindowSink windowSink;
    TMainDM mainDM;
    mainDM.SetProgress(&windowSink);
    TDMPipes pipes;
    UseEngineScriptHandler(windowSink);
    TMainForm form;
    form.SetProgress(&windowSink);
    form.Services = TMainFormServices{};
    // Owned by the form through its parent, so it is not deleted here.
    auto *progress = new TProgressForm(&form);
    form.show();
    // Declared after the form, so it is destroyed first and the parent does not delete a stack
    // object.
    TFormRunScripts docked(&form, &scripts); // the default runner: the main window's
    select(1);
    docked.RunExecute();
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(progress->CloseButton->isEnabled());
    QStringList lines;
    for (int i = 0; i < progress->Model().tree()->rowCount(); ++i)
        lines << progress->Model().tree()->item(i)->text();
    EXPECT_EQ(lines, QStringList{QStringLiteral("b kördes")});
    EXPECT_EQ(RunStatus::exitCode(), 0);
    // The factory is global and was set up with the local windowSink, so it is cleared before that
    // sink goes out of scope. The checks above are EXPECTs, which let a failing run still reach
    // this line.
    SetScriptHandlerFactory(nullptr);
}

} // namespace
