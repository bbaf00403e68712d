#include "platform/win/fileops.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

// ---- masks ---------------------------------------------------------------

namespace {

bool sameChar(QChar a, QChar b)
{
    return a == b || a.toCaseFolded() == b.toCaseFolded();
}

// Classic wildcard match with one back-tracking point per '*'.
bool wildcard(const QString &name, const QString &mask)
{
    qsizetype n = 0, m = 0, starM = -1, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask.at(m) == QLatin1Char('?') || (mask.at(m) != QLatin1Char('*') && sameChar(mask.at(m), name.at(n))))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask.at(m) == QLatin1Char('*')) {
            starM = m++;
            starN = n;
        } else if (starM >= 0) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask.at(m) == QLatin1Char('*'))
        ++m;
    return m == mask.size();
}

} // namespace

bool matchesMask(const QString &name, const QString &mask)
{
    if (mask.isEmpty())
        return false;
    if (mask == QLatin1String("*") || mask == QLatin1String("*.*"))
        return true;
    if (mask.endsWith(QLatin1String(".*")) && wildcard(name, mask.left(mask.size() - 2)))
        return true;
    if (mask.endsWith(QLatin1Char('.')) && !mask.endsWith(QLatin1String(".*")))
        return !name.contains(QLatin1Char('.')) && wildcard(name, mask.left(mask.size() - 1));
    return wildcard(name, mask);
}

QStringList listFolder(const QString &folder, const QString &mask, ListItems items)
{
    QDir::Filters filters = QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    if (items.testFlag(ListItem::Files))
        filters |= QDir::Files;
    if (items.testFlag(ListItem::Folders))
        filters |= QDir::Dirs;
    QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return {};
    QStringList out;
    for (const QString &name : dir.entryList(filters, QDir::Unsorted))
        if (matchesMask(name, mask))
            out << name;
    std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return out;
}

// ---- moves and copies ----------------------------------------------------

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool fail(QString *error, int err, const QString &what)
{
    if (error)
        *error = QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(err)));
    errno = err;
    return false;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

// Renames without replacing: EEXIST when the target is there. Falls back to
// link and unlink on file systems without RENAME_NOREPLACE.
int renameNoReplace(const QByteArray &from, const QByteArray &to, bool isDir)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
        return err;
    if (!isDir) {
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return 0;
        }
        if (errno == EEXIST || errno == EXDEV)
            return errno;
    }
    struct stat st;
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

void syncFolderOf(const QByteArray &path)
{
    const QByteArray dir = native(QFileInfo(QFile::decodeName(path)).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Copies `src` into a new temporary file beside `dst` and puts it in place.
// Returns 0 or an errno value; `replaced` tells whether an existing target
// was overwritten.
int copyIntoPlace(const QByteArray &src, const QByteArray &dst, bool replace, bool *replaced, QString *stage)
{
    if (replaced)
        *replaced = false;
    const int in = ::open(src.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *stage = QStringLiteral("Kan inte läsa %1").arg(QFile::decodeName(src));
        return errno;
    }
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : EISDIR;
        ::close(in);
        *stage = QStringLiteral("Kan inte kopiera %1").arg(QFile::decodeName(src));
        return err;
    }
    const QString dstDir = QFileInfo(QFile::decodeName(dst)).absolutePath();
    QByteArray tmpl = native(dstDir + QStringLiteral("/.kvl-transfer-XXXXXX"));
    const int out = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        *stage = QStringLiteral("Kan inte skapa en fil i %1").arg(dstDir);
        return err;
    }
    int err = 0;
    char buf[64 * 1024];
    for (;;) {
        const ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            *stage = QStringLiteral("Kan inte läsa %1").arg(QFile::decodeName(src));
            break;
        }
        if (r == 0)
            break;
        if (!writeAll(out, buf, static_cast<size_t>(r))) {
            err = errno;
            *stage = QStringLiteral("Kan inte skriva i %1").arg(dstDir);
            break;
        }
    }
    if (!err) {
        ::fchmod(out, st.st_mode & 07777);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        if (::fsync(out) != 0) {
            err = errno;
            *stage = QStringLiteral("Kan inte skriva i %1").arg(dstDir);
        }
    }
    ::close(in);
    if (::close(out) != 0 && !err) {
        err = errno;
        *stage = QStringLiteral("Kan inte skriva i %1").arg(dstDir);
    }
    if (!err) {
        if (replace) {
            struct stat tst;
            const bool existed = ::lstat(dst.constData(), &tst) == 0;
            if (::rename(tmpl.constData(), dst.constData()) != 0)
                err = errno;
            else if (replaced)
                *replaced = existed;
        } else {
            err = renameNoReplace(tmpl, dst, false);
        }
        if (err)
            *stage = QStringLiteral("Kan inte skapa %1").arg(QFile::decodeName(dst));
    }
    if (err)
        ::unlink(tmpl.constData());
    else
        syncFolderOf(dst);
    return err;
}

} // namespace

bool moveFile(const QString &source, const QString &target, TransferOptions options, QString *error)
{
    const QByteArray src = native(source);
    const QByteArray dst = native(target);
    const QString what = QStringLiteral("Kan inte flytta %1 till %2").arg(source, target);
    struct stat st;
    if (source.isEmpty() || ::lstat(src.constData(), &st) != 0)
        return fail(error, source.isEmpty() ? ENOENT : errno, what);
    if (target.isEmpty())
        return fail(error, ENOENT, what);
    const bool isDir = S_ISDIR(st.st_mode);
    const bool replace = options.testFlag(TransferOption::ReplaceExisting) && !isDir;

    int err = replace ? (::rename(src.constData(), dst.constData()) == 0 ? 0 : errno)
                      : renameNoReplace(src, dst, isDir);
    if (err == 0)
        return true;
    if (err != EXDEV || isDir || !S_ISREG(st.st_mode))
        return fail(error, err, what);

    // Another file system: copy, sync, rename into place, delete the source.
    bool replaced = false;
    QString stage;
    err = copyIntoPlace(src, dst, replace, &replaced, &stage);
    if (err)
        return fail(error, err, stage);
    if (::unlink(src.constData()) != 0) {
        err = errno;
        if (!replaced)
            ::unlink(dst.constData());
        return fail(error, err, QStringLiteral("Kan inte ta bort %1").arg(source));
    }
    return true;
}

bool copyFile(const QString &source, const QString &target, TransferOptions options, QString *error)
{
    if (source.isEmpty() || target.isEmpty())
        return fail(error, ENOENT, QStringLiteral("Kan inte kopiera %1 till %2").arg(source, target));
    QString stage;
    const int err = copyIntoPlace(native(source), native(target), options.testFlag(TransferOption::ReplaceExisting),
                                  nullptr, &stage);
    if (err)
        return fail(error, err, stage);
    return true;
}

} // namespace win
