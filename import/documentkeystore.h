#pragma once
// The ERP numbers of the documents the import created for file keys, kept
// across runs. A web shop names its orders and invoices by its own keys
// ("webb-f-88"), which are no ERP numbers: without this store a file that is
// delivered again would create each of its documents a second time. Each
// entry names the company, the kind of document, the key (letter case
// ignored) and the ERP number; the last entry of a key wins.
//
// The store is a text file of the import work area that only grows by
// appending whole lines under an exclusive lock, each synced before the
// append returns, so two runs at once never mix or lose entries and a
// killed run loses at most the line it was writing (which is then ignored).
// A batch (an import run of many documents) syncs the file once at its end
// instead of after each line; the lines are written to the file at once all
// the same, so a killed run loses none of them.
#include "platform/win/exception.h"

#include <QHash>
#include <QString>
#include <functional>

class TDocumentKeyStore {
public:
    explicit TDocumentKeyStore(const QString &fileName);

    const QString &fileName() const { return m_file; }
    // The ERP number stored for the key of that kind in that company, empty
    // when there is none. Entries appended by other runs are read on a miss.
    QString find(const QString &company, const QString &kind, const QString &key);
    // Appends the entry; raises when it cannot be written.
    void store(const QString &company, const QString &kind, const QString &key, const QString &number);
    // While a batch is open the appends are not synced one by one; closing
    // the outermost batch syncs what was appended and raises when that fails.
    void beginBatch() { ++m_batches; }
    void endBatch();
    // Raises when no entry could be appended now. Asked before a document is
    // created for a key, so that no document goes in whose key cannot be kept
    // (a second delivery would create it again).
    void requireWritable();

private:
    void readNew();
    int openForAppend(const std::function<Exception(const QString &)> &fail);
    static QString entryKey(const QString &company, const QString &kind, const QString &key);

    QString m_file;
    qint64 m_read = 0; // bytes of the file already taken into m_numbers
    QString m_company; // the company of the last entry written, and its field text
    QByteArray m_companyEncoded;
    int m_batches = 0;
    bool m_unsynced = false; // appended in a batch, not yet synced
    QHash<QString, QString> m_numbers;
};
