#pragma once
// One child process started with an argument list (never through a shell),
// in a process group of its own so that a stop reaches whatever it started.
// It is killed when the thread that started it ends, so a program that dies
// (kill -9 too) never leaves it working on behind its back.
// None of our open files is inherited. The child is always reaped: a stop
// sends SIGTERM, waits a moment, then SIGKILL, and waits for its end.
#include <QString>
#include <QStringList>
#include <sys/types.h>

class TChildProcess {
public:
    TChildProcess() = default;
    ~TChildProcess();
    TChildProcess(const TChildProcess &) = delete;
    TChildProcess &operator=(const TChildProcess &) = delete;

    // How the child's standard streams are set up.
    enum class Streams {
        Null,    // stdin, stdout and stderr on /dev/null
        Inherit, // stdin on /dev/null, stdout and stderr ours
        Pipes    // stdin from a pipe, stdout and stderr into one pipe
    };

    // Starts the program. False (errno value in lastError()) when it cannot
    // be started: missing, not executable, no pipes.
    bool start(const QString &program, const QStringList &arguments, Streams streams,
               const QString &workingFolder = QString(), const QStringList *environment = nullptr);

    // The address space the next start gives the program (0: no limit).
    void setMemoryLimit(qint64 bytes) { m_memoryLimit = bytes; }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    int lastError() const { return m_error; }

    // Waits at most timeoutMs (0: only looks) for the end. True when the
    // child has ended; exitCode() is then its exit status, or 128 plus the
    // signal number when a signal ended it.
    bool waitFor(int timeoutMs);
    bool running();
    int exitCode() const { return m_exitCode; }
    // The signal that ended the child (0: it exited).
    int endSignal() const { return m_signal; }

    // SIGTERM to the child's group, up to graceMs for its end, then SIGKILL;
    // returns once the child has been reaped.
    void stop(int graceMs = 2000);

    // The read end of the output pipe (-1 without pipes), non-blocking.
    int outputFd() const { return m_out; }
    // The write end of the input pipe (-1 without pipes).
    int inputFd() const { return m_in; }
    void closeInput();
    void closeOutput();

private:
    void reaped(int status);

    pid_t m_pid = -1;
    int m_pidfd = -1;
    bool m_done = false;
    int m_exitCode = 0;
    int m_signal = 0;
    int m_error = 0;
    qint64 m_memoryLimit = 0;
    int m_in = -1;
    int m_out = -1;
};
