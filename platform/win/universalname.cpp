/*
 * Rewrites a local path as //server/share/rest by finding the network mount that holds it. The
 * one-argument form reads the kernel's mount table and passes it to the other, which keeps the
 * longest matching mount point and puts its network source in that place. With srv:/data mounted
 * on /mnt/d, /mnt/d/a.txt becomes //srv/data/a.txt. When the table can't be read or no network
 * mount matches, the path comes back unchanged.
 */
#include "platform/win/universalname.h"

#include <QFile>
#include <QStringList>

namespace win {
namespace {

bool isSeparator(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

bool isNetworkForm(const QString &path)
{
    // The third character must not be a separator, so ///x counts as a local path.
    return path.size() > 2 && isSeparator(path.at(0)) && isSeparator(path.at(1)) && !isSeparator(path.at(2));
}

// The mount table escapes blanks, tabs, new lines and backslashes as octal.
QString unescapeMountField(const QString &field)
{
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Needs three characters after the backslash: \040 becomes a blank, and a sequence that is
        // not octal is copied as it stands.
        if (field.at(i) == QLatin1Char('\\') && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += QChar(code);
                i += 3;
                continue;
            }
        }
        out += field.at(i);
    }
    return out;
}

// The network source of a mount in //server/share form; empty when the
// mount is no network share.
QString networkSource(const QString &source, const QString &type)
{
    if (type == QLatin1String("cifs") || type == QLatin1String("smb3") || type == QLatin1String("smbfs")) {
        QString s = source;
        s.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return isNetworkForm(s) ? s : QString();
    }
    if (type.startsWith(QLatin1String("nfs"))) {
        // NFS sources read host:/export; srv:/data becomes //srv/data.
        const qsizetype colon = source.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            return {};
        QString rest = source.mid(colon + 1);
        if (!rest.startsWith(QLatin1Char('/')))
            rest.prepend(QLatin1Char('/'));
        return QStringLiteral("//") + source.left(colon) + rest;
    }
    return {};
}

} // namespace

QString UniversalName(const QString &path)
{
    if (path.isEmpty() || isNetworkForm(path))
        return path;
    QFile f(QStringLiteral("/proc/self/mounts"));
    if (!f.open(QIODevice::ReadOnly))
        return path;
    return UniversalName(path, QString::fromLocal8Bit(f.readAll()));
}

QString UniversalName(const QString &path, const QString &mountTable)
{
    if (path.isEmpty() || isNetworkForm(path))
        return path;
    QString best;
    QString bestSource;
    const QStringList lines = mountTable.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The fields used are source, mount point and type. Blanks inside a field are escaped, so
        // splitting at blanks is exact and unescaping must come after it.
        if (parts.size() < 3)
            continue;
        const QString source = networkSource(unescapeMountField(parts.at(0)), parts.at(2));
        if (source.isEmpty())
            continue;
        QString mountPoint = unescapeMountField(parts.at(1));
        while (mountPoint.size() > 1 && mountPoint.endsWith(QLatin1Char('/')))
            mountPoint.chop(1);
        // The match must end at a folder boundary, so /mnt/data does not hold /mnt/database.
        // Indexing at the mount point's length stays in range because an equal path was accepted
        // before.
        const bool below = path == mountPoint
            || (path.startsWith(mountPoint)
                && (mountPoint == QLatin1String("/") || path.at(mountPoint.size()) == QLatin1Char('/')));
        // The innermost mount holds the path.
        if (below && mountPoint.size() > best.size()) {
            best = mountPoint;
            bestSource = source;
        }
    }
    if (bestSource.isEmpty())
        return path;
    // For a mount on / the path's leading slash is kept, as it has to part source and rest.
    QString rest = path.mid(best == QLatin1String("/") ? 0 : best.size());
    // Avoids a doubled slash: source //srv/ and rest /a give //srv/a.
    if (bestSource.endsWith(QLatin1Char('/')) && rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    return bestSource + rest;
}

QString ServerOfUniversalName(const QString &path)
{
    if (!isNetworkForm(path))
        return {};
    // Starts after the two leading separators; \\srv\data gives srv.
    qsizetype end = 2;
    while (end < path.size() && !isSeparator(path.at(end)))
        ++end;
    return path.mid(2, end - 2);
}

} // namespace win
