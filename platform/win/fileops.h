#pragma once
// File-system operations with Windows conventions, as Kvarnlink relies on
// them: Windows file masks, folder listings in name order ignoring case, and
// moves and copies that work across file systems and never replace a target
// unless asked to.
//
// Errors, as everywhere in platform/win: a function that can fail gives
// false (or -1, or an empty value), puts a text ready to show, in Swedish,
// naming the file and ending in the system's text of the cause
// (systemErrorText), into `error` when it is given, and leaves errno at the
// cause (read by GetLastErrorText, and by a caller that tells a taken name,
// EEXIST, from other failures).
//
// Files from outside are taken whole and only as files: the listings that
// feed a run offer regular files only, copies and moves refuse what is not
// a regular file (a FIFO would block the run), a move across file systems
// fails when the file changes while it is copied, and names are shown with
// their control characters escaped.
#include <QFlags>
#include <QString>
#include <QStringList>
#include <functional>

namespace win {

// True when `name` (a file name without folder) matches the Windows mask:
// letter case ignored, '*' any run of characters, '?' one character;
// "*" and "*.*" match every name, a mask ending in ".*" also matches the
// name without extension ("xformed*.*" matches "xformed_a"), a mask ending
// in "." matches only names without a dot. An empty mask matches nothing.
bool matchesMask(const QString &name, const QString &mask);

enum class ListItem { Files = 0x1, Folders = 0x2 };
Q_DECLARE_FLAGS(ListItems, ListItem)
Q_DECLARE_OPERATORS_FOR_FLAGS(ListItems)

// Names (without folder) of the entries of `folder` that match `mask`,
// hidden ones included, "." and ".." never, sorted by name ignoring case.
// Empty when the folder does not exist.
QStringList listFolder(const QString &folder, const QString &mask, ListItems items = ListItem::Files);

// An entry of a folder that a file listing left where it is, with the
// reason: a link, FIFO, socket or device, or a name that is not valid UTF-8.
struct SkippedEntry {
    QString shownName; // escaped (escapedName), safe to show and log
    QString reason;    // "är en symbolisk länk", ...
};

struct FileListing {
    QStringList names; // regular files matching the mask, in name order ignoring case
    QList<SkippedEntry> skipped;
    // Why the folder could not be listed (missing, not a folder, not
    // readable), ready to show; empty when it was listed.
    QString error;
    // The folder does not exist (error says so too); a work-area folder
    // that was never made holds nothing.
    bool missing = false;
};

// The regular files of `folder` that match `mask`, for listings that feed a
// run (a fetch, a send, an import). Entries matching the mask that are no
// regular file (a symbolic link of any kind, a FIFO, socket or device) and
// entries whose name is not valid UTF-8 are left out and listed in
// `skipped`, and so is the temporary file of a copy that was cut short
// (".kvl-transfer-…"); folders are left out silently. A folder that cannot
// be listed gives `error`, never an empty listing that looks like an empty
// folder.
FileListing listRegularFiles(const QString &folder, const QString &mask);

// The text of a skipped entry for the progress window and the log:
// "Filen <name> i <folder> lämnas kvar: <reason>".
QString skippedText(const QString &folder, const SkippedEntry &entry);

// A name or path as it is shown and logged: a backslash, control characters
// and other characters that are not printable are written escaped ("\\",
// "\n", "\t", "\r", "\x1b", "\u200e"), so one name always reads as one
// name on one line.
QString escapedName(const QString &name);
// The same for a text that may hold escaped names already: only control and
// other characters that are not printable are escaped, a backslash stays.
QString escapedControls(const QString &text);
// The same as escapedName for a name in bytes: bytes that are no valid UTF-8 are written
// as "\xNN".
QString escapedName(const QByteArray &rawName);

// What is known of a file to tell whether it changed: size and change time.
struct FileState {
    bool exists = false;
    bool regular = false;
    qint64 size = 0;
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;
    bool operator==(const FileState &o) const = default;
};
// The state of `path` itself (a link is not followed).
FileState fileState(const QString &path);

// Of `paths`, the regular files whose size and change times stayed the same
// over `settleMs` milliseconds (one wait for all of them, by `sleep`: the
// thread sleeps when none is given). The others (still being written, or
// gone) go to `changing` when given. No wait when `paths` is empty or
// settleMs is 0 or less.
QStringList settledFiles(const QStringList &paths, int settleMs, QStringList *changing = nullptr,
                         const std::function<void(int)> &sleep = {});

enum class TransferOption { ReplaceExisting = 0x1 };
Q_DECLARE_FLAGS(TransferOptions, TransferOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TransferOptions)

// Moves a file or folder. An existing target makes the move fail unless
// ReplaceExisting is given (folders are never replaced). Across file systems
// a file is copied to a temporary name beside the target, synced, renamed
// into place and then the source is deleted; when the source cannot be
// deleted the copy is taken back (unless it replaced a file) and the move
// fails. A file that changes while it is copied is not moved (the copy is
// taken back; errno EAGAIN), so a file still being written is never cut
// short. Folders and files that are not regular files (FIFOs, devices, ...)
// are not moved across file systems. The text of a failure goes to `error`
// when given.
bool moveFile(const QString &source, const QString &target, TransferOptions options = {}, QString *error = nullptr);
// The same; across file systems beforeLink is called with the temporary
// file's path once the copy is whole and synced under it, before it takes
// its name (what it raises ends the move, the temporary file removed).
bool moveFile(const QString &source, const QString &target, TransferOptions options,
              const std::function<void(const QString &)> &beforeLink, QString *error);

// Copies a regular file (content, permissions and modification time). The
// target appears complete or not at all. An existing target makes the copy
// fail unless ReplaceExisting is given. A source that is a symbolic link or
// anything but a regular file is refused without being opened for reading.
bool copyFile(const QString &source, const QString &target, TransferOptions options = {}, QString *error = nullptr);

// A name for a file that is to land in `folder`: `name` itself when no
// entry of the folder has it (and `taken`, when given, does not claim it),
// else the name with a time stamp before its extension ("orders.xml" ->
// "orders_20261215-213000.xml") and, when that is taken too, a counter
// after the stamp ("orders_20261215-213000_2.xml").
QString nonClashingName(const QString &folder, const QString &name,
                        const std::function<bool(const QString &)> &taken = {});

struct PlaceOptions {
    bool copy = false; // copy the file instead of moving it
    // Names that count as taken besides the entries of the folder.
    std::function<bool(const QString &)> taken;
    // Called with the name chosen, before the file goes in under it.
    std::function<void(const QString &)> beforePlace;
    // A move across file systems: called with the temporary file's path
    // once the copy is whole under it, before it takes the chosen name.
    std::function<void(const QString &)> beforeLink;
};

// Moves (or copies) `source` into `folder` (made when missing) under
// `name`, never over an entry that is there: when the name is taken the
// file goes in under nonClashingName, and a name taken by another writer
// between the choice and the move is chosen again. Returns the name the
// file went in under; empty on failure, with the reason in `error`.
QString placeFile(const QString &source, const QString &folder, const QString &name, const PlaceOptions &options = {},
                  QString *error = nullptr);

// Removes the temporary files of copies into `folder` that were cut short
// (".kvl-transfer-…", left by a process that was killed while it copied):
// only regular files whose status changed before `beforeNs` (nanoseconds
// since the epoch) and that no live process holds locked (a copy in
// progress keeps its file locked). Returns the names removed.
QStringList removeStaleTransfers(const QString &folder, qint64 beforeNs);

// The time now in nanoseconds since the epoch, for removeStaleTransfers.
qint64 nowNs();

// Renames `from` to `to` unless an entry of that name exists (errno
// EEXIST when the name is taken). Where the file system has no
// RENAME_NOREPLACE a file is linked under the new name and its old name
// removed, which fails just as surely on a taken name. Where that cannot be
// done either (a folder, a file system without hard links),
// `checkedFallback` renames when no entry of that name is there (a writer
// that takes the name in between loses its entry); without it the system's
// error stays (atomicwrite::renameNoReplace).
bool renameNoReplace(const QByteArray &from, const QByteArray &to, bool isDir = false, bool checkedFallback = false,
                     QString *error = nullptr);

// Syncs the entries of `folder`, so that a file renamed or linked into it
// outlasts a crash, or, with `wholeFileSystem`, every file of the file system
// the folder is on. A folder that cannot be opened fails too.
bool syncFolder(const QString &folder, bool wholeFileSystem = false, QString *error = nullptr);

// Gives a file the permissions a new file gets under the process's umask
// (0666 less the umask), as a file made in place would have; for a file
// written under a private temporary name (mode 0600) that is delivered.
bool setNewFileMode(const QString &path, QString *error = nullptr);

// The SHA-256 of the contents of the open descriptor (read from where it
// stands to its end) in lower-case hex, and how many bytes it read; empty
// when it cannot be read (errno set).
QByteArray sha256Hex(int fd, qint64 *size = nullptr);
// The same for the file at path (opened without following a link at it).
QByteArray sha256Hex(const QString &path);

} // namespace win
