/*
 * Lists folders by mask, picks out files that have stopped changing, and moves, copies, names and
 * hashes files. placeFile chooses a free name and hands over to moveFile or copyFile; a move tries
 * a rename and turns to copyIntoPlace when a regular file has to cross file systems. Errors travel
 * as a message plus errno, which fail() sets last because placeFile reads it to decide on another
 * try. Temporary copies share one name prefix: listRegularFiles reports such files as skipped, and
 * removeStaleTransfers deletes old ones.
 */
#include "platform/win/fileops.h"

#include "platform/win/atomicwrite.h"
#include "platform/win/safefile.h"
#include "platform/win/systemerror.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringDecoder>

#include <algorithm>
#include <vector>
#include <dirent.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace win {

namespace {
// The name prefix of the temporary file a copy writes beside its target.
constexpr const char *kTransferPrefix = ".kvl-transfer-";
} // namespace

// ---- masks ---------------------------------------------------------------

namespace {

// Folds one UTF-16 unit at a time, so no character matches a longer spelling of itself, such as
// "ß" and "ss".
bool sameChar(QChar a, QChar b) { return a == b || a.toCaseFolded() == b.toCaseFolded(); }

// Classic wildcard match with one back-tracking point per '*'.
bool wildcard(const QString &name, const QString &mask)
{
    // starM is the position of the latest '*' in the mask, -1 before there is one; starN is where
    // the text it has swallowed ends in the name.
    qsizetype n = 0, m = 0, starM = -1, starN = 0;
    while (n < name.size()) {
        if (m < mask.size()
            && (mask.at(m) == QLatin1Char('?')
                || (mask.at(m) != QLatin1Char('*') && sameChar(mask.at(m), name.at(n))))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask.at(m) == QLatin1Char('*')) {
            // The star first matches nothing; the branch below lets it grow when the rest does not
            // fit.
            starM = m++;
            starN = n;
        } else if (starM >= 0) {
            // Let the latest star take one more character and retry what follows it. With "aab"
            // and "*ab", the first try fails at the second 'a', the star takes one 'a', and "ab"
            // then fits. Earlier stars need no retry, because their earliest fit leaves the most
            // name for the rest.
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars, which can match nothing, may remain in the mask.
    while (m < mask.size() && mask.at(m) == QLatin1Char('*'))
        ++m;
    return m == mask.size();
}

} // namespace

bool matchesMask(const QString &name, const QString &mask)
{
    // An empty mask selects nothing, unlike "*".
    if (mask.isEmpty())
        return false;
    if (mask == QLatin1String("*") || mask == QLatin1String("*.*"))
        return true;
    // "report.*" also selects a plain "report" without an extension; "report.txt" is left to the
    // ordinary match at the end.
    if (mask.endsWith(QLatin1String(".*")) && wildcard(name, mask.left(mask.size() - 2)))
        return true;
    // A final dot asks for names without an extension: "*." takes "README" but not "a.txt".
    if (mask.endsWith(QLatin1Char('.')) && !mask.endsWith(QLatin1String(".*")))
        return !name.contains(QLatin1Char('.')) && wildcard(name, mask.left(mask.size() - 1));
    return wildcard(name, mask);
}

QStringList listFolder(const QString &folder, const QString &mask, ListItems items)
{
    // On Unix the System filter lets in FIFOs, sockets and devices, so the result is not limited
    // to regular files; listRegularFiles is.
    QDir::Filters filters = QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    if (items.testFlag(ListItem::Files))
        filters |= QDir::Files;
    if (items.testFlag(ListItem::Folders))
        filters |= QDir::Dirs;
    QDir dir(folder);
    // An empty path would make QDir mean the working directory, so it is turned away here.
    if (folder.isEmpty() || !dir.exists())
        return {};
    QStringList out;
    // The mask is applied here and not by QDir's own name filter, so that both listings follow the
    // rules of matchesMask.
    for (const QString &name : dir.entryList(filters, QDir::Unsorted))
        if (matchesMask(name, mask))
            out << name;
    // Names that differ only in case are ordered by a second, exact comparison; without it their
    // order could vary from one listing to the next.
    std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return out;
}

// ---- listings that feed a run ----------------------------------------------

namespace {

void appendEscaped(QString &out, char32_t c, bool backslash = true)
{
    switch (c) {
    // Doubling keeps the output unambiguous: a backslash followed by 'n' in a name shows as "\\n",
    // a real line break as "\n".
    case U'\\': out += backslash ? QStringLiteral("\\\\") : QStringLiteral("\\"); return;
    case U'\n': out += QStringLiteral("\\n"); return;
    case U'\t': out += QStringLiteral("\\t"); return;
    case U'\r': out += QStringLiteral("\\r"); return;
    default: break;
    }
    // Besides control characters this catches format characters such as U+202E, which would show
    // the rest of a message in reverse order, and code points without a meaning.
    const QChar::Category cat = QChar::category(c);
    const bool hidden = cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Other_Surrogate
        || cat == QChar::Other_NotAssigned || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
    if (!hidden) {
        // A QChar holds one UTF-16 unit; code points from 0x10000 up need a pair.
        if (c < 0x10000)
            out += QChar(char16_t(c));
        else
            out += QString::fromUcs4(&c, 1);
    } else if (c < 0x100) {
        out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    } else {
        out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    }
}

// Expects a mode read without following links, or the link test can never hold. A folder would get
// the last, general text, so the caller sorts folders out first.
QString kindReason(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("är en symbolisk länk");
    if (S_ISFIFO(mode))
        return QStringLiteral("är ingen vanlig fil (FIFO)");
    if (S_ISSOCK(mode))
        return QStringLiteral("är ingen vanlig fil (socket)");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("är ingen vanlig fil (enhet)");
    return QStringLiteral("är ingen vanlig fil");
}

bool validUtf8(const QByteArray &raw, QString *decoded)
{
    // Stateless makes a sequence cut off at the end an error instead of input kept for a next
    // call. The decoded text is filled in either way, with replacement characters for bad bytes.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *decoded = dec.decode(raw);
    return !dec.hasError();
}

// True when no character of the text is escaped: printable ASCII only
// (the backslash too unless it is escaped).
bool plainAscii(const QString &text, bool backslash)
{
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x20 || c > 0x7E || (backslash && c == u'\\'))
            return false;
    }
    return true;
}

} // namespace

