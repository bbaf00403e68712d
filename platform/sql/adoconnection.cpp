/*
 * Keeps one named Qt database connection per object and opens, closes and runs statements on it.
 * Open maps the connection string, registers the connection under m_name and, for SQLite, adds the
 * val function and the statement check; the other methods fetch the handle again by that name.
 * Read-only mode works through the check in authorize on SQLite and through an open transaction
 * elsewhere, so m_sqlite and m_inTransaction decide what SetReadOnly, applyReadOnly and Close do.
 */
#include "platform/sql/adoconnection.h"

#include "platform/sql/connectionstring.h"
#include "platform/sql/sqlerror.h"

#include <QAtomicInt>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <sqlite3.h>

namespace sql {

namespace {
// Gives each object its own name in Qt's connection list, from kvl-ado-0 up. Relaxed order is
// enough because only uniqueness matters.
QAtomicInt connectionCounter;

// val(text): the number at the start of a text, as the file-based company
// database's own function reads it: blanks, a sign, digits, one decimal
// point; 0 when the text does not start with a number.
void sqliteVal(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    const int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_INTEGER) {
        sqlite3_result_int64(ctx, sqlite3_value_int64(argv[0]));
        return;
    }
    if (type == SQLITE_FLOAT) {
        sqlite3_result_double(ctx, sqlite3_value_double(argv[0]));
        return;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    std::string s = text ? text : "";
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    std::string num;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        num += s[i++];
    // Stops at the first character that does not fit: "-12.5 kg" gives -12.5 and "1.2.3" gives
    // 1.2. A lone "-" or "." has no digit and ends as 0.
    bool digits = false, point = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') {
            num += s[i];
            digits = true;
        } else if (s[i] == '.' && !point) {
            num += s[i];
            point = true;
        } else {
            break;
        }
    }
    if (!digits) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    if (!point) {
        // strtoll sets errno only on failure, so it is cleared first. Whole numbers stay integers;
        // one too large for 64 bits, such as 99999999999999999999, falls through and becomes a
        // float.
        errno = 0;
        const long long v = std::strtoll(num.c_str(), nullptr, 10);
        if (errno == 0) {
            sqlite3_result_int64(ctx, v);
            return;
        }
    }
    sqlite3_result_double(ctx, std::strtod(num.c_str(), nullptr));
}

sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.driver()->handle();
    // Returns null for a driver other than SQLite. The variant holds the pointer itself, so data()
    // is the address of a sqlite3 pointer and needs one more dereference.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.data());
}

void registerSqliteFunctions(QSqlDatabase &db)
{
    // SQLite ties a function to one open handle, so this has to be repeated after each open.
    if (sqlite3 *h = sqliteHandle(db))
        sqlite3_create_function(h, "val", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqliteVal, nullptr, nullptr);
}
} // namespace

TADOConnection::TADOConnection(QObject *owner)
    : QObject(owner),
      m_name(QStringLiteral("kvl-ado-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
{}

TADOConnection::~TADOConnection() { Close(); }

void TADOConnection::Open()
{
    // The old connection goes first, since m_name is reused; it stays closed if the new one fails
    // to open.
    Close();
    const DriverTarget target = mapConnectionString(ConnectionString);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(
            target.kind == DriverKind::Sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QODBC"), m_name);
        db.setDatabaseName(target.databaseName);
        if (!target.userName.isEmpty())
            db.setUserName(target.userName);
        if (!target.password.isEmpty())
            db.setPassword(target.password);
        // SQLite waits up to 5000 ms for another connection's lock before it reports the database
        // as busy.
        if (target.kind == DriverKind::Sqlite)
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            const QString message = errorText(db.lastError());
            // The local handle must let go before removeDatabase, which otherwise finds the
            // connection still in use.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
            throw ESqlError(message);
        }
        m_sqlite = target.kind == DriverKind::Sqlite;
        if (m_sqlite) {
            registerSqliteFunctions(db);
            // Installed even when writing is allowed, so that SetReadOnly takes effect without a
            // reopen. SQLite keeps the pointer to this object, and the destructor closes the
            // connection before the object goes.
            if (sqlite3 *h = sqliteHandle(db))
                sqlite3_set_authorizer(h, &TADOConnection::authorize, this);
        }
    }
    // Carries read-only over a reopen; it needs m_sqlite as set above.
    applyReadOnly();
}

int TADOConnection::authorize(void *self, int action, const char *, const char *, const char *, const char *)
{
    auto *connection = static_cast<TADOConnection *>(self);
    if (!connection->m_readOnly)
        return SQLITE_OK;
    // Lists what reading needs; other actions are denied, which makes the prepare fail.
    // Transactions and savepoints pass because they change no data themselves.
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT: return SQLITE_OK;
    default: connection->m_refusedWrite = true; return SQLITE_DENY;
    }
}

void TADOConnection::SetReadOnly(bool readOnly)
{
    if (readOnly == m_readOnly)
        return;
    m_readOnly = readOnly;
    if (readOnly) {
        // Cleared when a read-only period starts, so the answer can still be read after the period
        // has ended.
        m_refusedWrite = false;
        applyReadOnly();
    } else if (!m_sqlite && m_inTransaction && Connected()) {
        RollbackTrans();
    }
}

void TADOConnection::applyReadOnly()
{
    // Also called by SetReadOnly before there is a connection, in which case Open calls it again.
    // A transaction that is already open is used as it is.
    if (m_readOnly && !m_sqlite && Connected() && !m_inTransaction)
        BeginTrans();
}

void TADOConnection::Close()
{
    if (!QSqlDatabase::contains(m_name))
        return;
    {
        // The false keeps Qt from opening the connection just to close it. The inner block ends
        // the handle's life before removeDatabase below.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen()) {
            // Work not committed is undone.
            if (m_inTransaction)
                db.rollback();
            db.close();
        }
    }
    m_inTransaction = false;
    QSqlDatabase::removeDatabase(m_name);
}

bool TADOConnection::Connected() const
{
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

QSqlDatabase TADOConnection::database() const
{
    // Throws when closed, so the transaction methods and Execute need no check of their own.
    if (!Connected())
        throw ESqlError(QStringLiteral("Databasanslutningen är inte öppen"));
    return QSqlDatabase::database(m_name, false);
}

void TADOConnection::BeginTrans()
{
    QSqlDatabase db = database();
    if (!db.transaction())
        throw ESqlError(errorText(db.lastError()));
    m_inTransaction = true;
}

void TADOConnection::CommitTrans()
{
    QSqlDatabase db = database();
    if (!db.commit())
        throw ESqlError(errorText(db.lastError()));
    // Reached only on success; after a failed commit the flag stays set and Close rolls back.
    m_inTransaction = false;
}

void TADOConnection::RollbackTrans()
{
    QSqlDatabase db = database();
    // Cleared before the attempt, so a failed rollback is not tried again by Close.
    m_inTransaction = false;
    if (!db.rollback())
        throw ESqlError(errorText(db.lastError()));
}

int TADOConnection::Execute(const QString &statement)
{
    QSqlQuery q(database());
    if (!q.exec(statement))
        throw ESqlError(errorText(q.lastError()));
    // Qt gives -1 when the driver cannot tell the number.
    return q.numRowsAffected();
}

} // namespace sql
