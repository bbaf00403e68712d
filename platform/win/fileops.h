#pragma once
// File-system operations with the conventions of the original platform:
// Windows file masks, folder listings in name order ignoring case, and moves
// and copies that work across file systems and never replace a target
// unless asked to. Failures set errno (read by GetLastErrorText).
#include <QFlags>
#include <QString>
#include <QStringList>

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

enum class TransferOption { ReplaceExisting = 0x1 };
Q_DECLARE_FLAGS(TransferOptions, TransferOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TransferOptions)

// Moves a file or folder. An existing target makes the move fail unless
// ReplaceExisting is given (folders are never replaced). Across file systems
// a file is copied to a temporary name beside the target, synced, renamed
// into place and then the source is deleted; when the source cannot be
// deleted the copy is taken back (unless it replaced a file) and the move
// fails. Folders are not moved across file systems. The text of a failure
// goes to `error` when given.
bool moveFile(const QString &source, const QString &target, TransferOptions options = {}, QString *error = nullptr);

// Copies a file (content, permissions and modification time). The target
// appears complete or not at all. An existing target makes the copy fail
// unless ReplaceExisting is given.
bool copyFile(const QString &source, const QString &target, TransferOptions options = {}, QString *error = nullptr);

} // namespace win
