#pragma once
// Which rule put which file into "skickas". The rules of a direction share
// one work area, so a file one rule's send step left behind (its send
// failed) must not go out with another rule's next run: each file a rule's
// run puts into "skickas" is noted here with the rule's name, and a send
// step sends only what is noted for its own rule or for none (a file put
// there by hand or by a script).
//
// "skickasjournal.txt" of the work area is a log: one line per change, the
// file's name and the rule's (empty: no rule any more), tab-separated and
// percent-encoded; the last line of a name counts. A line is synced before
// the file it notes is placed. The send step writes the log anew with only
// the files that are still there.
#include <QHash>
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
    // The rule noted for each name that has one.
    QHash<QString, QString> owners() const;
    // Keeps what is noted for these names (the files that are still in
    // "skickas") and drops the rest. Raises when it cannot be written.
    void keepOnly(const QStringList &names);

private:
    QHash<QString, QString> replay(int *lines) const;
    QString m_file;
};
