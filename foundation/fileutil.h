#pragma once
// File-name cleaning, temporary files, program-file versions, version
// comparison, system error texts and the shell's "open".
#include <QString>
#include <cstdint>

// The text without the characters : " / \ ? < > | * and without every
// character whose code is 0 to 31.
QString CleanFileName(const QString &text);

// The folder with a trailing '/'; an empty text stays empty.
QString IncludeTrailingPathDelimiter(const QString &folder);

// The operating system's temporary folder, with a trailing '/'.
QString GetTempDir();
// Full path of a new, empty file "ZU_XXXXXX.tmp" in the temporary folder;
// empty when it cannot be created.
QString NewTempFileName();

// The four numbers of the file's version (see platform/win/fileversiondecl.h).
// False, leaving the numbers untouched, when the file carries no version.
bool GetFileVersionNumbers(const QString &fileName, std::uint16_t &major, std::uint16_t &minor, std::uint16_t &release,
                           std::uint16_t &build);
// The chosen numbers, in the order major, minor, release, build, joined by
// "."; empty when the file carries no version.
QString GetFileVersionString(const QString &fileName, bool major = true, bool minor = true, bool release = true,
                             bool build = true);
// "<application title> <major>.<minor>.<release>" of the running program
// file (0.0.0 when it carries no version).
QString GetAppTitleAndVersion();

// Compares two version texts part by part (parts 0 to 3, separated by ".";
// a missing or non-numeric part counts as 0): 0 when equal, otherwise the
// difference of the first differing parts, A's minus B's.
int CompareVersions(const QString &a, const QString &b);

// The operating system's text for the calling thread's last error (errno);
// empty when it is 0 or has no text.
QString GetLastErrorText();

// Asks the desktop to perform `verb` ("open", or empty) on a file or folder;
// with parameters the file is started as a program with them (split as a
// command line, never through a shell) in `dir`. Returns 0 when started, -1
// otherwise. It does not wait for the program.
int ShellExecuteAndWait(const QString &verb, const QString &file, const QString &params, const QString &dir, int show);
