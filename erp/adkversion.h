#pragma once
// What the ERP library binding and the installation locator need of the
// foundation: version texts compared part by part, a program file's version,
// and the process-wide environment information. Kept behind these three
// functions so the ERP layer has one place that reaches for them.
#include <QString>

// Zero when equal, else the difference of the first differing part (A's
// minus B's) of the first four "."-separated parts; a missing or non-numeric
// part counts as 0.
int CompareAdkVersions(const QString &a, const QString &b);

// The four parts of a program file's version; false when it has none.
bool ReadFileVersionParts(const QString &fileName, int parts[4]);

// Sets one entry of the environment information (an empty value removes it).
void NoteAdkEnvironmentInfo(const QString &name, const QString &value);
