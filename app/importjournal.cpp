#include "app/importjournal.h"

#include "platform/win/exception.h"
#include "platform/win/ownfile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cstring>

namespace {

// One entry a line: the fields tab-separated, the paths percent-encoded so
// that a tab or line break in a name stays inside its field.
QByteArray encode(const QString &path) { return QUrl::toPercentEncoding(path); }

QString decode(const QByteArray &field) { return QUrl::fromPercentEncoding(field); }

} // namespace

TImportJournal::TImportJournal(const QString &areaFolder)
    : m_area(areaFolder),
      m_file(QDir(areaFolder).filePath(QStringLiteral("arkivjournal.txt")))
{}

bool TImportJournal::describe(const QString &source, Entry &entry)
{
    const QFileInfo info(source);
    if (info.isSymLink() || !info.isFile())
        return false;
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return false;
    entry.source = source;
    entry.size = info.size();
    entry.mtimeMs = info.lastModified().toMSecsSinceEpoch();
    entry.hash = hash.result().toHex();
    return true;
}

QList<TImportJournal::Entry> TImportJournal::entries() const
{
    QList<Entry> out;
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QByteArray bytes = file.readAll();
    Entry e;
    for (const QByteArray &line : bytes.split('\n'))
        if (parse(line, e))
            out << e;
    return out;
}

bool TImportJournal::parse(const QByteArray &line, Entry &e)
{
    // Only the line end goes (a CR LF, or CRs a hand left): an empty first
    // or last field is a field.
    QByteArray text = line;
    while (text.endsWith('\r'))
        text.chop(1);
    const QList<QByteArray> f = text.split('\t');
    if (f.size() != 5 || f[0].isEmpty())
        return false;
    e.source = decode(f[0]);
    e.targetFolder = decode(f[1]);
    e.size = f[2].toLongLong();
    e.mtimeMs = f[3].toLongLong();
    e.hash = f[4];
    return true;
}

QList<TImportJournal::Entry> TImportJournal::entriesNamed(const QSet<QString> &names, qsizetype *dropped) const
{
    QList<Entry> out;
    qsizetype others = 0;
    QFile file(m_file);
    if (file.open(QIODevice::ReadOnly)) {
        QSet<QByteArray> encoded;
        for (const QString &name : names)
            encoded.insert(encode(name));
        // A journal can hold many entries of files long gone: its lines are
        // looked at in place, and only those of the names are decoded.
        const QByteArray bytes = file.readAll();
        const char *const data = bytes.constData();
        const qsizetype size = bytes.size();
        for (qsizetype at = 0; at < size;) {
            const void *nl = std::memchr(data + at, '\n', size_t(size - at));
            const qsizetype end = nl ? static_cast<const char *>(nl) - data : size;
            const char *const line = data + at;
            const qsizetype length = end - at;
            at = end + 1;
            // The name is what follows the last encoded '/' of the first field.
            const void *tabAt = std::memchr(line, '\t', size_t(length));
            const qsizetype tab = tabAt ? static_cast<const char *>(tabAt) - line : -1;
            if (tab <= 0)
                continue;
            qsizetype from = tab;
            while (from >= 3 && !(line[from - 3] == '%' && line[from - 2] == '2' && line[from - 1] == 'F'))
                --from;
            if (from < 3)
                from = 0;
            if (!encoded.contains(QByteArray::fromRawData(line + from, tab - from))) {
                ++others;
                continue;
            }
            Entry e;
            if (parse(QByteArray(line, length), e))
                out << e;
        }
    }
    if (dropped)
        *dropped = others;
    return out;
}

void TImportJournal::save(const QList<Entry> &entries) const
{
    // The journal is the program's own file: written only as itself, never
    // through a link planted at it or at its lock.
    QString error;
    if (entries.isEmpty()) {
        if (!win::removeOwnFile(m_file, m_area, &error))
            throw Exception(QStringLiteral("Kunde inte skriva importens journal: %1").arg(error));
        return;
    }
    QByteArray bytes;
    for (const Entry &e : entries)
        bytes += encode(e.source) + '\t' + encode(e.targetFolder) + '\t' + QByteArray::number(e.size) + '\t'
            + QByteArray::number(e.mtimeMs) + '\t' + e.hash + '\n';
    if (!win::saveOwnFile(m_file, bytes, m_area, &error))
        throw Exception(QStringLiteral("Kunde inte skriva importens journal: %1").arg(error));
}

void TImportJournal::record(const QString &source, const QString &targetFolder)
{
    Entry entry;
    if (!describe(source, entry))
        throw Exception(QStringLiteral("Kunde inte läsa filen %1 för importens journal").arg(source));
    entry.targetFolder = targetFolder;
    QList<Entry> all = entries();
    all.removeIf([&](const Entry &e) { return e.source == source; });
    all << entry;
    save(all);
}

bool TImportJournal::find(const QString &source, Entry &entry)
{
    const QList<Entry> all = entries();
    for (const Entry &e : all) {
        if (e.source != source)
            continue;
        Entry now;
        if (describe(source, now) && now.size == e.size && now.mtimeMs == e.mtimeMs && now.hash == e.hash) {
            entry = e;
            return true;
        }
        // Another file under the recorded name: it is a new one.
        remove(source);
        return false;
    }
    return false;
}

void TImportJournal::remove(const QString &source)
{
    QList<Entry> all = entries();
    if (all.removeIf([&](const Entry &e) { return e.source == source; }) > 0)
        save(all);
}
