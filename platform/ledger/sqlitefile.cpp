#include "platform/ledger/sqlitefile.h"

#include "platform/win/atomicwrite.h"
#include "platform/win/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ledger {

namespace {

const char *const kSides[] = {"-wal", "-shm", "-journal"};

// Removes what dead makers of file left: temporary stores that no process
// holds locked any more, and their logs.
void removeDeadTemps(const QByteArray &folder, const QByteArray &base, const QByteArray &tempSuffix)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const QByteArray prefix = base + tempSuffix + '-';
    QList<QByteArray> names;
    QList<QByteArray> sides; // a log is its store's name and a side's ending
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (!name.startsWith(prefix))
            continue;
        bool side = false;
        for (const char *s : kSides)
            side = side || name.endsWith(s);
        (side ? sides : names) << name;
    }
    ::closedir(dir);
    for (const QByteArray &name : std::as_const(names))
        win::atomicwrite::removeDeadTemporary((folder + '/' + name).toStdString());
    // The logs of stores that are gone (removed now, or by a clean-up that
    // was cut short between the two).
    for (const QByteArray &side : std::as_const(sides)) {
        const QByteArray path = folder + '/' + side;
        const QByteArray store = path.left(path.lastIndexOf('-'));
        struct stat st {};
        if (::lstat(store.constData(), &st) != 0 && errno == ENOENT)
            ::unlink(path.constData());
    }
}

} // namespace

Presence checkKept(const QString &file, QString &why, bool *damaged, const QString &foreign, const QString &madeAfter)
{
    why.clear();
    if (damaged)
        *damaged = false;
    const QByteArray path = QFile::encodeName(file);
    struct stat st {};
    for (const char *s : kSides) {
        struct stat side {};
        if (::lstat((path + s).constData(), &side) == 0 && !S_ISREG(side.st_mode)) {
            why = S_ISLNK(side.st_mode)
                ? QStringLiteral("%1%2 är en symbolisk länk; filen skrivs bara som sig själv")
                      .arg(QDir::toNativeSeparators(file), QLatin1String(s))
                : QStringLiteral("%1%2 är ingen vanlig fil").arg(QDir::toNativeSeparators(file), QLatin1String(s));
            return Presence::Missing;
        }
    }
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT) {
            why = win::systemErrorText(errno);
            return Presence::Missing;
        }
        // A log without its store is what is left of a store that was kept.
        struct stat wal {};
        if (::lstat((path + "-wal").constData(), &wal) == 0) {
            why = QStringLiteral("filen saknas men dess logg %1-wal finns").arg(QDir::toNativeSeparators(file));
            if (damaged)
                *damaged = true;
            return Presence::Missing;
        }
        struct stat after {};
        if (!madeAfter.isEmpty() && ::lstat(QFile::encodeName(madeAfter).constData(), &after) == 0) {
            if (S_ISLNK(after.st_mode)) {
                why = QStringLiteral("%1 är en symbolisk länk; filen skrivs bara som sig själv")
                          .arg(QDir::toNativeSeparators(madeAfter));
                return Presence::Missing;
            }
            why = QStringLiteral("filen saknas men %1 finns, och den görs bara där filen har funnits")
                      .arg(QDir::toNativeSeparators(madeAfter));
            if (damaged)
                *damaged = true;
        }
        return Presence::Missing;
    }
    if (S_ISLNK(st.st_mode)) {
        why = QStringLiteral("%1 är en symbolisk länk; filen skrivs bara som sig själv")
                  .arg(QDir::toNativeSeparators(file));
        return Presence::Missing;
    }
    auto damagedBecause = [&](const QString &text) {
        why = text;
        if (damaged)
            *damaged = true;
        return Presence::Missing;
    };
    if (!S_ISREG(st.st_mode))
        return damagedBecause(QStringLiteral("det är ingen vanlig fil"));
    if (st.st_size == 0)
        return damagedBecause(QStringLiteral("filen är tom"));
    // The header is read through SQLite, never through a descriptor of our
    // own: closing one would drop the locks this process's connections hold
    // on the file (every module of the process has its own), and another
    // process closing the store would then take its log away under them.
    // SQLite keeps a descriptor open while locks of the process stand.
    sqlite3 *peek = nullptr;
    if (sqlite3_open_v2(path.constData(), &peek, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        why = peek ? QString::fromUtf8(sqlite3_errmsg(peek)) : QStringLiteral("kan inte öppnas");
        sqlite3_close(peek);
        return Presence::Missing;
    }
    char head[16] = {};
    sqlite3_file *main = nullptr;
    const bool got = sqlite3_file_control(peek, "main", SQLITE_FCNTL_FILE_POINTER, &main) == SQLITE_OK && main
        && main->pMethods && main->pMethods->xRead(main, head, sizeof head, 0) == SQLITE_OK;
    sqlite3_close(peek);
    if (!got || QByteArray(head, sizeof head) != QByteArray("SQLite format 3", 16))
        return damagedBecause(foreign.isEmpty() ? QStringLiteral("filen är skadad eller av okänt format") : foreign);
    return Presence::Present;
}

