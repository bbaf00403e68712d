#include "platform/win/safefile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

namespace {

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray encoded(const QString &name)
{
    return QFile::encodeName(name);
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool resolveSaveTarget(const QString &fileName, QString &target, QString &error)
{
    const QFileInfo info(fileName);
    if (!info.isSymLink()) {
        target = fileName;
        return true;
    }
    const QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty()) {
        error = QStringLiteral("%1 is a link to a file that does not exist").arg(fileName);
        return false;
    }
    target = resolved;
    return true;
}

bool checkWritable(const QString &target, QString &error)
{
    struct stat st {};
    if (::stat(encoded(target).constData(), &st) != 0)
        return true; // a new file
    if (!S_ISREG(st.st_mode)) {
        error = QStringLiteral("%1 is not a regular file").arg(target);
        return false;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(encoded(target).constData(), W_OK) != 0) {
        error = QStringLiteral("%1 is read-only and is not changed").arg(target);
        return false;
    }
    return true;
}

bool replaceFileContents(const QString &target, const QByteArray &bytes, QString &error)
{
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    mode_t mode = 0;
    bool keepMode = false;
    struct stat st {};
    if (::stat(encoded(target).constData(), &st) == 0) {
        mode = st.st_mode & 07777;
        keepMode = true;
    }

    int fd = -1;
    QString temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + QStringLiteral("/.") + info.fileName() + QLatin1Char('.')
            + QString::number(QRandomGenerator::system()->generate64(), 36) + QStringLiteral(".tmp");
        // Private until it has its final mode; a new file gets the user's
        // usual mode (0666 less the umask).
        fd = ::open(encoded(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    keepMode ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = QStringLiteral("cannot create a temporary file in %1: %2").arg(folder, lastError());
        return false;
    }
    bool ok = writeAll(fd, bytes);
    if (ok && keepMode)
        ok = ::fchmod(fd, mode) == 0;
    ok = ok && ::fsync(fd) == 0;
    QString why = ok ? QString() : lastError();
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = lastError();
    }
    if (!ok) {
        error = QStringLiteral("cannot write %1: %2").arg(temp, why);
        ::unlink(encoded(temp).constData());
        return false;
    }
    if (::rename(encoded(temp).constData(), encoded(target).constData()) != 0) {
        error = QStringLiteral("cannot replace %1: %2").arg(target, lastError());
        ::unlink(encoded(temp).constData());
        return false;
    }
    syncFolder(folder);
    return true;
}

bool saveFileSafely(const QString &fileName, const QByteArray &bytes, QString &error)
{
    QString target;
    if (!resolveSaveTarget(fileName, target, error) || !checkWritable(target, error))
        return false;
    FileWriteLock lock(target);
    if (!lock.locked()) {
        error = lock.error();
        return false;
    }
    return checkWritable(target, error) && replaceFileContents(target, bytes, error);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

FileWriteLock::FileWriteLock(const QString &target)
{
    const QString name = target + QStringLiteral(".lock");
    m_fd = ::open(encoded(name).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_error = QStringLiteral("cannot open lock file %1: %2").arg(name, lastError());
        return;
    }
    int rc;
    do {
        rc = ::flock(m_fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        m_error = QStringLiteral("cannot lock %1: %2").arg(name, lastError());
        ::close(m_fd);
        m_fd = -1;
    }
}

FileWriteLock::~FileWriteLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

} // namespace win
