#pragma once
// A run's journal of the document key store: the changes of the keys a
// batch claims (a file's new keys, reserved in one commit) are lines
// appended to it instead of a commit each. A line outlives a kill as a
// commit does; the store takes the journal in at its next commit, and a
// synced commit empties it.
//
// The journals have fixed names (runs/journal-1 and on), each locked by the
// run that writes it while that run lives; a run takes the first one free,
// and takes in first what a free one still holds (a dead run's). A run that
// meets a dead run's entry takes every journal nobody holds in first.
//
// A journal with a line cut short (or one that does not read) is kept for
// the operator as it is: what its lines did is not known. The keys it may
// have moved on (those its lines name, and every open or written entry of
// the run that wrote it) wait with it until the operator has mended it.
#include "import/keystorechange.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TKeyStoreTurns;
struct sqlite3;

class TKeyStoreJournal {
public:
    using Change = TKeyStoreChange;
    using State = TKeyStoreChange::State;
    // fail raises the store's error (it never returns); adopt takes what a
    // journal no live run holds has into the store, and empties it: false
    // when it is damaged, and kept as it is.
    TKeyStoreJournal(const QString &storeFile, const QString &runId, TKeyStoreTurns &turns,
                     std::function<void(const QString &)> fail, std::function<bool(int, const QString &)> adopt);
    TKeyStoreJournal(const TKeyStoreJournal &) = delete;
    TKeyStoreJournal &operator=(const TKeyStoreJournal &) = delete;

    // Takes the first free journal.
    void open();
    bool isOpen() const { return m_journalFd >= 0; }
    // The size of what the journal holds.
    qint64 size() const { return m_journalSize; }
    // Appends the change's line (now: at once, else with the next intent's).
    void append(const Change &c, bool now);
    // Writes the lines that wait and syncs the journal; raises when that fails.
    void sync();
    // A commit took every change that waited.
    void dropQueue();
    // Empties the journal once a synced commit holds its lines.
    void emptied();
    // The store's end: a journal that still holds changes the store has not
    // (a failed commit) stays for the next run, with the lines that waited.
    void close();

    // A journal line as read: the run that wrote it and its change.
    struct Line {
        QString owner;
        Change change;
    };
    struct KeyId {
        QString company, kind, key;
    };
    // What a journal no live run holds says.
    struct Read {
        bool empty = false;
        std::vector<Line> lines; // those of dead runs
        QString damage;          // why it is damaged, empty when it is not
        QSet<QString> named;     // the owners the journal names
        QString cutOwner;        // the start of an owner's id, cut short
        QList<KeyId> lineKeys;   // the keys its lines name
    };
    Read read(int fd, const QString &path);
    // Empties a journal that was taken in.
    void truncate(int fd, const QString &path);
    // Keeps the journal as damaged, with the keys it may have moved on
    // (those its lines name and the entries in db of the run that wrote it).
    void keepDamaged(sqlite3 *db, const QString &path, const Read &read);
    // The journal is not (or no longer) damaged.
    void forget(const QString &path) { m_damage.remove(path); }
    bool anyDamaged() const { return !m_damage.isEmpty(); }
    // Takes in every journal no live run holds.
    void adoptAll();
    // The text that says that the key waits for a damaged journal (empty
    // when none holds it), and one for each damaged journal.
    QString damaged(const QString &company, const QString &kind, const QString &key) const;
    QStringList damagedJournals() const;

private:
    [[noreturn]] void fail(const QString &what) const;
    static QString idOf(const QString &company, const QString &kind, const QString &normal);
    QString journalFile(int slot) const;
    // Writes the lines that wait; raises when that fails.
    void writeQueue();
    // Appends whole to the journal: 0, else the error (nothing appended).
    int writeJournal(const QByteArray &bytes);

    QString m_file;
    QString m_runId;
    TKeyStoreTurns &m_turns;
    std::function<void(const QString &)> m_fail;
    std::function<bool(int, const QString &)> m_adopt;
    // A damaged journal: why, and the keys it may have moved on.
    struct Damage {
        QString why;
        QList<KeyId> keys;
        QSet<QString> ids;
    };
    QHash<QString, Damage> m_damage; // by the journal's path
    int m_journalFd = -1;
    QString m_journalPath;
    qint64 m_journalSize = 0;
    QByteArray m_journalQueue; // lines that wait for the next intent's
    bool m_journalBroken = false;
    bool m_queuedIntent = false;    // an intent waits in m_journalQueue
    bool m_journalUnsynced = false; // lines written since the journal's last sync
    // A field's text and its escaped form, as last written.
    struct Escaped {
        QString text;
        QByteArray bytes;
        bool valid = false;
    };
    Escaped m_escapedRunId, m_escapedCompany, m_escapedKind;
};
