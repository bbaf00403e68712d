#pragma once
// The record of acts that cannot be taken back (a file renamed into place or
// onto a receiver, a removal on a server, a marking in the ERP), kept where
// the acts' scope is (the instance's base folder for exports and transfers).
//
// Before the act a run records an intent: what will be done and how to
// recognise it done (the name the file will take, its size and hash, the
// document it holds), as typed fields the ledger writes and reads back
// exactly, whatever a name holds. The record is durable when record()
// returns (or when the batch it is part of ends), so a run that dies at any
// instant after it leaves the intent open. Every run first settles the open
// intents of its scope (settle()): each path gives only its evidence check,
// which finds the act done, not done, or cannot tell; the last is left open
// for the caller to report. Absence is never evidence: a missing temporary
// file, placed file or server entry says nothing about whether the act was
// done. An act the peer refused is no intent left open: the run closes it.
//
// One SQLite database in write-ahead-log mode, one connection per file for
// the whole process (every IntentLedger of one file shares it), a synced
// commit per batch that records or updates intents; a batch that only
// closes intents is not synced on its own (a close lost to a power cut
// leaves an intent the next run settles from its evidence). The file is only
// ever written as itself: a symbolic link at it (or at its log) is refused,
// a new ledger is built under a temporary name and given its name whole,
// and an empty or damaged file, or a log without its ledger, is an error,
// never a fresh start.
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "platform/win/exception.h"

// A failure of the ledger. repeated: this process raised the same failure
// of the same file already in this run (its caller said it then).
class ELedgerFailure : public Exception {
public:
    ELedgerFailure(const QString &message, bool repeated) : Exception(message), m_repeated(repeated) {}
    bool repeated() const { return m_repeated; }

private:
    bool m_repeated;
};

class IntentLedger {
public:
    // An intent's evidence: named, typed fields, read back exactly as they
    // were set.
    class Fields {
    public:
        Fields() = default;
        Fields &set(const QString &name, const QString &text);
        Fields &set(const QString &name, const char *text) { return set(name, QString::fromUtf8(text)); }
        Fields &set(const QString &name, qint64 value);
        Fields &set(const QString &name, int value) { return set(name, qint64(value)); }
        Fields &set(const QString &name, bool value);
        Fields &set(const QString &name, double value);
        Fields &setBytes(const QString &name, const QByteArray &bytes);
        // Every field of other, replacing one of the same name here.
        Fields &merge(const Fields &other);

        bool has(const QString &name) const { return m_object.contains(name); }
        QString text(const QString &name) const;
        qint64 integer(const QString &name, qint64 missing = -1) const;
        bool flag(const QString &name) const;
        double real(const QString &name, double missing = 0) const;
        QByteArray bytes(const QString &name) const;

        // The stored form, and back (nullopt: not the ledger's form, such as
        // the data an earlier version wrote by hand).
        QString encode() const;
        static std::optional<Fields> decode(const QString &data);
        // The data of an earlier version: values separated by separator, in
        // the order of names, each read as text. Values past the names are
        // kept under their position ("3", "4", …).
        static Fields fromSeparated(const QString &data, const QStringList &names, QChar separator = QLatin1Char('\t'));

        bool operator==(const Fields &other) const = default;

    private:
        QJsonObject m_object;
    };

    struct Intent {
        qint64 id = 0;
        QString kind;
        QString key;
        QString data;         // the stored form
        Fields fields;        // the fields data holds
        bool legacy = false;  // data is not the ledger's form (fields is empty)
        qint64 createdMs = 0; // the time of the record, ms since the epoch
    };

    // The ledger of the instance whose base folder is folder: the one name
    // it has there.
    static QString fileIn(const QString &folder);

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
    // id. Raises (ELedgerFailure, the file named) when it cannot be
    // recorded: the act must not be made then.
    qint64 record(const QString &scope, const QString &kind, const QString &key, const Fields &fields);
    // Replaces an open intent's fields (a later step of the same act).
    void update(qint64 id, const Fields &fields);
    // The same, not synced on its own (durable with the next synced
    // commit): a later step whose record a power cut may lose because its
    // evidence settles it anyway.
    void note(qint64 id, const Fields &fields);
    // Records data in the form an earlier build wrote by hand (read back
    // with legacy set): for the tests of what reads such rows.
    qint64 recordOldForm(const QString &scope, const QString &kind, const QString &key, const QString &data);
    // Closes an intent: its act is done, or was refused and so never done.
    void close(qint64 id);
    // Closes these intents in one commit.
    void close(const QList<qint64> &ids);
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
    // The texts every open intent of any scope holds under its field called
    // field (the files that nothing may remove while they are named).
    QSet<QString> named(const QString &field);

