/*
 * Keeps open intents as rows of an SQLite table and hands them back as typed fields, over one
 * connection per ledger path that a process-wide registry shares. Writers go through a Batch: its
 * begin() has connected() find, check or create the file, and since the nesting depth lives on the
 * shared connection, only the outermost commit() ends the transaction, syncing the log if a write
 * in it asked for that. Readers call connected(false), so an absent ledger reads as empty and is
 * not made. SQLite errors and refused files end in fail(), which raises ELedgerFailure. Apart from
 * the database, old plain files are read in parts, split into lines and moved aside.
 */
#include "platform/ledger/intentledger.h"

#include "platform/ledger/sqlitefile.h"
#include "platform/ledger/sqlitestatement.h"
#include "platform/win/fileops.h"
#include "platform/win/systemerror.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ledger::Statement;

// Set on each connection when it opens; fail() drops it to 0 after the first vain wait, and
// newRun() puts it back.
constexpr int kBusyTimeoutMs = 30000;
// The format this code writes, kept in the ledger's meta table.
constexpr const char *kFormat = "kvarnlink-intents-1";
const QString kFileName = QStringLiteral("intents.db");

// AUTOINCREMENT keeps an id from being given out again after its row is deleted, so a late close()
// or update() with an old id cannot hit a newer intent. Nothing makes scope, kind and key unique:
// several open intents may share them. The index serves lookups by scope, by scope and kind, and
// by all three.
const char *const kSchema = "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
                            "CREATE TABLE IF NOT EXISTS intents(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                            " scope TEXT NOT NULL, kind TEXT NOT NULL, key TEXT NOT NULL,"
                            " data TEXT NOT NULL DEFAULT '', created INTEGER NOT NULL);"
                            "CREATE INDEX IF NOT EXISTS intents_scope ON intents(scope, kind, key);";

// Extended result codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xff is 5, SQLITE_BUSY.
bool isBusy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// Reads columns by position, so a SELECT whose rows come here must name id, kind, key, data,
// created in that order.
IntentLedger::Intent intentOf(Statement &st)
{
    IntentLedger::Intent i{st.integer64(0), st.text(1), st.text(2), st.text(3), {}, false, st.integer64(4)};
    // Empty data decodes to empty fields and is not legacy; only text that decode() turns down is
    // marked so, and it stays readable in data.
    if (std::optional<IntentLedger::Fields> f = IntentLedger::Fields::decode(i.data))
        i.fields = *f;
    else
        i.legacy = !i.data.isEmpty();
    return i;
}

} // namespace

// ---- Fields ---------------------------------------------------------------

IntentLedger::Fields &IntentLedger::Fields::set(const QString &name, const QString &text)
{
    m_object.insert(name, text);
    return *this;
}

IntentLedger::Fields &IntentLedger::Fields::set(const QString &name, qint64 value)
{
    // Stored as an integer rather than a double, so values past 2^53, where a double starts to
    // skip whole numbers, keep their last digits.
    m_object.insert(name, QJsonValue(value));
    return *this;
}

IntentLedger::Fields &IntentLedger::Fields::set(const QString &name, bool value)
{
    m_object.insert(name, value);
    return *this;
}

IntentLedger::Fields &IntentLedger::Fields::set(const QString &name, double value)
{
    m_object.insert(name, value);
    return *this;
}

IntentLedger::Fields &IntentLedger::Fields::merge(const Fields &other)
{
    for (auto it = other.m_object.begin(); it != other.m_object.end(); ++it)
        m_object.insert(it.key(), it.value());
    return *this;
}

// JSON strings hold Unicode text, which arbitrary bytes need not be, so the bytes go in as base64:
// FF 00 becomes "/wA=". Read such a field with bytes(); text() gives the base64 itself.
IntentLedger::Fields &IntentLedger::Fields::setBytes(const QString &name, const QByteArray &bytes)
{
    m_object.insert(name, QString::fromLatin1(bytes.toBase64()));
    return *this;
}

