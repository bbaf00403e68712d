#pragma once
// Our stand-in for the Windows folder:
// $XDG_CONFIG_HOME/kvarnlink (default ~/.config/kvarnlink). It holds the
// machine's registry file (registry.ini) and the private-profile files that
// Kvarnlink opens by bare name, such as the ERP's legacy settings file.
#include <QString>

namespace win {

// Without trailing delimiter.
QString windowsFolder();

// A private-profile file name as the platform resolves it: a name without a
// folder part is looked up in windowsFolder(); others are returned as given.
QString profileFileName(const QString &name);

} // namespace win
