#include "platform/win/safefile.h"

#include "platform/win/fileops.h"
#include "platform/win/ownfile.h"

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

QString lastError() { return QString::fromLocal8Bit(std::strerror(errno)); }

QByteArray encoded(const QString &name) { return QFile::encodeName(name); }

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
    struct stat st {};
    const bool keepMode = ::stat(encoded(target).constData(), &st) == 0;

    AtomicFile file;
    // Private until it has its final mode; a new file gets the user's usual
    // mode (0666 less the umask).
    if (!file.create(folder,
                     {QStringLiteral(".") + info.fileName() + QLatin1Char('.'), QStringLiteral(".tmp"),
                      keepMode ? 0600u : 0666u})) {
        error = QStringLiteral("cannot create a temporary file in %1: %2").arg(folder, lastError());
        return false;
    }
    if (!file.write(bytes) || (keepMode && ::fchmod(file.handle(), st.st_mode & 07777) != 0) || !file.close()) {
        error = QStringLiteral("cannot write %1: %2").arg(QFile::decodeName(file.tempName()), lastError());
        return false;
    }
    if (const int err = file.moveTo(target, true)) {
        error = QStringLiteral("cannot replace %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(err)));
        return false;
    }
    if (const int err = syncFolder(folder)) {
        error = QStringLiteral(
                    "%1 was written, but its folder could not be synced, so the change may not outlast a crash: %2")
                    .arg(target, QString::fromLocal8Bit(std::strerror(err)));
        return false;
    }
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

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

AtomicFile::~AtomicFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_placed && !m_kept && !m_temp.isEmpty())
        ::unlink(m_temp.constData());
}

bool AtomicFile::create(const QString &folder, const Options &options)
{
    const QString dir = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name =
            encoded(dir + options.prefix
                    + QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'))
                    + options.suffix);
        m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(options.mode));
        if (m_fd >= 0) {
            m_temp = name;
            if (options.lock)
                ::flock(m_fd, LOCK_EX); // a new file: no one else holds it but for a moment
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool AtomicFile::write(const char *data, qsizetype size) { return writeAll(m_fd, data, size); }

bool AtomicFile::close(bool sync)
{
    const int fd = m_fd;
    m_fd = -1;
    if (sync && ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    return ::close(fd) == 0;
}

int AtomicFile::moveTo(const QString &target, bool replace)
{
    const QByteArray to = encoded(target);
    const int err =
        replace ? (::rename(m_temp.constData(), to.constData()) == 0 ? 0 : errno) : renameNoReplace(m_temp, to);
    m_placed = err == 0;
    return err;
}

FileWriteLock::FileWriteLock(const QString &target)
{
    const QString name = target + QStringLiteral(".lock");
    m_fd = ::open(encoded(name).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_error = errno == ELOOP ? linkRefusedText(name)
                                 : QStringLiteral("cannot open lock file %1: %2").arg(name, lastError());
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
