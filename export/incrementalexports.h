#pragma once
// What an incremental export run knows about its change-time lookups, so
// that each document is exported exactly once.
//
// The ERP's change times are whole seconds. A lookup selects every record
// changed at or after the stored time and leaves out the documents that the
// store lists as exported at exactly their present change time; the time
// saved afterwards is the newest change time the lookup saw, with the
// documents exported at that very second beside it. A document's change time
// that the run's own marking gave it is listed too, so that the marking does
// not make the document changed for the next run; a document that someone
// else changed between the lookup and the marking is not listed, and comes
// again.
//
// A lookup that sees a change time in the second of its read (or the next)
// waits for that second to pass and reads again, so that a later change of a
// listed document always has a later change time. A change time ahead of
// this machine's clock (an ERP whose clock runs ahead) cannot be waited
// for: it is listed as it is, so that it is exported once; a second change
// within that same second cannot be told from it. A change made in the same
// second right after the marking's own write cannot be told from it either.
//
// While an export runs, the documents it has made durable are added to the
// store beside the time the lookup started from (TDMExport's journal), so a
// run that fails or is killed half way leaves them listed: the next run
// from that time leaves them out.
#include "app/timestamphelper.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class TIncrementalExports : public TTimestampListener {
public:
    TIncrementalExports();
    ~TIncrementalExports() override;

    void timestampRead(const QString &name, TDateTime value, const TExportedDocuments &exported) override;
    TExportedDocuments timestampSaved(const QString &name, TDateTime value) override;

    // A lookup of kind ("orders", ...) from `from` starts: the keys of the
    // documents to leave out with their change second.
    QSet<QString> begin(const QString &kind, TDateTime from);
    // The second (since 1970) in which the kind's last lookup began to read.
    qint64 readSecond(const QString &kind) const { return m_lookups.value(kind).readSecond; }
    // A document the lookup returns, with its change time.
    void returned(const QString &kind, const QString &key, TDateTime changed);
    // The newest change time the lookup saw (left-out documents included).
    void finish(const QString &kind, TDateTime last);
    // The export's marking wrote document key of kind: its change time before
    // and after that write.
    void marked(const QString &kind, const QString &key, TDateTime before, TDateTime after);

    // Whether key was returned by the kind's last lookup and that lookup
    // started from a stored time, with a change time that may be listed:
    // the store's name, the time it started from and the key's change second.
    bool returnedFrom(const QString &kind, const QString &key, QString &store, TDateTime &from, qint64 &changed) const;
    // The store now holds exported beside name's time value (written by the
    // export itself while it ran, or by the next run finishing a dead one).
    void storeUpdated(const QString &name, TDateTime value, const TExportedDocuments &exported);

    // A change time in whole seconds since 1970, and the pair a left-out
    // document is known by.
    static qint64 seconds(TDateTime t);
    static qint64 nowSecond();
    static QString entry(const QString &key, qint64 second);

private:
    struct Read {
        QString name;
        TDateTime value = 0;
        TExportedDocuments exported;
    };
    struct Lookup {
        QString name;
        TDateTime from = 0;
        TDateTime last = 0;
        qint64 readSecond = 0;
        QHash<QString, qint64> returned;
        QList<TExportedDocuments::Document> carried;
        QHash<QString, TDateTime> marked;
    };
    QList<Read> m_reads;              // most recent last
    QHash<QString, Lookup> m_lookups; // by kind
};
