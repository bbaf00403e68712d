#pragma once
// The ERP numbers of the records the import created for file keys, kept
// across runs. A web shop names its orders, invoices and customers by its own
// keys ("webb-f-88", "webbkund-101"), which are no ERP numbers: without this
// store a file that is delivered again would create each of them a second
// time.
//
// The store belongs to the company: one database file in the company's
// folder, shared by every instance that imports into it. Each key (of one
// kind, letter case ignored, in one Unicode normalisation form) has one
// entry, which goes through the states of its record's creation:
//
//   Reserved  a run is about to create a record for the key; another run
//             meeting the key waits for it, or takes over when that run died
//   Armed     the record is being written: what the run knew of it before the
//             ERP write (the highest number of the kind then, the fields that
//             tell the record apart) is kept, so that a run that died between
//             the ERP write and the next state is resolved against the ERP
//   Written   the record is in the ERP with its number; its later steps (the
//             marks of an order, its rule) are not all done yet
//   Done      the record and all its steps are in the ERP
//
// Every change is in a transaction of the database (write-ahead log), so a
// killed run leaves the entry in the state before or after the change, never
// between. A reservation and an intent (armed) are committed at once, before
// the ERP write they protect; within a batch (an import run of many records)
// the other changes (written, done, released) wait for the next of those
// commits or the batch's end, so that a record costs one commit (when they
// are synced: TKeyStoreSync). The keys a batch claims (TKeyStoreClaims) go
// further: their intents and later changes are lines appended to the run's
// journal (TKeyStoreJournal), which the store takes in at its next commit.
// The runs that share the store take turns with it (TKeyStoreTurns).
//
// A store that is found empty, unreadable or without its table is an error,
// never a new store: it held the keys of records already in the ERP; so is a
// missing store beside its runs' folder, which is made only once the store
// is. A new store is built whole under a name of its own and then linked
// into place.
#include "import/keystorechange.h"
#include "import/keystoreclaims.h"
#include "import/keystorejournal.h"
#include "import/keystoresync.h"
#include "import/keystoreturns.h"
#include "platform/ledger/sqlitefile.h"
#include "platform/ledger/sqlitestatement.h"
#include "platform/win/exception.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

struct sqlite3;

class TDocumentKeyStore {
public:
    using State = TKeyStoreChange::State;
    struct Entry {
        QString number;
        State state = State::Done;
        QString owner; // the run that reserved the key
        QString data;  // what that run recorded of the record
    };

    explicit TDocumentKeyStore(const QString &fileName);
    ~TDocumentKeyStore();
    TDocumentKeyStore(const TDocumentKeyStore &) = delete;
    TDocumentKeyStore &operator=(const TDocumentKeyStore &) = delete;

    const QString &fileName() const { return m_file; }
    // This run's name in the entries it reserves.
    const QString &runId() const { return m_runId; }
    // The key as the store compares it: trimmed, lower case, composed (NFC).
    static QString normalKey(const QString &key);

    // Whether the store's file (or what is left of it: its log, its runs'
    // folder) is there; nothing is made.
    bool present() const;
    // The entry of the key; raises when the store cannot be read.
    std::optional<Entry> find(const QString &company, const QString &kind, const QString &key);
    struct OpenEntry {
        QString kind, key;
        Entry entry;
    };
    // The company's reserved and armed entries (none when there is no store).
    QList<OpenEntry> openEntries(const QString &company);
    // True when the last openEntries of the company held none of another
    // run and no other run has committed to the store since: there is
    // nothing new to settle.
    bool nothingOpenSince(const QString &company);
    // Removes the entry while it is still the one given (a settled intent
    // whose record was not written); false when it changed meanwhile.
    bool drop(const QString &company, const QString &kind, const QString &key, const Entry &expected);
    // Another key of the kind whose entry names the number (a record that key
    // created), empty when none does.
    QString claimant(const QString &company, const QString &kind, const QString &number, const QString &exceptKey);
    // Reserves the key for this run with the data, replacing an entry whose
    // record the caller found gone or taken over (expected: that entry's
    // number, empty for no entry). False, with the holder's entry, when
    // another entry holds the key now. Raises when it cannot be written.
    bool reserve(const QString &company, const QString &kind, const QString &key, const QString &data,
                 const std::optional<Entry> &expected, Entry *holder);
    // Sets the entry's number, state and data; raises when it cannot be written.
    void update(const QString &company, const QString &kind, const QString &key, const QString &number, State state,
                const QString &data);
    // A written entry of the key becomes done.
    void finish(const QString &company, const QString &kind, const QString &key);
    // Drops the key's entry while it is this run's reservation. An armed one
    // is left to the next run to settle (Reservation), unless the ERP
    // refused its write (Refused) or the record is in the ERP under a number
    // its search finds by itself (Written).
    enum class Release { Reservation, Refused, Written };
    void release(const QString &company, const QString &kind, const QString &key, Release how = Release::Reservation);
    // A done entry of the key for the number (an earlier store's entry, say).
    void store(const QString &company, const QString &kind, const QString &key, const QString &number)
    {
        update(company, kind, key, number, State::Done, QString());
    }
    // Whether the run of that name still runs (on this machine).
    bool ownerAlive(const QString &owner) const { return m_turns.ownerAlive(owner); }

