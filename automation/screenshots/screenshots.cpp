// Renders the "Scripter" page with a script that failed to compile, and the
// main window with the "Scripts" list open, without a display, into
// scripterpage.png and scriptlist.png in the given folder.
#include "app/dmpipes.h"
#include "app/docktabset.h"
#include "app/maindm.h"
#include "app/mainform.h"
#include "app/screenshots/shotsupport.h"
#include "automation/dmscripts.h"
#include "automation/enginescripthandler.h"
#include "automation/formrunscripts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdlib>

namespace {

// Replaces the file's old content if there was any. An open that fails leaves the file unwritten,
// and the caller is not told.
void writeFile(const QString &path, const QByteArray &text)
{
    // QFile creates a file but not its folder, so the parents are made first;
    // "import/default_import.pas" below depends on this.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
}

// A sample with two mistakes, so that the messages pane has something to show.
const char SampleScript[] = "{ Imports every order file waiting in the import area. }\n"
                            "var\n"
                            "  files: TStringList;\n"
                            "  i: Integer;\n"
                            "begin\n"
                            "  files := TStringList.Create;\n"
                            "  try\n"
                            "    InitiateImport;\n"
                            "    FindFiles('*.xml', files, FLAG_IMPORT, '');\n"
                            "    for i := 0 to files.Count - 1 do\n"
                            "    begin\n"
                            "      GFXSetFileName(files[i]);\n"
                            "      if LoadXML(files[i]) and CheckOrders() and ImportOrders() then\n"
                            "        ArchiveCompleteFile(files[i], '', FLAG_IMPORT)\n"
                            "      else\n"
                            "        ArchiveFaildFile(files[i], '', FLAG_IMPORT);\n"
                            "      GFXCloseSection;\n"
                            "    end;\n"
                            "    FinalizeImport;\n"
                            "  finally\n"
                            "    files.Free;\n"
                            "  end\n"
                            "end.\n";

} // namespace

int main(int argc, char **argv)
{
    // Declared first and so destroyed last: a QTemporaryDir removes its folder in its destructor,
    // which then runs after the modules and widgets below are gone.
    QTemporaryDir fallback;
    const QDir home(shots::isolate(fallback, argc, argv));
    QApplication app(argc, argv);
    const QString out = shots::prepare(argc, argv);

    // The modules come before the page and the main form, so they also outlive them when main
    // returns.
    TMainDM mainDM;
    TDMPipes pipes;
    TDMScripts scripts;

    // The page after a compilation that failed: the messages under the editor.
    TFormScriptHandler page;
    const QString sample = home.filePath(QStringLiteral("order_import.pas"));
    writeFile(sample, SampleScript);
    page.LoadScript(sample);
    // Compiles before the page is shown and saved, so the messages are already there when the
    // picture is taken.
    page.CompileExecute();
    page.show();
    bool ok = shots::save(page, QDir(out).filePath(QStringLiteral("scripterpage.png")));

    // The main window with its script list open.
    const QString folder = home.filePath(QStringLiteral("scripts"));
    for (const char *f : {"import/default_import.pas", "export/default_export.pas", "export/default_smart.pas",
                          "kunder/nattlig_kundexport.pas", "orders.pas"})
        writeFile(folder + QLatin1Char('/') + QLatin1String(f), "begin end.\n");
    // Searches only after the loop has written the sample files, as the list is to show them.
    scripts.SearchScripts(folder, QStringLiteral("*.pas"), true);
    TMainForm form;
    form.Services = TMainFormServices{};
    // Captures scripts by reference, and the new widget gets its address as well; this holds
    // because scripts is declared before form and outlives it.
    form.Services.createScriptList = [&scripts](QWidget *owner) -> QWidget * {
        return new TFormRunScripts(owner, &scripts);
    };
    // Services is filled before this call, so the factory is in place before ScriptList is used
    // below.
    form.FormCreate();
    form.show();
    form.DockTabSet1->open(form.ScriptList);
    // Rows count from 0, so this selects the second one. Without a grid the selection is skipped
    // and the picture is still made.
    if (auto *grid = form.ScriptList->findChild<QTableView *>())
        grid->selectRow(1);
    // The save stands to the left of &&, so the second picture is written even when the first one
    // failed; ok stays false in that case.
    ok = shots::save(form, QDir(out).filePath(QStringLiteral("scriptlist.png"))) && ok;
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
