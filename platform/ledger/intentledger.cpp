#include "platform/ledger/intentledger.h"

#include "platform/ledger/sqlitestatement.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"
#include "platform/win/safefile.h"
#include "platform/win/systemerror.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

using ledger::Statement;

constexpr int kBusyTimeoutMs = 30000;
// The format this code writes, kept in the ledger's meta table.
constexpr const char *kFormat = "kvarnlink-intents-1";

// True when path is a symbolic link (a missing path is none).
bool isLink(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

const char *const kSchema = "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
                            "CREATE TABLE IF NOT EXISTS intents(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                            " scope TEXT NOT NULL, kind TEXT NOT NULL, key TEXT NOT NULL,"
                            " data TEXT NOT NULL DEFAULT '', created INTEGER NOT NULL);"
                            "CREATE INDEX IF NOT EXISTS intents_scope ON intents(scope, kind, key);";

} // namespace

IntentLedger::IntentLedger(const QString &fileName) : m_file(fileName) {}

IntentLedger::~IntentLedger()
{
    if (m_db)
        sqlite3_close(m_db);
}

bool IntentLedger::exists() const
{
    struct stat st {};
    return ::lstat(QFile::encodeName(m_file).constData(), &st) == 0;
}

void IntentLedger::fail(const QString &what) const
{
    const QString why = what.isEmpty() && m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : what;
    throw Exception(QStringLiteral("Journalen %1 kan inte användas: %2").arg(QDir::toNativeSeparators(m_file), why));
}

void IntentLedger::exec(const char *sql)
{
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QString());
}

void IntentLedger::refuseLinks() const
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        const QString name = m_file + QLatin1String(suffix);
        if (isLink(name))
            fail(QStringLiteral("%1 är en symbolisk länk; journalen skrivs bara som sig själv")
                     .arg(QDir::toNativeSeparators(name)));
    }
}

// A new ledger is built whole under a temporary name beside the file, then
// given its name without replacing anything: a crash on the way leaves no
// file at the name, or a whole ledger.
void IntentLedger::create()
{
    const QString folder = QFileInfo(m_file).absolutePath();
    if (!QDir().mkpath(folder))
        fail(QStringLiteral("mappen %1 kan inte skapas").arg(QDir::toNativeSeparators(folder)));
    win::AtomicFile temp;
    win::AtomicFile::Options options;
    options.prefix = QStringLiteral(".") + QFileInfo(m_file).fileName() + QStringLiteral(".");
    options.suffix = QStringLiteral(".ny");
    options.mode = 0644;
    if (!temp.create(folder, options) || !temp.close(true))
        fail(win::systemErrorText(errno));
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(temp.tempName().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc == SQLITE_OK) {
        const QByteArray sql = QByteArray(kSchema) + "INSERT OR REPLACE INTO meta VALUES('format','" + kFormat + "');";
        rc = sqlite3_exec(db, ("PRAGMA synchronous=FULL;BEGIN;" + sql + "COMMIT;").constData(), nullptr, nullptr,
                          nullptr);
    }
    const QString why = rc == SQLITE_OK ? QString()
        : db                            ? QString::fromUtf8(sqlite3_errmsg(db))
                                        : QStringLiteral("kan inte skapas");
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        fail(why);
    if (!temp.moveTo(m_file, false) && errno != EEXIST) // EEXIST: another run made it meanwhile
        fail(win::systemErrorText(errno));
    if (!win::syncFolder(folder))
        fail(win::systemErrorText(errno));
}

void IntentLedger::openDatabase(bool mayCreate)
{
    if (m_db)
        return;
    refuseLinks();
    if (!exists()) {
        if (!mayCreate)
            return;
        create();
    }
    if (QFileInfo(m_file).size() == 0)
        fail(QStringLiteral("filen är tom"));
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(m_file).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        const QString why = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("kan inte öppnas");
        sqlite3_close(db);
        fail(why);
    }
    m_db = db;
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(m_db, 1);
    try {
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        Statement format(m_db, "SELECT value FROM meta WHERE name='format'");
        if (!format.ok() || format.step() != SQLITE_ROW || format.text(0) != QLatin1String(kFormat))
            fail(QStringLiteral("filen är skadad eller av okänt format"));
        refuseLinks(); // the log files are there now
    } catch (...) {
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

void IntentLedger::begin()
{
    openDatabase(true);
    if (m_depth++ == 0 && sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        m_depth = 0;
        fail(QString());
    }
}

void IntentLedger::commit()
{
    if (--m_depth > 0)
        return;
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        fail(why);
    }
}

