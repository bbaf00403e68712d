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

std::vector<char *> pointersOf(std::vector<QByteArray> &store)
{
    std::vector<char *> out;
    out.reserve(store.size() + 1);
    for (QByteArray &s : store)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void reapInBackground(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace

std::uint32_t exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 0;
}

pid_t spawnProcess(const QString &program, const QStringList &arguments, const SpawnOptions &options, int *error)
{
    auto setError = [error](int e) {
        if (error)
            *error = e;
    };
    if (program.isEmpty()) {
        setError(ENOENT);
        return -1;
    }
    std::vector<QByteArray> args;
    args.reserve(static_cast<size_t>(arguments.size()) + 1);
    args.push_back(QFile::encodeName(program));
    for (const QString &a : arguments)
        args.push_back(QFile::encodeName(a));
    const std::vector<char *> argv = pointersOf(args);
    std::vector<QByteArray> envStore;
    std::vector<char *> envp;
    if (options.environment) {
        for (const QString &e : *options.environment)
            envStore.push_back(e.toLocal8Bit());
        envp = pointersOf(envStore);
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const int streams[3] = {options.stdIn, options.stdOut, options.stdErr};
    for (int target = 0; target < 3; ++target) {
        if (streams[target] == kDevNull)
            posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        else if (streams[target] >= 0)
            posix_spawn_file_actions_adddup2(&fa, streams[target], target);
    }
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    const QByteArray dir = QFile::encodeName(options.workingFolder);
    if (!options.workingFolder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&fa, dir.constData());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and an empty mask.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.ownProcessGroup) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    char *const *env = options.environment ? envp.data() : environ;
    const int rc = options.searchPath && !program.contains(QLatin1Char('/'))
        ? ::posix_spawnp(&pid, args.front().constData(), &fa, &attr, argv.data(), env)
        : ::posix_spawn(&pid, args.front().constData(), &fa, &attr, argv.data(), env);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        setError(rc);
        return -1;
    }
    setError(0);
    return pid;
}

pid_t spawnProcess(const QString &program, const QStringList &arguments, const QString &workingFolder, int *error)
{
    SpawnOptions options;
    options.workingFolder = workingFolder;
    return spawnProcess(program, arguments, options, error);
}

bool waitForProcess(pid_t pid, int timeoutMs, std::uint32_t *exitCode, const std::function<bool()> &stop)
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
        if (left <= 0 || (stop && stop()))
            break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(stop ? std::min<long long>(left, 100) : left));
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
