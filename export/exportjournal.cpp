#include "export/exportjournal.h"

#include "platform/win/exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray field(const QString &text) { return QUrl::toPercentEncoding(text); }
QString text(const QByteArray &field) { return QUrl::fromPercentEncoding(field); }

QString reason() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The number form of the journal: independent of any formats.
QByteArray number(double value) { return QByteArray::number(value, 'g', 17); }

QByteArray writtenLine(const QString &company, const TExportJournal::Entry &e)
{
    return "W\t" + field(company) + '\t' + field(e.kind) + '\t' + field(e.key) + '\t' + field(e.file) + '\t'
        + QByteArray::number(e.changed) + '\t' + field(e.store) + '\t' + number(e.storeAt) + '\n';
}

QByteArray markedLine(const QString &company, const QString &kind, const QString &key, qint64 after)
{
    return "M\t" + field(company) + '\t' + field(kind) + '\t' + field(key) + '\t' + QByteArray::number(after) + '\n';
}

} // namespace

TExportJournal::TExportJournal(const QString &fileName, const QString &company) : m_file(fileName), m_company(company)
{}

TExportJournal::~TExportJournal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TExportJournal::exists() const { return QFileInfo::exists(m_file); }

void TExportJournal::append(const QByteArray &line)
{
    if (m_fd < 0) {
        QDir().mkpath(QFileInfo(m_file).absolutePath());
        m_fd =
            ::open(QFile::encodeName(m_file).constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw Exception(QStringLiteral("Kunde inte skriva exportens journal %1: %2").arg(m_file, reason()));
    }
    // One write per line: a killed run leaves whole lines (a torn last line
    // of a power loss is skipped when read).
    if (::write(m_fd, line.constData(), size_t(line.size())) != line.size())
        throw Exception(QStringLiteral("Kunde inte skriva exportens journal %1: %2").arg(m_file, reason()));
}

void TExportJournal::written(const Entry &e) { append(writtenLine(m_company, e)); }

void TExportJournal::marked(const QString &kind, const QString &key, qint64 after)
{
    append(markedLine(m_company, kind, key, after));
}

void TExportJournal::sync()
{
    if (m_fd >= 0 && ::fdatasync(m_fd) != 0)
        throw Exception(QStringLiteral("Kunde inte skriva exportens journal %1: %2").arg(m_file, reason()));
}

QList<TExportJournal::Entry> TExportJournal::entries() const
{
    QList<Entry> out;
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QByteArray company = field(m_company);
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (!line.endsWith('\n'))
            break;
        const QList<QByteArray> f = line.chopped(1).split('\t');
        if (f.size() < 5 || f.at(1) != company)
            continue;
        const QString kind = text(f.at(2)), key = text(f.at(3));
        auto same = [&](const Entry &e) { return e.kind == kind && e.key == key; };
        if (f.at(0) == "W" && f.size() == 8) {
            out.removeIf(same);
            Entry e;
            e.kind = kind;
            e.key = key;
            e.file = text(f.at(4));
            e.changed = f.at(5).toLongLong();
            e.store = text(f.at(6));
            e.storeAt = f.at(7).toDouble();
            out.append(e);
        } else if (f.at(0) == "M") {
            for (Entry &e : out)
                if (same(e)) {
                    e.marked = true;
                    e.after = f.at(4).toLongLong();
                }
        }
    }
    return out;
}

void TExportJournal::rewrite(const QList<Entry> &keep)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    QByteArray others;
    {
        QFile file(m_file);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray company = field(m_company);
            while (!file.atEnd()) {
                const QByteArray line = file.readLine();
                const QList<QByteArray> f = line.split('\t');
                if (line.endsWith('\n') && f.size() >= 5 && f.at(1) != company)
                    others += line;
            }
        }
    }
    if (keep.isEmpty() && others.isEmpty()) {
        if (!QFile::remove(m_file) && QFileInfo::exists(m_file))
            throw Exception(QStringLiteral("Kunde inte ta bort exportens journal %1").arg(m_file));
        return;
    }
    QSaveFile out(m_file);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(others);
        for (const Entry &e : keep) {
            out.write(writtenLine(m_company, e));
            if (e.marked)
                out.write(markedLine(m_company, e.kind, e.key, e.after));
        }
        if (out.commit())
            return;
    }
    throw Exception(QStringLiteral("Kunde inte skriva exportens journal %1: %2").arg(m_file, out.errorString()));
}
