#include "export/exportfiles.h"

#include "foundation/log4u.h"
#include "foundation/winutil.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/atomicwrite.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"
#include "platform/win/safefile.h"
#include "platform/win/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Passes what a content writes on to the file and hashes it on its way: the
// file's size and hash without reading it back. SHA-256 through the crypto
// library, which uses the processor's instructions for it: a file of the
// whole selection is hashed at the speed it is written.
class HashingDevice : public QIODevice {
public:
    explicit HashingDevice(QIODevice &out) : m_out(out), m_ctx(EVP_MD_CTX_new())
    {
        if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) != 1)
            throw Exception(QStringLiteral("SHA-256 kunde inte beräknas"));
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    QByteArray hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_ctx.get(), digest, &length) != 1)
            throw Exception(QStringLiteral("SHA-256 kunde inte beräknas"));
        return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
    }
    qint64 written() const { return m_written; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        const qint64 n = m_out.write(data, len);
        if (n > 0) {
            if (EVP_DigestUpdate(m_ctx.get(), data, std::size_t(n)) != 1)
                return -1;
            m_written += n;
        }
        return n;
    }

private:
    struct FreeContext {
        void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
    };
    QIODevice &m_out;
    std::unique_ptr<EVP_MD_CTX, FreeContext> m_ctx;
    qint64 m_written = 0;
};

[[noreturn]] void fail(const QString &file, const QString &why)
{
    throw Exception(QStringLiteral("Kunde inte skriva filen %1: %2").arg(file, why));
}

// Syncs the folder itself (its entries) or, with wholeFileSystem, every
// file of the file system the folder is on.
void syncOrRaise(const QString &folder, bool wholeFileSystem)
{
    if (!win::syncFolder(folder, wholeFileSystem))
        fail(folder, win::systemErrorText(errno));
}

// The last part of a path: the name within its folder.
QByteArray baseName(const QString &path) { return QFile::encodeName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)); }

