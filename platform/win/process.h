#pragma once
// Starting outside programs: an argument list (never a shell), and none of
// the program's open files inherited beyond its standard streams. Safe to use
// from any thread; nothing is shared between calls.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <sys/types.h>

namespace win {

// Exit code reported for a process that is still running (STILL_ACTIVE).
constexpr std::uint32_t STILL_ACTIVE = 259;

// Where a standard stream of a started program goes: /dev/null, or the
// stream of ours (any other value is a descriptor of ours the program gets
// in its place).
constexpr int kDevNull = -1;
constexpr int kInheritStream = -2;

struct SpawnOptions {
    int stdIn = kDevNull;
    int stdOut = kDevNull;
    int stdErr = kDevNull;
    QString workingFolder;                    // empty: ours
    const QStringList *environment = nullptr; // "NAME=value" entries; null: ours
    bool searchPath = true;                   // a name without '/' is looked up in PATH
    bool ownProcessGroup = false;             // the program leads a process group of its own
    bool dieWithParent = false;               // the program is killed when the thread that started it ends
    qint64 memoryLimitBytes = 0;              // address space the program may take (0: no limit)
};

// Starts `program` with the arguments as the options say; the program
// starts with default signal handling and an empty signal mask. Returns the
// process id, or -1 with errno set to the cause and its text in `error`
// when given.
pid_t spawnProcess(const QString &program, const QStringList &arguments, const SpawnOptions &options,
                   QString *error = nullptr);

// Starts `program` (searched in PATH when it holds no '/') with the
// arguments, in `workingFolder` (the current folder when empty), standard
// input and output on /dev/null.
pid_t spawnProcess(const QString &program, const QStringList &arguments, const QString &workingFolder,
                   QString *error = nullptr);

// The exit code of a wait status: the exit status, or 128 plus the signal
// number when a signal ended the process.
std::uint32_t exitCodeOf(int status);

// Waits at most `timeoutMs` milliseconds (negative: without limit) for the
// process to end. True when it ended: `exitCode` is its exit code
// (exitCodeOf). False when it still runs: `exitCode` is STILL_ACTIVE and the
// process is left running; it is reaped in the background when it ends.
// `stop`, when given, is asked every tenth of a second: true ends the wait
// as the time limit does.
bool waitForProcess(pid_t pid, int timeoutMs, std::uint32_t *exitCode, const std::function<bool()> &stop = {});

// Starts a program without waiting for it; it is reaped in the background.
bool startDetached(const QString &program, const QStringList &arguments, const QString &workingFolder = QString());

} // namespace win