// No conversion between types: a missing field and one set as a number or a flag both give an
// empty string. Use has() to tell a missing field from an empty text.
QString IntentLedger::Fields::text(const QString &name) const { return m_object.value(name).toString(); }

// missing comes back when the field is absent and also when it holds something other than a whole
// number, such as a text of digits.
qint64 IntentLedger::Fields::integer(const QString &name, qint64 missing) const
{
    return m_object.value(name).toInteger(missing);
}

bool IntentLedger::Fields::flag(const QString &name) const { return m_object.value(name).toBool(); }

double IntentLedger::Fields::real(const QString &name, double missing) const
{
    return m_object.value(name).toDouble(missing);
}

QByteArray IntentLedger::Fields::bytes(const QString &name) const
{
    return QByteArray::fromBase64(m_object.value(name).toString().toLatin1());
}

// An object always encodes with '{' first, "{}" when it has no fields; decode() relies on that to
// tell this form from older data.
QString IntentLedger::Fields::encode() const
{
    return QString::fromUtf8(QJsonDocument(m_object).toJson(QJsonDocument::Compact));
}

// An empty string gives empty fields, not nullopt: a row with no data is valid. Nullopt is kept
// for text that is no JSON object.
std::optional<IntentLedger::Fields> IntentLedger::Fields::decode(const QString &data)
{
    if (data.isEmpty())
        return Fields();
    // Turns down tab-separated text and the like without parsing it. Old text that happens to
    // start with '{' is still caught by the parse below.
    if (!data.startsWith(QLatin1Char('{')))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    Fields f;
    f.m_object = doc.object();
    return f;
}

// With names {"a", "b"}, the data "x", "y", "z" joined by the separator gives a=x, b=y and "2"=z,
// positions counting from 0. Names without a value are left unset, and empty data still sets the
// first name, to an empty text.
IntentLedger::Fields IntentLedger::Fields::fromSeparated(const QString &data, const QStringList &names, QChar separator)
{
    Fields f;
    const QStringList values = data.split(separator);
    for (qsizetype i = 0; i < values.size(); ++i)
        f.set(i < names.size() ? names.at(i) : QString::number(i), values.at(i));
    return f;
}

// ---- The connection -------------------------------------------------------

struct IntentLedger::Connection {
    // The same cleaned absolute path that is the registry's key.
    QString file;
    sqlite3 *db = nullptr;
    // Device and inode of the file as opened. A path can come to name another file while the
    // descriptor still leads to the old one; comparing these two finds that out.
    dev_t dev = 0;
    ino_t ino = 0;
    // Open batches on this connection, counted over every handle that shares it. BEGIN runs on the
    // step from 0 to 1 and COMMIT on the step back to 0.
    int depth = 0;
    bool durable = false;   // the open transaction records or updates
    bool busy = false;      // waited for in vain in this run: not waited for again
    bool hasLog = false;    // its -wal was there when it was opened
    QString failure;        // the last failure raised in this run
    bool abandoned = false; // its files were tampered with: closed without touching them
    ~Connection()
    {
        // Closing the last connection normally copies the log into the database and deletes the
        // log. The switch turns that off and has to be set before sqlite3_close().
        if (db && abandoned)
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        if (db)
            sqlite3_close(db);
    }
};

namespace {

// Guards the registry map. It is not recursive, so nothing that calls release() or newRun() may
// run while it is held.
std::mutex &registryMutex()
{
    static std::mutex m;
    return m;
}

// Every connection of the process, by file: a run opens a ledger once.
QHash<QString, std::shared_ptr<IntentLedger::Connection>> &registry()
{
    static QHash<QString, std::shared_ptr<IntentLedger::Connection>> connections;
    return connections;
}
} // namespace

QString IntentLedger::fileIn(const QString &folder) { return QDir(folder).filePath(kFileName); }

