#pragma once
// The SQLite files the program keeps its records in (the intent ledger, the
// company's document keys): made whole under a name of their own and linked
// into place, opened only as themselves, and a kept file that is missing,
// empty or damaged is an error, never a fresh start. Every function answers
// with the reason it failed (empty: it did not), which its caller puts into
// its own message.
#include "platform/ledger/sqlitestatement.h"

#include <QByteArray>
#include <QString>
#include <sqlite3.h>

namespace ledger {

// What lstat finds at a store's name and its log files.
enum class Presence {
    Missing, // nothing there, and no log: a store that was never made
    Present, // a regular file that begins as an SQLite database
};

// Checks file before it is opened: a symbolic link at it or at its -wal,
// -shm or -journal, a log without its store, an empty file, anything but a
// regular SQLite file give the reason in why. damaged (when given) is set
// when what is there is the kept store's remains (a missing store beside its
// log, an empty or foreign file), as against a link or an unreadable folder.
// foreign: the reason given for a file that does not begin as an SQLite
// database (empty: "filen är skadad eller av okänt format"). madeAfter: a
// path beside the file that is only ever made once the file is (its
// runs' folder): found while the file is missing, it is the kept file's
// remains as well, and a link there is refused.
Presence checkKept(const QString &file, QString &why, bool *damaged = nullptr, const QString &foreign = QString(),
                   const QString &madeAfter = QString());

// Makes file whole: schemaSql run in one transaction on a new file named
// file + tempSuffix, the file synced, then linked at file (never replacing:
// a store another run made meanwhile stays) and the folder synced. The
// folder is made when missing. wal: the file is left in write-ahead-log mode.
QString createWhole(const QString &file, const QByteArray &schemaSql, const QString &tempSuffix, bool wal = true);

// Opens file read-write without following a link; *db is null on failure.
QString openFile(const QString &file, sqlite3 **db);

// Runs sql; the connection's reason when it fails.
QString exec(sqlite3 *db, const char *sql);

// The write-ahead log's content made durable: what commits made without
// syncing (synchronous=NORMAL) is synced now. Empty when done.
QString syncLog(sqlite3 *db);

// A write transaction rolled back unless committed. Given the connection's
// statement cache, BEGIN, COMMIT and ROLLBACK are prepared once and used
// again (a store that commits a record at a time would parse them for each).
class Transaction {
public:
    explicit Transaction(sqlite3 *db) : m_db(db) {}
    Transaction(sqlite3 *db, StatementCache &statements) : m_db(db), m_statements(&statements) {}
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    // BEGIN IMMEDIATE; the reason when it fails.
    QString begin();
    QString commit();

    bool open() const { return m_open; }

private:
    QString run(const char *sql);

    sqlite3 *m_db;
    StatementCache *m_statements = nullptr;
    bool m_open = false;
};

} // namespace ledger
