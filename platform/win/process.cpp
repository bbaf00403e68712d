#include "platform/win/process.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace win {

namespace {

void reapInBackground(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::uint32_t exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 0;
}

} // namespace

pid_t spawnProcess(const QString &program, const QStringList &arguments, const QString &workingFolder, int *error)
{
    auto setError = [error](int e) {
        if (error)
            *error = e;
    };
    if (program.isEmpty()) {
        setError(ENOENT);
        return -1;
    }
    const QByteArray prog = QFile::encodeName(program);
    std::vector<QByteArray> store;
    store.reserve(static_cast<size_t>(arguments.size()) + 1);
    store.push_back(prog);
    for (const QString &a : arguments)
        store.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &s : store)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    const QByteArray dir = QFile::encodeName(workingFolder);
    if (!workingFolder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&fa, dir.constData());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and an empty mask.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const int rc = program.contains(QLatin1Char('/'))
        ? ::posix_spawn(&pid, prog.constData(), &fa, &attr, argv.data(), environ)
        : ::posix_spawnp(&pid, prog.constData(), &fa, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        setError(rc);
        return -1;
    }
    setError(0);
    return pid;
}

bool waitForProcess(pid_t pid, int timeoutMs, std::uint32_t *exitCode)
{
    int status = 0;
    if (timeoutMs < 0) {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                *exitCode = 0;
                return true;
            }
        }
        *exitCode = exitCodeOf(status);
        return true;
    }

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (pidfd >= 0)
                ::close(pidfd);
            *exitCode = exitCodeOf(status);
            return true;
        }
        if (r < 0 && errno != EINTR) { // not our child any more
            if (pidfd >= 0)
                ::close(pidfd);
            *exitCode = 0;
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    *exitCode = STILL_ACTIVE;
    reapInBackground(pid);
    return false;
}

bool startDetached(const QString &program, const QStringList &arguments, const QString &workingFolder)
{
    const pid_t pid = spawnProcess(program, arguments, workingFolder, nullptr);
    if (pid < 0)
        return false;
    reapInBackground(pid);
    return true;
}

} // namespace win