// The path is made absolute and clean because it is the registry's key: "a/../x.db" and "x.db"
// then share one connection. Symbolic links are not resolved.
IntentLedger::IntentLedger(const QString &fileName) : m_file(QDir::cleanPath(QFileInfo(fileName).absoluteFilePath())) {}

IntentLedger::~IntentLedger() = default;

// lstat() does not follow links, so a symbolic link at the name counts as existing even when its
// target is gone.
bool IntentLedger::exists() const
{
    struct stat st {};
    return ::lstat(QFile::encodeName(m_file).constData(), &st) == 0;
}

// An empty what means "take SQLite's own message", so it must be called before another SQLite call
// on the connection replaces that message. Without a connection there is nothing to compare with,
// and the failure is raised as not repeated.
void IntentLedger::fail(const QString &what) const
{
    const QString why = what.isEmpty() && m_conn && m_conn->db ? QString::fromUtf8(sqlite3_errmsg(m_conn->db)) : what;
    const QString message =
        QStringLiteral("Journalen %1 kan inte användas: %2").arg(QDir::toNativeSeparators(m_file), why);
    bool repeated = false;
    if (m_conn) {
        // Only the latest message is kept: the failures A, A, B, A are raised as new, repeated,
        // new, new.
        repeated = m_conn->failure == message;
        m_conn->failure = message;
        if (m_conn->db && isBusy(sqlite3_extended_errcode(m_conn->db)) && !m_conn->busy) {
            // Waited for once: the rest of the run fails at once.
            m_conn->busy = true;
            sqlite3_busy_timeout(m_conn->db, 0);
        }
    }
    throw ELedgerFailure(message, repeated);
}