QString escapedName(const QString &name)
{
    // Only a shortcut for the common case: a name with "å" takes the long way and still comes out
    // unchanged.
    if (plainAscii(name, true))
        return name;
    QString out;
    out.reserve(name.size());
    const QList<uint> ucs = name.toUcs4();
    for (const uint c : ucs)
        appendEscaped(out, char32_t(c));
    return out;
}

// For whole messages that may already hold escaped names: backslashes stay single, so a second
// pass changes nothing.
QString escapedControls(const QString &text)
{
    if (plainAscii(text, false))
        return text;
    QString out;
    out.reserve(text.size());
    const QList<uint> ucs = text.toUcs4();
    for (const uint c : ucs)
        appendEscaped(out, char32_t(c), false);
    return out;
}

QString escapedName(const QByteArray &rawName)
{
    QString out;
    qsizetype i = 0;
    while (i < rawName.size()) {
        // The longest valid UTF-8 sequence at i, else one byte escaped.
        const uchar b = uchar(rawName.at(i));
        // The high bits of the first byte give the length of the sequence: 0xC3 starts two bytes,
        // 0xE2 three, 0xF0 four. A byte that cannot start one gives 0.
        int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        QString piece;
        // The length is only a claim, which the decoder checks. In a Latin-1 "å.txt" the byte 0xE5
        // announces three bytes, the check fails, and it is shown as "\xe5".
        if (len > 0 && i + len <= rawName.size() && validUtf8(rawName.mid(i, len), &piece)) {
            out += escapedName(piece);
            i += len;
        } else {
            out += QStringLiteral("\\x%1").arg(uint(b), 2, 16, QLatin1Char('0'));
            // Moves on by one byte only, so the readable text after a bad byte is still shown.
            ++i;
        }
    }
    return out;
}

