#pragma once
// Starting outside programs: an argument list (never a shell), standard
// input and output on /dev/null, and none of the program's open files
// inherited. Safe to use from any thread; nothing is shared between calls.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <sys/types.h>

namespace win {

// Exit code reported for a process that is still running (STILL_ACTIVE).
constexpr std::uint32_t STILL_ACTIVE = 259;

// Starts `program` (searched in PATH when it holds no '/') with the
// arguments, in `workingFolder` (the current folder when empty). Returns the
// process id, or -1 with the errno value in `error`.
pid_t spawnProcess(const QString &program, const QStringList &arguments, const QString &workingFolder, int *error);

// Waits at most `timeoutMs` milliseconds (negative: without limit) for the
// process to end. True when it ended: `exitCode` is its exit status, or 128
// plus the signal number when a signal ended it. False when it still runs:
// `exitCode` is STILL_ACTIVE and the process is left running; it is reaped
// in the background when it ends.
bool waitForProcess(pid_t pid, int timeoutMs, std::uint32_t *exitCode);

// Starts a program without waiting for it; it is reaped in the background.
bool startDetached(const QString &program, const QStringList &arguments, const QString &workingFolder = QString());

} // namespace win
