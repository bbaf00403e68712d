#pragma once
// The network form of a path, as we would ask Windows for the universal
// (UNC) name of a file on a mapped drive: a path below a mounted network
// share is given as //server/share/rest; a path already written in network
// form (//server/... or \\server\...) stays as it is; any other path is
// returned unchanged.
#include <QString>

namespace win {

// Uses the kernel's table of mounts (/proc/self/mounts).
QString UniversalName(const QString &path);
// The same with a mount table in the /proc/mounts format (tests).
QString UniversalName(const QString &path, const QString &mountTable);
// The server that a path in network form names (the text between the leading
// two separators and the next one); empty for any other path.
QString ServerOfUniversalName(const QString &path);

} // namespace win
