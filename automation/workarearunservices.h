#pragma once
// The rule run's services over the work-area folders: the movers carry a
// file from one subfolder of a work area to the next ("obehandlade" new,
// "behandlade" processed, "felaktiga" faulty, "skickas" to send, "skickat"
// sent). Folders come from the main data module unless set explicitly
// (tests give their own).
//
// A mover creates its target folder (with missing parents) first. A target
// that exists is replaced only by the move itself, so a failed move never
// loses the file that was there; across file systems the file is copied
// beside the target, synced and renamed into place before the source goes.
#include "automation/rulerunservices.h"

#include <QString>

class TWorkAreaRunServices : public IRuleRunServices {
public:
    struct Folders {
        QString workBase;      // holds "export" and "import"
        QString pluginFolder;  // trailing delimiter
        QString ruleFolder;    // trailing delimiter
        QString pluginTmpFolder;
        QString logFile;
    };

    // Everything from the main data module (MainDM).
    TWorkAreaRunServices() = default;
    explicit TWorkAreaRunServices(const Folders &folders);

    QString getPluginFolder() override;
    QString getRuleFolder() override;
    QString getPluginTmpFolder() override;
    QString getLogFile() override;
    QString getWorkFolder(int flag, const QString &subdir) override;
    QString NewTempFileName() override;

    void ArchiveJunk(const QString &sourcefile, bool transformed, int flag) override;
    void MoveToSent(const QString &sourcefile, int flag) override;
    void MoveTempFilesForArchiving(TClientDataSet &list, int flag) override;
    void MoveTempFilesForImport(TClientDataSet &list) override;

    // The single movers behind the two list movers.
    void ArchiveContent(const QString &sourcefile, int flag);
    void CopyForExport(const QString &sourcefile, const QString &destfile, int flag);
    void CopyForImport(const QString &sourcefile, const QString &destfile, int flag);
    void MoveForExport(const QString &sourcefile, const QString &destfile, int flag);
    void MoveForImport(const QString &sourcefile, const QString &destfile, int flag);

private:
    void moveList(TClientDataSet &list, int flag, bool forImport);

    Folders m_folders;
    bool m_explicit = false;
};
