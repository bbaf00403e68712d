#pragma once
// How the runs that share a document key store take turns with it, and how
// a run tells whether another one still lives.
//
// The runs take turns: no run keeps the store locked past one record, so
// a run's reads never wait, and its writes wait at most for one commit of
// another run or, while that run's reservation is open, the record it maps.
// While no other run waits, a batch keeps a reservation's transaction open
// until the record's intent and its journal's lines until the batch's end
// (or kFoldChanges of them); a run that finds the store busy, or meets
// another live run's open entry, says that it waits (runs/vantar.lock), and
// a batch that sees that (it looks every tenth of a second) commits its
// reservations at once and its journal every tenth of a second for the rest
// of the batch. A run that finds the store locked for longer than
// kBusyTimeoutMs gives up: the store is stuck.
//
// A run holds the lock of its file runs/<run>.lock while it lives; a file
// without a holder is a dead run's.
#include <QElapsedTimer>
#include <QString>

#include <functional>

class TKeyStoreTurns {
public:
    // How long a run waits for a commit of another run (which takes a moment
    // while the runs take turns) before it gives up: the store is stuck.
    static constexpr int kBusyTimeoutMs = 30000;
    // How often a batch looks whether another run waits for the store, and,
    // once one has, how often it gives the store what its journal holds.
    static constexpr qint64 kWaiterProbeMs = 100;

    // fail raises the store's error (it never returns).
    TKeyStoreTurns(const QString &storeFile, const QString &runId, std::function<void(const QString &)> fail);
    TKeyStoreTurns(const TKeyStoreTurns &) = delete;
    TKeyStoreTurns &operator=(const TKeyStoreTurns &) = delete;

    static QString runsFolder(const QString &storeFile);
    static bool validRunId(const QString &id);

    // This object no longer shares the store with the others of the process.
    void leave();
    void closeWaitFile();
    // Removes the run's lock file and lets it go.
    void unlockRun();

    // Takes the run's lock file (and the wait file) the first time.
    void lockRun();
    // Whether the run of that name still runs (on this machine).
    bool ownerAlive(const QString &owner) const;
    // Whether the batch takes turns with other runs (outside a batch: true);
    // looks every kWaiterProbeMs whether another run waits until one does.
    bool takeTurns(bool inBatch);
    // This run says that it waits for the store.
    void markWaiting() noexcept;
    // The batch's end: no more turns, and this run waits no more.
    void endBatch();
    // SQLite's busy handler (self: this object).
    static int busy(void *self, int count);
    // The last busy wait ran out.
    bool busyGaveUp() const { return m_busyGaveUp; }

private:
    [[noreturn]] void fail(const QString &what) const;
    bool othersWait();
    bool openWaitFile(QString *error);

    QString m_file;
    QString m_runId;
    std::function<void(const QString &)> m_fail;
    int m_runLock = -1;
    int m_waitFd = -1;      // the waiting runs' lock file
    bool m_waiting = false; // this run holds its shared lock (it waited)
    bool m_turns = false;   // another run waited: turns for the rest of the batch
    QElapsedTimer m_probed; // since the last look for waiting runs
    QElapsedTimer m_busySince;
    bool m_busyGaveUp = false; // the last busy wait ran out
};
