#pragma once
// The file movers of the work areas: they carry a file from one subfolder
// of a work area to the next ("obehandlade" new, "behandlade" processed,
// "felaktiga" faulty, "skickas" to send, "skickat" sent). The work area of a
// direction (0 export, any other value import) comes from the function the
// owner gives.
//
// A mover creates its target folder (with missing parents) first. Nothing
// that waits, failed or was sent is ever replaced: a file that lands where
// one of its name lies goes in under the name with a time stamp (and, if
// need be, a counter) before its extension, and a line at level 1 (the
// log only: nothing is wrong) names both. Across file systems the file is copied beside the target, synced
// and renamed into place before the source goes. Every mover raises
// Exception with its message when the copy or move fails.
//
// A file a rule's run puts into "skickas" is noted as that rule's in the
// work area's send journal (TSendJournal), so that only that rule's send
// step sends it.
#include <QString>
#include <functional>

class TClientDataSet;

// The line (level 1) of a file that went in beside one of its name:
// "Filen fanns redan [existing], <verb> som [placed]".
void reportSameName(const QString &existing, const QString &placed, const QString &verb);

class TWorkAreaMovers {
public:
    using WorkFolder = std::function<QString(int flag, const QString &subdir)>;
    explicit TWorkAreaMovers(WorkFolder workFolder);

    void ArchiveContent(const QString &sourcefile, int flag);
    void ArchiveJunk(const QString &sourcefile, bool transformed, int flag);
    // rule: the rule whose run puts the file into "skickas" (empty: none).
    void CopyForExport(const QString &sourcefile, const QString &destfile, int flag, const QString &rule = QString());
    void CopyForImport(const QString &sourcefile, const QString &destfile, int flag);
    void MoveForExport(const QString &sourcefile, const QString &destfile, int flag, const QString &rule = QString());
    void MoveForImport(const QString &sourcefile, const QString &destfile, int flag);
    void MoveToSent(const QString &sourcefile, int flag);
    // For every row of the list (fields "filename" and "cachefile"): the
    // file into "behandlade" and its transformed copy (or, without one, a
    // copy of the file) into "skickas" under the file's name, noted as the
    // rule's (empty: none).
    void MoveTempFilesForArchiving(TClientDataSet &list, int flag, const QString &rule = QString());
    // The same on the import work area, the transformed copy going into
    // "obehandlade" as "xformed_" + the file's name.
    void MoveTempFilesForImport(TClientDataSet &list);

private:
    void moveList(TClientDataSet &list, int flag, bool forImport, const QString &rule);
    // Moves or copies source into the subfolder under name, or beside a
    // file of that name; returns the path it went in under.
    QString transfer(bool move, const QString &source, int flag, const QString &subfolder, const QString &name,
                     const QString &message, const QString &rule = QString());
    WorkFolder m_workFolder;
};
