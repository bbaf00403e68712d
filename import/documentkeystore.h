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
// A batch (an import run of many documents) keeps the file open and syncs it
// once at its end instead of after each line; the lines are written to the
// file at once all the same, each under the lock, so a killed run loses none
// of them and another run sees them as they are written.
#include "platform/win/exception.h"

#include <QHash>
#include <QString>
#include <functional>

class TDocumentKeyStore {
public:
    explicit TDocumentKeyStore(const QString &fileName);
    ~TDocumentKeyStore();
    TDocumentKeyStore(const TDocumentKeyStore &) = delete;
    TDocumentKeyStore &operator=(const TDocumentKeyStore &) = delete;

    const QString &fileName() const { return m_file; }
    // The ERP number stored for the key of that kind in that company, empty
    // when there is none. Entries appended by other runs are read on a miss.
    QString find(const QString &company, const QString &kind, const QString &key);
    // Appends the entry; raises when it cannot be written.
    void store(const QString &company, const QString &kind, const QString &key, const QString &number);
    // While a batch is open the file stays open and the appends are not
    // synced one by one; closing the outermost batch syncs what was appended,
    // closes the file and raises when the sync fails.
    void beginBatch() { ++m_batches; }
    void endBatch();
    // Raises when no entry could be appended now. Asked before a document is
    // created for a key, so that no document goes in whose key cannot be kept
    // (a second delivery would create it again).
    void requireWritable();

private:
    void readNew();
    int openForAppend(const std::function<Exception(const QString &)> &fail);
    // The descriptor to append with: the batch's own (opened on first use,
    // and again when the file it names was removed), else a new one.
    int appendDescriptor(const std::function<Exception(const QString &)> &fail);
    void releaseDescriptor(int fd);
    void closeBatchFile();
    static QString entryKey(const QString &company, const QString &kind, const QString &key);

    QString m_file;
    qint64 m_read = 0; // bytes of the file already taken into m_numbers
    QString m_company; // the company of the last entry written, and its field text
    QByteArray m_companyEncoded;
    int m_batches = 0;
    int m_batchFd = -1;     // the file, open through a batch
    bool m_unsynced = false; // appended in a batch, not yet synced
    QHash<QString, QString> m_numbers;
};
