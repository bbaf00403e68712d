// Renders the main window at rest and after a sample import run, without a
// display, into mainform.png and progressform.png in the given folder.
#include "app/dmpipes.h"
#include "app/maindm.h"
#include "app/mainform.h"
#include "app/progressform.h"
#include "app/screenshots/shotsupport.h"
#include "automation/dmplugins.h"
#include "automation/enginescripthandler.h"
#include "settingsui/settingsdialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdlib>

namespace {

void sampleRun(TMainForm &form)
{
    form.InitiateImport();
    TProgressForm *p = ProgressForm;
    form.GFXSetFileName(QStringLiteral("order_1001.xml"));
    p->addEventItem(QStringLiteral("Kontrollerar order"), true);
    p->reportError(QStringLiteral("Kund 1020 finns i Visma"), 1);
    p->CloseNestedEventItem();
    p->nextEvent(QStringLiteral("Importerar order"), 5);
    p->addEventItem(QStringLiteral("Importerar order"), true);
    p->setEventCount(2);
    p->addEventItem(QStringLiteral("Order - #1"), false);
    p->reportError(QStringLiteral("VISMA Ordernr [5012]"), 4);
    p->StepIt();
    p->addEventItem(QStringLiteral("Order - #2"), false);
    p->reportError(QStringLiteral("Ordern saknar rader"), 3);
    p->StepIt();
    p->CloseNestedEventItem();
    form.GFXCloseSection();
    form.GFXSetFileName(QStringLiteral("order_1002.xml"));
    p->addEventItem(QStringLiteral("Kontrollerar order"), true);
    p->reportError(QStringLiteral("Artikel 77-B finns inte i Visma"), 2);
    p->CloseNestedEventItem();
    form.GFXCloseSection();
    form.FinalizeImport();
    p->Statustree->expandAll();
}

// The settings dialog on one page of each group, over sample settings.
bool settingsShots(TMainDM &mainDM, const QString &out)
{
    TDMPlugins plugins;
    mainDM.setRuleTables(plugins.Rules, plugins.RuleItems);
    try {
        mainDM.loadSettings();
    } catch (const std::exception &) {
        // Sample settings only.
    }
    plugins.Rules.AppendRecord({QStringLiteral("Efter order"), QStringLiteral("Skickar ordern vidare"), 1});
    plugins.RuleItems.AppendRecord({QStringLiteral("Efter order"), 1204, QStringLiteral("Hämta filer"), QStringLiteral("get"),
                                    QStringLiteral("plugin_get_dir"), 1});
    plugins.RuleItems.AppendRecord({QStringLiteral("Efter order"), 877, QStringLiteral("Till kundens server"),
                                    QStringLiteral("put"), QStringLiteral("plugin_put_ftp"), 2});
    plugins.CDSAvailablePlugins.EmptyDataSet();
    for (const char *name : {"plugin_get_dir", "plugin_put_ftp", "plugin_xform_xslt"})
        plugins.CDSAvailablePlugins.AppendRecord({QString(), QLatin1String(name)});
    mainDM.InstallningarCDS->Edit();
    mainDM.InstallningarCDS->FieldByName(QStringLiteral("SPCSPathSRC"))->SetAsString(QStringLiteral("/srv/erp/Företag/DEMO"));
    mainDM.InstallningarCDS->FieldByName(QStringLiteral("CompanyUsername"))->SetAsString(QStringLiteral("integration"));
    mainDM.InstallningarCDS->FieldByName(QStringLiteral("CompanyPassword"))->SetAsString(QStringLiteral("hemligt"));
    mainDM.InstallningarCDS->Post();
    mainDM.CDSExportOrderPrefs->Edit();
    mainDM.CDSExportOrderPrefs->FieldByName(QStringLiteral("ORDER_SELECTION_TYPE"))->SetAsString(QStringLiteral("SQL"));
    mainDM.CDSExportOrderPrefs->FieldByName(QStringLiteral("ORDER_SELECTION_SQL"))
        ->SetAsString(QStringLiteral("select doknr from oof where doktyp = 'O' and utskriven = 0"));
    mainDM.CDSExportOrderPrefs->FieldByName(QStringLiteral("ORDER_FILE_MANAGEMENT_TMPL"))->SetAsString(QStringLiteral("Order_$ordernr.xml"));
    mainDM.CDSExportOrderPrefs->Post();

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
    const QString sample = QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral("../bin/scripts/import/default_import.pas"));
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
    QTemporaryDir home;
    shots::isolate(home);
    QApplication app(argc, argv);
    const QString out = shots::prepare(argc, argv);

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
    ok = settingsShots(mainDM, out) && ok;
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
