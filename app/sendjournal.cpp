#include "app/sendjournal.h"

#include "platform/win/exception.h"
#include "platform/win/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray line(const QString &name, const QString &rule)
{
    return QUrl::toPercentEncoding(name) + '\t' + QUrl::toPercentEncoding(rule) + '\n';
}

} // namespace

TSendJournal::TSendJournal(const QString &areaFolder)
    : m_file(QDir(areaFolder).filePath(QStringLiteral("skickasjournal.txt")))
{}

QHash<QString, QString> TSendJournal::replay(int *lines) const
{
    QHash<QString, QString> out;
    int count = 0;
    QFile file(m_file);
    if (file.open(QIODevice::ReadOnly)) {
        // A line cut short by a crash has no line end: it never counts.
        for (const QByteArray &l : file.readAll().split('\n')) {
            const QList<QByteArray> f = l.split('\t');
            if (f.size() != 2)
                continue;
            ++count;
            const QString name = QUrl::fromPercentEncoding(f[0]);
            const QString rule = QUrl::fromPercentEncoding(f[1]);
            if (rule.isEmpty())
                out.remove(name);
            else
                out.insert(name, rule);
        }
    }
    if (lines)
        *lines = count;
    return out;
}

void TSendJournal::record(const QString &name, const QString &rule)
{
    const QByteArray path = QFile::encodeName(m_file);
    // Nothing noted yet: nothing to drop.
    if (rule.isEmpty() && ::access(path.constData(), F_OK) != 0)
        return;
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && win::writeAll(fd, line(name, rule)) && ::fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (!ok)
        throw Exception(QStringLiteral("Kunde inte skriva journalen över filer att skicka %1: %2")
                            .arg(m_file, QString::fromLocal8Bit(std::strerror(error))));
}

QHash<QString, QString> TSendJournal::owners() const { return replay(nullptr); }

void TSendJournal::keepOnly(const QStringList &names)
{
    int lines = 0;
    const QHash<QString, QString> all = replay(&lines);
    QByteArray text;
    int kept = 0;
    for (const QString &name : names) {
        const auto it = all.constFind(name);
        if (it != all.constEnd()) {
            text += line(name, it.value());
            ++kept;
        }
    }
    if (kept == lines)
        return;
    QString error;
    if (kept == 0) {
        if (QFile::remove(m_file) || !QFile::exists(m_file))
            return;
        error = QStringLiteral("filen kan inte tas bort");
    } else if (win::saveFileSafely(m_file, text, error)) {
        return;
    }
    throw Exception(QStringLiteral("Kunde inte skriva journalen över filer att skicka %1: %2").arg(m_file, error));
}