    // What an evidence check finds of an intent's act.
    enum class Verdict {
        Done,      // found done (its name holds the recorded hash, a later step recorded)
        NotDone,   // found not done (its temporary file still there, the source untouched)
        CannotTell // what would decide is not there: left open for the operator
    };
    struct Evidence {
        Verdict verdict;
        QString why; // for CannotTell: what was looked for and not found
    };
    struct Undecided {
        Intent intent;
        QString why;
    };
    // Settles the open intents of scope (and kind): check decides each from
    // what it finds; finish does what its verdict leaves (the act's later
    // steps for Done, an undo for NotDone) and answers whether the intent is
    // closed now. The intents check cannot decide are left open and
    // returned, for the caller to report at error level. An exception from
    // check or finish goes to the caller; what was settled before it stays
    // settled.
    QList<Undecided> settle(const QString &scope, const QString &kind,
                            const std::function<Evidence(const Intent &)> &check,
                            const std::function<bool(const Intent &, Verdict)> &finish);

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

    // A file an earlier version kept (a text journal, a list), read for its
    // take-over: opened without blocking and without following a link,
    // taken only when it is a regular file of at most maxBytes.
    struct OldFile {
        enum State { Absent, Read, Refused } state = Absent;
        QByteArray content;
        QString why; // Refused: the reason, naming nothing
    };
    static OldFile readOldFile(const QString &file, qint64 maxBytes);
    // The same, the content given to part a part at a time as it is read
    // (content stays empty): a file that is refused half-way has given
    // some of its parts.
    static OldFile readOldParts(const QString &file, qint64 maxBytes, const std::function<void(QByteArrayView)> &part);
    // The lines of an old file, fed a part at a time, each given whole to
    // the reader with its number (from 1); a line holding nothing but its
    // end (LF, CR LF) is passed over. A line the reader refuses, or a last
    // line without its end (a write cut short), makes the file damaged:
    // what that line held cannot be told, so the file is taken over whole
    // or not at all. Once damaged, no further line is given.
    class OldLines {
    public:
        using Reader = std::function<bool(QByteArrayView line, qsizetype number)>;
        explicit OldLines(Reader reader) : m_reader(std::move(reader)) {}
        void feed(QByteArrayView part);
        // After the last part: empty when every line was read, otherwise
        // what is damaged ("rad N kan inte läsas").
        QString finish();

    private:
        void line(QByteArrayView text);
        Reader m_reader;
        QByteArray m_rest; // a line the last part cut short
        qsizetype m_number = 0;
        QString m_damage;
    };
    // Gives an old file taken over a free name beside it (file + suffix, or
    // with a counter after it) and syncs the folder; the name it took, or
    // empty (errno set) when it could not be moved.
    static QString putAside(const QString &file, const QString &suffix);

    // A new run starts: a ledger that was busy or failed in the last one is
    // waited for and said again.
    static void newRun();
    // How many runs newRun() has started in this process: what a caller
    // keeps for one run is told from the last run's by it.
    static quint64 runNumber();
    // Closes this process's connection to file (tests; a file replaced
    // under its name is found and reopened anyway).
    static void release(const QString &file);

    // This process's connection to one ledger file (shared by its handles).
    struct Connection;

private:
    Connection &connection(bool mayCreate);
    bool connected(bool mayCreate);
    void checkSides();
    void updateData(qint64 id, const QString &data, bool durable);
    [[noreturn]] void fail(const QString &what) const;
    void begin();
    void commit();
    void rollback();
    void exec(const char *sql);

    QString m_file;
    std::shared_ptr<Connection> m_conn;
};
