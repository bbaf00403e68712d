#include "import/keystoresync.h"

#include "platform/ledger/sqlitefile.h"

#include <utility>

QString TKeyStoreSync::durable(sqlite3 *db, bool inBatch)
{
    // The commit was synced already before its journal was emptied.
    if (std::exchange(m_syncedCommit, false))
        return QString();
    if (inBatch) {
        m_unsynced = true;
        return QString();
    }
    if (QString why = ledger::syncLog(db); !why.isEmpty())
        return why;
    m_unsynced = false;
    return QString();
}

QString TKeyStoreSync::syncCommit(sqlite3 *db)
{
    if (QString why = ledger::syncLog(db); !why.isEmpty())
        return why;
    m_unsynced = false;
    m_syncedCommit = true;
    m_synced.start();
    return QString();
}

QString TKeyStoreSync::syncNow(sqlite3 *db)
{
    if (!m_unsynced || !db)
        return QString();
    if (QString why = ledger::syncLog(db); !why.isEmpty())
        return why;
    m_unsynced = false;
    m_synced.start();
    return QString();
}

QString TKeyStoreSync::endBatch(sqlite3 *db)
{
    // Many short batches one after the other (a file each) sync at most
    // every kSyncGapMs; what is committed and not synced yet outlives a
    // kill as well, and the store's end syncs what is left.
    if (m_unsynced && (!m_synced.isValid() || m_synced.hasExpired(kSyncGapMs))) {
        m_unsynced = false;
        m_synced.start();
        return ledger::syncLog(db);
    }
    return QString();
}
