#include "import/documentkeystore.h"

#include "import/documentkeydata.h"
#include "platform/ledger/sqlitefile.h"
#include "platform/ledger/sqlitestatement.h"
#include "platform/win/systemerror.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A batch's journaled changes go into the store at the latest when this
// many wait.
constexpr std::size_t kFoldChanges = 3000;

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

// A written change of a commit, known by its key (hashed by its text alone:
// a commit's changes are of one company and kind, mostly).
struct WrittenChange {
    const TKeyStoreChange *c;
    bool operator==(const WrittenChange &o) const
    {
        return c->key == o.c->key && c->kind == o.c->kind && c->company == o.c->company;
    }
};
size_t qHash(const WrittenChange &w, size_t seed = 0) { return qHash(w.c->key, seed); }

QString runsFolder(const QString &file) { return TKeyStoreTurns::runsFolder(file); }

bool validRunId(const QString &id) { return TKeyStoreTurns::validRunId(id); }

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

} // namespace

TDocumentKeyStore::TDocumentKeyStore(const QString &fileName)
    : m_file(fileName),
      m_runId(QStringLiteral("%1-%2")
                  .arg(::getpid())
                  .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'))),
      m_turns(m_file, m_runId, [this](const QString &what) { fail(what); }),
      m_journal(
          m_file, m_runId, m_turns, [this](const QString &what) { fail(what); },
          [this](int fd, const QString &path) { return adoptFrom(fd, path); })
{}

TDocumentKeyStore::~TDocumentKeyStore()
{
    m_turns.leave();
    // A reservation still open is rolled back with the connection.
    m_reservation.reset();
    if (m_db && m_sync.unsynced() && m_batches == 0)
        ledger::syncLog(m_db);
    m_statements.clear();
    if (m_db)
        sqlite3_close(m_db);
    m_turns.closeWaitFile();
    m_journal.close();
    m_turns.unlockRun();
}

QString TDocumentKeyStore::normalKey(const QString &key)
{
    // A key in its normal form already (ASCII, no capital, nothing to trim:
    // most are) is itself.
    const qsizetype n = key.size();
    const char16_t *const units = QStringView(key).utf16();
    const auto space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    if (n > 0 && !space(units[0]) && !space(units[n - 1])
        && std::none_of(units, units + n, [](char16_t c) { return c >= 0x80 || (c >= u'A' && c <= u'Z'); }))
        return key;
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
    if (m_db && m_turns.busyGaveUp() && (sqlite3_extended_errcode(m_db) & 0xff) == SQLITE_BUSY && why == error)
        why = QStringLiteral("en annan körning eller ett program har hållit databasen låst i mer än %1 sekunder "
                             "utan att släppa den (%2)")
                  .arg(TKeyStoreTurns::kBusyTimeoutMs / 1000)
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
    sqlite3_busy_handler(m_db, &TKeyStoreTurns::busy, &m_turns);
    try {
        // A commit checkpoints the log once it holds 256 pages (about a
        // megabyte); the next commit then starts it again at its beginning,
        // over blocks the file has. A sync of a log that grows also writes
        // the file's new size and blocks, and costs about twice one that
        // does not (a run of a file each syncs its intents once a file).
        // The page cache stays small: a look-up reads a few pages of an
        // index, and a run's memory does not grow with the store.
        for (const char *sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                                "PRAGMA wal_autocheckpoint=256", "PRAGMA cache_size=-256"}) {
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
            m_turns.markWaiting();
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
    QString normal = normalKey(key);
    if (normal.isEmpty())
        return;
    open();
    change({Change::Set, company, kind, std::move(normal), number.trimmed(), state, data},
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
    const bool journaled = m_batches > 0 && m_claims.journaled(c.company, c.kind, c.key);
    if (journaled)
        m_journal.append(c, intent);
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
    // An intent whose record is written within the same commit leaves the
    // intents with it: its own statement would change a row that goes.
    std::vector<bool> superseded;
    if (!adopting && changes.size() > 1) {
        superseded.assign(changes.size(), false);
        QSet<WrittenChange> written;
        written.reserve(qsizetype(changes.size()));
        for (std::size_t i = changes.size(); i-- > 0;) {
            const Change &c = changes[i];
            if (c.op != Change::Set)
                continue;
            if (c.state >= State::Written)
                written.insert({&c});
            else if (c.state == State::Armed)
                superseded[i] = written.contains({&c});
        }
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Change &c = changes[i];
        switch (c.op) {
        case Change::Set:
            if (c.state <= State::Armed) {
                if (!superseded.empty() && superseded[i])
                    break;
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

void TDocumentKeyStore::claim(const QString &company, const QString &kind, const QStringList &keys,
                              const QHash<QString, QString> &armed)
{
    if (m_batches == 0 || keys.isEmpty())
        return;
    open();
    lockRun();
    // The claimed keys' later changes go to the run's journal: one that
    // cannot be had fails the batch before any of its records is written.
    if (!m_journal.isOpen())
        m_journal.open();
    commitOpen();
    TKeyStoreClaims claimed;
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
            if (normal.isEmpty() || claimed.known(company, kind, normal) || m_claims.known(company, kind, normal))
                continue;
            const auto intent = armed.constFind(normal);
            const bool arm = intent != armed.constEnd();
            st->bind(1, company).bind(2, kind).bind(3, normal).bind(4, m_runId);
            st->bind(5, int(arm ? State::Armed : State::Reserved)).bind(6, arm ? *intent : QString());
            if (st->step() != SQLITE_DONE)
                fail(QString());
            if (sqlite3_changes(m_db) > 0)
                claimed.add(company, kind, normal, arm);
            st->reset();
        }
        check(tx.commit());
    }
    journalCommitted();
    durable();
    // The later changes of an armed one go to the journal, as those of a
    // claim armed later do.
    m_claims.unite(std::move(claimed));
}

bool TDocumentKeyStore::claimed(const QString &company, const QString &kind, const QString &key) const
{
    return m_batches > 0 && m_claims.claimed(company, kind, normalKey(key));
}

void TDocumentKeyStore::armClaimed(const QString &company, const QString &kind, const QString &key, const QString &data)
{
    const QString normal = normalKey(key);
    if (m_batches == 0 || !m_claims.arm(company, kind, normal))
        return;
    const Change c{Change::Set, company, kind, normal, QString(), State::Armed, data};
    m_journal.append(c, false);
    m_pending.push_back(c);
    foldWhenAsked();
}

bool TDocumentKeyStore::takeClaim(const QString &company, const QString &kind, const QString &key)
{
    return m_batches > 0 && m_claims.take(company, kind, normalKey(key));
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

void TDocumentKeyStore::syncIntents()
{
    m_journal.sync();
    // Intents committed to the store itself (a record outside the batch's
    // claims) are durable with its log.
    check(m_sync.syncNow(m_db));
}

void TDocumentKeyStore::journalCommitted()
{
    // The commit took every change that waited (a failed one took none, and
    // they wait on), so the journal's lines are all in the store now.
    m_pending.clear();
    m_journal.dropQueue();
    if (!m_journal.isOpen() || m_journal.size() == 0)
        return;
    // The journal's lines may be the only durable record of intents whose
    // writes follow: they go only once the commit that took them is durable.
    check(m_sync.syncCommit(m_db));
    m_journal.emptied();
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
    if (!takeTurns() || (m_folded.isValid() && !m_folded.hasExpired(TKeyStoreTurns::kWaiterProbeMs)))
        return;
    m_folded.start();
    commitPending();
}

bool TDocumentKeyStore::adoptFrom(int fd, const QString &path)
{
    const TKeyStoreJournal::Read read = m_journal.read(fd, path);
    if (read.empty)
        return true;
    open();
    if (!read.damage.isEmpty()) {
        m_journal.keepDamaged(m_db, path, read);
        return false;
    }
    m_journal.forget(path);
    commitOpen();
    if (!read.lines.empty()) {
        Transaction tx(m_db, m_statements);
        check(tx.begin());
        apply();
        for (const TKeyStoreJournal::Line &l : read.lines) {
            std::vector<Change> one{l.change};
            apply(one, l.owner, true);
        }
        check(tx.commit());
        journalCommitted();
        m_sync.forgetSyncedCommit();
        // The journal is emptied next: what it held is made durable first.
        check(ledger::syncLog(m_db));
    }
    m_journal.truncate(fd, path);
    return true;
}

void TDocumentKeyStore::adoptDeadJournals(const QString &company)
{
    // A damaged journal is read again: the operator may have mended it.
    const QStringList owners = openOwners(company, QString(), QString());
    if (m_journal.anyDamaged() || std::any_of(owners.cbegin(), owners.cend(), [this](const QString &owner) {
            return validRunId(owner) && !ownerAlive(owner);
        }))
        adoptJournals();
}

void TDocumentKeyStore::durable() { check(m_sync.durable(m_db, m_batches > 0)); }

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
    for (const TKeyStoreClaims::Untaken &k : m_claims.releaseUntaken()) {
        const Change::Op op = k.journaled ? Change::Drop : Change::Free;
        m_pending.push_back({op, k.company, k.kind, k.key, QString(), State::Reserved, QString()});
    }
    const auto release = qScopeGuard([this] {
        m_batches = 0;
        m_claims.endBatch();
        m_turns.endBatch();
    });
    try {
        commitPending();
    } catch (...) {
        // What the journal holds stays pending, for the next commit; else
        // the journal stays for the run that takes it in after this one.
        if (m_journal.size() == 0)
            m_pending.clear();
        throw;
    }
    if (const QString why = m_sync.endBatch(m_db); !why.isEmpty())
        throw Exception(QStringLiteral("Kunde inte spara dokumentnycklarna i %1: %2").arg(m_file, why));
}
