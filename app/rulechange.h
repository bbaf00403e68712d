#pragma once
// The settings dialog's OK over the settings file, the table files and the
// rule folders, as one change. Its plan is recorded (synced, in the
// instance's ledger) before anything is touched: each table file's contents
// before and after, the lines of each section of the settings file the save
// changes before and after, and the folder acts in the order they are done.
// Then the files are written, then the folders moved, then the plan is
// closed.
//
// The settings file is shared with other runs of the instance (running
// numbers), so it is judged and put back section by section, under its
// writers' lock: only a section that still holds what the save wrote goes
// back.
//
// A plan found open (the program died during OK) is settled by the next
// start before the settings are read: when every file holds what the plan
// wrote, the folder acts are finished, each judged by what is found (a
// rename whose source is there is done now, one whose source is gone and
// whose target is there was done); otherwise no folder was touched yet and
// the files are put back. What cannot be told is reported at error level
// and the plan stays open.
//
// An OK holds the change's lock (beside the ledger) from its record to its
// end, and a start holds it while it settles and reads the settings: a run
// that starts during another process's OK waits for it, and never takes a
// live plan for a dead one.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/ledger/intentledger.h"

#include <memory>

namespace win {
class OwnFileLock;
}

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
    ~TRuleChange();
    TRuleChange(const TRuleChange &) = delete;
    TRuleChange &operator=(const TRuleChange &) = delete;

    // A file and what it will hold; what it holds now is read here.
    void addFile(const QString &path, const QByteArray &bytes);
    // A section of the settings file: its lines (TIniFile::SectionText,
    // empty when there is no such section) before and after the save.
    struct Section {
        QString name;
        QStringList old, now;
    };
    void addSection(const QString &iniFile, const Section &section);
    void addAct(const Act &act) { m_acts.append(act); }
    // The folder the panels' copies are in, removed once the plan is done.
    void setStaging(const QString &folder) { m_staging = folder; }
    bool touchesFolders() const { return !m_acts.isEmpty(); }

    // Records the plan, synced; raises when it cannot be (nothing is
    // touched then).
    void Record();
    bool Recorded() const { return m_recorded; }
    // Whether every file and section holds what the plan writes.
    bool FilesWritten() const;
    // The folder acts, after the files are written. A rename or a panel
    // that fails puts the renames and panels done back and raises; Undo()
    // then restores the files. A removal that fails is said in the result:
    // tables and folders agree all the same.
    QStringList Finish();
    // After Finish() raised: whether the folders are as they were (Undo()
    // may then put the files back); otherwise the plan is left open.
    bool FoldersAsBefore() const { return m_foldersAsBefore; }
    // The files and sections as they were, and the plan closed. Raises when
    // one cannot be put back (the plan stays open for the next start).
    void Undo();

    // Settles the plans a dead OK left open in the ledger: the level-2
    // texts of what could not be told (those plans stay open).
    static QStringList SettleOpen(const QString &ledgerFile, const QString &ruleFolder);
    // The same for the plans of every rule folder the ledger names (the
    // rule folder itself may follow from settings a plan puts back).
    static QStringList SettleOpen(const QString &ledgerFile);

    // A start's settle: waits up to waitMs for an OK in progress to end,
    // settles what a dead one left open and holds the lock until destroyed,
    // so that no OK begins while the settings are read. Raises when an OK
    // held the lock for the whole wait (nothing is settled then) or when a
    // plan cannot be settled.
    class Settle {
    public:
        explicit Settle(const QString &ledgerFile, int waitMs = 60000);
        ~Settle();
        // The level-2 texts of what could not be told.
        const QStringList &undecided() const { return m_undecided; }

    private:
        std::unique_ptr<win::OwnFileLock> m_lock;
        QStringList m_undecided;
    };

private:
    // The lock of the changes of the instance whose ledger is ledgerFile;
    // locked() false with its error when it could not be had in waitMs.
    static std::unique_ptr<win::OwnFileLock> lock(const QString &ledgerFile, int waitMs);
    struct File {
        QString path;
        bool had = false;
        QByteArray old;
        QString hash;
    };
    static QString scopeOf(const QString &ruleFolder);
    void close();
    // The plan's sections as the settings file holds them now.
    QList<QStringList> sectionsNow() const;
    // Notes that the first `acts` folder acts are done.
    void noteDone(int acts);

    QString m_ledgerFile, m_ruleFolder, m_staging;
    QList<File> m_files;
    QString m_iniFile;
    QList<Section> m_sections;
    QList<Act> m_acts;
    qint64 m_id = 0;
    IntentLedger::Fields m_fields;
    bool m_foldersAsBefore = false;
    bool m_recorded = false;
    std::unique_ptr<win::OwnFileLock> m_lock; // from Record() to close()
};