QString skippedText(const QString &folder, const SkippedEntry &entry)
{
    QString shownFolder = folder;
    // Trailing slashes go, but the root folder "/" keeps its only one.
    while (shownFolder.size() > 1 && shownFolder.endsWith(QLatin1Char('/')))
        shownFolder.chop(1);
    // shownName is already escaped, and escaping it again would double its backslashes. The texts
    // are filled in by one arg() call, so a "%1" inside a name is not taken for a place to fill.
    return QStringLiteral("Filen %1 i %2 lämnas kvar: %3").arg(entry.shownName, escapedName(shownFolder), entry.reason);
}

FileListing listRegularFiles(const QString &folder, const QString &mask)
{
    FileListing out;
    if (folder.isEmpty())
        return out;
    const QByteArray dirName = QFile::encodeName(folder);
    // Drops what was gathered so far, so that a folder read halfway is not mistaken for a complete
    // listing.
    const auto failed = [&out, &folder](int err) {
        QString shownFolder = folder;
        while (shownFolder.size() > 1 && shownFolder.endsWith(QLatin1Char('/')))
            shownFolder.chop(1);
        out.names.clear();
        out.skipped.clear();
        out.error =
            QStringLiteral("Kunde inte läsa mappen %1: %2").arg(escapedName(shownFolder), win::systemErrorText(err));
    };
    DIR *dir = ::opendir(dirName.constData());
    if (!dir) {
        // Saved first, since building the message may change errno.
        const int err = errno;
        failed(err);
        out.missing = err == ENOENT;
        return out;
    }
    const int dfd = ::dirfd(dir);
    for (;;) {
        // readdir() returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const struct dirent *e = ::readdir(dir);
        if (!e) {
            if (errno != 0)
                failed(errno);
            break;
        }
        const QByteArray raw(e->d_name);
        if (raw == "." || raw == "..")
            continue;
        QString name;
        // A name that is not valid UTF-8 still meets the mask in its decoded form, so a badly
        // encoded file that would have been wanted is reported, not silently passed over.
        const bool valid = validUtf8(raw, &name);
        if (!matchesMask(name, mask))
            continue;
        struct stat st;
        // Looks at the entry itself, so a link is reported as a link whatever it points to.
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        // Folders are dropped before the name check and so never appear among the skipped entries.
        if (S_ISDIR(st.st_mode))
            continue;
        if (!valid) {
            // Escaped from the raw bytes, as the decoded name has lost the ones that were wrong.
            out.skipped.push_back({escapedName(raw), QStringLiteral("namnet är inte giltig UTF-8")});
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            out.skipped.push_back({escapedName(name), kindReason(st.st_mode)});
            continue;
        }
        // What a move across file systems left when it was cut short is
        // never a document.
        if (name.startsWith(QLatin1String(kTransferPrefix))) {
            out.skipped.push_back(
                {escapedName(name), QStringLiteral("är en ofullständig kopia från en avbruten flytt")});
            continue;
        }
        out.names << name;
    }
    ::closedir(dir);
    std::sort(out.names.begin(), out.names.end(), [](const QString &a, const QString &b) {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    std::sort(out.skipped.begin(), out.skipped.end(),
              [](const SkippedEntry &a, const SkippedEntry &b) { return a.shownName < b.shownName; });
    return out;
}

FileState fileState(const QString &path)
{
    FileState fs;
    struct stat st;
    // lstat() does not follow links: a link exists but is not regular. A missing file, or one that
    // cannot be looked at, gives the default state.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return fs;
    fs.exists = true;
    fs.regular = S_ISREG(st.st_mode);
    fs.size = st.st_size;
    fs.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The change time also moves when a program writes and then sets the modification time back.
    fs.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return fs;
}

QStringList settledFiles(const QStringList &paths, int settleMs, QStringList *changing,
                         const std::function<void(int)> &sleep)
{
    // All files are looked at before one common wait, so the wait does not grow with their number.
    std::vector<FileState> before;
    before.reserve(size_t(paths.size()));
    for (const QString &p : paths)
        before.push_back(fileState(p));
    // With a wait of 0 or less the two looks follow each other directly, and little more than a
    // missing or irregular file is sorted out.
    if (settleMs > 0 && !paths.isEmpty()) {
        if (sleep)
            sleep(settleMs);
        else
            ::usleep(useconds_t(settleMs) * 1000);
    }
    QStringList out;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const FileState now = fileState(paths.at(i));
        // A file that was absent at both looks has equal states but does not exist, and so counts
        // as changing.
        if (now.exists && now.regular && now == before[size_t(i)])
            out << paths.at(i);
        else if (changing)
            *changing << paths.at(i);
    }
    return out;
}

// ---- moves and copies ----------------------------------------------------

namespace {

QByteArray native(const QString &path) { return QFile::encodeName(path); }

bool fail(QString *error, int err, const QString &what)
{
    if (error)
        *error = QStringLiteral("%1: %2").arg(what, win::systemErrorText(err));
    // Set after the message is built, which may itself change errno. The constant false lets
    // callers return this call directly.
    errno = err;
    return false;
}

bool sameContentState(const struct stat &a, const struct stat &b)
{
    // Access times are left out, because reading the file for the copy moves them.
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
        && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Copies `src` into a new temporary file beside `dst` and puts it in place
// (an AtomicFile, locked while it is written: a clean-up of cut-short copies
// leaves it). Returns 0 or an errno value; `replaced` tells whether an
// existing target was overwritten. Only a regular file is copied, never
// through a link: the source is opened without blocking (a FIFO would wait
// for a writer) and without following a link. A source that changed while
// it was read is not put in place (EAGAIN).
int copyIntoPlace(const QByteArray &src, const QByteArray &dst, bool replace, bool *replaced, QString *stage,
                  const std::function<void(const QString &)> &beforeLink = nullptr)
{
    if (replaced)
        *replaced = false;
    const QString shownSrc = escapedName(QFile::decodeName(src));
    const int in = ::open(src.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (in < 0) {
        // Taken at once: the message and the guard that closes the source may change errno, so
        // errors leave this function as a return value.
        const int err = errno;
        *stage = err == ELOOP ? QStringLiteral("Kan inte kopiera %1: en symbolisk länk kopieras inte").arg(shownSrc)
                              : QStringLiteral("Kan inte läsa %1").arg(shownSrc);
        return err;
    }
    const auto closeInput = qScopeGuard([in] { ::close(in); });
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : (S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        *stage = S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)
            ? QStringLiteral("Kan inte kopiera %1").arg(shownSrc)
            : QStringLiteral("Kan inte kopiera %1: det är ingen vanlig fil").arg(shownSrc);
        return err;
    }
    // Reads block normally from here on.
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    const QString dstDir = QFileInfo(QFile::decodeName(dst)).absolutePath();
    AtomicFile out;
    AtomicFile::Options options;
    options.prefix = QLatin1String(kTransferPrefix);
    options.suffix = QString();
    // Readable by the owner alone while it is being filled; the source's permissions follow once
    // the content is complete.
    options.mode = 0600;
    options.lock = true;
    options.checkedFallback = true;
    if (!out.create(dstDir, options)) {
        const int err = errno;
        *stage = QStringLiteral("Kan inte skapa en fil i %1").arg(dstDir);
        return err;
    }
    char buf[64 * 1024];
    for (;;) {
        const ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0) {
            // A signal interrupted the read before any data came; it is simply repeated.
            if (errno == EINTR)
                continue;
            const int err = errno;
            *stage = QStringLiteral("Kan inte läsa %1").arg(QFile::decodeName(src));
            return err;
        }
        if (r == 0)
            break;
        if (!out.write(buf, r)) {
            const int err = errno;
            *stage = QStringLiteral("Kan inte skriva i %1").arg(dstDir);
            return err;
        }
    }
    struct stat after;
    // Checked through the open descriptor, so it concerns the very file that was read, even if its
    // name now belongs to another.
    if (::fstat(in, &after) != 0 || !sameContentState(st, after)) {
        *stage = QStringLiteral("Filen %1 ändrades medan den kopierades; den lämnas kvar").arg(shownSrc);
        return EAGAIN;
    }
    ::fchmod(out.handle(), st.st_mode & 07777);
    // Set after the last write, which would move the modification time again. The values were
    // taken before the source was read.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.handle(), times);
    if (!out.close()) {
        const int err = errno;
        *stage = QStringLiteral("Kan inte skriva i %1").arg(dstDir);
        return err;
    }
    // Whole and synced under its temporary name: the caller records that it
    // is about to take its name (a failure it raises leaves nothing).
    if (beforeLink)
        beforeLink(QFile::decodeName(out.tempName()));
    struct stat tst;
    // Asked before the move, since afterwards the name belongs to the copy in any case. Without
    // replace a taken name makes the move fail.
    const bool existed = replace && ::lstat(dst.constData(), &tst) == 0;
    if (!out.moveTo(dst, replace)) {
        const int err = errno;
        *stage = QStringLiteral("Kan inte skapa %1").arg(QFile::decodeName(dst));
        return err;
    }
    if (replaced)
        *replaced = existed;
    // A copy whose name may not outlast a crash is not counted as made: a
    // new file is taken back (a move then keeps its source), a replaced one
    // stays with the failure reported.
    if (!atomicwrite::syncFolder(native(dstDir).constData())) {
        const int err = errno;
        *stage = QStringLiteral("Kan inte spara mappen %1 på disk").arg(escapedName(dstDir));
        if (!existed)
            ::unlink(dst.constData());
        return err;
    }
    return 0;
}

} // namespace

bool renameNoReplace(const QByteArray &from, const QByteArray &to, bool isDir, bool checkedFallback, QString *error)
{
    if (atomicwrite::renameNoReplace(from.constData(), to.constData(), isDir, checkedFallback))
        return true;
    const int err = errno;
    return fail(error, err,
                QStringLiteral("Kan inte byta namn på %1 till %2")
                    .arg(escapedName(QFile::decodeName(from)), escapedName(QFile::decodeName(to))));
}

bool syncFolder(const QString &folder, bool wholeFileSystem, QString *error)
{
    if (atomicwrite::syncFolder(native(folder).constData(), wholeFileSystem))
        return true;
    return fail(error, errno, QStringLiteral("Kan inte spara mappen %1 på disk").arg(escapedName(folder)));
}

bool moveFile(const QString &source, const QString &target, TransferOptions options, QString *error)
{
    return moveFile(source, target, options, nullptr, error);
}

bool moveFile(const QString &source, const QString &target, TransferOptions options,
              const std::function<void(const QString &)> &beforeLink, QString *error)
{
    const QByteArray src = native(source);
    const QByteArray dst = native(target);
    const QString what = QStringLiteral("Kan inte flytta %1 till %2").arg(escapedName(source), escapedName(target));
    struct stat st;
    // lstat() again: a link is moved as a link, not as what it points to.
    if (source.isEmpty() || ::lstat(src.constData(), &st) != 0)
        return fail(error, source.isEmpty() ? ENOENT : errno, what);
    if (target.isEmpty())
        return fail(error, ENOENT, what);
    const bool isDir = S_ISDIR(st.st_mode);
    // A folder never replaces anything, even when the option asks for it.
    const bool replace = options.testFlag(TransferOption::ReplaceExisting) && !isDir;

    if (replace ? ::rename(src.constData(), dst.constData()) == 0
                : atomicwrite::renameNoReplace(src.constData(), dst.constData(), isDir, true))
        return true;
    int err = errno;
    // Only a regular file refused with EXDEV goes on to the copy. A folder or link bound for
    // another file system fails with that error.
    if (err != EXDEV || isDir || !S_ISREG(st.st_mode))
        return fail(error, err, what);

    // Another file system: copy, sync, rename into place, delete the source.
    bool replaced = false;
    QString stage;
    // beforeLink is called only on this path; a plain rename finishes without it.
    err = copyIntoPlace(src, dst, replace, &replaced, &stage, beforeLink);
    if (err)
        return fail(error, err, stage);
    // Written to after the copy was checked: the copy goes, the file stays.
    struct stat now;
    // Compares with the state from before the rename was tried, which also notices a different
    // file that has taken the source's name.
    if (::lstat(src.constData(), &now) != 0 || !sameContentState(st, now)) {
        // A replaced target is beyond recovery, so the new copy stays there; a newly made one is
        // removed and the source remains the only file.
        if (!replaced)
            ::unlink(dst.constData());
        return fail(error, EAGAIN,
                    QStringLiteral("Filen %1 ändrades medan den flyttades; den lämnas kvar").arg(escapedName(source)));
    }
    // The source goes last, once the copy has its name and its folder is synced, so an
    // interruption can leave two files but not none.
    if (::unlink(src.constData()) != 0) {
        err = errno;
        if (!replaced)
            ::unlink(dst.constData());
        return fail(error, err, QStringLiteral("Kan inte ta bort %1").arg(escapedName(source)));
    }
    return true;
}

namespace {

bool entryExists(const QString &path)
{
    struct stat st;
    // A link that points nowhere still occupies its name, which a check that follows links would
    // miss.
    return ::lstat(native(path).constData(), &st) == 0;
}

} // namespace

QString nonClashingName(const QString &folder, const QString &name, const std::function<bool(const QString &)> &taken)
{
    const QString dir = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const auto free = [&](const QString &candidate) {
        // `taken` lets the caller rule out names that are not in the folder. The answer holds only
        // for this moment, which is why placeFile tries again.
        return !entryExists(dir + candidate) && !(taken && taken(candidate));
    };
    if (free(name))
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // "scan.pdf" splits into "scan" and ".pdf", "a.tar.gz" at its last dot. A name whose only dot
    // comes first, such as ".profile", counts as having no extension.
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The stamp is taken once and has whole seconds, so names made in the same second differ by
    // the number: none at first, then "_2", "_3" and so on.
    for (int n = 1;; ++n) {
        const QString candidate =
            stem + QLatin1Char('_') + stamp + (n > 1 ? QStringLiteral("_%1").arg(n) : QString()) + ext;
        if (free(candidate))
            return candidate;
    }
}

QString placeFile(const QString &source, const QString &folder, const QString &name, const PlaceOptions &options,
                  QString *error)
{
    const QString dir = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // A folder that is there costs one look, not a refused mkdir and a look.
    struct stat st;
    if ((::stat(native(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) && !QDir().mkpath(dir)) {
        // mkpath() may fail without leaving an error code; EACCES then stands in, so that errno is
        // never 0 on failure.
        fail(error, errno ? errno : EACCES, QStringLiteral("Kan inte skapa mappen %1").arg(escapedName(folder)));
        return QString();
    }
    // Another writer may take the chosen name before the file is in: the
    // move or copy never replaces, and the name is chosen again.
    // A move that nobody needs to know the name of beforehand tries the name
    // itself first: the move never replaces, so a taken one fails and is
    // chosen again (one look at the folder fewer a file).
    const bool tryName = !options.copy && !options.taken && !options.beforePlace;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const QString chosen = attempt == 0 && tryName ? name : nonClashingName(dir, name, options.taken);
        // Called before every attempt, so it may see several names, of which the last is the one
        // used.
        if (options.beforePlace)
            options.beforePlace(chosen);
        const bool ok = options.copy ? copyFile(source, dir + chosen, {}, error)
                                     : moveFile(source, dir + chosen, {}, options.beforeLink, error);
        // The returned name tells success, not `error`: an earlier attempt that found its name
        // taken may have left its text there.
        if (ok)
            return chosen;
        // Only a name taken meanwhile is worth another try; a full disk or a missing source would
        // fail again.
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

qint64 nowNs()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // The same clock and unit as the times of files, so the value can be compared with them, for
    // instance as beforeNs below.
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QStringList removeStaleTransfers(const QString &folder, qint64 beforeNs)
{
    QStringList removed;
    if (folder.isEmpty())
        return removed;
    DIR *dir = ::opendir(native(folder).constData());
    // A folder that cannot be opened gives an empty list and no error.
    if (!dir)
        return removed;
    const int dfd = ::dirfd(dir);
    while (const struct dirent *e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, kTransferPrefix, std::strlen(kTransferPrefix)) != 0)
            continue;
        // The status change time: a copy sets its file's modification time
        // to the source's, never this one.
        struct stat st;
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Leaves alone whatever changed at or after the given moment, even if it is not locked.
        if (qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec >= beforeNs)
            continue;
        // The lock needs an open file. A link put in its place meanwhile is refused, and a FIFO
        // does not make the call wait.
        const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        // Held by a copy in progress: not ours to take.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dfd, e->d_name, 0) == 0)
            removed << QFile::decodeName(e->d_name);
        ::close(fd);
    }
    ::closedir(dir);
    std::sort(removed.begin(), removed.end());
    return removed;
}

bool setNewFileMode(const QString &path, QString *error)
{
    // The umask is read without changing it (another thread may create a
    // file meanwhile); where the system does not tell it, 022 is assumed.
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &l : status.readAll().split('\n'))
            if (l.startsWith("Umask:")) {
                bool ok = false;
                // The value is written in octal; one that cannot be read leaves the assumed mask.
                const uint v = l.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    mask = mode_t(v);
            }
    }
    // Gives the permissions an ordinary new file would get: a mask of 022 yields 0644, 027 yields
    // 0640.
    if (::chmod(native(path).constData(), 0666 & ~mask) == 0)
        return true;
    return fail(error, errno, QStringLiteral("Kan inte ändra behörigheterna för %1").arg(escapedName(path)));
}

