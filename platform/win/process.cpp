/*
 * Starts outside programs and waits for them. spawnProcess turns the program and its arguments
 * into byte strings, then uses posix_spawn, or forkAndExec when a death signal or a memory limit
 * is asked for. Both routes set up streams, process group, folder and signal state before the
 * exec. A started child has to be reaped: waitForProcess does it, or hands the child to a
 * background thread when the wait is cut short, and startDetached hands it over at once.
 */
#include "platform/win/process.h"

#include "platform/win/systemerror.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves the declaration of environ to the program that uses it.
extern char **environ;

namespace win {

namespace {

// GCC says __SANITIZE_ADDRESS__; clang (before 17) only __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KVL_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVL_ASAN_BUILD 1
#endif
#endif
#ifdef KVL_ASAN_BUILD
// A constant rather than a preprocessor test at the point of use, so the memory limit code is
// compiled in both kinds of build.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Builds the null-terminated pointer array that exec expects; two strings give three entries. The
// pointers reach into store, so it must outlive the result and stay unchanged. It is not const
// because data() may detach a shared byte array.
std::vector<char *> pointersOf(std::vector<QByteArray> &store)
{
    std::vector<char *> out;
    out.reserve(store.size() + 1);
    for (QByteArray &s : store)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// An ended child stays a zombie until it is waited for. Nobody else may wait for this pid
// afterwards, since the number can be reused once the thread has reaped it.
void reapInBackground(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// fork and exec, for what posix_spawn cannot set up: the death signal that
// ties the program to us, and its memory limit. Everything is prepared
// before the fork; the child makes system calls only until the exec. A
// failure of the exec comes back through a pipe closed on exec.
pid_t forkAndExec(const char *path, char *const *argv, char *const *env, const SpawnOptions &options,
                  const QByteArray &dir, int *error)
{
    int report[2] = {-1, -1};
    // Close-on-exec makes the pipe tell success from failure: a successful exec closes the write
    // end and the parent reads end of file, while a failed step sends its errno.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *error = errno;
        return -1;
    }
    const int streams[3] = {options.stdIn, options.stdOut, options.stdErr};
    int devNull = -1;
    if (streams[0] == kDevNull || streams[1] == kDevNull || streams[2] == kDevNull)
        devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Taken before the fork, so the child can compare it with getppid and notice that its parent
    // is gone.
    const pid_t parent = ::getpid();
    const bool search = options.searchPath && !std::strchr(path, '/');
    // The child has just the calling thread, and a lock another thread held at this moment, such
    // as the allocator's, stays locked there. That is why the strings and pointer arrays arrive
    // ready-made.
    const pid_t pid = ::fork();
    if (pid == 0) {
        int failure = 0;
        if (options.dieWithParent) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // We may have died before the signal was asked for.
            if (::getppid() != parent)
                ::_exit(127);
        }
        // Zeros mean the child itself and a group numbered by its own pid, so a signal sent to
        // -pid reaches the whole group.
        if (options.ownProcessGroup)
            ::setpgid(0, 0);
        // A sanitized build reserves terabytes of address space it never
        // uses: there the limit would stop every program at its start.
        if (options.memoryLimitBytes > 0 && !kSanitized) {
            // The hard limit equals the soft one, so an unprivileged program cannot raise it
            // again.
            const rlimit limit{rlim_t(options.memoryLimitBytes), rlim_t(options.memoryLimitBytes)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        // dup2 gives a copy without close-on-exec but changes nothing when both numbers are equal,
        // so that case clears the flag by hand. kInheritStream (-2) matches neither branch and
        // leaves the stream as it is.
        for (int target = 0; target < 3 && !failure; ++target) {
            const int from = streams[target] == kDevNull ? devNull : streams[target];
            if (from == target)
                ::fcntl(target, F_SETFD, 0); // it stays open over the exec
            else if (from >= 0 && ::dup2(from, target) < 0)
                failure = errno;
        }
        // Nothing of ours beyond the three streams (the report pipe closes on exec).
        for (int fd = 3; fd < report[1]; ++fd)
            ::close(fd);
        ::close_range(unsigned(report[1]) + 1, ~0U, 0);
        // Done before the exec, so a relative program path with a slash is looked up from the new
        // folder.
        if (!failure && !dir.isEmpty() && ::chdir(dir.constData()) != 0)
            failure = errno;
        if (!failure) {
            // Ignored signals and the signal mask survive an exec, so both are reset here. SIGKILL
            // and SIGSTOP cannot be changed; sigaction's refusal is passed over.
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            for (int sig = 1; sig < NSIG; ++sig)
                ::sigaction(sig, &dfl, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (search)
                ::execvpe(path, argv, env);
            else
                ::execve(path, argv, env);
            // Reached when the exec failed; a successful one does not return.
            failure = errno;
        }
        // An int is well below PIPE_BUF, so it goes into the pipe whole.
        [[maybe_unused]] const ssize_t n = ::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    }
    // Kept because the closes below may change errno. The parent must close its write end before
    // reading, or the read would never see the end of the pipe.
    const int forkError = errno;
    ::close(report[1]);
    if (devNull >= 0)
        ::close(devNull);
    if (pid < 0) {
        ::close(report[0]);
        *error = forkError;
        return -1;
    }
    int failure = 0;
    ssize_t got;
    // Waits until the child has reached its new program or ended. No bytes means that no failure
    // was reported.
    while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // The child is ending with 127 after its report. It is reaped here, since the caller gets no
    // pid to wait for.
    if (got == ssize_t(sizeof failure)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        *error = failure;
        return -1;
    }
    *error = 0;
    return pid;
}

} // namespace

// Exit status 3 gives 3, and a death by SIGKILL (9) gives 137, the same as a program that itself
// exits with 137.
std::uint32_t exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 0;
}

pid_t spawnProcess(const QString &program, const QStringList &arguments, const SpawnOptions &options, QString *error)
{
    // errno is the cause of a failure; the text names the program.
    auto failed = [&program, error](int e) {
        if (error)
            *error = QStringLiteral("Kan inte starta %1: %2").arg(program, systemErrorText(e));
        // Set after the text is made, because building it may change errno.
        errno = e;
        return pid_t(-1);
    };
    if (program.isEmpty())
        return failed(ENOENT);
    std::vector<QByteArray> args;
    args.reserve(static_cast<size_t>(arguments.size()) + 1);
    args.push_back(QFile::encodeName(program));
    for (const QString &a : arguments)
        args.push_back(QFile::encodeName(a));
    // args must not change from here on, as argv points into it. Its first entry is the program
    // name as given, not a path found in PATH.
    const std::vector<char *> argv = pointersOf(args);
    // Declared outside the branch because envp points into it until the spawn is done.
    std::vector<QByteArray> envStore;
    std::vector<char *> envp;
    if (options.environment) {
        for (const QString &e : *options.environment)
            envStore.push_back(e.toLocal8Bit());
        envp = pointersOf(envStore);
    }

    char *const *environment = options.environment ? envp.data() : environ;
    if (options.dieWithParent || options.memoryLimitBytes > 0) {
        int e = 0;
        const pid_t pid = forkAndExec(args.front().constData(), argv.data(), environment, options,
                                      QFile::encodeName(options.workingFolder), &e);
        return pid < 0 ? failed(e) : pid;
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const int streams[3] = {options.stdIn, options.stdOut, options.stdErr};
    // kInheritStream adds no action, so that stream passes to the program unchanged.
    for (int target = 0; target < 3; ++target) {
        if (streams[target] == kDevNull)
            posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        else if (streams[target] >= 0)
            posix_spawn_file_actions_adddup2(&fa, streams[target], target);
    }
    // Actions run in the order they were added: the descriptors must be copied to 0, 1 and 2
    // before those from 3 up are closed.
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
    // posix_spawn heeds an attribute when its flag is set; a value without the flag has no effect.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.ownProcessGroup) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    char *const *env = environment;
    // These calls return the error number instead of setting errno, so rc goes to failed().
    const int rc = options.searchPath && !program.contains(QLatin1Char('/'))
        ? ::posix_spawnp(&pid, args.front().constData(), &fa, &attr, argv.data(), env)
        : ::posix_spawn(&pid, args.front().constData(), &fa, &attr, argv.data(), env);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return failed(rc);
    return pid;
}

// The default options apply: the three streams on /dev/null, a PATH search and our environment.
pid_t spawnProcess(const QString &program, const QStringList &arguments, const QString &workingFolder, QString *error)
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
            // The child was reaped elsewhere or is not ours. Its status is gone, so it counts as
            // ended with code 0.
            if (errno != EINTR) {
                *exitCode = 0;
                return true;
            }
        }
        *exitCode = exitCodeOf(status);
        return true;
    }

    using clock = std::chrono::steady_clock;
    // The steady clock is not moved when the system time is set.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    // A pidfd becomes readable when the process ends, so poll wakes at once. When the call fails,
    // the loop below sleeps at most 10 ms between looks instead.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        // Asked before the time limit is tested, so a timeout of 0 still notices a process that
        // has already ended.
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
        // With stop given, a poll lasts at most 100 ms so that stop is asked in between: 250 ms
        // left become waits of about 100, 100 and 50. An early wake just goes round the loop
        // again.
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
    // After a false result the caller must not wait for the pid itself, as the thread collects its
    // status.
    reapInBackground(pid);
    return false;
}

bool startDetached(const QString &program, const QStringList &arguments, const QString &workingFolder)
{
    // No text is asked for, but errno holds the cause when this fails.
    const pid_t pid = spawnProcess(program, arguments, workingFolder, nullptr);
    if (pid < 0)
        return false;
    reapInBackground(pid);
    return true;
}

} // namespace win
