#include "import/documentkeystore.h"

#include "import/documentkeydata.h"
#include "platform/ledger/sqlitefile.h"
#include "platform/ledger/sqlitestatement.h"
#include "platform/win/systemerror.h"

#include "platform/win/ownfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a run waits for a commit of another run (which takes a moment
// while the runs take turns) before it gives up: the store is stuck.
constexpr int kBusyTimeoutMs = 30000;
// The runs' journals (runs/journal-1 and on): one a run at a time.
constexpr int kJournals = 64;
// A batch's journaled changes go into the store at the latest when this
// many wait.
constexpr std::size_t kFoldChanges = 3000;
// Batches that end closer together than this share one sync.
constexpr qint64 kSyncGapMs = 1000;
// How often a batch looks whether another run waits for the store, and,
// once one has, how often it gives the store what its journal holds.
constexpr qint64 kWaiterProbeMs = 100;

const char *const kSchema = "CREATE TABLE entries(company TEXT NOT NULL, kind TEXT NOT NULL, key TEXT NOT NULL,"
                            " number TEXT NOT NULL DEFAULT '', state INTEGER NOT NULL, owner TEXT NOT NULL DEFAULT '',"
                            " data TEXT NOT NULL DEFAULT '', PRIMARY KEY(company, kind, key)) WITHOUT ROWID";
// The open entries (reserved and armed) wait in a table of their own: it
// holds a few rows at a time, so that a record's commit changes its one page
// and the written entry's, instead of the entries table and two of its
// indexes twice over. A key is in one of the two tables, never in both.
// An open entry of the key, made or replaced.
const char *const kSetIntent =
    "INSERT INTO intents(company, kind, key, state, owner, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
    " ON CONFLICT(company, kind, key) DO UPDATE SET state=excluded.state,"
    " owner=excluded.owner, data=excluded.data";
const char *const kIntents = "CREATE TABLE IF NOT EXISTS intents(company TEXT NOT NULL, kind TEXT NOT NULL,"
                             " key TEXT NOT NULL, state INTEGER NOT NULL, owner TEXT NOT NULL DEFAULT '',"
                             " data TEXT NOT NULL DEFAULT '', PRIMARY KEY(company, kind, key)) WITHOUT ROWID";

using ledger::Statement;
using ledger::Transaction;

QString runsFolder(const QString &file) { return QFileInfo(file).absolutePath() + QStringLiteral("/runs"); }

// The runs waiting for the store hold a shared lock on this file.
QString waitFile(const QString &file) { return runsFolder(file) + QStringLiteral("/vantar.lock"); }

// A journal line: its fields joined by tabs; '%', tab and line ends in a
// field as %XX.
QByteArray journalField(const QString &text) { return keydata::escape(text, keydata::Keep::AllButSeparators); }

bool validRunId(const QString &id)
{
    static const QRegularExpression form(QStringLiteral("\\A[0-9]+-[0-9a-f]{16}\\z"));
    return form.match(id).hasMatch();
}

// In the write-ahead log a commit is whole at once; a checkpoint syncs the log
// and the database, so the commits before it outlive a power loss too. While
// another run checkpoints (busy), that run syncs what is committed.
int checkpoint(sqlite3 *db)
{
    int rc = SQLITE_BUSY;
    for (int attempt = 0; attempt < 50 && rc == SQLITE_BUSY; ++attempt) {
        rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (rc == SQLITE_BUSY)
            ::usleep(20000);
    }
    return rc == SQLITE_BUSY ? SQLITE_OK : rc;
}

// The store objects of this process. Another object of the same file (a
// second view of it, as the tests take) cannot say that it waits while a
// reservation this thread keeps open blocks it, so their batches take turns.
// Never destroyed: a store may outlive the statics (one kept by a static).
std::mutex &storesLock()
{
    static auto *lock = new std::mutex;
    return *lock;
}

QMultiHash<QString, TDocumentKeyStore *> &stores()
{
    static auto *all = new QMultiHash<QString, TDocumentKeyStore *>;
    return *all;
}

} // namespace

