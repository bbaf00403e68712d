#pragma once
// The one atomic writer, at the level of the system calls: plain C++ and
// POSIX, header-only, so that the simulated ERP (which links no Qt) writes
// its files exactly as the program does. The program uses it through
// win::AtomicFile and win::replaceFileContents (safefile.h) and the helpers
// of fileops.h.
//
// A file appears under its name whole or not at all: its contents go to a
// fresh temporary file beside it (a unique name, created with
// O_EXCL|O_NOFOLLOW, so a link planted at that name is never followed),
// which is written, synced and closed, then renamed or linked into place;
// the folder is synced last, so that the name outlasts a crash.
//
// Every function here gives true, or false with errno set to the cause, as
// the system calls under it do; the callers above turn errno into a text.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win::atomicwrite {

// Writes all of data to the descriptor (a write may take less than it is
// given, or be interrupted).
inline bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Makes a new file "<folder>/<prefix><16 random hex digits><suffix>" for
// writing with O_EXCL|O_NOFOLLOW|O_CLOEXEC and the given mode (less the
// umask); its descriptor, with its path in name, or -1 (ENOENT: no such
// folder).
inline int createUnique(const std::string &folder, const std::string &prefix, const std::string &suffix, unsigned mode,
                        std::string &name)
{
    const std::string dir = !folder.empty() && folder.back() == '/' ? folder : folder + '/';
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != ssize_t(sizeof random))
            return -1;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random));
        std::string candidate = dir + prefix + hex + suffix;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
        if (fd >= 0) {
            name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Syncs the file (when sync) and closes the descriptor, which is closed
// either way.
inline bool syncAndClose(int fd, bool sync = true)
{
    if (sync && ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    return ::close(fd) == 0;
}

// Renames from to to unless an entry of that name exists (EEXIST). Where
// the file system has no RENAME_NOREPLACE a file is linked under the new
// name and its old name removed, which fails just as surely on a taken
// name. Where that cannot be done either (a folder, a file system without
// hard links), checkedFallback renames when no entry of that name is there
// (a writer that takes the name in between loses its entry); without it the
// system's error stays.
inline bool renameNoReplace(const char *from, const char *to, bool isDir = false, bool checkedFallback = false)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
        return false;
    if (!isDir) {
        if (::link(from, to) == 0) {
            ::unlink(from);
            return true;
        }
        if (errno == EEXIST || errno == EXDEV || !checkedFallback)
            return false;
    }
    if (!checkedFallback) {
        errno = err;
        return false;
    }
    struct stat st;
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from, to) == 0;
}

// Syncs the entries of folder, so that a name renamed or linked into it
// outlasts a crash, or, with wholeFileSystem, every file of its file
// system.
inline bool syncFolder(const char *folder, bool wholeFileSystem = false)
{
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const int rc = wholeFileSystem ? ::syncfs(fd) : ::fsync(fd);
    const int err = errno;
    ::close(fd);
    errno = err;
    return rc == 0;
}

// The folder part of a path ("." for a bare name).
inline std::string folderOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a whole-file write stopped.
enum class Stage { None, Create, Write, Place, SyncFolder };

// Writes a file whose contents are at hand: a temporary file
// "<folder>/.<name>.<random>.tmp" beside target, written, given the mode of
// the file it replaces (a new file gets 0666 less the umask), synced,
// renamed over target (or, without replace, given the name only when it is
// free: EEXIST), and the folder synced. On failure stage tells where;
// target is then as it was, except when only the folder could not be
// synced: the new contents are in place, but may not outlast a crash.
inline bool writeFile(const std::string &target, const char *data, std::size_t size, bool replace = true,
                      Stage *stage = nullptr)
{
    const auto failed = [stage](Stage at) {
        if (stage)
            *stage = at;
        return false;
    };
    if (stage)
        *stage = Stage::None;
    const std::string folder = folderOf(target);
    const auto slash = target.find_last_of('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    struct stat st {};
    const bool keepMode = replace && ::stat(target.c_str(), &st) == 0;
    std::string temp;
    // Private until it has its final mode.
    const int fd = createUnique(folder, "." + base + ".", ".tmp", keepMode ? 0600u : 0666u, temp);
    if (fd < 0)
        return failed(Stage::Create);
    const auto drop = [&temp](Stage at, Stage *where) {
        const int err = errno;
        ::unlink(temp.c_str());
        errno = err;
        if (where)
            *where = at;
        return false;
    };
    // Locked until it has its name: a clean-up of the temporary files of
    // dead writers (removeDeadTemporaries) knows a live one by its lock.
    ::flock(fd, LOCK_EX);
    const auto closeFailed = [&](Stage at) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return drop(at, stage);
    };
    if (!writeAll(fd, data, size) || (keepMode && ::fchmod(fd, st.st_mode & 07777) != 0) || ::fsync(fd) != 0)
        return closeFailed(Stage::Write);
    const bool placed =
        replace ? ::rename(temp.c_str(), target.c_str()) == 0 : renameNoReplace(temp.c_str(), target.c_str());
    if (!placed)
        return closeFailed(Stage::Place);
    ::close(fd); // synced before it got its name
    if (!syncFolder(folder.c_str()))
        return failed(Stage::SyncFolder);
    return true;
}

// Whether name is the name writeFile gives a temporary file of the file
// base: "." base "." 16 hex digits ".tmp".
inline bool isTemporaryOf(const std::string &name, const std::string &base)
{
    const std::string head = "." + base + ".";
    const std::string tail = ".tmp";
    if (name.size() != head.size() + 16 + tail.size() || name.compare(0, head.size(), head) != 0
        || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    for (std::size_t i = head.size(); i < head.size() + 16; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    return true;
}

// Removes the temporary file path of a writer of writeFile that died
// before it gave the file its name: only a regular file (a link is never
// followed), and only one no live writer holds locked. True when removed.
inline bool removeDeadTemporary(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    struct stat now {};
    // Still the file that was locked (not one renamed in meanwhile).
    const bool dead = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
        && ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    const bool removed = dead && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

} // namespace win::atomicwrite
