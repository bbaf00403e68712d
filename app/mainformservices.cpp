/*
 * Builds the table of calls through which the main window reaches the data module. Most entries
 * look up MainDM anew on each call, so the table may be built before the module exists, but not
 * used before.
 */
#include "app/mainformservices.h"

#include "app/maindm.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/field.h"

namespace {
std::function<bool(QWidget *)> &settingsDialog()
{
    // Constructed on the first call, so it is ready however early that comes.
    static std::function<bool(QWidget *)> f;
    return f;
}
std::function<QWidget *(QWidget *)> &scriptList()
{
    static std::function<QWidget *(QWidget *)> f;
    return f;
}
} // namespace

void SetMainFormExtensions(std::function<bool(QWidget *)> dialog, std::function<QWidget *(QWidget *)> list)
{
    settingsDialog() = std::move(dialog);
    scriptList() = std::move(list);
}

TMainFormServices MainDMServices()
{
    TMainFormServices s;
    s.loadSettings = [] { MainDM->loadSettings(); };
    s.saveSettings = [] { MainDM->saveSettings(); };
    s.cancelSettingsEdits = [] {
        // Tables in other states are left untouched.
        for (TClientDataSet *table : MainDM->settingsTables())
            if (table->State() == dsEdit || table->State() == dsInsert)
                table->Cancel();
    };
    s.TIDActivated = [] {
        TClientDataSet *prefs = MainDM->CDSTidPrefs;
        // The order matters: a missing or closed table gives false before the field is looked up.
        return prefs && prefs->Active() && prefs->FieldByName(QStringLiteral("TIDActivated"))->AsBoolean();
    };
    s.connectSPCS = [] { MainDM->connectSPCS(); };
    s.openADK = [] { MainDM->openADK(); };
    s.connectODBC = [] { MainDM->connectODBC(); };
    s.connectVismaTid = [](bool ignoreTable) { MainDM->connectVismaTid(ignoreTable); };
    s.closeADK = [] { MainDM->closeADK(); };
    s.disconnectODBC = [] { MainDM->disconnectODBC(); };
    s.disconnectSPCSSRC = [] { MainDM->disconnectSPCSSRC(); };
    s.disconnectVismaTid = [] { MainDM->disconnectVismaTid(); };
    s.getWorkFolder = [](int flag, const QString &subdir) { return MainDM->getWorkFolder(flag, subdir); };
    s.setCancelling = [](bool cancel) {
        // Without a data module the request is dropped.
        if (MainDM)
            MainDM->setCancelling(cancel);
    };
    // Copied here, so a later SetMainFormExtensions does not reach a table already returned.
    s.showSettingsDialog = settingsDialog();
    s.createScriptList = scriptList();
    return s;
}
