#pragma once
// The file movers of the work areas: they carry a file from one subfolder
// of a work area to the next ("obehandlade" new, "behandlade" processed,
// "felaktiga" faulty, "skickas" to send, "skickat" sent). The work area of a
// direction (0 export, any other value import) comes from the function the
// owner gives.
//
// Every mover reports into the sink it is given (the run's or the main
// window's), never anywhere else.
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
//
// A copy into "skickas" (or, for the import, into "obehandlade") whose
// source is archived after it is recorded in the instance's intent ledger
// before it goes in, with the name it takes, its content's hash and the
// hash of its source, and so is a move of a fetched file across file
// systems (copied in, then its source removed). SettleMoves, at the start
// of a rule run, settles what a run that died left, from what it finds: a
// copy whose name holds the recorded hash is done, and its source (when it
// still holds its own hash) is archived (or removed) now; a source still
// there with its hash and no copy in place was not moved, and the run does
// it again. Where neither is found the move cannot be told: it is reported
// at error level, naming the files, and stays open for the operator. A
// retry never makes a second copy under another name.
#include <QString>
#include <functional>

#include "platform/ledger/intentledger.h"

class TClientDataSet;
class TProgressSink;

namespace moveintent {
// The ledger scope of the moves in the work area whose folder is area.
QString scope(const QString &area);
// The kinds: a copy whose source is archived after it, and a fetched file
// moved in across file systems.
inline const char *const kArchive = "archive";
inline const char *const kFetch = "fetchmove";
// The SHA-256 of the file's content in hex; empty when it cannot be read.
QString hashOf(const QString &path);
// The evidence of a move intent: where the file goes and its hash, and
// (when known) the hash of its source.
IntentLedger::Fields data(const QString &target, const QString &hash, const QString &sourceHash = QString());
// The same read back from an intent, also one an earlier build wrote (the
// target and the hash tab-separated).
struct Move {
    QString target;
    QString hash;
    QString sourceHash; // empty: not recorded
    QString stage;      // a fetch move: kCopying or kPlacing (empty: an earlier build's)
    QString temp;       // kPlacing: the copy's temporary file beside the target
};
// The stages of a fetch move across file systems: the copy is being
// written; it is whole under its temporary name and about to take its name.
inline const char *const kCopying = "copying";
inline const char *const kPlacing = "placing";
IntentLedger::Fields placing(const IntentLedger::Intent &intent, const QString &temp);
Move read(const IntentLedger::Intent &intent);
} // namespace moveintent

// The line (level 1) of a file that went in beside one of its name, into
// progress: "Filen fanns redan [existing], <verb> som [placed]".
void reportSameName(TProgressSink &progress, const QString &existing, const QString &placed, const QString &verb);

class TWorkAreaMovers {
public:
    using WorkFolder = std::function<QString(int flag, const QString &subdir)>;
    using LedgerFile = std::function<QString()>;
    // ledgerFile: the instance's intent ledger (IntentLedger::fileIn of its
    // base folder).
    TWorkAreaMovers(WorkFolder workFolder, LedgerFile ledgerFile);

    // The instance's intent ledger, where the moves of every work area are.
    QString ledgerFile(int flag) const;
    // Settles the moves a run that died left open in the direction's work
    // area (see above); each finished move is said at level 1, each that
    // cannot be told at level 2. Returns whether every move was settled.
    // Raises when the ledger cannot be read or a finish fails (the move
    // then stays open for the next run).
    bool SettleMoves(TProgressSink &progress, int flag);

    void ArchiveContent(TProgressSink &progress, const QString &sourcefile, int flag);
    void ArchiveJunk(TProgressSink &progress, const QString &sourcefile, bool transformed, int flag);
    // rule: the rule whose run puts the file into "skickas" (empty: none).
    void CopyForExport(TProgressSink &progress, const QString &sourcefile, const QString &destfile, int flag,
                       const QString &rule = QString());
    void CopyForImport(TProgressSink &progress, const QString &sourcefile, const QString &destfile, int flag);
    void MoveForExport(TProgressSink &progress, const QString &sourcefile, const QString &destfile, int flag,
                       const QString &rule = QString());
    void MoveForImport(TProgressSink &progress, const QString &sourcefile, const QString &destfile, int flag);
    void MoveToSent(TProgressSink &progress, const QString &sourcefile, int flag);
    // For every row of the list (fields "filename" and "cachefile"): the
    // file into "behandlade" and its transformed copy (or, without one, a
    // copy of the file) into "skickas" under the file's name, noted as the
    // rule's (empty: none).
    void MoveTempFilesForArchiving(TProgressSink &progress, TClientDataSet &list, int flag,
                                   const QString &rule = QString());
    // The same on the import work area, the transformed copy going into
    // "obehandlade" as "xformed_" + the file's name.
    void MoveTempFilesForImport(TProgressSink &progress, TClientDataSet &list);

private:
    void moveList(TProgressSink &progress, TClientDataSet &list, int flag, bool forImport, const QString &rule);
    // Moves or copies source into the subfolder under name, or beside a
    // file of that name; returns the path it went in under.
    // original: the file archived once this copy is in (its move is then
    // recorded first).
    QString transfer(TProgressSink &progress, bool move, const QString &source, int flag, const QString &subfolder,
                     const QString &name, const QString &message, const QString &rule = QString(),
                     const QString &original = QString());
    void closeMove(TProgressSink &progress, int flag, const QString &original);
    WorkFolder m_workFolder;
    LedgerFile m_ledgerFile;
};
