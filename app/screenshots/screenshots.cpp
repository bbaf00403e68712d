// Renders the main window at rest and after a sample import run, and the
// settings dialog on one page of each group, without a display, into PNG
// files in the given folder.
#include "app/dmpipes.h"
#include "app/maindm.h"
#include "app/mainform.h"
#include "app/progressform.h"
#include "app/screenshots/shotsupport.h"
#include "automation/dmplugins.h"
#include "automation/enginescripthandler.h"
#include "foundation/paramstr.h"
#include "settingsui/settingsdialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>

namespace {

void sampleRun(TMainForm &form)
{
    form.InitiateImport();
    TProgressForm *p = ProgressForm;
    form.GFXSetFileName(QStringLiteral("order_1001.xml"));
    p->addEventItem(QStringLiteral("Kontrollerar order"), true);
    p->reportError(QStringLiteral("Kund 1020 finns i Visma"), level::Info);
    p->CloseNestedEventItem();
    p->nextEvent(QStringLiteral("Importerar order"), 5);
    p->addEventItem(QStringLiteral("Importerar order"), true);
    p->setEventCount(2);
    p->addEventItem(QStringLiteral("Order - #1"), false);
    p->reportError(QStringLiteral("VISMA Ordernr [5012]"), level::Record);
    p->StepIt();
    p->addEventItem(QStringLiteral("Order - #2"), false);
    p->reportError(QStringLiteral("Ordern saknar rader"), level::Warning);
    p->StepIt();
    p->CloseNestedEventItem();
    form.GFXCloseSection();
    form.GFXSetFileName(QStringLiteral("order_1002.xml"));
    p->addEventItem(QStringLiteral("Kontrollerar order"), true);
    p->reportError(QStringLiteral("Artikel 77-B finns inte i Visma"), level::Error);
    p->CloseNestedEventItem();
    form.GFXCloseSection();
    form.FinalizeImport();
    p->Statustree->expandAll();
    // The window repaints its tree and bar a few times a second: the
    // picture waits for the repaint after the last report.
    while (!p->Statustree->updatesEnabled() || !p->ProgressBar1->updatesEnabled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The settings dialog on one page of each group, over an instance set up
// by the program's own set-up and the choices an operator made afterwards.
bool settingsShots(TMainDM &mainDM, const QString &home, const QString &out)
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
    TDMPlugins plugins;
    mainDM.setRuleTables(plugins.Rules, plugins.RuleItems);
    try {
        mainDM.loadSettings();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "settings: %s\n", e.what());
    }
    plugins.Rules.AppendRecord({QStringLiteral("Efter order"), QStringLiteral("Skickar ordern vidare"), 1});
    plugins.RuleItems.AppendRecord({QStringLiteral("Efter order"), 1204, QStringLiteral("Hämta filer"), QStringLiteral("get"),
                                    QStringLiteral("plugin_get_dir"), 1});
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
    choose(mainDM.CDSImportOrderPrefs, {{"ON_ORDER_DOES_NOT_EXIST", QStringLiteral("0")},
                                        {"ORDER_ROWS_MANAGEMENT", QStringLiteral("3")},
                                        {"SEARCH_ORDER_MODE", QStringLiteral("0")},
                                        {"ON_IMPORT_RUN_RULE", QStringLiteral("Efter order")}});
    choose(mainDM.CDSExportOrderPrefs, {{"ORDER_SELECTION_TYPE", QStringLiteral("SQL")},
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
    SetProgramFilePath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../bin/kvarnlink")));

    TMainDM mainDM;
    TDMPipes pipes;
    TMainForm form;
    // Sample connections only: no settings files, no ERP.
    form.Services = TMainFormServices{};
    TMainFormServices &s = form.Services;
    s.connectSPCS = s.openADK = s.connectODBC = s.closeADK = s.disconnectODBC = s.disconnectSPCSSRC = [] {};
    s.createScriptList = [](QWidget *owner) -> QWidget * {
        auto *list = new QListWidget(owner);
        list->setWindowTitle(QStringLiteral("Scripts"));
        list->addItems({QStringLiteral("default_export"), QStringLiteral("default_import"), QStringLiteral("default_smart")});
        return list;
    };
    form.FormCreate();
    form.show();
    form.ShowUpdateAvailable();
    bool ok = shots::save(form, QDir(out).filePath(QStringLiteral("mainform.png")));
    form.Timer2Timer();
    sampleRun(form);
    ok = shots::save(form, QDir(out).filePath(QStringLiteral("progressform.png"))) && ok;
    ok = settingsShots(mainDM, home, out) && ok;
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
