#pragma once
// The record of acts that cannot be taken back (a file renamed into place or
// onto a receiver, a removal on a server, a marking in the ERP), kept where
// the acts' scope is (the instance's base folder for exports and transfers).
//
// Before the act a run records an intent: what will be done and how to
// recognise it done (the name the file will take, its size and hash, the
// document it holds). The record is durable when record() returns (or when
// the batch it is part of ends), so a run that dies at any instant after it
// leaves the intent open. Every run first lists the open intents of its
// scope and settles each from what it finds: the act done (the intent is
// closed), or done now, or reported. An act the peer refused is no intent
// left open: the run closes it at once.
//
// One SQLite database in write-ahead-log mode with a synced commit per change
// or per batch. The file is only ever written as itself: a symbolic link at
// it (or at its log) is refused, and a new ledger is built under a temporary
// name and given its name whole, so an empty or unreadable file where a
// ledger is expected is an error, never a fresh start.
#include <QList>
#include <QString>
#include <optional>

struct sqlite3;

class IntentLedger {
public:
    struct Intent {
        qint64 id = 0;
        QString kind;
        QString key;
        QString data;
        qint64 createdMs = 0; // the time of the record, ms since the epoch
    };

    // The ledger in fileName; nothing is opened until it is used.
    explicit IntentLedger(const QString &fileName);
    ~IntentLedger();
    IntentLedger(const IntentLedger &) = delete;
    IntentLedger &operator=(const IntentLedger &) = delete;

    const QString &fileName() const { return m_file; }

    // Whether the ledger file exists (a run with no ledger has nothing to
    // settle and need not make one).
    bool exists() const;

    // Records an intent of scope (a company, a rule step…) and returns its
    // id. Raises (Exception, the file named) when it cannot be recorded: the
    // act must not be made then.
    qint64 record(const QString &scope, const QString &kind, const QString &key, const QString &data);
    // Replaces an open intent's data (a later step of the same act).
    void update(qint64 id, const QString &data);
    // Closes an intent: its act is done, or was refused and so never done.
    void close(qint64 id);
    // Closes every open intent of scope and kind.
    void closeAll(const QString &scope, const QString &kind);
    // Closes every open intent of scope, kind and key.
    void closeKey(const QString &scope, const QString &kind, const QString &key);

    // The open intents of scope (of kind, when given), oldest first. An
    // absent ledger has none. Raises when the ledger cannot be read.
    QList<Intent> open(const QString &scope, const QString &kind = QString());
    // The newest open intent of scope, kind and key.
    std::optional<Intent> find(const QString &scope, const QString &kind, const QString &key);
    // The scopes that have open intents.
    QStringList scopes();

    // While a batch is open its changes are one transaction: they become
    // durable together when the outermost batch ends, or not at all when it
    // ends by an exception.
    class Batch {
    public:
        explicit Batch(IntentLedger &ledger);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;
        // Makes the batch's changes durable; raises when that fails.
        void commit();

    private:
        IntentLedger &m_ledger;
        bool m_done = false;
    };

private:
    void openDatabase(bool create);
    void create();
    void exec(const char *sql);
    [[noreturn]] void fail(const QString &what) const;
    void refuseLinks() const;
    void begin();
    void commit();
    void rollback();

    QString m_file;
    sqlite3 *m_db = nullptr;
    int m_depth = 0;
};
