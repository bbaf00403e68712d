/*
 * Writes, removes, opens and locks files while refusing symbolic links on the way to them. The
 * link test is an lstat of the file, its .lock name and the folders from the file's own up to the
 * given root. saveOwnFile makes the folder, checks the paths, takes an OwnFileLock and hands over
 * to replaceOwnFile, which repeats the checks and writes through safefile. Failures come back as
 * false or -1, with the text in an optional string and the cause in errno.
 */
#include "platform/win/ownfile.h"

#include "platform/win/safefile.h"
#include "platform/win/systemerror.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

namespace {

// Sets the text of a failure (when asked for); errno stays as it was.
bool failed(QString *error, const QString &text)
{
    // Assigning the string may free memory and disturb errno, which callers read as the cause.
    const int err = errno;
    if (error)
        *error = text;
    errno = err;
    return false;
}

bool isLink(const QString &path)
{
    // lstat looks at the link itself, where stat would follow it. A path that does not exist
    // counts as no link, so files still to be made pass.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// cleanPath removes "." and ".." by text alone and resolves no link, so the result can be compared
// by prefix and still shows the links.
QString cleanAbsolute(const QString &path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Refuses a link at folder or at any folder between root and it.
bool checkFolders(const QString &folder, const QString &root, QString *error)
{
    if (root.isEmpty())
        return true;
    const QString top = cleanAbsolute(root);
    // The slash keeps sibling names apart: with root /a/b, the folder /a/bc does not start with
    // /a/b/.
    const QString prefix = top.endsWith(QLatin1Char('/')) ? top : top + QLatin1Char('/');
    // Walks upwards and stops at root, which lacks the trailing slash and so is not tested itself.
    // For root /a/b and folder /a/b/c/d it tests /a/b/c/d, then /a/b/c.
    for (QString dir = cleanAbsolute(folder); dir.startsWith(prefix); dir = QFileInfo(dir).path()) {
        if (isLink(dir)) {
            errno = ELOOP;
            return failed(error, linkRefusedText(dir));
        }
    }
    return true;
}

QString folderOf(const QString &file) { return QFileInfo(file).absolutePath(); }

} // namespace

QString linkRefusedText(const QString &path)
{
    return QStringLiteral("%1 är en symbolisk länk; programmets egna filer skrivs aldrig genom en länk").arg(path);
}

bool checkOwnFile(const QString &file, const QString &root, QString *error)
{
    for (const QString &path : {file, file + QStringLiteral(".lock")}) {
        if (isLink(path)) {
            errno = ELOOP;
            return failed(error, linkRefusedText(path));
        }
    }
    return checkFolders(folderOf(file), root, error);
}

bool makeOwnFolder(const QString &folder, const QString &root, QString *error)
{
    // A link is refused before anything is made behind it.
    if (!checkFolders(folder, root, error))
        return false;
    if (!QDir().mkpath(folder))
        return failed(error, QStringLiteral("Mappen %1 kan inte skapas").arg(folder));
    // Walked again, since mkpath follows a link that turned up after the first check.
    return checkFolders(folder, root, error);
}

bool saveOwnFile(const QString &file, const QByteArray &bytes, const QString &root, QString *error)
{
    // The folder comes first because the lock file is made in it.
    if (!makeOwnFolder(folderOf(file), root, error) || !checkOwnFile(file, root, error))
        return false;
    // Held until return, so it covers the checks, the temporary file and the rename in
    // replaceOwnFile.
    OwnFileLock lock(file + QStringLiteral(".lock"), root);
    if (!lock.locked())
        return failed(error, lock.error());
    return replaceOwnFile(file, bytes, root, error);
}

bool replaceOwnFile(const QString &file, const QByteArray &bytes, const QString &root, QString *error)
{
    // Repeated here because a caller that already holds the lock does not come through
    // saveOwnFile.
    if (!makeOwnFolder(folderOf(file), root, error) || !checkOwnFile(file, root, error))
        return false;
    QString why;
    if (!checkWritable(file, &why) || !replaceFileContents(file, bytes, &why))
        return failed(error, QStringLiteral("Kunde inte skriva %1: %2").arg(file, why));
    return true;
}

bool removeOwnFile(const QString &file, const QString &root, QString *error)
{
    if (!checkOwnFile(file, root, error))
        return false;
    // A file that is already gone counts as removed.
    if (::unlink(QFile::encodeName(file).constData()) == 0 || errno == ENOENT)
        return true;
    return failed(error, QStringLiteral("Kunde inte ta bort %1: %2").arg(file, systemErrorText(errno)));
}

int openOwnFile(const QString &file, int flags, unsigned mode, const QString &root, QString *error)
{
    if (!checkOwnFile(file, root, error))
        return -1;
    // With O_NOFOLLOW the open fails with ELOOP if the file itself became a link after the check.
    const int fd = ::open(QFile::encodeName(file).constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd < 0)
        failed(error,
               errno == ELOOP ? linkRefusedText(file)
                              : QStringLiteral("Kunde inte öppna %1: %2").arg(file, systemErrorText(errno)));
    return fd;
}

OwnFileLock::OwnFileLock(const QString &lockFile, const QString &root, int timeoutMs, unsigned mode)
{
    if (isLink(lockFile)) {
        m_error = linkRefusedText(lockFile);
        return;
    }
    if (!checkFolders(folderOf(lockFile), root, &m_error))
        return;
    m_fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (m_fd < 0) {
        m_error = errno == ELOOP
            ? linkRefusedText(lockFile)
            : QStringLiteral("Låsfilen %1 kan inte öppnas: %2").arg(lockFile, systemErrorText(errno));
        return;
    }
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // A negative timeout blocks inside flock. Otherwise flock returns at once with EWOULDBLOCK
        // while another holder has the lock, and the loop sleeps 20 ms between tries; with timeout
        // 0 elapsed() < 0 is false, so there is one try.
        if (::flock(m_fd, timeoutMs < 0 ? LOCK_EX : LOCK_EX | LOCK_NB) == 0)
            return;
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err == EWOULDBLOCK && waited.elapsed() < timeoutMs) {
            QThread::msleep(20);
            continue;
        }
        // Tells a lock held by someone else from a real error, where busy() stays false.
        m_busy = err == EWOULDBLOCK;
        m_error = m_busy ? QStringLiteral("%1 används av en annan körning").arg(lockFile)
                         : QStringLiteral("%1 kan inte låsas: %2").arg(lockFile, systemErrorText(err));
        ::close(m_fd);
        m_fd = -1;
        return;
    }
}

// Closing the descriptor drops the lock unless a duplicate is still open. After release() m_fd is
// -1 and nothing is closed here.
OwnFileLock::~OwnFileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// From here on locked() is false although the lock still stands; the caller must close the
// descriptor to drop it.
int OwnFileLock::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

} // namespace win
