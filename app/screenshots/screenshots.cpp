// Renders the main window at rest and after the demo's import run, and the
// settings dialog on one page of each group, without a display, into PNG
// files in the given folder.
#include "app/dmpipes.h"
#include "app/maindm.h"
#include "app/mainform.h"
#include "app/progressform.h"
#include "app/progresswindowsink.h"
#include "app/screenshots/shotsupport.h"
#include "app/startup.h"
#include "automation/dmplugins.h"
#include "automation/enginescripthandler.h"
#include "automation/scriptexportapi.h"
#include "export/dmexport.h"
#include "export/scriptexportbinding.h"
#include "foundation/log4u.h"
#include "foundation/paramstr.h"
#include "foundation/winutil.h"
#include "import/dmimport.h"
#include "import/keyhelperdm.h"
#include "settingsui/settingsdialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>

namespace {

// The demo's import, really run: a company of the simulated ERP with demo
// data, the sample files waiting in the import area (one of them faulty on
// purpose), and the shipped default import script run from the "Import"
// button's action. The progress window shows what the run reported.
// An ERP installation with a demo company, made before the program's
// modules start (they read the installation's registry entries at start).
// Returns the company folder, empty when it could not be made.
QString makeDemoCompany(const QString &home)
{
    const QString bin = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../bin"));
    const QString erp = QDir(home).filePath(QStringLiteral("erp"));
    const QString company = erp + QStringLiteral("/companies/demo");
    auto erpsim = [&](const QStringList &args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QDir(bin).filePath(QStringLiteral("erpsim")), args);
        p.waitForFinished(60000);
        const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok)
            std::fprintf(stderr, "erpsim %s failed\n", qPrintable(args.join(QLatin1Char(' '))));
        return ok;
    };
    if (!erpsim({QStringLiteral("install"), erp})
        || !erpsim({QStringLiteral("company"), company, QStringLiteral("Demo AB"), QStringLiteral("--demo"),
                    QStringLiteral("--install"), erp}))
        return QString();
    return company;
}

