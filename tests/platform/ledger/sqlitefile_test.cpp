#include "platform/ledger/sqlitefile.h"
#include "platform/ledger/sqlitestatement.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

struct Db {
    sqlite3 *db = nullptr;
    explicit Db(const QString &file) { ledger::openFile(file, &db); }
    ~Db() { sqlite3_close(db); }
    int count()
    {
        ledger::Statement st(db, "SELECT count(*) FROM t");
        return st.step() == SQLITE_ROW ? st.integer(0) : -1;
    }
};

} // namespace

// Through a statement cache a transaction begins, commits and rolls back as
// without one, gives the connection's reason when a step fails, and leaves
// no statement holding the file between transactions.
TEST(SqliteFile, ATransactionThroughTheStatementCache)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("store.db"));
    ASSERT_EQ(ledger::createWhole(file,
                                  "CREATE TABLE p(id INTEGER PRIMARY KEY);"
                                  "CREATE TABLE t(x INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)",
                                  QStringLiteral(".ny")),
              QString());
    Db a(file), b(file);
    ASSERT_TRUE(a.db && b.db);
    ASSERT_EQ(ledger::exec(a.db, "PRAGMA foreign_keys=ON"), QString());
    ledger::StatementCache cache;
    {
        ledger::Transaction tx(a.db, cache);
        ASSERT_EQ(tx.begin(), QString());
        ASSERT_EQ(ledger::exec(a.db, "INSERT INTO t VALUES(NULL)"), QString());
        EXPECT_EQ(tx.commit(), QString());
        EXPECT_FALSE(tx.open());
    }
    EXPECT_EQ(b.count(), 1);
    {
        ledger::Transaction tx(a.db, cache);
        ASSERT_EQ(tx.begin(), QString());
        ASSERT_EQ(ledger::exec(a.db, "INSERT INTO t VALUES(NULL)"), QString());
    } // not committed: rolled back
    EXPECT_EQ(b.count(), 1);
    {
        // A commit that fails (a deferred constraint) leaves the transaction
        // open, with the reason; it is rolled back when it goes.
        ledger::Transaction tx(a.db, cache);
        ASSERT_EQ(tx.begin(), QString());
        ASSERT_EQ(ledger::exec(a.db, "INSERT INTO t VALUES(7)"), QString());
        const QString why = tx.commit();
        EXPECT_TRUE(why.contains(QStringLiteral("FOREIGN KEY"))) << why.toStdString();
        EXPECT_TRUE(tx.open());
    }
    EXPECT_EQ(b.count(), 1);
    {
        // Another connection that writes: this one cannot begin, and says why.
        ledger::Transaction other(b.db);
        ASSERT_EQ(other.begin(), QString());
        ledger::Transaction tx(a.db, cache);
        EXPECT_FALSE(tx.begin().isEmpty());
        EXPECT_FALSE(tx.open());
    }
    // The cached statements hold nothing between transactions: the other
    // connection writes freely.
    ledger::Transaction other(b.db);
    ASSERT_EQ(other.begin(), QString());
    ASSERT_EQ(ledger::exec(b.db, "INSERT INTO t VALUES(NULL)"), QString());
    EXPECT_EQ(other.commit(), QString());
    EXPECT_EQ(a.count(), 2);
    cache.clear();
}

// A statement bound again and again stores each text as it was given,
// whatever came before it in the same parameter (longer, past ASCII, none);
// a bind the statement refuses (stepped, not reset) leaves the value it had.
TEST(SqliteFile, AStatementBoundAgainStoresEachTextAsGiven)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("store.db"));
    ASSERT_EQ(ledger::createWhole(file, "CREATE TABLE t(a TEXT NOT NULL, b TEXT NOT NULL)", QStringLiteral(".ny")),
              QString());
    Db a(file);
    ASSERT_TRUE(a.db);
    const QString values[] = {QStringLiteral("/home/ftg/Företag med ett långt namn"),
                              QStringLiteral("kort"),
                              QString(),
                              QStringLiteral("Bänk €7 \U0001F600"),
                              QStringLiteral("ascii igen, längre än förra"),
                              QStringLiteral("x")};
    {
        ledger::Statement insert(a.db, "INSERT INTO t(a, b) VALUES(?1, ?2)");
        ASSERT_TRUE(insert.ok());
        for (const QString &v : values) {
            insert.bind(1, v).bind(2, v + v);
            ASSERT_EQ(insert.step(), SQLITE_DONE);
            insert.reset();
        }
        insert.bind(1, QStringLiteral("bunden förut")).bind(2, QStringLiteral("b"));
        ASSERT_EQ(insert.step(), SQLITE_DONE);
        insert.bind(1, QStringLiteral("vägrad"));
        ASSERT_EQ(insert.step(), SQLITE_DONE); // run again as it was bound
        insert.reset();
    }
    ledger::Statement rows(a.db, "SELECT a, b FROM t ORDER BY rowid");
    for (const QString &v : values) {
        ASSERT_EQ(rows.step(), SQLITE_ROW);
        EXPECT_EQ(rows.text(0), v);
        EXPECT_EQ(rows.text(1), v + v);
    }
    for (int twice = 0; twice < 2; ++twice) {
        ASSERT_EQ(rows.step(), SQLITE_ROW);
        EXPECT_EQ(rows.text(0), QStringLiteral("bunden förut"));
    }
    EXPECT_EQ(rows.step(), SQLITE_DONE);
}

// A file that is no SQLite database is damaged, named by the reason its
// keeper gives (or the common one).
TEST(SqliteFile, AForeignFileIsDamagedWithItsKeepersReason)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("store.db"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("webb-1\t101\n");
    }
    for (const QString &foreign : {QString(), QStringLiteral("filen är ingen nyckeldatabas")}) {
        QString why;
        bool damaged = false;
        EXPECT_EQ(ledger::checkKept(file, why, &damaged, foreign), ledger::Presence::Missing);
        EXPECT_TRUE(damaged);
        EXPECT_EQ(why, foreign.isEmpty() ? QStringLiteral("filen är skadad eller av okänt format") : foreign);
    }
}
