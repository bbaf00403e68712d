#pragma once
// The settings dialog's OK over the rule files and the rule folders, as one
// change. Its plan is recorded (synced, in the instance's ledger) before
// anything is touched: the rule files' contents before and after, and the
// folder acts in the order they are done. Then the rule files are written,
// then the folders moved, then the plan is closed.
//
// A plan found open (the program died during OK) is settled by the next
// start before the rule files are read: when both rule files hold what the
// plan wrote, the folder acts are finished, each judged by what is found
// (a rename whose source is there is done now, one whose source is gone and
// whose target is there was done); otherwise no folder was touched yet and
// the rule files are put back. What cannot be told is reported at error
// level and the plan stays open.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/ledger/intentledger.h"

class TRuleChange {
public:
    struct Act {
        enum Kind { Rename, Panel, Remove };
        Kind kind = Rename;
        // Rename: folders relative to the rule folder ("R1", "R1/1001").
        // Panel: from the panel's copy of plugins.ini (absolute), to the
        // step folder relative to the rule folder, hash the copy's.
        // Remove: from the rule's folder name.
        QString from, to, hash;
    };

    TRuleChange(QString ledgerFile, QString ruleFolder);

    // A rule file and what it will hold; what it holds now is read here.
    void addFile(const QString &path, const QByteArray &bytes);
    void addAct(const Act &act) { m_acts.append(act); }
    // The folder the panels' copies are in, removed once the plan is done.
    void setStaging(const QString &folder) { m_staging = folder; }
    bool touchesFolders() const { return !m_acts.isEmpty(); }

    // Records the plan, synced; raises when it cannot be (nothing is
    // touched then).
    void Record();
    // Whether every rule file holds what the plan writes.
    bool FilesWritten() const;
    // The folder acts, after the files are written. A rename that fails
    // puts the renames done back and raises; Undo() then restores the
    // files. A panel or a removal that fails is said in the result: tables
    // and folders agree all the same.
    QStringList Finish();
    // After Finish() raised: whether the folders are as they were (Undo()
    // may then put the files back); otherwise the plan is left open.
    bool FoldersAsBefore() const { return m_foldersAsBefore; }
    // The rule files as they were, and the plan closed. Raises when a file
    // cannot be put back (the plan stays open for the next start).
    void Undo();

    // Settles the plans a dead OK left open in the ledger: the level-2
    // texts of what could not be told (those plans stay open).
    static QStringList SettleOpen(const QString &ledgerFile, const QString &ruleFolder);

private:
    struct File {
        QString path;
        bool had = false;
        QByteArray old;
        QString hash;
    };
    static QString scopeOf(const QString &ruleFolder);
    void close();
    // Notes that the first `acts` folder acts are done.
    void noteDone(int acts);

    QString m_ledgerFile, m_ruleFolder, m_staging;
    QList<File> m_files;
    QList<Act> m_acts;
    qint64 m_id = 0;
    IntentLedger::Fields m_fields;
    bool m_foldersAsBefore = false;
};
