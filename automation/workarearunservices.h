#pragma once
// The rule run's services: the folders of the main data module (or, for
// tests, folders given explicitly) and the work-area movers.
#include "app/workareamovers.h"
#include "automation/rulerunservices.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class TWorkAreaRunServices : public IRuleRunServices {
public:
    struct Folders {
        QString workBase;     // holds "export" and "import"
        QString pluginFolder; // trailing delimiter
        QString ruleFolder;   // trailing delimiter
        QString pluginTmpFolder;
        QString logFile;
        QString ledgerFile; // empty: the instance's ledger in workBase
    };

    // Everything from the main data module (MainDM).
    TWorkAreaRunServices();
    explicit TWorkAreaRunServices(const Folders &folders);

    QString getPluginFolder() override;
    QString getRuleFolder() override;
    QString getPluginTmpFolder() override;
    QString getIntentLedger() override;
    QString getLogFile() override;
    QString getWorkFolder(int flag, const QString &subdir) override;
    QString NewTempFileName() override;
    // The window given by setDialogParent, else the application's active
    // window (null without one).
    QWidget *dialogParent() override;
    void setDialogParent(QWidget *parent) { m_dialogParent = parent; }

    void ArchiveJunk(TProgressSink &progress, const QString &sourcefile, bool transformed, int flag) override;
    void MoveToSent(TProgressSink &progress, const QString &sourcefile, int flag) override;
    void MoveTempFilesForArchiving(TProgressSink &progress, TClientDataSet &list, int flag,
                                   const QString &rule) override;
    void MoveTempFilesForImport(TProgressSink &progress, TClientDataSet &list) override;
    void SettleMoves(TProgressSink &progress, int flag) override;

    TWorkAreaMovers &movers() { return m_movers; }

private:
    Folders m_folders;
    bool m_explicit = false;
    TWorkAreaMovers m_movers;
    QPointer<QWidget> m_dialogParent;
};
