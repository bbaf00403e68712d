#pragma once
// Where a plug-in module file lies. The outside programs a module starts are
// installed below the plug-in folder beside it (bin/plugins/get/WinSCP/...),
// so they are found from the module's own place, never from the current
// folder.
#include <QString>

// The folder (with a trailing delimiter) of the loaded file that holds the
// code at `address`; empty when it cannot be told.
QString FolderOfCode(const void *address);
