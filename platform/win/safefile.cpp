/*
 * Replaces files through a temporary one that is renamed over the target. saveFileSafely resolves
 * a link to its real file, checks that it may be written, takes a FileWriteLock and calls
 * replaceFileContents. AtomicFile offers the work in steps, to be called in the order create,
 * write, close, moveTo; its destructor removes a temporary that was neither placed nor kept. The
 * low-level work is done by atomicwrite, and failures come back as false with a text and errno.
 */
#include "platform/win/safefile.h"

#include "platform/win/atomicwrite.h"
#include "platform/win/fileops.h"
#include "platform/win/ownfile.h"
#include "platform/win/systemerror.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace win {

namespace {

QByteArray encoded(const QString &name) { return QFile::encodeName(name); }

// Sets the text of a failure (when asked for) and gives false; errno
// stays as the failed call left it.
bool failed(QString *error, const QString &text)
{
    const int err = errno;
    if (error)
        *error = text;
    errno = err;
    return false;
}

// The same with the system's text of errno after it.
bool failedWithCause(QString *error, const QString &text)
{
    // Read first, because building the text may change errno before the cause is looked up.
    const int err = errno;
    if (error)
        *error = QStringLiteral("%1: %2").arg(text, systemErrorText(err));
    errno = err;
    return false;
}

} // namespace

// A rename onto a link would replace the link and leave its target untouched, so the save has to
// aim at the real file. A name that is no link is passed on unchanged, whether it exists or not.
bool resolveSaveTarget(const QString &fileName, QString &target, QString *error)
{
    const QFileInfo info(fileName);
    if (!info.isSymLink()) {
        target = fileName;
        return true;
    }
    // Follows the whole chain of links and is empty when the end does not exist. Such a link is
    // refused, with ENOENT set by hand because the Qt call promises no errno.
    const QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty()) {
        errno = ENOENT;
        return failed(error, QStringLiteral("%1 är en länk till en fil som inte finns").arg(fileName));
    }
    target = resolved;
    return true;
}

bool checkWritable(const QString &target, QString *error)
{
    struct stat st {};
    if (::stat(encoded(target).constData(), &st) != 0)
        return true; // a new file
    // Renaming over a device or a pipe would put a plain file in its place.
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return failed(error, QStringLiteral("%1 är ingen vanlig fil").arg(target));
    }
    // A rename needs rights to the folder, not to the file, so without this test a read-only file
    // would be replaced. The mode bits are looked at as well because access grants root writing
    // even on mode 0444.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(encoded(target).constData(), W_OK) != 0) {
        errno = EACCES;
        return failed(error, QStringLiteral("%1 är skrivskyddad och ändras inte").arg(target));
    }
    return true;
}

bool replaceFileContents(const QString &target, const QByteArray &bytes, QString *error)
{
    atomicwrite::Stage stage = atomicwrite::Stage::None;
    if (atomicwrite::writeFile(encoded(target).toStdString(), bytes.constData(), std::size_t(bytes.size()), true,
                               &stage))
        return true;
    const QString folder = QFileInfo(target).absolutePath();
    // The stage tells how far writeFile came and so picks the text.
    switch (stage) {
    case atomicwrite::Stage::Create:
        return failedWithCause(error, QStringLiteral("Kan inte skapa en temporär fil i %1").arg(folder));
    case atomicwrite::Stage::Write: return failedWithCause(error, QStringLiteral("Kan inte skriva %1").arg(target));
    // The new contents are already in place here, so false does not mean that the old file is
    // still there.
    case atomicwrite::Stage::SyncFolder:
        return failedWithCause(error,
                               QStringLiteral("%1 skrevs, men mappen kunde inte sparas på disk, så ändringen kan gå "
                                              "förlorad vid ett avbrott")
                                   .arg(target));
    case atomicwrite::Stage::Place:
    case atomicwrite::Stage::None: break;
    }
    return failedWithCause(error, QStringLiteral("Kan inte ersätta %1").arg(target));
}

// Returns the bare names of the files it removed; a folder that cannot be opened gives an empty
// list.
QStringList removeDeadTemporaries(const QString &target)
{
    QStringList removed;
    const QFileInfo info(target);
    const std::string base = encoded(info.fileName()).toStdString();
    const QByteArray folder = encoded(info.absolutePath());
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return removed;
    // Names are gathered first, so that the folder is not changed while readdir walks through it.
    std::vector<std::string> candidates;
    while (const dirent *e = ::readdir(dir))
        if (atomicwrite::isTemporaryOf(e->d_name, base))
            candidates.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string &name : candidates)
        if (atomicwrite::removeDeadTemporary(folder.toStdString() + '/' + name))
            removed << QFile::decodeName(QByteArray::fromStdString(name));
    return removed;
}