// Returns false in one case only: there is no ledger and mayCreate is false. Otherwise m_conn is
// set on return, or an exception is raised. It looks first at this handle's connection, then in
// the registry, and only then opens the file.
bool IntentLedger::connected(bool mayCreate)
{
    const QByteArray path = QFile::encodeName(m_file);
    struct stat st {};
    const bool there = ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
    if (m_conn && m_conn->db) {
        // Inside a transaction the file is ours; between them it may have
        // been replaced or removed by someone else.
        if (m_conn->depth > 0)
            return true;
        // The name must still lead to the very file that was opened; otherwise writes would go
        // into a file no other process can find by name.
        if (there && st.st_dev == m_conn->dev && st.st_ino == m_conn->ino) {
            checkSides();
            return true;
        }
    }
    // Dropped before the registry is searched, so that this handle's own reference does not count
    // in the use_count() test below.
    m_conn.reset();
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        auto &connections = registry();
        auto found = connections.find(m_file);
        if (found != connections.end()) {
            const std::shared_ptr<Connection> &c = found.value();
            // A connection inside a transaction is taken whatever the path now shows, so a batch
            // begun through another handle goes on in the same transaction.
            if (c->depth > 0 || (there && st.st_dev == c->dev && st.st_ino == c->ino))
                m_conn = c;
            else
                connections.erase(found);
        }
        // Connections to files that are gone are closed on the way.
        for (auto it = connections.begin(); it != connections.end();) {
            struct stat other {};
            const std::shared_ptr<Connection> &c = it.value();
            // A use count of 1 means that the registry alone holds the connection, so erasing it
            // here closes it under no handle.
            if (c != m_conn && c->depth == 0 && c.use_count() == 1
                && (::lstat(QFile::encodeName(c->file).constData(), &other) != 0 || other.st_ino != c->ino
                    || other.st_dev != c->dev))
                it = connections.erase(it);
            else
                ++it;
        }
    }
    // Done after the lock above has ended: checkSides() may call release(), which takes the same
    // mutex.
    if (m_conn) {
        if (m_conn->depth == 0)
            checkSides();
        return true;
    }

    QString why;
    bool damaged = false;
    // A missing file with a reason raises even when creating is allowed. Only absence without a
    // reason leads to false or to a new ledger.
    if (ledger::checkKept(m_file, why, &damaged) == ledger::Presence::Missing) {
        if (!why.isEmpty())
            fail(why);
        if (!mayCreate)
            return false;
        // The format row is part of the creating script, so a new ledger passes the format check
        // further down on its first open.
        const QByteArray schema =
            QByteArray(kSchema) + "INSERT OR REPLACE INTO meta VALUES('format','" + kFormat + "')";
        why = ledger::createWhole(m_file, schema, QStringLiteral(".ny"));
        if (!why.isEmpty())
            fail(why);
        if (ledger::checkKept(m_file, why) != ledger::Presence::Present)
            fail(why.isEmpty() ? QStringLiteral("kan inte skapas") : why);
    }
    auto c = std::make_shared<Connection>();
    c->file = m_file;
    why = ledger::openFile(m_file, &c->db);
    if (!why.isEmpty())
        fail(why);
    struct stat opened {};
    if (::lstat(path.constData(), &opened) != 0 || !S_ISREG(opened.st_mode))
        fail(win::systemErrorText(errno));
    c->dev = opened.st_dev;
    c->ino = opened.st_ino;
    sqlite3_busy_timeout(c->db, kBusyTimeoutMs);
    // Set before the statements below because exec(), fail() and checkSides() all work on m_conn.
    m_conn = c;
    try {
        // Commits that record are synced by commit() itself (syncLog); the
        // others wait for the next synced one.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        Statement format(c->db, "SELECT value FROM meta WHERE name='format'");
        // A failed query, a missing row and another format's value are all refused with the same
        // message.
        if (!format.ok() || format.step() != SQLITE_ROW || format.text(0) != QLatin1String(kFormat))
            fail(QStringLiteral("filen är skadad eller av okänt format"));
        // The log files are there now. Looked at, never opened: closing
        // any descriptor of the file would drop the lock SQLite holds on
        // it, and another process closing the ledger would then take the
        // log away under this connection.
        checkSides();
        struct stat wal {};
        // Remembered so that checkSides() can later take a missing log for a removed one. While it
        // is false, a missing log is let pass, as in the call just above.
        c->hasLog = ::lstat(QFile::encodeName(m_file + QStringLiteral("-wal")).constData(), &wal) == 0;
    } catch (...) {
        // The local c now holds the last reference, so the connection closes as the exception
        // leaves. It was never registered, and the next use starts from the beginning.
        m_conn.reset();
        throw;
    }
    // Registered last, so other handles only ever find connections that passed every check above.
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().insert(m_file, c);
    return true;
}

// Between uses of a kept connection: a link planted at a log file, or the
// log taken away under it, is refused as at the first open.
void IntentLedger::checkSides()
{
    // Needs m_conn set and the registry mutex free. When it raises, this handle has lost its
    // connection and the registry its entry, so the next use opens the file anew.
    const QByteArray path = QFile::encodeName(m_file);
    for (const char *side : {"-wal", "-shm", "-journal"}) {
        struct stat st {};
        const bool there = ::lstat((path + side).constData(), &st) == 0;
        if (there && !S_ISREG(st.st_mode)) {
            const QString name = m_file + QLatin1String(side);
            // Marked before the references are dropped, since either drop may be the last one and
            // run the destructor. Other handles that share the connection keep it open until they
            // let go.
            m_conn->abandoned = true;
            m_conn.reset();
            release(m_file);
            fail(S_ISLNK(st.st_mode) ? QStringLiteral("%1 är en symbolisk länk; filen skrivs bara som sig själv")
                                           .arg(QDir::toNativeSeparators(name))
                                     : QStringLiteral("%1 är ingen vanlig fil").arg(QDir::toNativeSeparators(name)));
        }
        // side[1] is 'w' for "-wal" alone. A missing "-shm" or "-journal" is no error.
        if (!there && m_conn->hasLog && side[1] == 'w') {
            m_conn->abandoned = true;
            m_conn.reset();
            release(m_file);
            fail(QStringLiteral("loggen %1-wal togs bort medan journalen användes")
                     .arg(QDir::toNativeSeparators(m_file)));
        }
    }
}

