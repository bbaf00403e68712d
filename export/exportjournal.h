#pragma once
// The export's record of what it is about to do, kept in the instance's
// intent ledger (IntentLedger, scope: the company, so that the documents of
// another company an instance once served stay apart and are never read by
// this one's runs).
//
// One intent per document whose export leaves something to finish (its
// marking in the ERP, its listing in the timestamp store, a start value the
// selection continues from), recorded before its file takes its name: the
// name it will take, the temporary file it is in until then, its size and
// hash. The intents of a batch of files (or of the one file of a selection)
// are recorded in one synced transaction after the files' content is
// durable, so a run that dies at any instant after it leaves them open, and
// the next run settles each from what it finds before it selects anything
// (TDMExport::settleJournal): the temporary file still there means the file
// never took its name; the intent updated as placed, or the file under its
// name with the recorded size and hash, means it took it. A missing file
// proves nothing either way (a receiver takes it, a person tidies the
// folder): neither found, the intent stays open for the operator.
//
// A text journal left by an earlier version (exportjournal.txt) is taken
// into the ledger once (read bounded, never through a link) and put aside.
#include "platform/ledger/intentledger.h"
#include "platform/win/datetime.h"

#include <QList>
#include <QString>

class TProgressSink;

class TExportJournal {
public:
    struct Entry {
        qint64 id = 0;    // the intent; 0: not recorded
        QString kind;     // its lookup's kind: "orders", "offers", "invoices", ...
        QString key;      // the document number as the selection holds it
        QString file;     // the name its export file takes
        QString temp;     // the temporary file it is written to first
        qint64 size = -1; // the file's size and hash
        QByteArray hash;
        bool placed = false; // the file is known to have taken its name
        bool mark = false;   // its marking in the ERP follows
        bool marked = false;
        qint64 after = -1;     // the change second its marking gave it; -1: none to list
        qint64 changed = -1;   // its change second as the lookup returned it; -1: none
        QString store;         // the name of the incremental export's stored time; empty: none
        TDateTime storeAt = 0; // the stored time that lookup started from
        bool start = false;    // its selection continued from a stored start value
        bool readable = true;  // false: its record could not be read (key: the intent's key)
        // Whether the run has nothing left to do for it but wait for the
        // stored start value.
        bool onlyStartLeft() const { return start && placed && (!mark || marked); }
    };

    TExportJournal(const QString &ledgerFile, const QString &company);

    const QString &fileName() const { return m_ledger.fileName(); }
    IntentLedger &ledger() { return m_ledger; }

    // Records the entries in one synced transaction and sets their ids;
    // raises (the ledger named) when that fails: their files must not take
    // their names then.
    void record(QList<Entry> &entries);
    void record(Entry &entry);
    // The entries' new state, in one transaction.
    void update(const QList<Entry> &entries);
    // Closes the entries: done, or never done.
    void forget(const QList<Entry> &entries);
    // This company's open entries, oldest first.
    QList<Entry> entries();

    // Takes the text journal of an earlier version (every company's lines)
    // into the ledger and renames it away, once. What cannot be read in it
    // is reported at error level, naming the file; false when it had to be
    // left where it is (a link, or it cannot be renamed).
    bool adoptLegacy(const QString &legacyFile, TProgressSink &progress);

private:
    static IntentLedger::Fields encode(const Entry &e);
    static Entry decode(const IntentLedger::Intent &intent);
    IntentLedger m_ledger;
    QString m_company;
};
