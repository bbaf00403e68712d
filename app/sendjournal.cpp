#include "app/sendjournal.h"

#include "platform/win/exception.h"
#include "platform/win/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

TSendJournal::TSendJournal(const QString &areaFolder)
    : m_file(QDir(areaFolder).filePath(QStringLiteral("skickasjournal.txt")))
{
}

QList<TSendJournal::Entry> TSendJournal::entries() const
{
    QList<Entry> out;
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    while (!file.atEnd()) {
        const QList<QByteArray> f = file.readLine().trimmed().split('\t');
        if (f.size() == 2)
            out.push_back({QUrl::fromPercentEncoding(f[0]), QUrl::fromPercentEncoding(f[1])});
    }
    return out;
}

void TSendJournal::save(const QList<Entry> &entries) const
{
    QString error;
    if (entries.isEmpty()) {
        if (!QFile::exists(m_file) || QFile::remove(m_file))
            return;
        error = QStringLiteral("filen kan inte tas bort");
    } else {
        QByteArray text;
        for (const Entry &e : entries)
            text += QUrl::toPercentEncoding(e.name) + '\t' + QUrl::toPercentEncoding(e.rule) + '\n';
        QDir().mkpath(QFileInfo(m_file).absolutePath());
        if (win::saveFileSafely(m_file, text, error))
            return;
    }
    throw Exception(QStringLiteral("Kunde inte skriva journalen över filer att skicka %1: %2").arg(m_file, error));
}

void TSendJournal::record(const QString &name, const QString &rule)
{
    QList<Entry> all = entries();
    const qsizetype dropped = all.removeIf([&](const Entry &e) { return e.name == name; });
    if (rule.isEmpty() && dropped == 0)
        return;
    if (!rule.isEmpty())
        all.push_back({name, rule});
    save(all);
}

QString TSendJournal::owner(const QString &name) const
{
    for (const Entry &e : entries())
        if (e.name == name)
            return e.rule;
    return QString();
}

void TSendJournal::keepOnly(const QStringList &names)
{
    QList<Entry> all = entries();
    if (all.removeIf([&](const Entry &e) { return !names.contains(e.name); }) > 0)
        save(all);
}
