#include "export/exportfiles.h"

#include "platform/win/exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

[[noreturn]] void fail(const QString &file, const QString &why)
{
    throw Exception(QStringLiteral("Kunde inte skriva filen %1: %2").arg(file, why));
}

// Syncs the folder itself (its entries) or, with wholeFileSystem, every
// file of the file system the folder is on.
void syncFolder(const QString &folder, bool wholeFileSystem)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(folder, systemError(errno));
    const int rc = wholeFileSystem ? ::syncfs(fd) : ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (rc != 0)
        fail(folder, systemError(error));
}

// Moves from to to unless to exists: 0 when moved, EEXIST when the name
// is taken, else the system's error.
int moveNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // A file system without the flag: a hard link fails just as surely on
    // an existing name.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

// A file written into a work area's "obehandlade" goes on to "skickas",
// "skickat" and "behandlade": a name any of them holds is taken too, so that
// two different files never leave the work area under one name.
bool takenInWorkArea(const QString &folder, const QString &name)
{
    const QFileInfo info(folder);
    if (info.fileName() != QLatin1String("obehandlade"))
        return false;
    const QDir area(info.absolutePath());
    for (const char *sub : {"skickas", "skickat", "behandlade"}) {
        const QFileInfo other(area.filePath(QString::fromLatin1(sub) + QLatin1Char('/') + name));
        if (other.exists() || other.isSymLink())
            return true;
    }
    return false;
}

} // namespace

QString TExportFiles::numbered(const QString &wanted, int n)
{
    const int slash = wanted.lastIndexOf(QLatin1Char('/'));
    const int dot = wanted.lastIndexOf(QLatin1Char('.'));
    // An extension is a short ending with a letter after the last dot of the
    // name itself (not of a folder, not a name that begins with its dot, not
    // the digits of a date).
    const QString ending = dot > slash + 1 ? wanted.mid(dot + 1) : QString();
    const bool extension = !ending.isEmpty() && ending.size() <= 5
                           && std::any_of(ending.begin(), ending.end(), [](QChar c) { return c.isLetter(); });
    const QString counter = QStringLiteral("_%1").arg(n);
    return extension ? wanted.left(dot) + counter + wanted.mid(dot) : wanted + counter;
}

QString TExportFiles::write(const QString &wanted, const std::function<bool(QIODevice &)> &content, bool durable)
{
    const QFileInfo info(wanted);
    const QString folder = info.absolutePath();

    // The content goes into a new file of a name of its own in the same
    // folder, so that the final step is a move within one file system. A
    // missing folder is made when the first try finds none.
    QByteArray temp;
    int fd = -1;
    bool folderMade = false;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = QFile::encodeName(folder + QStringLiteral("/.kvl-export-%1.tmp")
                                              .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            break;
        if (errno == ENOENT && !folderMade) {
            if (!QDir().mkpath(folder))
                throw Exception(QStringLiteral("Kunde inte skapa mappen %1").arg(folder));
            folderMade = true;
            continue;
        }
        if (errno != EEXIST || attempt > 100)
            fail(wanted, systemError(errno));
    }
    struct Temp {
        QByteArray name;
        bool keep = false;
        ~Temp()
        {
            if (!keep)
                ::unlink(name.constData());
        }
    } cleanup{temp};

    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fail(wanted, file.errorString());
    }
    if (!content(file) || !file.flush())
        fail(wanted, file.errorString());
    if (durable && ::fsync(file.handle()) != 0)
        fail(wanted, systemError(errno));
    file.close();

    QString name = wanted;
    for (int n = 1;; ++n) {
        const int error = takenInWorkArea(folder, QFileInfo(name).fileName()) ? EEXIST
                                                                               : moveNoReplace(temp, QFile::encodeName(name));
        if (error == 0)
            break;
        if (error != EEXIST)
            fail(name, systemError(error));
        if (n > 100000)
            fail(wanted, QStringLiteral("inget ledigt filnamn"));
        name = numbered(wanted, n);
    }
    cleanup.keep = true;
    if (durable)
        syncFolder(folder, false);
    else if (!m_unsynced.contains(folder))
        m_unsynced << folder;
    return name;
}

void TExportFiles::sync()
{
    // One sync per file system: folders on the same device share it.
    std::vector<dev_t> done;
    for (const QString &folder : std::as_const(m_unsynced)) {
        struct stat st{};
        if (::stat(QFile::encodeName(folder).constData(), &st) == 0
            && std::find(done.begin(), done.end(), st.st_dev) != done.end())
            continue;
        syncFolder(folder, true);
        done.push_back(st.st_dev);
    }
    m_unsynced.clear();
}