QString createWhole(const QString &file, const QByteArray &schemaSql, const QString &tempSuffix, bool wal)
{
    const QFileInfo info(file);
    const QString folderName = info.absolutePath();
    if (!QDir().mkpath(folderName))
        return QStringLiteral("mappen %1 kan inte skapas").arg(QDir::toNativeSeparators(folderName));
    const QByteArray folder = QFile::encodeName(folderName);
    removeDeadTemps(folder, QFile::encodeName(info.fileName()), QFile::encodeName(tempSuffix));
    const QString temp = file + tempSuffix
        + QStringLiteral("-%1-%2").arg(::getpid()).arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    const QByteArray tempPath = QFile::encodeName(temp);
    const int fd = ::open(tempPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return QStringLiteral("%1 kan inte skapas: %2").arg(temp, win::systemErrorText(errno));
    // Held while it is built: a later maker removes it only once we are gone.
    ::flock(fd, LOCK_EX);
    struct Remove {
        QByteArray path;
        int fd;
        ~Remove()
        {
            for (const char *s : kSides)
                ::unlink((path + s).constData());
            ::unlink(path.constData());
            ::close(fd);
        }
    } remove{tempPath, fd};
    sqlite3 *db = nullptr;
    QString why = openFile(temp, &db);
    // The tables in one transaction: one set of syncs, not one a table.
    const QByteArray script = "PRAGMA journal_mode=DELETE;PRAGMA synchronous=FULL;BEGIN;" + schemaSql + ";COMMIT;";
    if (why.isEmpty())
        why = exec(db, script.constData());
    // The header says WAL from here on, with no log beside it yet.
    if (why.isEmpty() && wal)
        why = exec(db, "PRAGMA journal_mode=WAL");
    if (db && sqlite3_close(db) != SQLITE_OK && why.isEmpty())
        why = QStringLiteral("kan inte stängas");
    if (!why.isEmpty())
        return why;
    if (::fsync(fd) != 0)
        return QStringLiteral("%1 kan inte sparas: %2").arg(temp, win::systemErrorText(errno));
    // link() never replaces: a store another run made meanwhile stays.
    if (::link(tempPath.constData(), QFile::encodeName(file).constData()) != 0 && errno != EEXIST)
        return win::systemErrorText(errno);
    const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dfd >= 0 && ::fsync(dfd) == 0;
    const int error = errno;
    if (dfd >= 0)
        ::close(dfd);
    return synced ? QString() : win::systemErrorText(error);
}

QString openFile(const QString &file, sqlite3 **db)
{
    *db = nullptr;
    sqlite3 *handle = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        const QString why = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QStringLiteral("kan inte öppnas");
        sqlite3_close(handle);
        return why;
    }
    sqlite3_extended_result_codes(handle, 1);
    *db = handle;
    return QString();
}

QString exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
        return QString();
    return QString::fromUtf8(sqlite3_errmsg(db));
}

QString syncLog(sqlite3 *db)
{
    sqlite3_file *log = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errmsg(db));
    // No log open (nothing written since the last checkpoint): nothing to sync.
    if (!log || !log->pMethods)
        return QString();
    const int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    return rc == SQLITE_OK ? QString() : QString::fromUtf8(sqlite3_errstr(rc));
}

Transaction::~Transaction()
{
    if (m_open)
        run("ROLLBACK");
}

QString Transaction::run(const char *sql)
{
    if (!m_statements)
        return exec(m_db, sql);
    if (m_statements->exec(m_db, sql) == SQLITE_OK)
        return QString();
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

QString Transaction::begin()
{
    const QString why = run("BEGIN IMMEDIATE");
    m_open = why.isEmpty();
    return why;
}

QString Transaction::commit()
{
    const QString why = run("COMMIT");
    if (why.isEmpty())
        m_open = false;
    return why;
}

} // namespace ledger
