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

class TExportFiles {
public:
    // Writes what content puts into the device under wanted, or under the
    // first free name with a counter; returns the name written. Raises with
    // the file's name and the system's reason on failure (nothing is left
    // behind then).
    QString write(const QString &wanted, const std::function<bool(QIODevice &)> &content, bool durable);
    // Makes every file written without durability since the last sync durable.
    void sync();
    bool pending() const { return !m_unsynced.isEmpty(); }
    // wanted with the counter n before its extension (n > 0).
    static QString numbered(const QString &wanted, int n);
    // Removes the temporary files of dead writers in folder; the names removed.
    static QStringList removeLeftovers(const QString &folder);

private:
    QStringList m_unsynced;     // folders holding files not synced yet
    QHash<QString, int> m_next; // wanted name -> the counter to try next
    QSet<QString> m_cleaned;    // folders whose leftovers were removed
};