bool copyFile(const QString &source, const QString &target, TransferOptions options, QString *error)
{
    if (source.isEmpty() || target.isEmpty())
        return fail(error, ENOENT,
                    QStringLiteral("Kan inte kopiera %1 till %2").arg(escapedName(source), escapedName(target)));
    QString stage;
    // Copies even within one file system. An existing target without ReplaceExisting comes back as
    // EEXIST, which fail() passes on for placeFile.
    const int err = copyIntoPlace(native(source), native(target), options.testFlag(TransferOption::ReplaceExisting),
                                  nullptr, &stage);
    if (err)
        return fail(error, err, stage);
    return true;
}

// Reads from the descriptor's current position to the end and leaves it open there. An empty
// result means a read error, as even an empty file has a digest; `size` is set only on success.
QByteArray sha256Hex(int fd, qint64 *size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(1 << 16);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return QByteArray();
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer.data(), n));
        total += n;
    }
    if (size)
        *size = total;
    return hash.result().toHex();
}

QByteArray sha256Hex(const QString &path)
{
    // A link as the last part of the path is not followed and gives an empty result.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    const QByteArray hex = sha256Hex(fd);
    // close() may change errno, so the error of a failed read is put back for the caller.
    const int error = errno;
    ::close(fd);
    errno = error;
    return hex;
}

} // namespace win