// With mayCreate true, as begin() passes it, connected() either sets m_conn or raises, so the
// dereference holds.
IntentLedger::Connection &IntentLedger::connection(bool mayCreate)
{
    connected(mayCreate);
    return *m_conn;
}

void IntentLedger::exec(const char *sql)
{
    if (sqlite3_exec(m_conn->db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QString());
}

// IMMEDIATE takes the write lock at once, so waiting for another process happens here and not at a
// write halfway through the batch. depth is raised only after BEGIN has succeeded; a failed begin
// leaves nothing to undo.
void IntentLedger::begin()
{
    Connection &c = connection(true);
    if (c.depth == 0) {
        if (sqlite3_exec(c.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(QString());
        c.durable = false;
    }
    ++c.depth;
}

// An inner batch only lowers the count: with a record() inside an open Batch, depth goes from 2 to
// 1 and nothing is written out until the outer commit brings it to 0.
void IntentLedger::commit()
{
    Connection &c = *m_conn;
    if (--c.depth > 0)
        return;
    if (sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Copied before ROLLBACK, which would replace SQLite's message. depth is 0 already, so a
        // later rollback() does nothing.
        const QString why = QString::fromUtf8(sqlite3_errmsg(c.db));
        sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
        fail(why);
    }
    // The flag covers the whole transaction, so one recording write in a batch of closes is enough
    // to sync them all. A failure raised here comes after COMMIT: the rows are in the ledger, but
    // not known to be on disk.
    if (c.durable) {
        c.durable = false;
        const QString why = ledger::syncLog(c.db);
        if (!why.isEmpty())
            fail(why);
    }
}

// Undoes the whole transaction however deep the nesting, and the destructors of the outer batches
// then find depth 0 and do nothing. An exception from an inner batch must therefore pass through
// the outer ones too: their changes are already gone.
void IntentLedger::rollback()
{
    if (!m_conn || m_conn->depth == 0)
        return;
    m_conn->depth = 0;
    m_conn->durable = false;
    sqlite3_exec(m_conn->db, "ROLLBACK", nullptr, nullptr, nullptr);
}

IntentLedger::Batch::Batch(IntentLedger &ledger) : m_ledger(ledger) { m_ledger.begin(); }

IntentLedger::Batch::~Batch()
{
    if (!m_done)
        m_ledger.rollback();
}

void IntentLedger::Batch::commit()
{
    // Set first because the ledger's commit() rolls back by itself when COMMIT fails; the
    // destructor has nothing left to do then.
    m_done = true;
    m_ledger.commit();
}

// record() writes through here too, with its fields encoded, so both forms get the same
// transaction and sync.
qint64 IntentLedger::recordOldForm(const QString &scope, const QString &kind, const QString &key, const QString &data)
{
    // Must come before the statement: on a new handle m_conn is null until the batch's begin() has
    // opened the connection.
    Batch batch(*this);
    Statement st(m_conn->db, "INSERT INTO intents(scope, kind, key, data, created) VALUES(?,?,?,?,?)");
    st.bind(1, scope).bind(2, kind).bind(3, key).bind(4, data).bind(5, QDateTime::currentMSecsSinceEpoch());
    if (st.step() != SQLITE_DONE)
        fail(QString());
    const qint64 id = sqlite3_last_insert_rowid(m_conn->db);
    // Kept on the connection rather than the batch, so that the outermost commit() syncs even when
    // this call is nested in another batch.
    m_conn->durable = true;
    batch.commit();
    return id;
}

qint64 IntentLedger::record(const QString &scope, const QString &kind, const QString &key, const Fields &fields)
{
    return recordOldForm(scope, kind, key, fields.encode());
}

// An id with no row changes nothing and raises nothing. A call with durable false leaves the flag
// as it is, so it never takes away the sync an earlier record in the same batch asked for.
void IntentLedger::updateData(qint64 id, const QString &data, bool durable)
{
    Batch batch(*this);
    Statement st(m_conn->db, "UPDATE intents SET data=? WHERE id=?");
    st.bind(1, data).bind(2, id);
    if (st.step() != SQLITE_DONE)
        fail(QString());
    if (durable)
        m_conn->durable = true;
    batch.commit();
}

void IntentLedger::update(qint64 id, const Fields &fields) { updateData(id, fields.encode(), true); }

void IntentLedger::note(qint64 id, const Fields &fields) { updateData(id, fields.encode(), false); }

void IntentLedger::close(qint64 id)
{
    Batch batch(*this);
    Statement st(m_conn->db, "DELETE FROM intents WHERE id=?");
    st.bind(1, id);
    if (st.step() != SQLITE_DONE)
        fail(QString());
    batch.commit();
}

// An empty list still runs a transaction, and so creates a missing ledger. Ids that are repeated
// or already closed delete nothing and pass.
void IntentLedger::close(const QList<qint64> &ids)
{
    Batch batch(*this);
    Statement st(m_conn->db, "DELETE FROM intents WHERE id=?");
    for (const qint64 id : ids) {
        st.bind(1, id);
        if (st.step() != SQLITE_DONE)
            fail(QString());
        // A statement that has been stepped must be reset before it can be bound and run for the
        // next id.
        st.reset();
    }
    batch.commit();
}

void IntentLedger::closeAll(const QString &scope, const QString &kind)
{
    Batch batch(*this);
    Statement st(m_conn->db, "DELETE FROM intents WHERE scope=? AND kind=?");
    st.bind(1, scope).bind(2, kind);
    if (st.step() != SQLITE_DONE)
        fail(QString());
    batch.commit();
}

void IntentLedger::closeKey(const QString &scope, const QString &kind, const QString &key)
{
    Batch batch(*this);
    Statement st(m_conn->db, "DELETE FROM intents WHERE scope=? AND kind=? AND key=?");
    st.bind(1, scope).bind(2, kind).bind(3, key);
    if (st.step() != SQLITE_DONE)
        fail(QString());
    batch.commit();
}

// A null kind means every kind; an empty but non-null one is compared like any other text. The
// rows are all read into the list before it returns, so a caller may close intents while going
// through it.
QList<IntentLedger::Intent> IntentLedger::open(const QString &scope, const QString &kind)
{
    QList<Intent> out;
    if (!connected(false))
        return out;
    Statement st(m_conn->db,
                 kind.isNull() ? "SELECT id, kind, key, data, created FROM intents WHERE scope=? ORDER BY id"
                               : "SELECT id, kind, key, data, created FROM intents WHERE scope=? AND kind=?"
                                 " ORDER BY id");
    st.bind(1, scope);
    if (!kind.isNull())
        st.bind(2, kind);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        out.append(intentOf(st));
    // The loop ends on an error as well as at the last row. Without this test a failed read would
    // pass for a short list.
    if (rc != SQLITE_DONE)
        fail(QString());
    return out;
}

// When several open intents share the key, the highest id wins: of 4 and 9 it returns 9, and 4
// shows only after 9 is closed.
std::optional<IntentLedger::Intent> IntentLedger::find(const QString &scope, const QString &kind, const QString &key)
{
    if (!connected(false))
        return std::nullopt;
    Statement st(m_conn->db,
                 "SELECT id, kind, key, data, created FROM intents WHERE scope=? AND kind=? AND key=?"
                 " ORDER BY id DESC LIMIT 1");
    st.bind(1, scope).bind(2, kind).bind(3, key);
    const int rc = st.step();
    if (rc == SQLITE_ROW)
        return intentOf(st);
    if (rc != SQLITE_DONE)
        fail(QString());
    return std::nullopt;
}

QStringList IntentLedger::scopes()
{
    QStringList out;
    if (!connected(false))
        return out;
    Statement st(m_conn->db, "SELECT DISTINCT scope FROM intents ORDER BY scope");
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        out.append(st.text(0));
    if (rc != SQLITE_DONE)
        fail(QString());
    return out;
}

QSet<QString> IntentLedger::named(const QString &field)
{
    QSet<QString> out;
    if (!connected(false))
        return out;
    // Only the open intents are kept: a few at a time.
    Statement st(m_conn->db, "SELECT id, kind, key, data, created FROM intents");
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        const Intent i = intentOf(st);
        // A field that is present but not a text adds an empty string. Rows in the old form have
        // no fields and add nothing.
        if (i.fields.has(field))
            out.insert(i.fields.text(field));
    }
    if (rc != SQLITE_DONE)
        fail(QString());
    return out;
}

// Works on the list as it was at the start: intents recorded by the callbacks are not visited.
// Each close is its own transaction unless the caller holds a Batch. An intent for which finish
// returns false stays open but is not in the returned list.
QList<IntentLedger::Undecided> IntentLedger::settle(const QString &scope, const QString &kind,
                                                    const std::function<Evidence(const Intent &)> &check,
                                                    const std::function<bool(const Intent &, Verdict)> &finish)
{
    QList<Undecided> undecided;
    for (const Intent &i : open(scope, kind)) {
        const Evidence e = check(i);
        if (e.verdict == Verdict::CannotTell) {
            undecided.append({i, e.why});
            continue;
        }
        // Closed only after finish has returned. A run that dies in between finds the intent again
        // and may call finish a second time for the same act.
        if (finish(i, e.verdict))
            close(i.id);
    }
    return undecided;
}

// ---- Old files ------------------------------------------------------------

IntentLedger::OldFile IntentLedger::readOldFile(const QString &file, qint64 maxBytes)
{
    QByteArray content;
    OldFile out = readOldParts(file, maxBytes, [&content](QByteArrayView part) { content.append(part); });
    // Parts gathered before a refusal are dropped, so content is never half a file.
    if (out.state == OldFile::Read)
        out.content = content;
    return out;
}

// Fed "ab\ncd" and then "ef\n", the reader gets "ab" and "cdef". A line that lies whole in one
// part is passed as a view without copying, so the reader must not keep the view after it returns.
void IntentLedger::OldLines::feed(QByteArrayView part)
{
    while (m_damage.isEmpty()) {
        const qsizetype end = part.indexOf('\n');
        if (end < 0) {
            m_rest.append(part);
            return;
        }
        if (m_rest.isEmpty()) {
            line(part.first(end));
        } else {
            m_rest.append(part.first(end));
            line(m_rest);
            // resize(0) keeps the buffer for the next split line, where clear() would give it up.
            m_rest.resize(0);
        }
        part = part.sliced(end + 1);
    }
}

void IntentLedger::OldLines::line(QByteArrayView text)
{
    // Counted before the blank test, so the numbers match the lines of the file, blank ones
    // included.
    ++m_number;
    QByteArrayView body = text;
    if (body.endsWith('\r'))
        body.chop(1);
    if (body.isEmpty())
        return;
    // The reader gets text, not body: a line ended by CR LF still has its '\r', which the reader
    // must handle.
    if (!m_reader(text, m_number))
        m_damage = QStringLiteral("rad %1 kan inte läsas").arg(m_number);
}

QString IntentLedger::OldLines::finish()
{
    if (m_damage.isEmpty() && !m_rest.isEmpty())
        m_damage = QStringLiteral("sista raden (rad %1) är ofullständig").arg(m_number + 1);
    m_rest.clear();
    return m_damage;
}

IntentLedger::OldFile IntentLedger::readOldParts(const QString &file, qint64 maxBytes,
                                                 const std::function<void(QByteArrayView)> &part)
{
    OldFile out;
    const QByteArray path = QFile::encodeName(file);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return out; // absent
    // Set ahead of the checks so that every early return from here on is a refusal; only the end
    // of the file turns it into Read.
    out.state = OldFile::Refused;
    if (S_ISLNK(st.st_mode)) {
        out.why = QStringLiteral("filen är en symbolisk länk");
        return out;
    }
    // The name may have changed since lstat(): O_NOFOLLOW makes a link put there fail with ELOOP.
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        out.why = errno == ELOOP ? QStringLiteral("filen är en symbolisk länk") : win::systemErrorText(errno);
        return out;
    }
    // Asks the descriptor, not the name, so type and size belong to the file that will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        out.why = QStringLiteral("det är ingen vanlig fil");
        return out;
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        out.why = QStringLiteral("filen är större än %1 byte").arg(maxBytes);
        return out;
    }
    // A part at a time, so that a large file is never held whole; the
    // file may grow while it is read, never past maxBytes.
    QByteArray buffer(qsizetype(256) << 10, Qt::Uninitialized);
    qint64 got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The text is taken before close(), which may change errno.
            out.why = win::systemErrorText(errno);
            ::close(fd);
            return out;
        }
        if (n == 0)
            break;
        got += n;
        // Tested before the part is handed on, so the receiver never gets more than maxBytes. With
        // a limit of 300000 and a file that grew, a first part of 262144 bytes is given, and a
        // second full one makes 524288 and is refused.
        if (got > maxBytes) {
            out.why = QStringLiteral("filen är större än %1 byte").arg(maxBytes);
            ::close(fd);
            return out;
        }
        part(QByteArrayView(buffer.constData(), qsizetype(n)));
    }
    ::close(fd);
    out.state = OldFile::Read;
    return out;
}

