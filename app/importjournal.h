#pragma once
// The archiving journal of a work area: the files that were processed
// (imported, or imported in part and failed) but could not be moved out of
// "obehandlade". A file recorded here is never imported again: the next
// listing of the folder moves it to where it was meant to go, or reports it
// and leaves it out. A file counts as the recorded one only while its name,
// size, change time and content hash are the same; a new file written under
// the same name is imported as usual.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class TImportJournal {
public:
    struct Entry {
        QString source;       // the file's full path in "obehandlade"
        QString targetFolder; // the folder it was to be moved into
        qint64 size = 0;
        qint64 mtimeMs = 0;
        QByteArray hash; // SHA-256 of the content, hex
    };

    // The journal file of the work area whose folder is areaFolder.
    explicit TImportJournal(const QString &areaFolder);

    QString fileName() const { return m_file; }
    // Records the file as it is now; raises when the journal cannot be written.
    void record(const QString &source, const QString &targetFolder);
    // The entry of the file when it is recorded and unchanged since; an
    // entry of a changed or vanished file is dropped.
    bool find(const QString &source, Entry &entry);
    void remove(const QString &source);
    QList<Entry> entries() const;
    // The entries of files of these names (in any folder), read without
    // decoding the others; dropped counts the others.
    QList<Entry> entriesNamed(const QSet<QString> &names, qsizetype *dropped) const;
    // Writes the journal as these entries (none: the file goes).
    void replace(const QList<Entry> &entries) const { save(entries); }

    // The state of a file as an entry records it (false when it is no
    // readable regular file).
    static bool describe(const QString &source, Entry &entry);

private:
    void save(const QList<Entry> &entries) const;
    // One line of the file as an entry; false for a line that is none.
    static bool parse(const QByteArray &line, Entry &entry);
    QString m_area;
    QString m_file;
};