bool demoImport(TMainForm &form, TMainDM &mainDM, const QString &home, const QString &company)
{
    if (company.isEmpty())
        return false;
    // The instance connected to the company by the program's own set-up,
    // with the demo's choices for purchase orders and supplier invoices.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(home);
    QFile setup(QStringLiteral("setup.ini"));
    if (setup.open(QIODevice::WriteOnly))
        setup.write("[General]\r\nVismaPath=" + company.toUtf8()
                    + "\r\nIntegrationUsername=integration\r\nIntegrationPassword=hemligt\r\n");
    setup.close();
    mainDM.Setup();
    QFile::remove(QStringLiteral("setup.ini"));
    QDir::setCurrent(cwd);
    mainDM.loadSettings();
    auto choose = [](TClientDataSet *table, std::initializer_list<std::pair<const char *, QString>> values) {
        table->Edit();
        for (const auto &[field, value] : values)
            table->FieldByName(QLatin1String(field))->SetAsString(value);
        table->Post();
    };
    choose(mainDM.settingsTable(QStringLiteral("CDSImportBestPrefs")),
           {{"ON_BEST_DOES_NOT_EXIST", QStringLiteral("0")}});
    choose(
        mainDM.settingsTable(QStringLiteral("CDSImportSupplierInvoicePrefs")),
        {{"ON_SUPINVOIC_GUESS_BESTROW", QStringLiteral("True")}, {"ON_SUPINVOIC_ARTICLE_BASIS", QStringLiteral("1")}});
    mainDM.saveSettings();
    const QString inbox = mainDM.getWorkFolder(1, QStringLiteral("obehandlade"));
    QDir().mkpath(inbox);
    const QDir samples(QStringLiteral(KVL_IMPORT_SAMPLES));
    const QStringList files = samples.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    for (const QString &f : files)
        QFile::copy(samples.filePath(f), QDir(inbox).filePath(f));
    if (files.isEmpty()) {
        std::fprintf(stderr, "no sample files in %s\n", qPrintable(samples.path()));
        return false;
    }

    form.ImportExecute();
    TProgressForm *p = ProgressForm;
    // Every file on one line, the faulty one opened to its error.
    p->Statustree->collapseAll();
    QAbstractItemModel *tree = p->Statustree->model();
    for (int row = 0; row < tree->rowCount(); ++row) {
        const QModelIndex item = tree->index(row, 0);
        if (item.data().toString().startsWith(QLatin1String("09_felaktig_order.xml")))
            p->Statustree->expandRecursively(item);
    }
    p->Statustree->scrollToTop();
    // The window repaints its tree and bar a few times a second: the
    // picture waits for the repaint after the last report.
    while (!p->Statustree->updatesEnabled() || !p->ProgressBar1->updatesEnabled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return true;
}

// The settings dialog on one page of each group, over an instance set up
// by the program's own set-up and the choices an operator made afterwards.
bool settingsShots(TMainDM &mainDM, TDMPlugins &plugins, const QString &home, const QString &out)
{
    // The program's set-up from setup.ini in the current folder, as the
    // installation runs it.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(home);
    QFile setup(QStringLiteral("setup.ini"));
    if (setup.open(QIODevice::WriteOnly))
        setup.write("[General]\r\nVismaPath=/srv/erp/F\xc3\xb6retag/DEMO\r\nIntegrationUsername=integration\r\n"
                    "IntegrationPassword=hemligt\r\n");
    setup.close();
    mainDM.Setup();
    QDir::setCurrent(cwd);
    // The shipped plug-ins, found beside the program.
    try {
        mainDM.loadSettings();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "settings: %s\n", e.what());
    }
    plugins.Rules.AppendRecord({QStringLiteral("Efter order"), QStringLiteral("Skickar ordern vidare"), 1});
    plugins.RuleItems.AppendRecord({QStringLiteral("Efter order"), 1204, QStringLiteral("Hämta filer"),
                                    QStringLiteral("get"), QStringLiteral("plugin_get_dir"), 1});
    plugins.RuleItems.AppendRecord({QStringLiteral("Efter order"), 877, QStringLiteral("Till kundens format"),
                                    QStringLiteral("xform"), QStringLiteral("plugin_transform_xstyle"), 2});
    plugins.RuleItems.AppendRecord({QStringLiteral("Efter order"), 2315, QStringLiteral("Till kundens server"),
                                    QStringLiteral("put"), QStringLiteral("plugin_put_sftp"), 3});
    // The operator's choices on the pages shown.
    auto choose = [](TClientDataSet *table, std::initializer_list<std::pair<const char *, QString>> values) {
        table->Edit();
        for (const auto &[field, value] : values)
            table->FieldByName(QLatin1String(field))->SetAsString(value);
        table->Post();
    };
    choose(mainDM.CDSImportOrderPrefs,
           {{"ON_ORDER_DOES_NOT_EXIST", QStringLiteral("0")},
            {"ORDER_ROWS_MANAGEMENT", QStringLiteral("3")},
            {"SEARCH_ORDER_MODE", QStringLiteral("0")},
            {"ON_IMPORT_RUN_RULE", QStringLiteral("Efter order")}});
    choose(mainDM.CDSExportOrderPrefs,
           {{"ORDER_SELECTION_TYPE", QStringLiteral("SQL")},
            {"ORDER_SELECTION_SQL", QStringLiteral("select doknr from oof where doktyp = 'O' and utskriven = 0")},
            {"ORDER_FILE_MANAGEMENT_TYPE", QStringLiteral("1")},
            {"ORDER_FILE_MANAGEMENT_TMPL", QStringLiteral("Order_$ordernr.xml")},
            {"ORDER_FILE_DATE_FORMAT", QStringLiteral("yyyy-mm-dd")}});
    mainDM.saveSettings();

    TFormSettings::ScripterPageFactory() = [](QWidget *owner) -> QWidget * { return new TFormScriptHandler(owner); };
    TFormSettings dialog;
    dialog.resize(1100, 1010);
    dialog.show();
    struct Shot {
        const char *node;
        const char *file;
    };
    const Shot shots[] = {
        {"Grundinställningar", "settings_general.png"}, {"Integrationsmeny", "settings_erp.png"},
        {"Import - Order", "settings_import.png"},      {"Export - Order", "settings_export.png"},
        {"Scripter", "settings_scripter.png"},          {"Regelmakaren", "settings_rulemaker.png"},
    };
    // The Scripter page with the default import script loaded.
    const QString sample = QDir(mainDM.getScriptFolder()).filePath(QStringLiteral("import/default_import.pas"));
    if (auto *scripter = dialog.findChild<TFormScriptHandler *>(); scripter && QFileInfo::exists(sample)) {
        try {
            scripter->LoadScript(sample);
        } catch (const std::exception &) {
            // The page stays empty.
        }
    }
    bool ok = true;
    for (const Shot &s : shots) {
        dialog.SelectNode(QString::fromUtf8(s.node));
        ok = shots::save(dialog, QDir(out).filePath(QLatin1String(s.file))) && ok;
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir fallback;
    const QString home = shots::isolate(fallback, argc, argv);
    QApplication app(argc, argv);
    const QString out = QDir(shots::prepare(argc, argv)).absolutePath();
    // The program as installed: its own folder is the build's bin tree,
    // with the shipped scripts, tables and plug-ins.
    SetProgramFilePath(
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../bin/kvarnlink")));

    const QString company = makeDemoCompany(home);
    // The program's modules, as the program starts them.
    InitLocaleFix();
    InitWinUtil();
    CreateAppLogger();
    InitStartupParams();
    InitCompanyFolder();
    // Every module reports to the progress window, as in the program.
    TProgressWindowSink windowSink;
    TProgressSink &progress = windowSink;
    TMainDM mainDM;
    mainDM.SetProgress(&progress);
    mainDM.DataModuleCreate();
    TDMPipes pipes;
    TDMImport dmImport;
    dmImport.SetProgress(&progress);
    TDMExport dmExport(&mainDM);
    dmExport.SetProgress(&progress);
    TScriptExportBinding scriptExport(dmExport);
    SetScriptExportApi(&scriptExport);
    TDMPlugins dmPlugins;
    dmPlugins.SetProgress(&progress);
    mainDM.setRuleTables(dmPlugins.Rules, dmPlugins.RuleItems);
    TKeyHelperDM keyHelper;
    UseEngineScriptHandler(progress);
    TMainForm form;
    form.SetProgress(&progress);
    TMainFormServices &s = form.Services;
    s.createScriptList = [](QWidget *owner) -> QWidget * {
        auto *list = new QListWidget(owner);
        list->setWindowTitle(QStringLiteral("Scripts"));
        list->addItems(
            {QStringLiteral("default_export"), QStringLiteral("default_import"), QStringLiteral("default_smart")});
        return list;
    };
    form.FormCreate();
    form.show();
    form.ShowUpdateAvailable();
    bool ok = shots::save(form, QDir(out).filePath(QStringLiteral("mainform.png")));
    form.Timer2Timer();
    if (demoImport(form, mainDM, home, company))
        ok = shots::save(form, QDir(out).filePath(QStringLiteral("progressform.png"))) && ok;
    else
        ok = false;
    ok = settingsShots(mainDM, dmPlugins, home, out) && ok;
    SetScriptExportApi(nullptr);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
