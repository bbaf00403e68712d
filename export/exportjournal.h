#pragma once
// The export's journal: documents whose export file is in place while the
// run that wrote it is not done with them yet: their marking in the ERP
// and, for an incremental export, their listing in the timestamp store. A
// run records each document right after its file is in place and forgets it
// once both are done; the next run finishes what a killed or failed run left
// before it selects anything (TDMExport::settleJournal). A kill therefore
// costs at most the one document whose file was in place but not recorded.
//
// One line per event, appended with a single write; the lines of a batch
// are synced with the batch's files, before its documents are marked:
//   W <company> <kind> <key> <file> <changed> <store> <storeAt>
//   M <company> <kind> <key> <after>
// fields tab-separated and percent-encoded. Lines of another company (an
// instance that was moved to another one) are kept as they are.
#include "platform/win/datetime.h"

#include <QList>
#include <QString>

class TExportJournal {
public:
    struct Entry {
        QString kind;          // the marking's kind: "order", "offert", "faktura", ...
        QString key;           // the document number as the selection holds it
        QString file;          // the export file it went into
        qint64 changed = -1;   // its change second as the lookup returned it; -1: none
        QString store;         // the name of the incremental export's stored time; empty: none
        TDateTime storeAt = 0; // the stored time that lookup started from
        qint64 after = -1;     // the change second its marking gave it; -1: not marked
        bool marked = false;
    };

    TExportJournal(const QString &fileName, const QString &company);
    ~TExportJournal();
    TExportJournal(const TExportJournal &) = delete;
    TExportJournal &operator=(const TExportJournal &) = delete;

    const QString &fileName() const { return m_file; }
    bool exists() const;
    // Raise with the journal's name and the system's reason.
    void written(const Entry &entry);
    void marked(const QString &kind, const QString &key, qint64 after);
    // Makes the lines written so far durable.
    void sync();
    // This company's documents, one entry each (its marking merged in), in
    // the order they were written.
    QList<Entry> entries() const;
    // Keeps of this company's documents only those given (and every line of
    // other companies); an empty journal is removed.
    void rewrite(const QList<Entry> &keep);

private:
    void append(const QByteArray &line);
    QString m_file;
    QString m_company;
    int m_fd = -1;
};
