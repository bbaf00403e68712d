/*
 * Places bare profile names in the kvarnlink folder below the user's configuration folder; names
 * containing a slash pass through.
 */
#include "platform/win/windowsfolder.h"

#include "platform/win/shellfolders.h"

namespace win {

QString windowsFolder() { return specialFolderPath(CSIDL_APPDATA) + QStringLiteral("/kvarnlink"); }

QString profileFileName(const QString &name)
{
    if (name.contains(QLatin1Char('/')))
        return name;
    return windowsFolder() + QLatin1Char('/') + name;
}

} // namespace win