    // A journal found with a line cut short, or one that does not read, is
    // kept as it is: what its lines did is not known. The keys it may have
    // moved on (those its lines name, and every open or written entry of the
    // run that wrote it) are written by no run until the operator has mended
    // it. The text that says so for the key (empty when none does), and one
    // for each damaged journal: known from the journals read so far (a dead
    // run's entry met by find or openEntries, a journal slot taken).
    QString damaged(const QString &company, const QString &kind, const QString &key) const
    {
        return m_journal.damaged(company, kind, key);
    }
    QStringList damagedJournals() const { return m_journal.damagedJournals(); }

    // The store lies in the folder of the company of that name (its path as
    // the file system names it now). When the store last served the company
    // under another path (the folder was moved or copied with the store),
    // the entries of that path become the company's: the records they name
    // came along with the folder. Entries of other companies are left alone.
    void settleHome(const QString &company);

    // Takes the done entries of an earlier store (a text file of one line an
    // entry: company, kind, key, number) that are not here, then renames the
    // file with ".flyttad" added. Nothing when the file does not exist.
    void takeOver(const QString &textFile);

    // Reserves, in one transaction, those of the keys that have no entry
    // yet, for the records the batch is about to create. From then on the
    // changes of such a key go to the run's journal, one appended line each,
    // instead of a commit each: a line outlives a kill as a commit does, and
    // the journal is taken into the store at the batch's next commit. A run
    // that meets a dead run's entry takes that run's journal in first.
    // armed: the data of the intents (by key as the store compares it) of
    // records known already, which are reserved armed in the same commit.
    void claim(const QString &company, const QString &kind, const QStringList &keys,
               const QHash<QString, QString> &armed = {});
    // True, once, for a key claim() reserved: its record is new.
    bool takeClaim(const QString &company, const QString &kind, const QString &key);
    // Whether claim() reserved the key and no record has taken it yet.
    bool claimed(const QString &company, const QString &kind, const QString &key) const;
    // Records the intent (armed, with its data) of a claimed key whose
    // record comes later in the batch, so that the intents of many records
    // are made durable by one syncIntents() before the first of their
    // writes. The key stays claimed; a claimed key whose record never comes
    // was never written, and its intent goes with the batch's end.
    void armClaimed(const QString &company, const QString &kind, const QString &key, const QString &data);
    // Makes every intent recorded so far durable (one sync of the journal
    // and of the store for all that wait); called right before the ERP
    // write they announce, so that no power loss keeps a write whose intent
    // it took. Raises when they cannot be made durable: the write must not
    // follow then.
    void syncIntents();
    // Another live run has open entries of the kind: records it wrote may
    // not be in the store yet.
    bool othersOpen(const QString &company, const QString &kind, const QString &exceptOwner);

    // Commits what waits: an open reservation and the changes after the
    // last intent, and leaves the store to the other runs (before a wait
    // for another run, or a long step).
    void flush();
    // Commits a reservation that is still open (its record was not written).
    void closeReservation() { commitOpen(); }
    // While a batch is open the changes are not made durable one by one;
    // closing the outermost batch makes them durable and raises when that fails.
    void beginBatch() { ++m_batches; }
    void endBatch();

private:
    using Change = TKeyStoreChange;
    void change(const Change &c, bool intent);
    std::optional<Entry> lookup(const QString &company, const QString &kind, const QString &normal);
    // The owners of the company's open entries (of the kind, when given)
    // other than this run and exceptOwner.
    QStringList openOwners(const QString &company, const QString &kind, const QString &exceptOwner);
    // A commit took every change that waited: the journal's lines go once
    // it is durable.
    void journalCommitted();
    void foldWhenAsked();
    // Takes what a journal no live run holds has into the store, and empties
    // it; false when it is damaged, and kept as it is.
    bool adoptFrom(int fd, const QString &path);
    // Every journal no live run holds.
    void adoptJournals() { m_journal.adoptAll(); }
    // The same when a dead run has open entries of the company (or a
    // damaged journal is known: the operator may have mended it).
    void adoptDeadJournals(const QString &company);
    void commitPending();
    void commitOpen();
    bool takeTurns() { return m_turns.takeTurns(m_batches > 0); }
    qint64 dataVersion();
    // Applies the changes of the owner's run; adopting, only those that
    // follow from the entry as it is (a dead run's journal, read again).
    void apply(std::vector<Change> &changes, const QString &owner, bool adopting = false);
    void apply() { apply(m_pending, m_runId); }
    void create();
    [[noreturn]] void unreadable(const QString &why) const;
    void open();
    // Raises the store's error with why, when there is one.
    void check(const QString &why) const;
    [[noreturn]] void fail(const QString &what) const;
    void durable();
    void lockRun() { m_turns.lockRun(); }

    QString m_file;
    QString m_runId;
    sqlite3 *m_db = nullptr;
    ledger::StatementCache m_statements; // of m_db
    int m_batches = 0;
    std::vector<Change> m_pending;
    // A reservation's transaction, while it is open.
    std::optional<ledger::Transaction> m_reservation;
    QElapsedTimer m_folded;     // since the journal last went in while taking turns
    QString m_clearCompany;     // the company whose last openEntries held no other run's
    qint64 m_clearVersion = -1; // the store's data version then
    TKeyStoreTurns m_turns;
    TKeyStoreSync m_sync;
    TKeyStoreClaims m_claims; // of this batch
    TKeyStoreJournal m_journal;
};