bool saveFileSafely(const QString &fileName, const QByteArray &bytes, QString *error)
{
    QString target;
    if (!resolveSaveTarget(fileName, target, error) || !checkWritable(target, error))
        return false;
    // Named after the resolved target, so saves through a link and saves straight to the file meet
    // at the same lock.
    FileWriteLock lock(target);
    if (!lock.locked())
        return failed(error, lock.error());
    // Tested again because the file or its rights may have changed during the wait for the lock.
    return checkWritable(target, error) && replaceFileContents(target, bytes, error);
}

AtomicFile::~AtomicFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // After a move the temporary name is free and may belong to another file, so it is not
    // unlinked then.
    if (!m_placed && !m_kept && !m_temp.isEmpty())
        ::unlink(m_temp.constData());
}

bool AtomicFile::create(const QString &folder, const Options &options, QString *error)
{
    std::string name;
    m_fd = atomicwrite::createUnique(encoded(folder).toStdString(), encoded(options.prefix).toStdString(),
                                     encoded(options.suffix).toStdString(), options.mode, name);
    if (m_fd < 0)
        return failedWithCause(error, QStringLiteral("Kan inte skapa en temporär fil i %1").arg(folder));
    // Set after success alone, so a failed create leaves the destructor nothing to unlink.
    m_temp = QByteArray::fromStdString(name);
    m_checkedFallback = options.checkedFallback;
    if (options.lock)
        ::flock(m_fd, LOCK_EX); // a new file: no one else holds it but for a moment
    return true;
}

bool AtomicFile::write(const char *data, qsizetype size, QString *error)
{
    if (atomicwrite::writeAll(m_fd, data, std::size_t(size)))
        return true;
    return failedWithCause(error, QStringLiteral("Kan inte skriva %1").arg(QFile::decodeName(m_temp)));
}

bool AtomicFile::close(bool sync, QString *error)
{
    const int fd = m_fd;
    // Cleared before the call, so the destructor does not close the same number again when syncing
    // fails.
    m_fd = -1;
    if (atomicwrite::syncAndClose(fd, sync))
        return true;
    return failedWithCause(error, QStringLiteral("Kan inte skriva %1").arg(QFile::decodeName(m_temp)));
}

bool AtomicFile::moveTo(const QString &target, bool replace, QString *error)
{
    return moveTo(encoded(target), replace, error);
}

bool AtomicFile::moveTo(const QByteArray &to, bool replace, QString *error)
{
    // rename replaces an existing target in one step and works within one file system, so the
    // folder given to create must lie on the target's. Without replace, an existing target gives
    // EEXIST and the temporary keeps its name.
    m_placed = replace ? ::rename(m_temp.constData(), to.constData()) == 0
                       : atomicwrite::renameNoReplace(m_temp.constData(), to.constData(), false, m_checkedFallback);
    if (m_placed)
        return true;
    const QString shown = escapedName(to);
    return errno == EEXIST ? failed(error, QStringLiteral("%1 finns redan").arg(shown))
                           : failedWithCause(error, QStringLiteral("Kan inte skapa %1").arg(shown));
}

FileWriteLock::FileWriteLock(const QString &target)
{
    // The lock sits on a file of its own because the rename swaps the target for a new file; a
    // lock on the target would stay with the old one.
    const QString name = target + QStringLiteral(".lock");
    m_fd = ::open(encoded(name).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_error = errno == ELOOP ? linkRefusedText(name)
                                 : QStringLiteral("Låsfilen %1 kan inte öppnas: %2").arg(name, systemErrorText(errno));
        return;
    }
    int rc;
    do {
        // Waits without a time limit; a signal that interrupts the wait just starts it again.
        rc = ::flock(m_fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        m_error = QStringLiteral("%1 kan inte låsas: %2").arg(name, systemErrorText(errno));
        ::close(m_fd);
        // Makes the object count as not locked and keeps the destructor from closing the
        // descriptor twice.
        m_fd = -1;
    }
}

// The lock file is left in place: if it were removed, a waiter on the old file and a newcomer
// making a new one could both hold a lock under the same name.
FileWriteLock::~FileWriteLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

} // namespace win
