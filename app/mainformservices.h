#pragma once
// What the main window calls of the main data module and of the rooms above
// it: settings, the ERP and database connections, the work folders, the
// cancel flag, the settings dialog and the script list. Each entry is wired
// to its implementation by MainDMServices(); an entry left empty means the
// piece is not part of this build (connect entries then fail with a clear
// message, the others do nothing). Tests put fakes in.
#include <QString>
#include <functional>

class QWidget;

struct TMainFormServices {
    // Settings store: load raises on failure (the message is shown).
    std::function<void()> loadSettings;
    std::function<void()> saveSettings;
    // Throws away the pending edits of every settings table.
    std::function<void()> cancelSettingsEdits;

    // Connections of a run; each raises on failure.
    std::function<void()> connectSPCS;
    std::function<void()> openADK;
    std::function<void()> connectODBC;
    std::function<void(bool)> connectVismaTid;
    std::function<bool()> TIDActivated;
    std::function<void()> closeADK;
    std::function<void()> disconnectODBC;
    std::function<void()> disconnectSPCSSRC;
    std::function<void()> disconnectVismaTid;

    // The import (flag 1) or export (flag 0) work area with a subfolder.
    std::function<QString(int flag, const QString &subdir)> getWorkFolder;
    // The cancel flag of the main data module.
    std::function<void(bool)> setCancelling;

    // The settings dialog, shown modally; true when closed with OK.
    std::function<bool(QWidget *owner)> showSettingsDialog;
    // Creates the script list window (owned by owner); null when none.
    std::function<QWidget *(QWidget *owner)> createScriptList;
};

// The entries the main data module and its neighbours provide in this build.
TMainFormServices MainDMServices();

// The program wires the rooms above the application core here at start
// (settings dialog, script list); MainDMServices() includes them.
void SetMainFormExtensions(std::function<bool(QWidget *)> settingsDialog,
                           std::function<QWidget *(QWidget *)> scriptList);
