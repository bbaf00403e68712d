#pragma once
// Export files are written beside whatever is already there, never over it:
// a file still waiting in the work folder to be fetched or sent keeps its
// content, and in a work area a name that "skickas", "skickat" or
// "behandlade" holds counts as taken too. A name that is taken gets a counter before its extension
// ("Order_2024-03-01_1.xml", "_2", ...). A file appears under its name whole
// or not at all.
//
// Durability can be had per file (the file and its folder synced before the
// name is returned) or for a batch: the files are written, then sync() makes
// them all durable with one sync per file system, which is what a writer of
// many files waits on before it marks their documents as exported.
#include <QIODevice>
#include <QString>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

namespace win {
class AtomicFile;
}

class TExportFiles {
public:
    TExportFiles() = default;
    ~TExportFiles();
    TExportFiles(const TExportFiles &) = delete;
    TExportFiles &operator=(const TExportFiles &) = delete;

    // A file written under a temporary name in the folder it goes into,
    // not yet given the name it will take. What a record of it needs to
    // recognise it later: where it is now, the name it will take, its size
    // and hash. Dropped unplaced, the temporary file is removed, unless
    // keep() was called (a record names it then).
    struct Prepared {
        Prepared();
        ~Prepared();
        Prepared(Prepared &&) noexcept;
        Prepared &operator=(Prepared &&) noexcept;
        QString wanted; // the name asked for
        QString name;   // the name it will take
        QString temp;   // the temporary file
        qint64 size = 0;
        QByteArray hash; // SHA-256 of the content, hex
        bool placed = false;
        void keep();

    private:
        friend class TExportFiles;
        std::unique_ptr<win::AtomicFile> file;
    };

    // Writes the content to a temporary file beside wanted (synced when
    // durable) and picks the name it will take: wanted, or the first free
    // name with a counter; with hashed, its size and hash are taken too.
    // Raises as write() does.
    Prepared prepare(const QString &wanted, const std::function<bool(QIODevice &)> &content, bool durable,
                     bool hashed = true);
    // Gives a prepared file its name. When that name was taken meanwhile,
    // renaming is called with the next free one set in p before it is
    // tried (so that a record of the name can follow first). The folder is
    // synced when durable, else at sync(). Returns the name.
    QString place(Prepared &p, bool durable, const std::function<void(const Prepared &)> &renaming = {});
    // Makes the temporary files prepared without durability durable (one
    // sync per file system).
    void syncPrepared();
    // Whether name is a regular file of that size and hash.
    static bool holds(const QString &name, qint64 size, const QByteArray &hash);

    // Writes what content puts into the device under wanted, or under the
    // first free name with a counter; returns the name written. Raises with
    // the file's name and the system's reason on failure (nothing is left
    // behind then). No record names such a file before it has its name, so
    // where the file system can, it is written without a name and linked
    // under its own: nothing of it is ever seen in the folder before.
    // folderWanted, when given, is called (and raises) when wanted itself is
    // a folder.
    QString write(const QString &wanted, const std::function<bool(QIODevice &)> &content, bool durable,
                  const std::function<void()> &folderWanted = {});
    // Opens the folder wanted goes into, as the first write into it does.
    void open(const QString &wanted);
    // Makes every file written without durability since the last sync durable.
    void sync();
    bool pending() const { return !m_unsynced.isEmpty(); }
    // wanted with the counter n before its extension (n > 0).
    static QString numbered(const QString &wanted, int n);
    // Removes the temporary files of dead writers in folder that no open
    // intent of the ledger in ledgerFile names (any scope); the names
    // removed. Raises (the ledger named) before anything is removed when
    // the ledger cannot be read.
    static QStringList removeLeftovers(const QString &folder, const QString &ledgerFile);

private:
    // A folder files are written into, opened once: the names in it and in
    // its work area are looked at relative to it, not walked from the root
    // for each file.
    struct Folder {
        int fd = -1;         // the folder
        int area = -1;       // the work area whose "obehandlade" it is; -1: none
        bool unnamed = true; // files can be made in it without a name
    };
    // The folder of wanted (absolute), its leftovers removed and made when
    // missing; again, when reopen, after it went away. Raises naming wanted.
    Folder &folder(const QString &wanted, const QString &path, bool reopen = false);
    static bool taken(const Folder &f, const QByteArray &base);
    static bool nameFree(const Folder &f, const QString &name);
    QString nextName(const Folder &f, const QString &wanted, int &n, const std::function<void()> &folderWanted = {});
    static void syncFolders(QStringList &folders);

    QStringList m_unsynced;     // folders holding files not synced yet
    QStringList m_unsyncedTemp; // folders holding prepared files not synced yet
    QHash<QString, int> m_next; // wanted name -> the counter to try next
    QSet<QString> m_cleaned;    // folders whose leftovers were removed
    QHash<QString, Folder> m_folders;
    QString m_tempPrefix; // this process's temporary files' names begin so
};
