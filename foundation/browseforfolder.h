#pragma once
// The folder picker.
#include <QString>

// Shows the folder picker (through the dialog service) with the title,
// starting at `initialFolder` when it exists, with a button for a new
// folder when allowed. The chosen folder, or empty when cancelled.
QString BrowseForFolder(const QString &title, const QString &initialFolder, bool allowNewFolder = true);
