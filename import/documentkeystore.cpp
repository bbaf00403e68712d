#include "import/documentkeystore.h"

#include "platform/win/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFields = 4;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

TDocumentKeyStore::TDocumentKeyStore(const QString &fileName)
    : m_file(fileName)
{
}

TDocumentKeyStore::~TDocumentKeyStore()
{
    closeBatchFile();
}

void TDocumentKeyStore::closeBatchFile()
{
    if (m_batchFd >= 0)
        ::close(m_batchFd);
    m_batchFd = -1;
}

QString TDocumentKeyStore::entryKey(const QString &company, const QString &kind, const QString &key)
{
    return company + QLatin1Char('\t') + kind + QLatin1Char('\t') + key.trimmed().toLower();
}

void TDocumentKeyStore::readNew()
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return;
    if (file.size() < m_read) {
        // The file was replaced by a shorter one (restored, cleaned up): read it anew.
        m_read = 0;
        m_numbers.clear();
    }
    if (!file.seek(m_read))
        return;
    const QByteArray bytes = file.readAll();
    // A last line without its line end is still being written, or was cut by
    // a killed run: it is read (or passed over) once it is whole.
    const qsizetype end = bytes.lastIndexOf('\n');
    if (end < 0)
        return;
    for (const QByteArray &line : bytes.left(end).split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != kFields)
            continue;
        const QString number = QUrl::fromPercentEncoding(f[3]);
        if (number.isEmpty())
            continue;
        m_numbers.insert(entryKey(QUrl::fromPercentEncoding(f[0]), QUrl::fromPercentEncoding(f[1]), QUrl::fromPercentEncoding(f[2])),
                         number);
    }
    m_read += end + 1;
}

QString TDocumentKeyStore::find(const QString &company, const QString &kind, const QString &key)
{
    if (key.trimmed().isEmpty())
        return QString();
    const QString k = entryKey(company, kind, key);
    auto it = m_numbers.constFind(k);
    if (it != m_numbers.constEnd())
        return *it;
    // Only another run's appends can hold the key: none when the file ends where it was read.
    struct stat st {};
    if (::stat(QFile::encodeName(m_file).constData(), &st) == 0 && st.st_size == m_read)
        return QString();
    readNew();
    return m_numbers.value(k);
}

int TDocumentKeyStore::openForAppend(const std::function<Exception(const QString &)> &fail)
{
    // Read and write: the last byte is read to see whether a killed run left a line cut.
    const QByteArray path = QFile::encodeName(m_file);
    const auto openStore = [&] { return ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644); };
    int fd = openStore();
    if (fd < 0 && errno == ENOENT) {
        // The work area's folder is made the first time the store is written.
        QDir().mkpath(QFileInfo(m_file).absolutePath());
        fd = openStore();
    }
    if (fd < 0)
        throw fail(systemError());
    return fd;
}

int TDocumentKeyStore::appendDescriptor(const std::function<Exception(const QString &)> &fail)
{
    if (m_batches == 0)
        return openForAppend(fail);
    if (m_batchFd >= 0) {
        // A file removed or replaced while the batch held it open: the
        // entries go to the file its name gives now.
        struct stat st {};
        if (::fstat(m_batchFd, &st) == 0 && st.st_nlink > 0)
            return m_batchFd;
        closeBatchFile();
    }
    m_batchFd = openForAppend(fail);
    return m_batchFd;
}

void TDocumentKeyStore::releaseDescriptor(int fd)
{
    if (fd == m_batchFd)
        ::flock(fd, LOCK_UN);
    else
        ::close(fd);
}

void TDocumentKeyStore::requireWritable()
{
    const int fd = appendDescriptor([&](const QString &why) {
        return Exception(QStringLiteral("Dokumentnycklarna i %1 kan inte sparas: %2").arg(m_file, why));
    });
    if (fd != m_batchFd)
        ::close(fd);
}

void TDocumentKeyStore::store(const QString &company, const QString &kind, const QString &key, const QString &number)
{
    if (key.trimmed().isEmpty() || number.trimmed().isEmpty())
        return;
    // Every field percent-encoded, so that a tab or line break in a key stays inside its field.
    if (company != m_company) {
        m_company = company;
        m_companyEncoded = QUrl::toPercentEncoding(company);
    }
    const QByteArray line = m_companyEncoded + '\t' + QUrl::toPercentEncoding(kind) + '\t'
                            + QUrl::toPercentEncoding(key.trimmed().toLower()) + '\t' + QUrl::toPercentEncoding(number.trimmed())
                            + '\n';
    const auto fail = [&](const QString &why) {
        return Exception(QStringLiteral("Kunde inte spara nyckeln [%1] för dokument %2 i %3: %4")
                             .arg(key.trimmed(), number.trimmed(), m_file, why));
    };
    // The batch's file is checked for removal under the lock, below.
    int fd = m_batchFd >= 0 ? m_batchFd : appendDescriptor(fail);
    // The lock serialises the writers of the store; it goes with the descriptor.
    const auto lock = [&] {
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        return rc;
    };
    int rc = lock();
    struct stat st {};
    if (rc == 0)
        rc = ::fstat(fd, &st);
    if (rc == 0 && st.st_nlink == 0 && fd == m_batchFd) {
        // Removed while the batch held it open: the entry goes to the file the name gives now.
        closeBatchFile();
        fd = appendDescriptor(fail);
        rc = lock();
        if (rc == 0)
            rc = ::fstat(fd, &st);
    }
    QString error;
    if (rc != 0) {
        error = systemError();
    } else {
        QByteArray bytes = line;
        // A line cut by a killed run ends here, so that this entry starts a
        // line of its own. The file read up to its end ends with a whole line.
        char last = '\n';
        if (st.st_size > 0 && st.st_size != m_read && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            bytes.prepend('\n');
        if (!win::writeAll(fd, bytes) || (m_batches == 0 && ::fdatasync(fd) != 0))
            error = systemError();
        else if (st.st_size == m_read)
            m_read += bytes.size(); // nothing of other runs in between: this line is read
        m_unsynced = m_unsynced || m_batches > 0;
    }
    releaseDescriptor(fd);
    if (!error.isEmpty())
        throw fail(error);
    m_numbers.insert(entryKey(company, kind, key), number.trimmed());
}

void TDocumentKeyStore::endBatch()
{
    if (m_batches > 0 && --m_batches > 0)
        return;
    if (!m_unsynced) {
        closeBatchFile();
        return;
    }
    m_unsynced = false;
    // Syncing the file's data through any descriptor of it makes the appends durable.
    int fd = m_batchFd;
    m_batchFd = -1;
    if (fd < 0)
        fd = ::open(QFile::encodeName(m_file).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    QString error;
    if (fd < 0 || ::fdatasync(fd) != 0)
        error = systemError();
    if (fd >= 0)
        ::close(fd);
    if (!error.isEmpty())
        throw Exception(QStringLiteral("Kunde inte spara dokumentnycklarna i %1: %2").arg(m_file, error));
}
