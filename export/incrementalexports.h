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
// A document is only listed when its change time is earlier than the second
// in which the lookup read the selection (or, for a marking, when the change
// it was exported with was): a later change of it always has a later change
// time. A change made in the same second right after the marking's own write
// cannot be told from it by the change time.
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
        TDateTime last = 0;
        qint64 readSecond = 0;
        QHash<QString, qint64> returned;
        QList<TExportedDocuments::Document> carried;
        QHash<QString, TDateTime> marked;
    };
    QList<Read> m_reads; // most recent last
    QHash<QString, Lookup> m_lookups; // by kind
};