// Tries file + suffix, then ".1" up to ".1000" after it. The rename itself reports a taken name,
// so no file is overwritten and no separate look beforehand is needed. Any error but EEXIST ends
// the search at once.
QString IntentLedger::putAside(const QString &file, const QString &suffix)
{
    QString name = file + suffix;
    for (int n = 1;; ++n) {
        if (win::renameNoReplace(QFile::encodeName(file), QFile::encodeName(name)))
            break;
        if (errno != EEXIST || n > 1000)
            return QString();
        name = file + suffix + QStringLiteral(".%1").arg(n);
    }
    // The move is done by now; saving errno keeps the folder sync from changing what the caller
    // sees there.
    const int error = errno;
    win::syncFolder(QFileInfo(file).absolutePath());
    errno = error;
    return name;
}

// ---- Runs -----------------------------------------------------------------

namespace {
// Atomic because runNumber() reads it without the registry mutex. It is 0 until the first
// newRun().
std::atomic<quint64> runs{0};
} // namespace

quint64 IntentLedger::runNumber() { return runs.load(); }

void IntentLedger::newRun()
{
    ++runs;
    std::lock_guard<std::mutex> lock(registryMutex());
    for (const std::shared_ptr<Connection> &c : std::as_const(registry())) {
        // With the old message gone, the same failure is raised as not repeated once more in the
        // new run.
        c->failure.clear();
        if (c->busy && c->db)
            sqlite3_busy_timeout(c->db, kBusyTimeoutMs);
        c->busy = false;
    }
}

// Drops only the registry's reference: the connection closes when the last IntentLedger holding it
// lets go. The path is normalised as in the constructor, or the key would not match.
void IntentLedger::release(const QString &file)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().remove(QDir::cleanPath(QFileInfo(file).absoluteFilePath()));
}
