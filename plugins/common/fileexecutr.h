#pragma once
// Runs an outside program and waits for its end, keeping the host's windows
// responsive. The program gets an argument list, never a shell, so a path
// with blanks or quotes stays one argument and no length limit applies.
#include "platform/win/exception.h"

#include <QString>
#include <QStringList>
#include <functional>

// Codes besides the program's own exit code.
constexpr int kExecuteNotStarted = -1; // missing, not executable
constexpr int kExecuteTimedOut = 258;  // still running after the limit; it was ended

struct TExecuteLimits {
    // Wait steps of StepMs (plus PauseMs) before giving up: about three
    // minutes by default.
    int Steps = 1200;
    int StepMs = 100;
    int PauseMs = 50;
    // The steps count only while the program prints nothing: a program
    // that shows its progress (NUL bytes on its output, which are not
    // kept) may run as long as it gets on. It bounds its total time itself.
    bool ProgressResets = false;
};

// Starts the program (ShowWindow 0: hidden, the only mode we have) and
// waits for it: its exit code (128 plus the signal for a program ended by
// a signal), -1 when it could not be started, 258 when it did not end in
// time (it is then stopped, SIGTERM then SIGKILL, and reaped, so it can
// never send a file a second time behind our back).
// With `output`, what the program prints (standard output and error, at
// most the first 64 KiB) is collected there instead of going to ours.
int ExecuteAndWait(const QString &program, const QStringList &arguments, unsigned short ShowWindow,
                   const TExecuteLimits &limits = TExecuteLimits(), QString *output = nullptr);

// A program that did not end with 0: its code and the lines it printed.
class EExecuteFailed : public Exception {
public:
    EExecuteFailed(int code, QStringList printed);
    // What it printed and its code, on one line: "a; b (Felkod: 3)".
    QString details() const;
    int code;
    QStringList printed;
};

// ExecuteAndWait with what the program prints handed to `log`, line by
// line; returns those lines. Raises EExecuteFailed ("Felkod: <code>") when
// the program did not end with 0.
QStringList ExecuteLogged(const QString &program, const QStringList &arguments, const TExecuteLimits &limits,
                          const std::function<void(const QString &)> &log);
