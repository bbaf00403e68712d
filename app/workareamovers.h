#pragma once
// The file movers of the work areas: they carry a file from one subfolder
// of a work area to the next ("obehandlade" new, "behandlade" processed,
// "felaktiga" faulty, "skickas" to send, "skickat" sent). The work area of a
// direction (0 export, any other value import) comes from the function the
// owner gives.
//
// A mover creates its target folder (with missing parents) first. A target
// that exists is replaced only by the move itself, so a failed move never
// loses the file that was there; across file systems the file is copied
// beside the target, synced and renamed into place before the source goes.
// Every mover raises Exception with its message when the copy or move fails.
#include <QString>
#include <functional>

class TClientDataSet;

class TWorkAreaMovers {
public:
    using WorkFolder = std::function<QString(int flag, const QString &subdir)>;
    explicit TWorkAreaMovers(WorkFolder workFolder);

    void ArchiveContent(const QString &sourcefile, int flag);
    void ArchiveJunk(const QString &sourcefile, bool transformed, int flag);
    void CopyForExport(const QString &sourcefile, const QString &destfile, int flag);
    void CopyForImport(const QString &sourcefile, const QString &destfile, int flag);
    void MoveForExport(const QString &sourcefile, const QString &destfile, int flag);
    void MoveForImport(const QString &sourcefile, const QString &destfile, int flag);
    void MoveToSent(const QString &sourcefile, int flag);
    // For every row of the list (fields "filename" and "cachefile"): the
    // file into "behandlade" and its transformed copy (or, without one, a
    // copy of the file) into "skickas" under the file's name.
    void MoveTempFilesForArchiving(TClientDataSet &list, int flag);
    // The same on the import work area, the transformed copy going into
    // "obehandlade" as "xformed_" + the file's name.
    void MoveTempFilesForImport(TClientDataSet &list);

private:
    void moveList(TClientDataSet &list, int flag, bool forImport);
    WorkFolder m_workFolder;
};
