/*
 * Maps a folder identifier to a path taken from an XDG variable or the home folder, and makes the
 * folder only when asked.
 */
#include "platform/win/shellfolders.h"

#include <QDir>

namespace win {

namespace {
QString xdg(const char *var, const QString &fallbackBelowHome)
{
    const QByteArray v = qgetenv(var);
    // A relative value counts as unset: XDG_DATA_HOME=data still gives ~/.local/share.
    if (!v.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(v)))
        return QDir::cleanPath(QString::fromLocal8Bit(v));
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + fallbackBelowHome);
}
} // namespace

QString specialFolderPath(int csidl)
{
    const bool create = (csidl & CSIDL_FLAG_CREATE) != 0;
    QString path;
    // The flag bit is masked off first, so 0x801A selects CSIDL_APPDATA.
    switch (csidl & ~CSIDL_FLAG_CREATE) {
    case CSIDL_COMMON_APPDATA:
    case CSIDL_LOCAL_APPDATA: path = xdg("XDG_DATA_HOME", QStringLiteral(".local/share")); break;
    case CSIDL_APPDATA: path = xdg("XDG_CONFIG_HOME", QStringLiteral(".config")); break;
    case CSIDL_PERSONAL: path = QDir::homePath(); break;
    default: return {};
    }
    if (create)
        QDir().mkpath(path);
    return path;
}

} // namespace win
