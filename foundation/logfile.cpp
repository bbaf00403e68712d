#include "foundation/logfile.h"

#include "foundation/paramstr.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/einouterror.h"
#include "platform/win/formatsettings.h"
#include "platform/win/ownfile.h"
#include "platform/win/systemerror.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

qint32 MaxLogFileSize = 8388608;

namespace {
// A rename that keeps failing (a locked file, a name taken within the same
// second) is retried this many times; the line is then written without
// rolling over.
constexpr int kRollOverAttempts = 3;

void rollOver(const QString &path)
{
    for (int attempt = 0; attempt < kRollOverAttempts; ++attempt) {
        if (attempt > 0) {
            // The name carries seconds: the next second gives a new name.
            const QTime now = QTime::currentTime();
            QThread::msleep(quint64(1000 - now.msec() + 5));
        }
        const QString target = RolledOverLogFileName(path, QDateTime::currentDateTime());
        // Never replace an earlier rolled-over file.
        if (QFileInfo::exists(target))
            continue;
        if (QFile::rename(path, target))
            return;
    }
}
} // namespace

QString DefaultLogFileName()
{
    const QFileInfo exe(ProgramFilePath());
    // Only the name is put in lower case: folder names are case-sensitive here.
    return exe.absolutePath() + QLatin1Char('/') + (exe.completeBaseName() + QStringLiteral(".log")).toLower();
}

qint64 GetLogFileSize(const QString &fileName)
{
    const QFileInfo info(QFileInfo(fileName).absoluteFilePath());
    return info.exists() ? info.size() : -1;
}

QString RolledOverLogFileName(const QString &fileName, const QDateTime &moment)
{
    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    QString base = info.absoluteFilePath();
    if (!suffix.isEmpty())
        base.chop(suffix.size() + 1);
    return base + QLatin1Char(' ') + moment.toString(QStringLiteral("yyyy-MM-dd HHmmss"))
        + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

void WriteLogLine(const QString &fileName, const QString &message, bool withDate, bool withTime)
{
    const QString path = QFileInfo(fileName).absoluteFilePath();
    // A log is the program's own file: a link planted at it is neither
    // rolled over nor written through.
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(encoded.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        throw EInOutError(win::linkRefusedText(path));
    if (GetLogFileSize(path) > MaxLogFileSize)
        rollOver(path);

    QString line;
    if (withDate)
        line += QDate::currentDate().toString(win::FormatSettings::current().shortDateFormat) + QLatin1Char(' ');
    if (withTime)
        line += QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char(' ');
    line += message;

    const int fd = ::open(encoded.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        throw EInOutError(
            errno == ELOOP ? win::linkRefusedText(path)
                           : QStringLiteral("Kan inte öppna loggfilen %1: %2").arg(path, win::systemErrorText(errno)));
    QFile f;
    if (!f.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw EInOutError(QStringLiteral("Kan inte öppna loggfilen %1: %2").arg(path, f.errorString()));
    }
    const QByteArray bytes = win::toAnsi(line) + "\r\n";
    if (f.write(bytes) != bytes.size() || !f.flush())
        throw EInOutError(QStringLiteral("Kan inte skriva loggfilen %1: %2").arg(path, f.errorString()));
    f.close();
}

void WriteDefaultLog(const QString &message) { WriteLogLine(DefaultLogFileName(), message, true, true); }
