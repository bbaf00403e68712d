#pragma once
// Windows shell special folders, mapped onto XDG folders.
#include <QString>

namespace win {

// Shell folder identifiers Kvarnlink asks for.
enum Csidl : int {
    CSIDL_APPDATA = 0x001A,
    CSIDL_LOCAL_APPDATA = 0x001C,
    CSIDL_COMMON_APPDATA = 0x0023,
    CSIDL_PERSONAL = 0x0005,
    CSIDL_FLAG_CREATE = 0x8000,
};

// The folder for the identifier, without trailing delimiter; empty when
// unknown. The common application-data folder is the XDG data home
// ($XDG_DATA_HOME, default ~/.local/share). With CSIDL_FLAG_CREATE in the
// identifier a missing folder is created.
QString specialFolderPath(int csidl);

} // namespace win
