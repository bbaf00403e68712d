#include "plugins/common/childprocess.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

std::vector<char *> pointersOf(std::vector<QByteArray> &store)
{
    std::vector<char *> out;
    out.reserve(store.size() + 1);
    for (QByteArray &s : store)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

TChildProcess::~TChildProcess()
{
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
    if (program.isEmpty()) {
        m_error = ENOENT;
        return false;
    }
    std::vector<QByteArray> args;
    args.push_back(QFile::encodeName(program));
    for (const QString &a : arguments)
        args.push_back(QFile::encodeName(a));
    std::vector<char *> argv = pointersOf(args);

    std::vector<QByteArray> envStore;
    std::vector<char *> envp;
    if (environment) {
        for (const QString &e : *environment)
            envStore.push_back(e.toLocal8Bit());
        envp = pointersOf(envStore);
    }

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    if (streams == Streams::Pipes) {
        if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) {
            m_error = errno;
            for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]})
                if (fd >= 0)
                    ::close(fd);
            return false;
        }
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (streams == Streams::Pipes) {
        posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
        posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&fa, outPipe[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (streams == Streams::Null) {
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        }
    }
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    const QByteArray dir = QFile::encodeName(workingFolder);
    if (!workingFolder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&fa, dir.constData());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args.front().constData(), &fa, &attr, argv.data(),
                                 environment ? envp.data() : environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (streams == Streams::Pipes) {
        ::close(inPipe[0]);
        ::close(outPipe[1]);
    }
    if (rc != 0) {
        m_error = rc;
        if (streams == Streams::Pipes) {
            ::close(inPipe[1]);
            ::close(outPipe[0]);
        }
        return false;
    }
    m_pid = pid;
    m_done = false;
    m_exitCode = 0;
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
    if (WIFEXITED(status))
        m_exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        m_exitCode = 128 + WTERMSIG(status);
    else
        m_exitCode = 0;
}

bool TChildProcess::waitFor(int timeoutMs)
{
    if (m_pid <= 0)
        return true;
    if (m_done)
        return true;
    using clock = std::chrono::steady_clock;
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

bool TChildProcess::running()
{
    return m_pid > 0 && !waitFor(0);
}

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
    while (!waitFor(1000)) {
    }
}

void TChildProcess::closeInput()
{
    if (m_in >= 0)
        ::close(m_in);
    m_in = -1;
}

void TChildProcess::closeOutput()
{
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
}
