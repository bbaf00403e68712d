#pragma once
// What a rule run needs of the application core: the folders of the plug-in
// host, the work areas of the two directions (0 export, any other value
// import; the program passes 1 for import), the log file handed to the
// plug-ins, a temporary file for each transform and the file movers of the
// main window, and the window that owns the dialogs. The run reaches them
// only through this interface.
#include <QString>

class QWidget;
class TClientDataSet;
class TProgressSink;

class IRuleRunServices {
public:
    virtual ~IRuleRunServices() = default;

    // The folder the plug-in modules are searched in, with a trailing delimiter.
    virtual QString getPluginFolder() = 0;
    // The folder of the rules' settings folders, with a trailing delimiter.
    virtual QString getRuleFolder() = 0;
    // The plug-ins' work folder, with a trailing delimiter.
    virtual QString getPluginTmpFolder() = 0;
    // The instance's intent ledger (the file), in its base folder.
    virtual QString getIntentLedger() = 0;
    // The log file every plug-in step is given.
    virtual QString getLogFile() = 0;
    // The work area of the direction followed by subdir (no trailing
    // delimiter unless subdir is empty).
    virtual QString getWorkFolder(int flag, const QString &subdir) = 0;
    // A new, empty, uniquely named file for a transform's result; empty
    // when none could be made.
    virtual QString NewTempFileName() = 0;
    // The window that owns the plug-ins' dialogs and the settings dialog;
    // null without a window.
    virtual QWidget *dialogParent() = 0;

    // File movers; each raises when its copy or move fails, and says what
    // it did into progress (the run's sink), never anywhere else.
    // Into "felaktiga" of the direction, beside a file of that name.
    virtual void ArchiveJunk(TProgressSink &progress, const QString &sourcefile, bool transformed, int flag) = 0;
    // Into "skickat" of the direction, beside a file of that name.
    virtual void MoveToSent(TProgressSink &progress, const QString &sourcefile, int flag) = 0;
    // For every row of the list (fields "filename" and "cachefile"): the
    // file into "behandlade" and its transformed copy (or, without one, a
    // copy of the file) into "skickas" under the file's name, noted as the
    // rule's (so that only its send step sends it).
    virtual void MoveTempFilesForArchiving(TProgressSink &progress, TClientDataSet &list, int flag,
                                           const QString &rule) = 0;
    // The same on the import work area, the transformed copy going into
    // "obehandlade" as "xformed_" + the file's name.
    virtual void MoveTempFilesForImport(TProgressSink &progress, TClientDataSet &list) = 0;
    // Finishes the moves of the direction's work area that a run that died
    // left open; raises when that cannot be done.
    virtual void SettleMoves(TProgressSink &progress, int flag) = 0;
};