void IntentLedger::rollback()
{
    if (m_depth == 0)
        return;
    m_depth = 0;
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

IntentLedger::Batch::Batch(IntentLedger &ledger) : m_ledger(ledger) { m_ledger.begin(); }

IntentLedger::Batch::~Batch()
{
    if (!m_done)
        m_ledger.rollback();
}

void IntentLedger::Batch::commit()
{
    m_done = true;
    m_ledger.commit();
}

qint64 IntentLedger::record(const QString &scope, const QString &kind, const QString &key, const QString &data)
{
    Batch batch(*this);
    Statement st(m_db, "INSERT INTO intents(scope, kind, key, data, created) VALUES(?,?,?,?,?)");
    st.bind(1, scope).bind(2, kind).bind(3, key).bind(4, data).bind(5, QDateTime::currentMSecsSinceEpoch());
    if (st.step() != SQLITE_DONE)
        fail(QString());
    const qint64 id = sqlite3_last_insert_rowid(m_db);
    batch.commit();
    return id;
}

void IntentLedger::update(qint64 id, const QString &data)
{
    Batch batch(*this);
    Statement st(m_db, "UPDATE intents SET data=? WHERE id=?");
    st.bind(1, data).bind(2, id);
    if (st.step() != SQLITE_DONE)
        fail(QString());
    batch.commit();
}

void IntentLedger::close(qint64 id)
{
    Batch batch(*this);
    Statement st(m_db, "DELETE FROM intents WHERE id=?");
    st.bind(1, id);
    if (st.step() != SQLITE_DONE)
        fail(QString());
    batch.commit();
}

void IntentLedger::closeAll(const QString &scope, const QString &kind)
{
    Batch batch(*this);
    Statement st(m_db, "DELETE FROM intents WHERE scope=? AND kind=?");
    st.bind(1, scope).bind(2, kind);
    if (st.step() != SQLITE_DONE)
        fail(QString());
    batch.commit();
}

void IntentLedger::closeKey(const QString &scope, const QString &kind, const QString &key)
{
    Batch batch(*this);
    Statement st(m_db, "DELETE FROM intents WHERE scope=? AND kind=? AND key=?");
    st.bind(1, scope).bind(2, kind).bind(3, key);
    if (st.step() != SQLITE_DONE)
        fail(QString());
    batch.commit();
}

QList<IntentLedger::Intent> IntentLedger::open(const QString &scope, const QString &kind)
{
    QList<Intent> out;
    openDatabase(false);
    if (!m_db)
        return out;
    Statement st(m_db,
                 kind.isNull() ? "SELECT id, kind, key, data, created FROM intents WHERE scope=? ORDER BY id"
                               : "SELECT id, kind, key, data, created FROM intents WHERE scope=? AND kind=?"
                                 " ORDER BY id");
    st.bind(1, scope);
    if (!kind.isNull())
        st.bind(2, kind);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        out.append(Intent{st.integer64(0), st.text(1), st.text(2), st.text(3), st.integer64(4)});
    if (rc != SQLITE_DONE)
        fail(QString());
    return out;
}

std::optional<IntentLedger::Intent> IntentLedger::find(const QString &scope, const QString &kind, const QString &key)
{
    openDatabase(false);
    if (!m_db)
        return std::nullopt;
    Statement st(m_db,
                 "SELECT id, kind, key, data, created FROM intents WHERE scope=? AND kind=? AND key=?"
                 " ORDER BY id DESC LIMIT 1");
    st.bind(1, scope).bind(2, kind).bind(3, key);
    const int rc = st.step();
    if (rc == SQLITE_ROW)
        return Intent{st.integer64(0), st.text(1), st.text(2), st.text(3), st.integer64(4)};
    if (rc != SQLITE_DONE)
        fail(QString());
    return std::nullopt;
}

QStringList IntentLedger::scopes()
{
    QStringList out;
    openDatabase(false);
    if (!m_db)
        return out;
    Statement st(m_db, "SELECT DISTINCT scope FROM intents ORDER BY scope");
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        out.append(st.text(0));
    if (rc != SQLITE_DONE)
        fail(QString());
    return out;
}
