#pragma once
// Which rule put which file into "skickas". The rules of a direction share
// one work area, so a file one rule's send step left behind (its send
// failed) must not go out with another rule's next run: each file a rule's
// run puts into "skickas" is noted here with the rule's name, and a send
// step sends only what is noted for its own rule or for none (a file put
// there by hand or by a script).
//
// The notes live in the instance's intent ledger, scope "skickas:" and the
// work area's folder, kind "owner", one per file name. A note is durable
// before the file it notes is placed. The journal an earlier version kept
// as a text file in the work area ("skickasjournal.txt") is taken into the
// ledger once and renamed away.
#include <QHash>
#include <QString>
#include <QStringList>

class IntentLedger;

class TSendJournal {
public:
    // The journal of the work area whose folder is areaFolder, kept in the
    // ledger file ledgerFile.
    TSendJournal(const QString &ledgerFile, const QString &areaFolder);

    QString fileName() const { return m_ledger; }
    QString scope() const { return m_scope; }
    // Notes name (a file of "skickas") as put there by rule; an empty rule
    // drops what was noted for the name. Raises when it cannot be written.
    void record(const QString &name, const QString &rule);
    void forget(const QString &name) { record(name, QString()); }
    // The same inside an open batch of ledger.
    void record(IntentLedger &ledger, const QString &name, const QString &rule);
    // The rule noted for each name that has one. Raises when the ledger
    // cannot be read.
    QHash<QString, QString> owners();
    // Keeps what is noted for these names (the files that are still in
    // "skickas") and drops the rest. Raises when it cannot be written.
    void keepOnly(const QStringList &names);

private:
    void takeOver(IntentLedger &ledger);
    QString m_ledger;
    QString m_area;
    QString m_scope;
};
