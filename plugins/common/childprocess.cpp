/*
 * Starts one child with win::spawnProcess, holds our ends of its pipes and collects its exit
 * status. Only waitFor calls waitpid; running, stop and the destructor go through it. Once m_done
 * is set the pid may belong to another process, so it must be neither waited for nor signalled. A
 * pidfd, where the kernel gives one, wakes waitFor as soon as the child ends; otherwise it looks
 * again after short sleeps.
 */
#include "plugins/common/childprocess.h"

#include "platform/win/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TChildProcess::~TChildProcess()
{
    // Has to come before m_pidfd is closed, since stop waits on it through waitFor.
    if (m_pid > 0 && !m_done)
        stop(200);
    closeInput();
    closeOutput();
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

bool TChildProcess::start(const QString &program, const QStringList &arguments, Streams streams,
                          const QString &workingFolder, const QStringList *environment)
{
    m_error = 0;
    // -1 marks an end that was not opened: when the second pipe2 fails, the clean-up loop closes
    // both ends of the first pipe and skips the rest.
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    win::SpawnOptions options;
    options.workingFolder = workingFolder;
    options.environment = environment;
    options.searchPath = false;
    options.ownProcessGroup = true;
    options.dieWithParent = true;
    options.memoryLimitBytes = m_memoryLimit;
    if (streams == Streams::Pipes) {
        if (program.isEmpty()) {
            m_error = ENOENT;
            return false;
        }
        if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) {
            m_error = errno;
            for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]})
                if (fd >= 0)
                    ::close(fd);
            return false;
        }
        options.stdIn = inPipe[0];
        options.stdOut = outPipe[1];
        options.stdErr = outPipe[1];
    } else if (streams == Streams::Inherit) {
        options.stdOut = win::kInheritStream;
        options.stdErr = win::kInheritStream;
    }

    const pid_t pid = win::spawnProcess(program, arguments, options);
    if (pid < 0)
        m_error = errno;
    // Our copies of the child's ends go whether or not the start succeeded. While we held the
    // write end ourselves, reading the output would never reach end of file.
    if (streams == Streams::Pipes) {
        ::close(inPipe[0]);
        ::close(outPipe[1]);
    }
    if (pid < 0) {
        if (streams == Streams::Pipes) {
            ::close(inPipe[1]);
            ::close(outPipe[0]);
        }
        return false;
    }
    m_pid = pid;
    m_done = false;
    m_exitCode = 0;
    m_signal = 0;
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (streams == Streams::Pipes) {
        m_in = inPipe[1];
        m_out = outPipe[0];
        ::fcntl(m_out, F_SETFL, ::fcntl(m_out, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

void TChildProcess::reaped(int status)
{
    m_done = true;
    // A child killed by signal 9 gives exit code 137 and m_signal 9; one that exits with 3 gives 3
    // and 0.
    m_exitCode = static_cast<int>(win::exitCodeOf(status));
    m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

bool TChildProcess::waitFor(int timeoutMs)
{
    if (m_pid <= 0)
        return true;
    if (m_done)
        return true;
    using clock = std::chrono::steady_clock;
    // A negative timeoutMs counts as 0 here, a single look, not an endless wait.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            reaped(status);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            // Reaped elsewhere: nothing is left to wait for.
            m_done = true;
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            return false;
        if (m_pidfd >= 0) {
            pollfd p{m_pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
        }
    }
}

// More than a query: it reaps a child that has ended, which sets the exit code and signal.
bool TChildProcess::running() { return m_pid > 0 && !waitFor(0); }

void TChildProcess::stop(int graceMs)
{
    if (m_pid <= 0 || waitFor(0))
        return;
    ::kill(-m_pid, SIGTERM);
    ::kill(m_pid, SIGTERM);
    if (waitFor(graceMs))
        return;
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this waits without a limit for the kernel to end the
    // child.
    while (!waitFor(1000)) {
    }
}

void TChildProcess::closeInput()
{
    if (m_in >= 0)
        ::close(m_in);
    // The -1 keeps a second call from closing a descriptor number that has since been reused.
    m_in = -1;
}

void TChildProcess::closeOutput()
{
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
}
