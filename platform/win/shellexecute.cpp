/*
 * Hands an existing path to the first desktop opener that starts, trying gio when xdg-open is
 * missing or fails to start.
 */
#include "platform/win/shellexecute.h"
#include "platform/win/process.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace win {

bool shellOpen(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    // Absolute, so it begins with a slash and a file named -x can't pass for an option.
    const QString target = QFileInfo(path).absoluteFilePath();
    const QString xdg = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdg.isEmpty() && startDetached(xdg, {target}))
        return true;
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (!gio.isEmpty() && startDetached(gio, {QStringLiteral("open"), target}))
        return true;
    return false;
}

} // namespace win