TDocumentKeyStore::TDocumentKeyStore(const QString &fileName)
    : m_file(fileName),
      m_runId(QStringLiteral("%1-%2")
                  .arg(::getpid())
                  .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0')))
{
    const std::lock_guard<std::mutex> guard(storesLock());
    for (TDocumentKeyStore *other : stores().values(m_file))
        other->m_turns = true;
    stores().insert(m_file, this);
}

TDocumentKeyStore::~TDocumentKeyStore()
{
    {
        const std::lock_guard<std::mutex> guard(storesLock());
        stores().remove(m_file, this);
    }
    // A reservation still open is rolled back with the connection.
    m_reservation.reset();
    if (m_db && m_unsynced && m_batches == 0)
        ledger::syncLog(m_db);
    m_statements.clear();
    if (m_db)
        sqlite3_close(m_db);
    if (m_waitFd >= 0)
        ::close(m_waitFd);
    if (m_journalFd >= 0) {
        // A journal that still holds changes the store has not (a failed
        // commit) stays for the next run, which takes it in once this run's
        // lock is gone; the lines that waited for an intent join it.
        if (m_journalSize > 0 && !m_journalQueue.isEmpty() && !m_journalBroken)
            writeJournal(m_journalQueue);
        // The file stays, empty, for the next run to take.
        ::close(m_journalFd);
    }
    if (m_runLock >= 0) {
        QFile::remove(runsFolder(m_file) + QLatin1Char('/') + m_runId + QStringLiteral(".lock"));
        ::close(m_runLock);
    }
}

QString TDocumentKeyStore::normalKey(const QString &key)
{
    QString lower = key.trimmed().toLower();
    // Text of ASCII characters only is composed as it stands.
    if (std::all_of(lower.cbegin(), lower.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return lower;
    return lower.normalized(QString::NormalizationForm_C);
}

void TDocumentKeyStore::fail(const QString &what) const
{
    const QString error = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
    QString why = what.isEmpty() ? error : what;
    // The busy wait ran out: another run or program keeps the store locked.
    if (m_db && m_busyGaveUp && (sqlite3_extended_errcode(m_db) & 0xff) == SQLITE_BUSY && why == error)
        why = QStringLiteral("en annan körning eller ett program har hållit databasen låst i mer än %1 sekunder "
                             "utan att släppa den (%2)")
                  .arg(kBusyTimeoutMs / 1000)
                  .arg(error);
    throw Exception(QStringLiteral("Dokumentnycklarna i %1 kan inte sparas: %2").arg(m_file, why));
}

void TDocumentKeyStore::check(const QString &why) const
{
    if (!why.isEmpty())
        fail(why);
}

bool TDocumentKeyStore::present() const
{
    // The runs' folder is made only beside a store: found alone, it is
    // what is left of one.
    struct stat st {};
    const QByteArray path = QFile::encodeName(m_file);
    return m_db || ::lstat(path.constData(), &st) == 0 || ::lstat((path + "-wal").constData(), &st) == 0
        || ::lstat(QFile::encodeName(runsFolder(m_file)).constData(), &st) == 0;
}

void TDocumentKeyStore::create()
{
    // Built whole under a name of its own, then linked into place: a crash
    // while it is made leaves no empty store under the store's name, and
    // an empty or damaged file found there is one that was kept. The runs'
    // folder is made only after this (by a run's lock, journal or wait
    // file, each of an open store), so it never stands without a store.
    const QByteArray schema = QByteArray(kSchema) + ';' + kIntents + ";CREATE TABLE home(company TEXT NOT NULL)";
    check(ledger::createWhole(m_file, schema, QStringLiteral(".ny")));
}

void TDocumentKeyStore::open()
{
    if (m_db)
        return;
    // What is found at the name is the kept store or an error: a link (at
    // it or its logs) cannot be written, remains of a store (an empty or
    // foreign file, a log or the runs' folder without its store) cannot be
    // read. Only a folder with neither the store nor its runs gets a new one.
    const QString foreign = QStringLiteral("filen är ingen nyckeldatabas");
    const QString runs = runsFolder(m_file);
    QString why;
    bool damaged = false;
    ledger::Presence found = ledger::checkKept(m_file, why, &damaged, foreign, runs);
    if (found == ledger::Presence::Missing && why.isEmpty()) {
        create();
        found = ledger::checkKept(m_file, why, &damaged, foreign, runs);
        if (found == ledger::Presence::Missing && why.isEmpty())
            fail(QStringLiteral("filen kan inte skapas"));
    }
    if (found != ledger::Presence::Present) {
        if (damaged)
            unreadable(why);
        fail(why);
    }
    why = ledger::openFile(m_file, &m_db);
    if (!why.isEmpty())
        unreadable(why);
    sqlite3_busy_handler(m_db, &TDocumentKeyStore::busy, this);
    try {
        // A batch's end checkpoints; in between the log may grow to some
        // thousand records' changes before a commit checkpoints it.
        for (const char *sql :
             {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA wal_autocheckpoint=8000"}) {
            if (const QString failed = ledger::exec(m_db, sql); !failed.isEmpty())
                unreadable(failed);
        }
        // A store without its table is a damaged one, not a new one.
        Statement table(m_db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='entries'");
        if (!table.ok() || table.step() != SQLITE_ROW)
            unreadable(QStringLiteral("tabellen med nycklarna saknas"));
        table.reset();
        // An earlier version's store kept its open entries among the others:
        // they move to their own table, in a write transaction of its own so
        // that another run waits for it (and finds the move made).
        Statement intents(m_db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='intents'");
        if (!intents.ok())
            fail(QString());
        const bool moved = intents.step() == SQLITE_ROW;
        intents.reset();
        if (!moved) {
            Transaction tx(m_db, m_statements);
            check(tx.begin());
            check(ledger::exec(m_db, kIntents));
            check(ledger::exec(m_db,
                               "INSERT OR IGNORE INTO intents(company, kind, key, state, owner, data)"
                               " SELECT company, kind, key, state, owner, data FROM entries WHERE state<=1;"
                               "DELETE FROM entries WHERE state<=1;"
                               "DROP INDEX IF EXISTS entries_open; DROP INDEX IF EXISTS entries_number"));
            check(tx.commit());
        }
    } catch (...) {
        m_statements.clear();
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

void TDocumentKeyStore::unreadable(const QString &why) const
{
    throw Exception(QStringLiteral("Dokumentnycklarna i %1 kan inte läsas: %2. Nycklarna som importen har sparat "
                                   "behövs för att inget dokument ska skapas två gånger: återställ filen från en "
                                   "säkerhetskopia (se \"The key store\" i docs/import-format.md)")
                        .arg(m_file, why));
}

void TDocumentKeyStore::lockRun()
{
    if (m_runLock >= 0)
        return;
    // The runs' folder and lock files are the store's own: never made or
    // locked through a link planted at them.
    const QString folder = runsFolder(m_file);
    const QString root = QFileInfo(m_file).absolutePath();
    QString error;
    if (!win::makeOwnFolder(folder, root, &error))
        fail(error);
    win::OwnFileLock lock(folder + QLatin1Char('/') + m_runId + QStringLiteral(".lock"), root, 0, 0644);
    if (!lock.locked())
        fail(QStringLiteral("körningens låsfil kan inte skapas: %1").arg(lock.error()));
    // The file on which runs say that they wait is taken now as well: one
    // planted as a link fails the run before it writes anything.
    if (!openWaitFile(&error))
        fail(error);
    m_runLock = lock.release();
}

bool TDocumentKeyStore::ownerAlive(const QString &owner) const
{
    if (owner == m_runId)
        return true;
    if (!validRunId(owner))
        return false;
    // A run holds the lock of its file while it lives; a file without a holder is a dead run's.
    const QString file = runsFolder(m_file) + QLatin1Char('/') + owner + QStringLiteral(".lock");
    QString error;
    if (!win::checkOwnFile(file, QFileInfo(m_file).absolutePath(), &error))
        fail(error);
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!held)
        QFile::remove(file);
    ::close(fd);
    return held;
}

std::optional<TDocumentKeyStore::Entry> TDocumentKeyStore::find(const QString &company, const QString &kind,
                                                                const QString &key)
{
    const QString normal = normalKey(key);
    if (normal.isEmpty())
        return std::nullopt;
    open();
    std::optional<Entry> e = lookup(company, kind, normal);
    if (e && e->state != State::Done && e->owner != m_runId && validRunId(e->owner)) {
        if (!ownerAlive(e->owner)) {
            // An entry a dead run left open, or written but not done, may
            // have gone further in that run's journal.
            adoptJournals();
            e = lookup(company, kind, normal);
        } else if (e->state <= State::Armed) {
            // The caller waits for the live run that holds it open: that run
            // gives its changes to the store from now on.
            markWaiting();
        }
    }
    return e;
}

std::optional<TDocumentKeyStore::Entry> TDocumentKeyStore::lookup(const QString &company, const QString &kind,
                                                                  const QString &normal)
{
    // A change of the key this run has not written yet is written first.
    if (std::any_of(m_pending.begin(), m_pending.end(),
                    [&](const Change &c) { return c.key == normal && c.kind == kind && c.company == company; }))
        commitPending();
    const ledger::StatementCache::Use st = m_statements.get(
        m_db,
        "SELECT '', state, owner, data FROM intents WHERE company=?1 AND kind=?2 AND key=?3 UNION ALL"
        " SELECT number, state, owner, data FROM entries WHERE company=?1 AND kind=?2 AND key=?3 LIMIT 1");
    if (!st->ok())
        fail(QString());
    st->bind(1, company).bind(2, kind).bind(3, normal);
    const int rc = st->step();
    if (rc == SQLITE_DONE)
        return std::nullopt;
    if (rc != SQLITE_ROW)
        fail(QString());
    Entry e;
    e.number = st->text(0);
    e.state = State(std::clamp(st->integer(1), 0, 3));
    e.owner = st->text(2);
    e.data = st->text(3);
    return e;
}

QList<TDocumentKeyStore::OpenEntry> TDocumentKeyStore::openEntries(const QString &company)
{
    QList<OpenEntry> out;
    if (!present())
        return out;
    open();
    commitPending();
    adoptDeadJournals(company);
    const ledger::StatementCache::Use st =
        m_statements.get(m_db, "SELECT kind, key, '', state, owner, data FROM intents WHERE company=?1");
    if (!st->ok())
        fail(QString());
    st->bind(1, company);
    const qint64 version = dataVersion();
    int rc = SQLITE_ROW;
    while ((rc = st->step()) == SQLITE_ROW) {
        OpenEntry o;
        o.kind = st->text(0);
        o.key = st->text(1);
        o.entry.number = st->text(2);
        o.entry.state = State(std::clamp(st->integer(3), 0, 3));
        o.entry.owner = st->text(4);
        o.entry.data = st->text(5);
        out << o;
    }
    if (rc != SQLITE_DONE)
        fail(QString());
    const bool clear =
        std::all_of(out.cbegin(), out.cend(), [this](const OpenEntry &o) { return o.entry.owner == m_runId; });
    m_clearCompany = clear ? company : QString();
    m_clearVersion = version;
    return out;
}

bool TDocumentKeyStore::nothingOpenSince(const QString &company)
{
    if (!m_db || m_clearCompany.isEmpty() || m_clearCompany != company)
        return false;
    return dataVersion() == m_clearVersion;
}

qint64 TDocumentKeyStore::dataVersion()
{
    // Changes only with another connection's commit (this one's do not count).
    const ledger::StatementCache::Use st = m_statements.get(m_db, "PRAGMA data_version");
    if (!st->ok() || st->step() != SQLITE_ROW)
        fail(QString());
    return st->integer64(0);
}

QString TDocumentKeyStore::claimant(const QString &company, const QString &kind, const QString &number,
                                    const QString &exceptKey)
{
    open();
    commitPending();
    Statement st(m_db, "SELECT key FROM entries WHERE company=?1 AND kind=?2 AND number=?3 AND key<>?4 LIMIT 1");
    if (!st.ok())
        fail(QString());
    st.bind(1, company).bind(2, kind).bind(3, number.trimmed()).bind(4, normalKey(exceptKey));
    const int rc = st.step();
    if (rc == SQLITE_ROW)
        return st.text(0);
    if (rc != SQLITE_DONE)
        fail(QString());
    return QString();
}

bool TDocumentKeyStore::reserve(const QString &company, const QString &kind, const QString &key, const QString &data,
                                const std::optional<Entry> &expected, Entry *holder)
{
    open();
    lockRun();
    // An earlier reservation that was not armed is kept as it is.
    commitOpen();
    m_reservation.emplace(m_db, m_statements);
    if (const QString why = m_reservation->begin(); !why.isEmpty()) {
        m_reservation.reset();
        fail(why);
    }
    try {
        // Only the entry the caller saw may be replaced: another run may
        // have reserved or written the key since.
        const std::optional<Entry> now = lookup(company, kind, normalKey(key));
        const bool same = now.has_value() == expected.has_value()
            && (!now
                || (now->number == expected->number && now->state == expected->state && now->owner == expected->owner));
        if (!same) {
            if (holder && now)
                *holder = *now;
            commitOpen();
            return false;
        }
        if (now && now->state >= State::Written) {
            // A written entry whose record is gone or another's makes way.
            const ledger::StatementCache::Use gone =
                m_statements.get(m_db, "DELETE FROM entries WHERE company=?1 AND kind=?2 AND key=?3");
            if (!gone->ok())
                fail(QString());
            gone->bind(1, company).bind(2, kind).bind(3, normalKey(key));
            if (gone->step() != SQLITE_DONE)
                fail(QString());
        }
        const ledger::StatementCache::Use st = m_statements.get(m_db, kSetIntent);
        if (!st->ok())
            fail(QString());
        st->bind(1, company).bind(2, kind).bind(3, normalKey(key)).bind(4, int(State::Reserved));
        st->bind(5, m_runId).bind(6, data);
        if (st->step() != SQLITE_DONE)
            fail(QString());
    } catch (...) {
        m_reservation.reset();
        throw;
    }
    // Within a batch the reservation is committed with the record's intent,
    // while no other run waits for the store: another run's commit waits
    // until then, which is the time the record takes to be mapped. Once one
    // has waited, the reservation is committed at once.
    if (takeTurns())
        commitOpen();
    return true;
}

void TDocumentKeyStore::commitOpen()
{
    if (!m_reservation)
        return;
    try {
        apply();
    } catch (...) {
        m_reservation.reset();
        throw;
    }
    const QString why = m_reservation->commit();
    // Rolled back when the commit failed.
    m_reservation.reset();
    check(why);
    journalCommitted();
    durable();
}

void TDocumentKeyStore::update(const QString &company, const QString &kind, const QString &key, const QString &number,
                               State state, const QString &data)
{
    if (normalKey(key).isEmpty())
        return;
    open();
    change({Change::Set, company, kind, normalKey(key), number.trimmed(), state, data},
           state == State::Armed || state == State::Reserved);
}

void TDocumentKeyStore::finish(const QString &company, const QString &kind, const QString &key)
{
    open();
    change({Change::Finish, company, kind, normalKey(key), QString(), State::Done, QString()}, false);
}

void TDocumentKeyStore::release(const QString &company, const QString &kind, const QString &key, Release how)
{
    if (!m_db)
        return;
    change({how == Release::Reservation ? Change::Free : Change::Drop, company, kind, normalKey(key), QString(),
            State::Reserved, QString()},
           false);
}

bool TDocumentKeyStore::drop(const QString &company, const QString &kind, const QString &key, const Entry &expected)
{
    open();
    commitOpen();
    Transaction tx(m_db, m_statements);
    check(tx.begin());
    apply();
    Statement st(m_db,
                 expected.state <= State::Armed
                     ? "DELETE FROM intents WHERE company=?1 AND kind=?2 AND key=?3 AND ?4='' AND state=?5 AND owner=?6"
                     : "DELETE FROM entries WHERE company=?1 AND kind=?2 AND key=?3 AND number=?4 AND state=?5"
                       " AND owner=?6");
    if (!st.ok())
        fail(QString());
    st.bind(1, company).bind(2, kind).bind(3, normalKey(key)).bind(4, expected.number).bind(5, int(expected.state));
    st.bind(6, expected.owner);
    if (st.step() != SQLITE_DONE)
        fail(QString());
    const bool dropped = sqlite3_changes(m_db) > 0;
    check(tx.commit());
    journalCommitted();
    durable();
    return dropped;
}

void TDocumentKeyStore::change(const Change &c, bool intent)
{
    // A claimed key's change is in the journal before it is made (and
    // before the ERP write it announces); the store takes it at its next commit.
    const bool journaled =
        m_batches > 0 && !m_journaled.isEmpty() && m_journaled.contains(idOf(c.company, c.kind, c.key));
    if (journaled)
        journal(c, intent);
    // A journaled record written before its intent was committed goes in
    // written (the journal keeps both).
    if (journaled && c.op == Change::Set && c.state >= State::Written && !m_pending.empty()) {
        Change &last = m_pending.back();
        if (last.op == Change::Set && last.state <= State::Armed && last.key == c.key && last.kind == c.kind
            && last.company == c.company) {
            last = c;
            foldWhenAsked();
            return;
        }
    }
    // A record done before its written state was committed is written done.
    if (c.op == Change::Finish && !m_pending.empty()) {
        Change &last = m_pending.back();
        if (last.op == Change::Set && last.state == State::Written && last.key == c.key && last.kind == c.kind
            && last.company == c.company) {
            last.state = State::Done;
            return;
        }
    }
    // Within a batch a change that is no intent waits for the next commit:
    // the intent of the next record, or the batch's end.
    m_pending.push_back(c);
    if (journaled) {
        foldWhenAsked();
        return;
    }
    if (m_batches > 0 && !intent)
        return;
    commitPending();
}

void TDocumentKeyStore::flush()
{
    // Before a wait or a long step the others see what this run has done.
    commitPending();
}

void TDocumentKeyStore::commitPending()
{
    if (m_reservation) {
        commitOpen();
        return;
    }
    if (m_pending.empty() || !m_db)
        return;
    Transaction tx(m_db, m_statements);
    check(tx.begin());
    apply();
    check(tx.commit());
    journalCommitted();
    durable();
}

int TDocumentKeyStore::busy(void *self, int count)
{
    // Called by SQLite, so nothing may be thrown from here.
    auto *store = static_cast<TDocumentKeyStore *>(self);
    if (count == 0) {
        store->m_busySince.start();
        store->m_busyGaveUp = false;
    }
    // Said at every call until it is said: the holder's look at the marks
    // (a moment's exclusive lock) may turn away one attempt.
    store->markWaiting();
    if (store->m_busySince.hasExpired(kBusyTimeoutMs)) {
        store->m_busyGaveUp = true;
        return 0;
    }
    static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    const int n = int(std::size(kDelaysMs));
    ::usleep(useconds_t(kDelaysMs[std::min(count, n - 1)]) * 1000);
    return 1;
}

bool TDocumentKeyStore::openWaitFile(QString *error)
{
    if (m_waitFd >= 0)
        return true;
    const QString root = QFileInfo(m_file).absolutePath();
    if (!win::makeOwnFolder(runsFolder(m_file), root, error))
        return false;
    m_waitFd = win::openOwnFile(waitFile(m_file), O_RDWR | O_CREAT, 0644, root, error);
    return m_waitFd >= 0;
}

void TDocumentKeyStore::markWaiting() noexcept
{
    if (m_waiting)
        return;
    try {
        // A run that cannot mark itself still gets in: the others' commits
        // are short, they only come less often.
        if (openWaitFile(nullptr) && ::flock(m_waitFd, LOCK_SH | LOCK_NB) == 0)
            m_waiting = true;
    } catch (...) {
    }
}

bool TDocumentKeyStore::othersWait()
{
    QString error;
    if (!openWaitFile(&error))
        fail(error);
    if (::flock(m_waitFd, LOCK_EX | LOCK_NB) != 0)
        return true;
    ::flock(m_waitFd, LOCK_UN);
    return false;
}

bool TDocumentKeyStore::takeTurns()
{
    // Outside a batch every change is committed at once. A batch that has
    // waited for the store itself, or has seen another run wait, or shares
    // the store with another object of this process, takes turns for the
    // rest of the batch: it keeps no write open from one call to the next,
    // and what its journal holds goes in every probe's time. Until then it
    // looks for waiting runs every probe's time.
    if (m_batches == 0 || m_turns)
        return true;
    if (m_waiting)
        return m_turns = true;
    if (m_probed.isValid() && !m_probed.hasExpired(kWaiterProbeMs))
        return false;
    m_probed.start();
    {
        const std::lock_guard<std::mutex> guard(storesLock());
        if (stores().count(m_file) > 1)
            return m_turns = true;
    }
    m_turns = othersWait();
    return m_turns;
}

void TDocumentKeyStore::apply(std::vector<Change> &changes, const QString &owner, bool adopting)
{
    static const char *const sql[10] = {
        "INSERT INTO entries(company, kind, key, number, state, owner, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"
        " ON CONFLICT(company, kind, key) DO UPDATE SET number=excluded.number, state=excluded.state,"
        " owner=excluded.owner, data=excluded.data",
        "UPDATE entries SET state=3 WHERE company=?1 AND kind=?2 AND key=?3 AND state=2",
        // A reservation goes; an armed entry stays for the next run to
        // settle against the ERP (the write may have gone in before the
        // run failed), with no owner to wait for.
        "DELETE FROM intents WHERE company=?1 AND kind=?2 AND key=?3 AND owner=?4 AND state=0",
        "UPDATE intents SET owner='' WHERE company=?1 AND kind=?2 AND key=?3 AND owner=?4 AND state=1",
        // An armed entry whose write the ERP refused goes too, and so
        // does one whose record its number finds by itself.
        "DELETE FROM intents WHERE company=?1 AND kind=?2 AND key=?3 AND owner=?4",
        // An open entry (reserved or armed) waits among the intents.
        kSetIntent,
        // A written one leaves them.
        "DELETE FROM intents WHERE company=?1 AND kind=?2 AND key=?3",
        // A dead run's journal moves only what is still that run's own.
        "UPDATE intents SET state=?4, data=?6 WHERE company=?1 AND kind=?2 AND key=?3 AND owner=?5",
        "INSERT INTO entries(company, kind, key, number, state, owner, data) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7"
        " WHERE EXISTS(SELECT 1 FROM intents WHERE company=?1 AND kind=?2 AND key=?3 AND owner=?6)"
        " ON CONFLICT(company, kind, key) DO UPDATE SET number=excluded.number, state=excluded.state,"
        " owner=excluded.owner, data=excluded.data",
        "UPDATE entries SET state=3 WHERE company=?1 AND kind=?2 AND key=?3 AND state=2 AND owner=?4",
    };
    const auto statement = [&](int which) {
        ledger::StatementCache::Use st = m_statements.get(m_db, sql[which]);
        if (!st->ok())
            fail(QString());
        return st;
    };
    const auto run = [this](Statement &st) {
        if (st.step() != SQLITE_DONE)
            fail(QString());
    };
    for (const Change &c : changes) {
        switch (c.op) {
        case Change::Set:
            if (c.state <= State::Armed) {
                const ledger::StatementCache::Use set = statement(adopting ? 7 : 5);
                set->bind(1, c.company).bind(2, c.kind).bind(3, c.key).bind(4, int(c.state));
                run(set->bind(5, owner).bind(6, c.data));
            } else {
                const ledger::StatementCache::Use set = statement(adopting ? 8 : 0);
                set->bind(1, c.company).bind(2, c.kind).bind(3, c.key).bind(4, c.number).bind(5, int(c.state));
                run(set->bind(6, owner).bind(7, c.data));
                if (adopting)
                    run(statement(4)->bind(1, c.company).bind(2, c.kind).bind(3, c.key).bind(4, owner));
                else
                    run(statement(6)->bind(1, c.company).bind(2, c.kind).bind(3, c.key));
            }
            break;
        case Change::Finish:
            if (adopting)
                run(statement(9)->bind(1, c.company).bind(2, c.kind).bind(3, c.key).bind(4, owner));
            else
                run(statement(1)->bind(1, c.company).bind(2, c.kind).bind(3, c.key));
            break;
        case Change::Free:
            for (int which : {2, 3})
                run(statement(which)->bind(1, c.company).bind(2, c.kind).bind(3, c.key).bind(4, owner));
            break;
        case Change::Drop: run(statement(4)->bind(1, c.company).bind(2, c.kind).bind(3, c.key).bind(4, owner)); break;
        }
    }
}

void TDocumentKeyStore::settleHome(const QString &company)
{
    open();
    check(ledger::exec(m_db, "CREATE TABLE IF NOT EXISTS home(company TEXT NOT NULL)"));
    QString earlier;
    bool known = false;
    {
        Statement st(m_db, "SELECT company FROM home LIMIT 1");
        if (!st.ok())
            fail(QString());
        if (st.step() == SQLITE_ROW) {
            earlier = st.text(0);
            known = true;
        }
    }
    if (known && earlier == company)
        return;
    if (!known) {
        // A store from before the home was kept: the path with the most
        // entries is the one it served, unless the company has entries of its own.
        Statement own(m_db, "SELECT 1 FROM entries WHERE company=?1 LIMIT 1");
        Statement most(m_db, "SELECT company FROM entries GROUP BY company ORDER BY count(*) DESC LIMIT 1");
        if (!own.ok() || !most.ok())
            fail(QString());
        own.bind(1, company);
        if (own.step() != SQLITE_ROW && most.step() == SQLITE_ROW)
            earlier = most.text(0);
    }
    Transaction tx(m_db, m_statements);
    check(tx.begin());
    if (!earlier.isEmpty() && earlier != company) {
        // An entry the company already has under its present path wins.
        static const char *const moves[][2] = {
            {"UPDATE OR IGNORE entries SET company=?1 WHERE company=?2", "DELETE FROM entries WHERE company=?1"},
            {"UPDATE OR IGNORE intents SET company=?1 WHERE company=?2", "DELETE FROM intents WHERE company=?1"},
        };
        for (const auto &sql : moves) {
            Statement move(m_db, sql[0]);
            Statement drop(m_db, sql[1]);
            if (!move.ok() || !drop.ok())
                fail(QString());
            move.bind(1, company).bind(2, earlier);
            drop.bind(1, earlier);
            if (move.step() != SQLITE_DONE || drop.step() != SQLITE_DONE)
                fail(QString());
        }
    }
    Statement clear(m_db, "DELETE FROM home");
    Statement set(m_db, "INSERT INTO home(company) VALUES(?1)");
    if (!clear.ok() || !set.ok())
        fail(QString());
    set.bind(1, company);
    if (clear.step() != SQLITE_DONE || set.step() != SQLITE_DONE)
        fail(QString());
    check(tx.commit());
    if (checkpoint(m_db) != SQLITE_OK)
        fail(QString());
}

void TDocumentKeyStore::takeOver(const QString &textFile)
{
    QFile file(textFile);
    if (!QFileInfo(textFile).isFile())
        return;
    // A line cut short or one that cannot be read may have held the key of
    // a record in the ERP: the file is taken over whole or not at all.
    const auto damaged = [&](const QString &why) {
        throw Exception(QStringLiteral("Dokumentnycklarna %1 från en tidigare version kan inte tas över: %2. "
                                       "Laga filen (en rad per nyckel: företag, typ, nyckel och nummer med "
                                       "tabb emellan) och kör igen")
                            .arg(textFile, why));
    };
    if (!file.open(QIODevice::ReadOnly))
        damaged(file.errorString());
    // The last line of a key wins.
    QHash<QString, QStringList> last;
    QStringList order;
    const QByteArray bytes = file.readAll();
    file.close();
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        damaged(QStringLiteral("sista raden är ofullständig"));
    int lineNumber = 0;
    for (const QByteArray &line : bytes.split('\n')) {
        ++lineNumber;
        if (line.trimmed().isEmpty())
            continue;
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 4)
            damaged(QStringLiteral("rad %1 kan inte läsas").arg(lineNumber));
        QStringList e;
        for (const QByteArray &field : f)
            e << keydata::unescape(field, keydata::Keep::AllButSeparators);
        if (e[3].trimmed().isEmpty())
            continue;
        const QString id = e[0] + QLatin1Char('\t') + e[1] + QLatin1Char('\t') + normalKey(e[2]);
        if (!last.contains(id))
            order << id;
        last.insert(id, e);
    }
    open();
    {
        Transaction tx(m_db, m_statements);
        check(tx.begin());
        // A key another run holds open is left to it.
        Statement insert(m_db,
                         "INSERT INTO entries(company, kind, key, number, state) SELECT ?1, ?2, ?3, ?4, 3"
                         " WHERE NOT EXISTS(SELECT 1 FROM intents WHERE company=?1 AND kind=?2 AND key=?3)"
                         " ON CONFLICT(company, kind, key) DO NOTHING");
        if (!insert.ok())
            fail(QString());
        for (const QString &id : std::as_const(order)) {
            const QStringList &e = last[id];
            insert.reset();
            insert.bind(1, e[0]).bind(2, e[1]).bind(3, normalKey(e[2])).bind(4, e[3].trimmed());
            if (insert.step() != SQLITE_DONE)
                fail(QString());
        }
        check(tx.commit());
    }
    if (checkpoint(m_db) != SQLITE_OK)
        fail(QString());
    // Kept beside, under a name no later run reads again (a copy kept there
    // before was taken in as well). Left in place, the file would be taken
    // again at every run, bringing back keys the store has dropped since.
    const QString away = textFile + QStringLiteral(".flyttad");
    QFile::remove(away);
    if (!QFile::rename(textFile, away))
        throw Exception(
            QStringLiteral("Dokumentnycklarna %1 från en tidigare version kan inte flyttas undan").arg(textFile));
}

QString TDocumentKeyStore::idOf(const QString &company, const QString &kind, const QString &normal)
{
    return company + QLatin1Char('\n') + kind + QLatin1Char('\n') + normal;
}

void TDocumentKeyStore::claim(const QString &company, const QString &kind, const QStringList &keys,
                              const QHash<QString, QString> &armed)
{
    if (m_batches == 0 || keys.isEmpty())
        return;
    open();
    lockRun();
    // The claimed keys' later changes go to the run's journal: one that
    // cannot be had fails the batch before any of its records is written.
    if (m_journalFd < 0)
        openJournal();
    commitOpen();
    QHash<QString, KeyId> claimed;
    QSet<QString> journaled;
    {
        Transaction tx(m_db, m_statements);
        check(tx.begin());
        apply();
        // Only a key that has no entry at all: one with an entry is looked at
        // record by record, as it may be written already. A key whose
        // record's intent is known already is armed at once.
        const ledger::StatementCache::Use st =
            m_statements.get(m_db,
                             "INSERT INTO intents(company, kind, key, state, owner, data) SELECT ?1, ?2, ?3, ?5, ?4, ?6"
                             " WHERE NOT EXISTS(SELECT 1 FROM entries WHERE company=?1 AND kind=?2 AND key=?3)"
                             " ON CONFLICT(company, kind, key) DO NOTHING");
        if (!st->ok())
            fail(QString());
        for (const QString &key : keys) {
            const QString normal = normalKey(key);
            const QString id = idOf(company, kind, normal);
            if (normal.isEmpty() || claimed.contains(id) || m_claims.contains(id) || m_journaled.contains(id))
                continue;
            const auto intent = armed.constFind(normal);
            const bool arm = intent != armed.constEnd();
            st->bind(1, company).bind(2, kind).bind(3, normal).bind(4, m_runId);
            st->bind(5, int(arm ? State::Armed : State::Reserved)).bind(6, arm ? *intent : QString());
            if (st->step() != SQLITE_DONE)
                fail(QString());
            if (sqlite3_changes(m_db) > 0) {
                claimed.insert(id, {company, kind, normal});
                if (arm)
                    journaled.insert(id);
            }
            st->reset();
        }
        check(tx.commit());
    }
    journalCommitted();
    durable();
    m_claims.insert(claimed);
    // The later changes of an armed one go to the journal, as those of a
    // claim armed later do.
    m_journaled.unite(journaled);
}

bool TDocumentKeyStore::claimed(const QString &company, const QString &kind, const QString &key) const
{
    return m_batches > 0 && m_claims.contains(idOf(company, kind, normalKey(key)));
}

void TDocumentKeyStore::armClaimed(const QString &company, const QString &kind, const QString &key,
                                   const QString &data)
{
    const QString normal = normalKey(key);
    const QString id = idOf(company, kind, normal);
    if (m_batches == 0 || !m_claims.contains(id))
        return;
    m_journaled.insert(id);
    const Change c{Change::Set, company, kind, normal, QString(), State::Armed, data};
    journal(c, false);
    m_pending.push_back(c);
    foldWhenAsked();
}

bool TDocumentKeyStore::takeClaim(const QString &company, const QString &kind, const QString &key)
{
    const QString id = idOf(company, kind, normalKey(key));
    if (m_batches == 0 || !m_claims.remove(id))
        return false;
    m_journaled.insert(id);
    return true;
}

bool TDocumentKeyStore::othersOpen(const QString &company, const QString &kind, const QString &exceptOwner)
{
    open();
    commitPending();
    const QStringList owners = openOwners(company, kind, exceptOwner);
    return std::any_of(owners.cbegin(), owners.cend(), [this](const QString &o) { return ownerAlive(o); });
}

QStringList TDocumentKeyStore::openOwners(const QString &company, const QString &kind, const QString &exceptOwner)
{
    Statement st(m_db,
                 "SELECT DISTINCT owner FROM intents WHERE company=?1 AND (?2='' OR kind=?2)"
                 " AND owner NOT IN ('', ?3, ?4)");
    if (!st.ok())
        fail(QString());
    st.bind(1, company).bind(2, kind).bind(3, m_runId).bind(4, exceptOwner);
    QStringList owners;
    int rc = SQLITE_ROW;
    while ((rc = st.step()) == SQLITE_ROW)
        owners << st.text(0);
    if (rc != SQLITE_DONE)
        fail(QString());
    return owners;
}

QString TDocumentKeyStore::journalFile(int slot) const
{
    return runsFolder(m_file) + QStringLiteral("/journal-%1").arg(slot);
}

void TDocumentKeyStore::journal(const Change &c, bool now)
{
    if (m_journalBroken)
        fail(QStringLiteral("%1 har en ofullständig rad som inte kunde tas bort").arg(m_journalPath));
    if (m_journalFd < 0)
        openJournal();
    QByteArray &line = m_journalQueue;
    const qsizetype before = line.size();
    line += journalField(m_runId) + '\t' + QByteArray::number(int(c.op)) + '\t' + QByteArray::number(int(c.state));
    for (const QString *field : {&c.company, &c.kind, &c.key, &c.number, &c.data})
        line += '\t' + journalField(*field);
    line += '\n';
    if (c.op == Change::Set && c.state <= State::Armed)
        m_queuedIntent = true;
    // An intent is in the file before its act (and synced before it, by
    // syncIntents); the changes after an act (written, done) go with the
    // next intent, as the store's own commit takes them with the next
    // record's. Intents recorded ahead of their records wait for the sync.
    if (!now && line.size() < (64 << 10))
        return;
    if (const int err = writeJournal(line)) {
        // The change that failed is not made; those before it wait on.
        line.truncate(before);
        fail(QStringLiteral("%1: %2").arg(m_journalPath, win::systemErrorText(err)));
    }
    line.clear();
    m_queuedIntent = false;
}

void TDocumentKeyStore::writeQueue()
{
    if (m_journalQueue.isEmpty() || m_journalFd < 0)
        return;
    if (const int err = writeJournal(m_journalQueue))
        fail(QStringLiteral("%1: %2").arg(m_journalPath, win::systemErrorText(err)));
    m_journalQueue.clear();
    m_queuedIntent = false;
}

void TDocumentKeyStore::syncIntents()
{
    if (m_queuedIntent)
        writeQueue();
    if (m_journalUnsynced) {
        int rc = 0;
        do
            rc = ::fdatasync(m_journalFd);
        while (rc != 0 && errno == EINTR);
        if (rc != 0)
            fail(QStringLiteral("%1: %2").arg(m_journalPath, win::systemErrorText(errno)));
        m_journalUnsynced = false;
    }
    // Intents committed to the store itself (a record outside the batch's
    // claims) are durable with its log.
    if (m_unsynced && m_db) {
        check(ledger::syncLog(m_db));
        m_unsynced = false;
        m_synced.start();
    }
}

int TDocumentKeyStore::writeJournal(const QByteArray &bytes)
{
    // One write for what waits; one cut short (a full disk) is taken back,
    // so that the journal holds whole lines only.
    ssize_t n = -1;
    do
        n = ::write(m_journalFd, bytes.constData(), size_t(bytes.size()));
    while (n < 0 && errno == EINTR);
    if (n == bytes.size()) {
        m_journalSize += n;
        m_journalUnsynced = true;
        return 0;
    }
    const int err = n < 0 ? errno : ENOSPC;
    // A journal that cannot be mended takes no more lines: the cut one
    // would run into the next.
    if (n > 0 && ::ftruncate(m_journalFd, m_journalSize) != 0)
        m_journalBroken = true;
    return err;
}

void TDocumentKeyStore::openJournal()
{
    // The journals have fixed names, each locked by the run that writes
    // it while that run lives; a run takes the first one free. What a free
    // one still holds is a dead run's, taken into the store first.
    lockRun();
    const QString root = QFileInfo(m_file).absolutePath();
    for (int slot = 1; slot <= kJournals; ++slot) {
        const QString path = journalFile(slot);
        QString error;
        const int fd = win::openOwnFile(path, O_RDWR | O_CREAT | O_APPEND, 0644, root, &error);
        if (fd < 0)
            fail(error);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        bool taken = false;
        try {
            taken = adoptFrom(fd, path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        // A damaged one is kept as it is for the operator.
        if (!taken) {
            ::close(fd);
            continue;
        }
        m_journalFd = fd;
        m_journalPath = path;
        m_journalSize = 0;
        // The journal's name outlives a power loss as its lines do.
        const int dir = ::open(QFile::encodeName(runsFolder(m_file)).constData(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool synced = dir >= 0 && ::fsync(dir) == 0;
        const int err = errno;
        if (dir >= 0)
            ::close(dir);
        if (!synced)
            fail(QStringLiteral("%1: %2").arg(runsFolder(m_file), win::systemErrorText(err)));
        return;
    }
    fail(QStringLiteral("alla %1 journaler i %2 används").arg(kJournals).arg(runsFolder(m_file)));
}

void TDocumentKeyStore::journalCommitted()
{
    // The commit took every change that waited (a failed one took none, and
    // they wait on), so the journal's lines are all in the store now.
    m_pending.clear();
    m_journalQueue.clear();
    m_queuedIntent = false;
    if (m_journalFd < 0 || m_journalSize == 0)
        return;
    // The journal's lines may be the only durable record of intents whose
    // writes follow: they go only once the commit that took them is durable.
    check(ledger::syncLog(m_db));
    m_unsynced = false;
    m_syncedCommit = true;
    m_synced.start();
    if (::ftruncate(m_journalFd, 0) != 0)
        fail(QStringLiteral("%1: %2").arg(m_journalPath, win::systemErrorText(errno)));
    m_journalSize = 0;
    m_journalUnsynced = false;
}

void TDocumentKeyStore::foldWhenAsked()
{
    // A long batch gives its changes to the store now and then, so that
    // neither what waits in memory nor what a dead run's journal holds grows
    // with the file.
    if (m_pending.size() >= kFoldChanges)
        commitPending();
    // While runs take turns, they go in at once and then at least every
    // probe's time, so that a run that waits for one of this run's keys
    // sees it written.
    if (!takeTurns() || (m_folded.isValid() && !m_folded.hasExpired(kWaiterProbeMs)))
        return;
    m_folded.start();
    commitPending();
}

bool TDocumentKeyStore::adoptFrom(int fd, const QString &path)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail(QStringLiteral("%1: %2").arg(path, win::systemErrorText(errno)));
    if (st.st_size == 0) {
        m_damage.remove(path);
        return true;
    }
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, size_t(bytes.size() - got), off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(QStringLiteral("%1: %2").arg(path, win::systemErrorText(errno)));
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    // A line is written whole or not at all: one without its end, or one
    // that does not read as a change, is damage (a power loss, a hand), and
    // what it said is not known. A line of a run that still lives (never so
    // in a journal nobody holds) is left.
    struct Line {
        QString owner;
        Change change;
    };
    std::vector<Line> lines;
    QHash<QString, bool> dead;
    QString damage;
    QSet<QString> named;   // the owners the journal names
    QString cutOwner;      // the start of an owner's id, cut short
    QList<KeyId> lineKeys; // the keys its lines name
    int number = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        ++number;
        const qsizetype nl = bytes.indexOf('\n', at);
        const bool whole = nl >= 0;
        const QList<QByteArray> f = bytes.mid(at, (whole ? nl : bytes.size()) - at).split('\t');
        at = whole ? nl + 1 : bytes.size();
        const auto text = [&](int i) { return keydata::unescape(f[i], keydata::Keep::AllButSeparators); };
        // A field of a line cut short is whole when another follows it.
        const auto complete = [&](int i) { return f.size() > i + 1 || (whole && f.size() > i); };
        const QString owner = text(0);
        bool opOk = false, stateOk = false;
        const int op = f.size() == 8 ? f[1].toInt(&opOk) : -1;
        const int state = f.size() == 8 ? f[2].toInt(&stateOk) : -1;
        if (complete(0) && validRunId(owner))
            named.insert(owner);
        else if (!complete(0))
            cutOwner = owner;
        if (complete(5))
            lineKeys.push_back({text(3), text(4), normalKey(text(5))});
        if (!whole || !opOk || !stateOk || op < Change::Set || op > Change::Drop || state < 0 || state > 3
            || !validRunId(owner)) {
            if (damage.isEmpty())
                damage = whole ? QStringLiteral("rad %1 kan inte läsas").arg(number)
                               : QStringLiteral("sista raden är ofullständig");
            continue;
        }
        if (!dead.contains(owner))
            dead.insert(owner, owner != m_runId && !ownerAlive(owner));
        if (dead.value(owner))
            lines.push_back({owner, {Change::Op(op), text(3), text(4), text(5), text(6), State(state), text(7)}});
    }
    open();
    if (!damage.isEmpty()) {
        keepDamaged(path, damage, named, cutOwner, lineKeys);
        return false;
    }
    m_damage.remove(path);
    commitOpen();
    if (!lines.empty()) {
        Transaction tx(m_db, m_statements);
        check(tx.begin());
        apply();
        for (Line &l : lines) {
            std::vector<Change> one{l.change};
            apply(one, l.owner, true);
        }
        check(tx.commit());
        journalCommitted();
        m_syncedCommit = false;
        // The journal is emptied next: what it held is made durable first.
        check(ledger::syncLog(m_db));
    }
    if (::ftruncate(fd, 0) != 0)
        fail(QStringLiteral("%1: %2").arg(path, win::systemErrorText(errno)));
    return true;
}

void TDocumentKeyStore::keepDamaged(const QString &path, const QString &why, const QSet<QString> &named,
                                    const QString &cutOwner, const QList<KeyId> &lineKeys)
{
    // The journal stays as it is. Its lines can only have moved on the
    // entries of the run that wrote it (its open entries, and the written
    // ones it had not marked done): those, and every key a line names, are
    // left until the operator has settled them. A journal that names no
    // owner whole stands for every dead run whose id begins as its cut one.
    Damage d;
    d.why = why;
    QSet<QString> ids;
    const auto add = [&](const KeyId &k) {
        if (!k.key.isEmpty() && !ids.contains(idOf(k.company, k.kind, k.key))) {
            ids.insert(idOf(k.company, k.kind, k.key));
            d.keys << k;
        }
    };
    for (const KeyId &k : lineKeys)
        add(k);
    Statement st(m_db,
                 "SELECT company, kind, key, owner FROM intents UNION ALL"
                 " SELECT company, kind, key, owner FROM entries WHERE state=2");
    if (!st.ok())
        fail(QString());
    QHash<QString, bool> concerned;
    int rc = SQLITE_ROW;
    while ((rc = st.step()) == SQLITE_ROW) {
        const QString owner = st.text(3);
        if (!concerned.contains(owner))
            concerned.insert(owner,
                             named.contains(owner)
                                 || (named.isEmpty() && owner.startsWith(cutOwner) && owner != m_runId
                                     && validRunId(owner) && !ownerAlive(owner)));
        if (concerned.value(owner))
            add({st.text(0), st.text(1), st.text(2)});
    }
    if (rc != SQLITE_DONE)
        fail(QString());
    d.ids = ids;
    m_damage.insert(path, d);
}

QString TDocumentKeyStore::damaged(const QString &company, const QString &kind, const QString &key) const
{
    if (m_damage.isEmpty())
        return QString();
    const QString id = idOf(company, kind, normalKey(key));
    for (auto it = m_damage.cbegin(); it != m_damage.cend(); ++it) {
        if (it->ids.contains(id))
            return QStringLiteral("Nyckeln [%1]: det går inte att avgöra om en import som avbröts skrev den "
                                  "(journalen %2 är skadad: %3). Kontrollera i Visma, laga eller ta bort raden i "
                                  "journalen och skriv in numret eller ta bort nyckeln i %4; filen lämnas")
                .arg(key, it.key(), it->why, m_file);
    }
    return QString();
}

QStringList TDocumentKeyStore::damagedJournals() const
{
    QStringList out;
    for (auto it = m_damage.cbegin(); it != m_damage.cend(); ++it) {
        // A long file's keys are named by the first of them.
        constexpr int kNamed = 20;
        QStringList keys;
        for (const KeyId &k : it->keys) {
            if (keys.size() == kNamed) {
                keys << QStringLiteral("och %1 till").arg(it->keys.size() - kNamed);
                break;
            }
            keys << QStringLiteral("%1 [%2]").arg(k.kind, k.key);
        }
        out << QStringLiteral("Journalen %1 är skadad (%2) och kan ha fört nycklarna %3 vidare; de skrivs inte "
                              "förrän det är avgjort. Kontrollera i Visma vilka av dem som skrevs, laga eller ta "
                              "bort raden i journalen och skriv in numret eller ta bort nyckeln i %4 (se \"The key "
                              "store\" i docs/import-format.md); filer med nycklarna lämnas")
                   .arg(it.key(), it->why,
                        keys.isEmpty() ? QStringLiteral("(inga kända)") : keys.join(QStringLiteral(", ")), m_file);
    }
    return out;
}

void TDocumentKeyStore::adoptJournals()
{
    const QString folder = runsFolder(m_file);
    const QString root = QFileInfo(m_file).absolutePath();
    const QStringList names = QDir(folder).entryList({QStringLiteral("journal-*")}, QDir::Files | QDir::System);
    // A damaged journal the operator has removed says nothing any more.
    for (auto it = m_damage.begin(); it != m_damage.end();)
        it = names.contains(QFileInfo(it.key()).fileName()) ? std::next(it) : m_damage.erase(it);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        if (path == m_journalPath)
            continue;
        QString error;
        const int fd = win::openOwnFile(path, O_RDWR, 0, root, &error);
        if (fd < 0)
            fail(error);
        // One that is held is a live run's.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            try {
                adoptFrom(fd, path);
            } catch (...) {
                ::close(fd);
                throw;
            }
        }
        ::close(fd);
    }
}

void TDocumentKeyStore::adoptDeadJournals(const QString &company)
{
    // A damaged journal is read again: the operator may have mended it.
    const QStringList owners = openOwners(company, QString(), QString());
    if (!m_damage.isEmpty() || std::any_of(owners.cbegin(), owners.cend(), [this](const QString &owner) {
            return validRunId(owner) && !ownerAlive(owner);
        }))
        adoptJournals();
}

void TDocumentKeyStore::durable()
{
    // The commit was synced already before its journal was emptied.
    if (std::exchange(m_syncedCommit, false))
        return;
    if (m_batches > 0) {
        m_unsynced = true;
        return;
    }
    check(ledger::syncLog(m_db));
    m_unsynced = false;
}

void TDocumentKeyStore::endBatch()
{
    if (m_batches > 1) {
        --m_batches;
        return;
    }
    if (!m_db) {
        m_batches = 0;
        return;
    }
    // The batch's last changes are committed while it is still open, so
    // that one sync makes every commit of the batch durable.
    // The claims no record took are free again; one armed ahead of its
    // record was never written either (a record's write follows its take),
    // so its intent goes as well.
    for (auto it = m_claims.cbegin(); it != m_claims.cend(); ++it) {
        const KeyId &k = it.value();
        const Change::Op op = m_journaled.contains(it.key()) ? Change::Drop : Change::Free;
        m_pending.push_back({op, k.company, k.kind, k.key, QString(), State::Reserved, QString()});
    }
    m_claims.clear();
    const auto release = qScopeGuard([this] {
        m_batches = 0;
        m_turns = false;
        m_journaled.clear();
        if (m_waiting && m_waitFd >= 0)
            ::flock(m_waitFd, LOCK_UN);
        m_waiting = false;
    });
    try {
        commitPending();
    } catch (...) {
        // What the journal holds stays pending, for the next commit; else
        // the journal stays for the run that takes it in after this one.
        if (m_journalSize == 0)
            m_pending.clear();
        throw;
    }
    // Many short batches one after the other (a file each) sync at most
    // every kSyncGapMs; what is committed and not synced yet outlives a
    // kill as well, and the store's end syncs what is left.
    if (m_unsynced && (!m_synced.isValid() || m_synced.hasExpired(kSyncGapMs))) {
        m_unsynced = false;
        m_synced.start();
        if (const QString why = ledger::syncLog(m_db); !why.isEmpty()) {
            throw Exception(QStringLiteral("Kunde inte spara dokumentnycklarna i %1: %2").arg(m_file, why));
        }
    }
}
