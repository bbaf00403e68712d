#pragma once
// The archiving journal of a work area: the files that were processed
// (imported, or imported in part and failed) but could not be moved out of
// "obehandlade". A file recorded here is never imported again: the next
// listing of the folder moves it to where it was meant to go, or reports it
// and leaves it out. A file counts as the recorded one only while its name,
// size, change time and content hash are the same; a new file written under
// the same name is imported as usual.
//
// The entries live in the instance's intent ledger, scope "arkivjournal:"
// and the work area's folder name ("import", "export"), kind "unarchived",
// one per file name in "obehandlade" (so that they hold when the base folder
// is moved or restored), as typed fields. The text journal an earlier
// version kept in the work area ("arkivjournal.txt") is taken into the
// ledger at the first use and put aside as "arkivjournal.txt.overtagen"; one
// that is no regular file of a bounded size is refused and left as it is,
// and every use raises naming it (which files were processed cannot be
// told then).
#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class IntentLedger;

class TImportJournal {
public:
    struct Entry {
        QString source;       // the file's full path in "obehandlade"
        QString targetFolder; // the folder it was to be moved into
        qint64 size = 0;
        qint64 mtimeMs = 0;
        QByteArray hash; // SHA-256 of the content, hex
        qint64 id = 0;   // the intent in the ledger (0: not from the ledger)
    };

    // The journal of the work area whose folder is areaFolder, kept in the
    // ledger file ledgerFile.
    TImportJournal(const QString &ledgerFile, const QString &areaFolder);

    QString fileName() const { return m_ledger; }
    // The text journal an earlier version kept in the work area.
    QString oldFileName() const { return m_oldFile; }
    // Whether anything may be recorded (a ledger, or an old journal to take
    // over): without either there is nothing to settle.
    bool exists() const;
    // Records the file as it is now; raises when the journal cannot be written.
    void record(const QString &source, const QString &targetFolder);
    // The entry of the file when it is recorded and unchanged since; an
    // entry of a changed or vanished file is dropped.
    bool find(const QString &source, Entry &entry);
    void remove(const QString &source);
    // Every entry. Raises when the journal cannot be read.
    QList<Entry> entries();
    // The entries of files of these names (in any folder), the others going
    // into others. An old text journal's entries of other names are not
    // taken in (for the listing of a folder: their files have left it).
    QList<Entry> entriesNamed(const QSet<QString> &names, QList<Entry> *others);
    // The journal holds these entries and no others (none: it is empty).
    void replace(const QList<Entry> &entries);
    // Drops these entries (read from the journal) in one commit.
    void drop(const QList<Entry> &entries);

    // The state of a file as an entry records it (false when it is no
    // readable regular file).
    static bool describe(const QString &source, Entry &entry);
    // The entries the text journal of an earlier version holds (one line a
    // file, the last of a file's name counting), only those of files of
    // these names when names is given. A line that is none, or a last line
    // cut short, damages the journal: no entries then, and damage says why.
    static QList<Entry> parseOld(const QByteArray &content, const QSet<QString> *names = nullptr,
                                 QString *damage = nullptr);

private:
    void takeOver(IntentLedger &ledger, const QSet<QString> *names = nullptr);
    void put(IntentLedger &ledger, const Entry &entry);
    QString m_ledger;
    QString m_oldFile;
    QString m_scope;
};
