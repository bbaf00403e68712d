#pragma once
// Folders and files that only the user may read: settings folders of rule
// steps and the settings files in them.
#include <QString>

// Creates the folder with its missing parents; each folder it creates gets
// mode 0700 (existing ones are left as they are). True when the folder
// exists afterwards.
bool ForcePrivateDirectories(const QString &path);
// Gives an existing file mode 0600. False when it could not.
bool MakeFilePrivate(const QString &fileName);
