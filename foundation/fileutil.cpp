/*
 * Small helpers for paths, temporary files, file versions, the last system error and starting
 * other programs. They keep no state between calls and report failure through the return value:
 * false, an empty string or -1. The version functions build on win::readFileVersion, and
 * GetAppTitleAndVersion applies one of them to the running program.
 */
#include "foundation/fileutil.h"
#include "foundation/textutil.h"
#include "foundation/winutil.h"
#include "platform/win/fileversion.h"
#include "platform/win/process.h"
#include "platform/win/shellexecute.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

QString IncludeTrailingPathDelimiter(const QString &folder)
{
    // An empty folder stays empty; adding the slash would turn it into the root folder.
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

QString CleanFileName(const QString &text)
{
    // Suits a single name and not a path, since the slash is dropped too: a/b:c gives abc. The
    // result can be empty.
    static const QString banned = QStringLiteral(":\"/\\?<>|*");
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (banned.contains(c) || c.unicode() < 32)
            continue;
        out.append(c);
    }
    return out;
}

QString GetTempDir()
{
    // TMPDIR as set (even when the folder is missing), else /tmp.
    QString dir = qEnvironmentVariable("TMPDIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp");
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString NewTempFileName()
{
    // mkostemps fills in the X characters within tmpl and creates the file; 4 is the length of the
    // .tmp suffix it must skip. The file is left in place, empty, for the caller to use and
    // delete.
    QByteArray tmpl = QFile::encodeName(GetTempDir() + QStringLiteral("ZU_XXXXXX.tmp"));
    const int fd = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
    if (fd < 0)
        return QString();
    ::close(fd);
    return QFile::decodeName(tmpl);
}

bool GetFileVersionNumbers(const QString &fileName, std::uint16_t &major, std::uint16_t &minor, std::uint16_t &release,
                           std::uint16_t &build)
{
    const auto v = win::readFileVersion(fileName);
    if (!v)
        return false;
    major = v->major;
    minor = v->minor;
    release = v->release;
    build = v->build;
    return true;
}

QString GetFileVersionString(const QString &fileName, bool major, bool minor, bool release, bool build)
{
    const auto v = win::readFileVersion(fileName);
    if (!v)
        return QString();
    QStringList parts;
    if (major)
        parts << QString::number(v->major);
    if (minor)
        parts << QString::number(v->minor);
    if (release)
        parts << QString::number(v->release);
    if (build)
        parts << QString::number(v->build);
    return parts.join(QLatin1Char('.'));
}

QString GetAppTitleAndVersion()
{
    // These start at zero because GetFileVersionNumbers leaves its outputs alone on failure; the
    // title is then followed by 0.0.0.
    std::uint16_t major = 0, minor = 0, release = 0, build = 0;
    GetFileVersionNumbers(win::runningProgramFile(), major, minor, release, build);
    return QStringLiteral("%1 %2.%3.%4").arg(ApplicationTitle()).arg(major).arg(minor).arg(release);
}

int CompareVersions(const QString &a, const QString &b)
{
    const QString dot = QStringLiteral(".");
    // Fields are compared as numbers from left to right, so 1.10 is above 1.9 (10 - 9 = 1). A
    // field that is no number counts as 0.
    for (int i = 0; i < 4; ++i) {
        bool okA = false, okB = false;
        int pa = ExtractDelimitedField(a, dot, i).trimmed().toInt(&okA);
        int pb = ExtractDelimitedField(b, dot, i).trimmed().toInt(&okB);
        if (!okA)
            pa = 0;
        if (!okB)
            pb = 0;
        if (pa != pb)
            return pa - pb;
    }
    return 0;
}

QString GetLastErrorText()
{
    // Read before any other call, since library calls may overwrite errno.
    const int code = errno;
    if (code == 0)
        return QString();
    const char *text = ::strerrordesc_np(code);
    return text ? QString::fromLocal8Bit(text) : QString();
}

int ShellExecuteAndWait(const QString &verb, const QString &file, const QString &params, const QString &dir, int show)
{
    Q_UNUSED(show);
    if (!verb.isEmpty() && verb.compare(QLatin1String("open"), Qt::CaseInsensitive) != 0
        && verb.compare(QLatin1String("explore"), Qt::CaseInsensitive) != 0)
        return -1;
    if (file.isEmpty())
        return -1;
    // Parameters are accepted only for an executable file. A result of 0 means that the start was
    // reported as successful; it is not the program's exit code.
    if (!params.trimmed().isEmpty()) {
        const QFileInfo fi(file);
        if (!fi.isFile() || !fi.isExecutable())
            return -1;
        return win::startDetached(fi.absoluteFilePath(), QProcess::splitCommand(params), dir) ? 0 : -1;
    }
    return win::shellOpen(file) ? 0 : -1;
}
