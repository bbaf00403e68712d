#pragma once
// The shell's "open" of a file or folder: the desktop's default program for
// it, started detached, with the path as its one argument.
#include <QString>

namespace win {

// Window show states that callers pass along (they only matter on a desktop
// that honours them).
enum ShowCommand : int {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_NORMAL = 1,
    SW_SHOWMINIMIZED = 2,
    SW_SHOWMAXIMIZED = 3,
    SW_SHOW = 5,
};

// Opens the path with xdg-open (or "gio open" when xdg-open is missing).
// False when the path does not exist or no opener could be started.
bool shellOpen(const QString &path);

} // namespace win
