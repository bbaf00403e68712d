#include "app/mainformservices.h"

#include "app/maindm.h"

namespace {
std::function<bool(QWidget *)> &settingsDialog()
{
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
    // The settings store, connections, work folders and cancel flag of the
    // main data module are wired here as the data module offers them.
    s.setCancelling = [](bool cancel) {
        if (MainDM)
            MainDM->setCancelling(cancel);
    };
    s.showSettingsDialog = settingsDialog();
    s.createScriptList = scriptList();
    return s;
}
