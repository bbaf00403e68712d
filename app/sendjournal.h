#pragma once
// Which rule put which file into "skickas". The rules of a direction share
// one work area, so a file one rule's send step left behind (its send
// failed) must not go out with another rule's next run: each file a rule's
// run puts into "skickas" is noted here with the rule's name, and a send
// step sends only what is noted for its own rule or for none (a file put
// there by hand or by a script).
//
// One line per file in "skickasjournal.txt" of the work area: the file's
// name and the rule's, tab-separated and percent-encoded. Every change is
// written whole under a lock and synced before it counts.
#include <QString>
#include <QStringList>

class TSendJournal {
public:
    // The journal of the work area whose folder is areaFolder.
    explicit TSendJournal(const QString &areaFolder);

    QString fileName() const { return m_file; }
    // Notes name (a file of "skickas") as put there by rule; an empty rule
    // drops what was noted for the name. Raises when it cannot be written.
    void record(const QString &name, const QString &rule);
    void forget(const QString &name) { record(name, QString()); }
    // The rule noted for the name; empty when none is.
    QString owner(const QString &name) const;
    // Drops what is noted for files that are no longer in "skickas".
    void keepOnly(const QStringList &names);

private:
    struct Entry {
        QString name;
        QString rule;
    };
    QList<Entry> entries() const;
    void save(const QList<Entry> &entries) const;
    QString m_file;
};