// Writes what a content puts into it to a descriptor, in large pieces: the
// document's writer hands on small ones.
class FdDevice : public QIODevice {
public:
    explicit FdDevice(int fd) : m_fd(fd)
    {
        m_pending.reserve(kPiece);
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    // Writes what is still held; false with errno set when the system refused it.
    bool spill()
    {
        if (m_error != 0) {
            errno = m_error;
            return false;
        }
        if (!m_pending.isEmpty() && !win::atomicwrite::writeAll(m_fd, m_pending.constData(), m_pending.size())) {
            refused();
            return false;
        }
        m_pending.resize(0);
        return true;
    }
    int error() const { return m_error; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        if (m_error != 0)
            return -1;
        if (m_pending.size() + len > kPiece && !spill())
            return -1;
        if (len >= kPiece) {
            if (!win::atomicwrite::writeAll(m_fd, data, std::size_t(len)))
                return refused();
        } else {
            m_pending.append(data, len);
        }
        return len;
    }

private:
    static constexpr qsizetype kPiece = 1 << 16;
    int refused()
    {
        m_error = errno;
        setErrorString(win::systemErrorText(m_error));
        return -1;
    }
    int m_fd;
    int m_error = 0;
    QByteArray m_pending;
};

// Puts what content writes into the descriptor, with hash its size and
// SHA-256 (hex) taken from the bytes on their way; raises naming wanted: the
// system's reason, or for a content that failed without one (a part it read
// from elsewhere), its own.
void writeContent(const QString &wanted, int fd, const std::function<bool(QIODevice &)> &content,
                  qint64 *size = nullptr, QByteArray *hash = nullptr)
{
    FdDevice out(fd);
    std::optional<HashingDevice> hashing;
    if (hash)
        hashing.emplace(out);
    if (!content(hashing ? static_cast<QIODevice &>(*hashing) : out) || !out.spill())
        fail(wanted,
             out.error() != 0 ? win::systemErrorText(out.error()) : QStringLiteral("innehållet kunde inte skrivas"));
    if (hashing) {
        *hash = hashing->hex();
        *size += hashing->written();
    }
}

// Gives the file of descriptor fd, made without a name, the name base in
// folder; false with errno EEXIST when the name is taken. By the descriptor
// itself where the process may (it needs the right to), else through its
// entry in /proc, which is a lookup more.
bool linkUnder(int fd, int folder, const QByteArray &base)
{
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", folder, base.constData(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM)
            return false;
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const bool linked = ::linkat(AT_FDCWD, self.constData(), folder, base.constData(), AT_SYMLINK_FOLLOW) == 0;
    if (linked || errno == EEXIST)
        byDescriptor.store(false, std::memory_order_relaxed);
    return linked;
}

// A descriptor closed when it goes.
struct ClosedAtEnd {
    int fd;
    ~ClosedAtEnd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The work area's folders a file of "obehandlade" goes on to: a name any of
// them holds is taken too, so that two different files never leave the work
// area under one name.
const char *const kOnwards[] = {"skickas/", "skickat/", "behandlade/"};

// wanted split where a counter goes: numbered(wanted, n) is head + "_n" + tail.
std::pair<QString, QString> counterPlace(const QString &wanted)
{
    const int slash = wanted.lastIndexOf(QLatin1Char('/'));
    const int dot = wanted.lastIndexOf(QLatin1Char('.'));
    // An extension is a short ending with a letter after the last dot of the
    // name itself (not of a folder, not a name that begins with its dot, not
    // the digits of a date).
    const QString ending = dot > slash + 1 ? wanted.mid(dot + 1) : QString();
    const bool extension = !ending.isEmpty() && ending.size() <= 5
        && std::any_of(ending.begin(), ending.end(), [](QChar c) { return c.isLetter(); });
    return extension ? std::pair{wanted.left(dot), wanted.mid(dot)} : std::pair{wanted, QString()};
}

// The highest counter of wanted that a name in its folder carries (0: none).
int highestCounter(const QString &wanted)
{
    const auto [head, tail] = counterPlace(wanted);
    const QFileInfo info(head);
    const QByteArray prefix = QFile::encodeName(info.fileName() + QLatin1Char('_'));
    const QByteArray suffix = QFile::encodeName(tail);
    DIR *dir = ::opendir(QFile::encodeName(info.absolutePath()).constData());
    if (!dir)
        return 0;
    int highest = 0;
    while (const dirent *e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name.size() <= std::size_t(prefix.size() + suffix.size())
            || name.substr(0, prefix.size()) != std::string_view(prefix.constData(), prefix.size())
            || name.substr(name.size() - suffix.size()) != std::string_view(suffix.constData(), suffix.size()))
            continue;
        const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (digits.size() > 9
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        highest = std::max(highest, std::stoi(std::string(digits)));
    }
    ::closedir(dir);
    return highest;
}

const QString kTempPrefix = QStringLiteral(".kvl-export-");
const QString kTempSuffix = QStringLiteral(".tmp");

// Whether the process of that id is running (on this machine).
bool alive(qint64 pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

} // namespace

QString TExportFiles::numbered(const QString &wanted, int n)
{
    const auto [head, tail] = counterPlace(wanted);
    return head + QStringLiteral("_%1").arg(n) + tail;
}

QStringList TExportFiles::removeLeftovers(const QString &folder, const QString &ledgerFile)
{
    QStringList removed;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return removed;
    QList<QByteArray> candidates;
    while (const dirent *e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name.startsWith(kTempPrefix) && name.endsWith(kTempSuffix))
            candidates << QFile::encodeName(folder + QLatin1Char('/') + name);
    }
    ::closedir(dir);
    if (candidates.isEmpty())
        return removed;
    // A file an open intent names (of any company; by its name, however the
    // folder was spelled) is the evidence its settle decides from: it stays. A ledger that cannot be
    // read raises before anything is removed.
    QSet<QString> named;
    for (const QString &temp : IntentLedger(ledgerFile).named(QStringLiteral("temp")))
        named.insert(QFileInfo(temp).fileName());
    for (const QByteArray &path : std::as_const(candidates)) {
        // ".kvl-export-<pid>-<random>.tmp"; an older name has no id.
        const QString name = QFileInfo(QFile::decodeName(path)).fileName();
        const QString middle = name.mid(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
        const int dash = middle.indexOf(QLatin1Char('-'));
        bool numeric = false;
        const qint64 pid = dash > 0 ? middle.left(dash).toLongLong(&numeric) : 0;
        if (numeric && (pid == ::getpid() || alive(pid)))
            continue;
        if (named.contains(name))
            continue;
        // A writer holds its file locked: one that is still being written
        // (by a process this machine cannot see) is left.
        if (win::atomicwrite::removeDeadTemporary(path.toStdString()))
            removed << QFile::decodeName(path);
    }
    return removed;
}

TExportFiles::Prepared::Prepared() = default;
TExportFiles::Prepared::~Prepared() = default;
TExportFiles::Prepared::Prepared(Prepared &&) noexcept = default;
TExportFiles::Prepared &TExportFiles::Prepared::operator=(Prepared &&) noexcept = default;

void TExportFiles::Prepared::keep()
{
    if (file)
        file->keep();
}

TExportFiles::~TExportFiles()
{
    for (const Folder &f : std::as_const(m_folders)) {
        ::close(f.fd);
        if (f.area >= 0)
            ::close(f.area);
    }
}

TExportFiles::Folder &TExportFiles::folder(const QString &wanted, const QString &path, bool reopen)
{
    auto it = m_folders.find(path);
    if (it != m_folders.end() && !reopen)
        return *it;
    if (it != m_folders.end()) {
        ::close(it->fd);
        if (it->area >= 0)
            ::close(it->area);
        m_folders.erase(it);
    }
    if (!m_cleaned.contains(path)) {
        for (const QString &left : removeLeftovers(path, IntentLedger::fileIn(GetPrefsFolder(QString()))))
            if (TAppLogger *log = AppLogger())
                log->LogInfo(QStringLiteral("Tog bort en ofullständig exportfil från en avbruten körning: ") + left);
        m_cleaned.insert(path);
    }
    // A missing folder is made when the first try finds none.
    const QByteArray encoded = QFile::encodeName(path);
    Folder f;
    f.fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f.fd < 0 && errno == ENOENT) {
        if (!QDir().mkpath(path))
            throw Exception(QStringLiteral("Kunde inte skapa mappen %1").arg(path));
        f.fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (f.fd < 0)
        fail(wanted, win::systemErrorText(errno));
    const QFileInfo info(path);
    if (info.fileName() == QLatin1String("obehandlade"))
        f.area = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A file made without a name is given one through its descriptor's
    // entry in /proc.
    static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
    f.unnamed = procFds;
    return *m_folders.insert(path, f);
}

void TExportFiles::open(const QString &wanted) { folder(wanted, QFileInfo(wanted).absolutePath()); }

bool TExportFiles::taken(const Folder &f, const QByteArray &base)
{
    // Any entry of the name counts, a link that leads nowhere too.
    if (f.area < 0)
        return false;
    for (const char *onward : kOnwards) {
        struct stat st {};
        if (::fstatat(f.area, (onward + base).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return true;
    }
    return false;
}

bool TExportFiles::nameFree(const Folder &f, const QString &name)
{
    const QByteArray base = baseName(name);
    struct stat st {};
    return ::fstatat(f.fd, base.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT && !taken(f, base);
}

QString TExportFiles::nextName(const Folder &f, const QString &wanted, int &n,
                               const std::function<void()> &folderWanted)
{
    // The counter goes on from the last name given for wanted; at the first
    // clash the counters in the folder are read once.
    QString name = n > 0 ? numbered(wanted, n) : wanted;
    bool listed = false;
    for (int tries = 0; !nameFree(f, name); ++tries) {
        struct stat st {};
        if (tries == 0 && n == 0 && folderWanted && ::fstatat(f.fd, baseName(name).constData(), &st, 0) == 0
            && S_ISDIR(st.st_mode))
            folderWanted();
        if (tries > 100000)
            fail(wanted, QStringLiteral("inget ledigt filnamn"));
        if (!listed) {
            listed = true;
            n = std::max(n, highestCounter(wanted));
        }
        name = numbered(wanted, ++n);
    }
    m_next.insert(wanted, n + 1);
    return name;
}

TExportFiles::Prepared TExportFiles::prepare(const QString &wanted, const std::function<bool(QIODevice &)> &content,
                                             bool durable, bool hashed)
{
    const QString path = QFileInfo(wanted).absolutePath();
    folder(wanted, path);

    // The content goes into a new file of a name of its own in the same
    // folder, so that the final step is a move within one file system. The
    // file is locked while it is written, and its name carries our process
    // id, so a later run's clean-up knows it from a dead writer's.
    Prepared p;
    p.file = std::make_unique<win::AtomicFile>();
    win::AtomicFile &temp = *p.file;
    if (m_tempPrefix.isEmpty())
        m_tempPrefix = kTempPrefix + QStringLiteral("%1-").arg(::getpid());
    const win::AtomicFile::Options options{m_tempPrefix, kTempSuffix, 0666, true};
    for (bool reopened = false; !temp.create(path, options);) {
        if (errno != ENOENT || reopened)
            fail(wanted, win::systemErrorText(errno));
        folder(wanted, path, true); // gone since it was opened: made again
        reopened = true;
    }
    writeContent(wanted, temp.handle(), content, &p.size, hashed ? &p.hash : nullptr);
    if (!temp.close(durable))
        fail(wanted, win::systemErrorText(errno));
    if (!durable && !m_unsyncedTemp.contains(path))
        m_unsyncedTemp << path;
    p.wanted = wanted;
    p.temp = QFile::decodeName(temp.tempName());
    int n = m_next.value(wanted, 0);
    p.name = nextName(m_folders[path], wanted, n);
    return p;
}

QString TExportFiles::place(Prepared &p, bool durable, const std::function<void(const Prepared &)> &renaming)
{
    const QString path = QFileInfo(p.name).absolutePath();
    const Folder &f = folder(p.wanted, path);
    for (int tries = 0;; ++tries) {
        int error = EEXIST;
        if (!taken(f, baseName(p.name)))
            error = p.file->moveTo(p.name, false) ? 0 : errno;
        if (error == 0)
            break;
        if (error != EEXIST)
            fail(p.name, win::systemErrorText(error));
        if (tries > 100000)
            fail(p.wanted, QStringLiteral("inget ledigt filnamn"));
        // Taken since the name was picked: the next free one, recorded first.
        int n = m_next.value(p.wanted, 1);
        p.name = nextName(f, p.wanted, n);
        if (renaming)
            renaming(p);
    }
    p.placed = true;
    if (durable)
        syncOrRaise(path, false);
    else if (!m_unsynced.contains(path))
        m_unsynced << path;
    return p.name;
}

QString TExportFiles::write(const QString &wanted, const std::function<bool(QIODevice &)> &content, bool durable,
                            const std::function<void()> &folderWanted)
{
    const QString path = QFileInfo(wanted).absolutePath();
    Folder *f = &folder(wanted, path);
    int fd = -1;
    if (f->unnamed) {
        fd = ::openat(f->fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 && errno == ENOENT) {
            f = &folder(wanted, path, true); // gone since it was opened: made again
            fd = ::openat(f->fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        }
        // A file system without files of no name: a named temporary one.
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
            f->unnamed = false;
        else if (fd < 0)
            fail(wanted, win::systemErrorText(errno));
    }
    if (!f->unnamed) {
        struct stat st {};
        if (folderWanted && ::fstatat(f->fd, baseName(wanted).constData(), &st, 0) == 0 && S_ISDIR(st.st_mode))
            folderWanted();
        Prepared p = prepare(wanted, content, durable, false);
        return place(p, durable);
    }
    const ClosedAtEnd file{fd};
    writeContent(wanted, fd, content);
    if (durable && ::fsync(fd) != 0)
        fail(wanted, win::systemErrorText(errno));
    // Linked under the first free name: a name taken meanwhile is never
    // replaced, the next one is tried.
    // The name asked for the first time is looked up in the folder by the
    // link itself; one taken there goes on as any taken name does.
    int n = m_next.value(wanted, 0);
    const bool first = n == 0 && !taken(*f, baseName(wanted));
    QString name = first ? wanted : nextName(*f, wanted, n, folderWanted);
    for (int tries = 0; !linkUnder(fd, f->fd, baseName(name)); ++tries) {
        if (errno != EEXIST)
            fail(name, win::systemErrorText(errno));
        if (tries > 100000)
            fail(wanted, QStringLiteral("inget ledigt filnamn"));
        const bool again = first && tries == 0;
        n = again ? 0 : m_next.value(wanted, 1);
        name = nextName(*f, wanted, n, again ? folderWanted : std::function<void()>());
    }
    if (first && name == wanted)
        m_next.insert(wanted, 1);
    if (durable)
        syncOrRaise(path, false);
    else if (!m_unsynced.contains(path))
        m_unsynced << path;
    return name;
}

bool TExportFiles::holds(const QString &name, qint64 size, const QByteArray &hash)
{
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size;
    if (same) {
        const QByteArray found = win::sha256Hex(fd);
        same = !found.isEmpty() && found == hash;
    }
    ::close(fd);
    return same;
}

void TExportFiles::syncPrepared() { syncFolders(m_unsyncedTemp); }

void TExportFiles::syncFolders(QStringList &folders)
{
    // One sync per file system: folders on the same device share it.
    std::vector<dev_t> done;
    for (const QString &folder : std::as_const(folders)) {
        struct stat st {};
        if (::stat(QFile::encodeName(folder).constData(), &st) == 0
            && std::find(done.begin(), done.end(), st.st_dev) != done.end())
            continue;
        syncOrRaise(folder, true);
        done.push_back(st.st_dev);
    }
    folders.clear();
}

void TExportFiles::sync() { syncFolders(m_unsynced); }
