#pragma once
// When the document key store's commits are made durable (synced to disk).
//
// A change outside a batch is synced at once. Within a batch the commits
// wait, and the batch's end syncs what it committed; batches that end
// within kSyncGapMs of the last sync (a file each) leave it to the next one
// or the store's end. A commit that took in a journal's lines is synced
// before the journal is emptied, and needs no sync after.
#include <QElapsedTimer>
#include <QString>

struct sqlite3;

class TKeyStoreSync {
public:
    // Batches that end closer together than this share one sync.
    static constexpr qint64 kSyncGapMs = 1000;

    // Committed changes wait for a sync.
    bool unsynced() const { return m_unsynced; }
    // After a commit: synced at once outside a batch, else left for later;
    // the error when the sync fails.
    QString durable(sqlite3 *db, bool inBatch);
    // Syncs a commit that took in the journal's lines, before the journal
    // is emptied; the error when that fails.
    QString syncCommit(sqlite3 *db);
    // The last commit's sync does not stand for the next one.
    void forgetSyncedCommit() { m_syncedCommit = false; }
    // Syncs what waits (intents committed to the store itself).
    QString syncNow(sqlite3 *db);
    // The batch's end: syncs what waits unless a sync was just made.
    QString endBatch(sqlite3 *db);

private:
    bool m_unsynced = false;
    bool m_syncedCommit = false; // the last commit was synced with its journal's end
    QElapsedTimer m_synced;      // since the last sync at a batch's end
};
