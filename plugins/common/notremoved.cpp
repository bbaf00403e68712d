/*
 * Keeps a list of files with their size and change time in one text file that several servers can
 * share. load() reads the whole list, remember, forget and keepOnly change it in memory, and
 * save() writes all of it back, so no change lasts without a save. Lookups and names() see the
 * entries of this object's server; those of other servers are carried through.
 */
#include "plugins/common/notremoved.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QDir>

#include <utility>

namespace {

// The list is ours and small; a file larger than this is not one we wrote.
constexpr qint64 kMaxListBytes = 16 * 1024 * 1024;
const QByteArray kHeader = QByteArrayLiteral("kvl-not-removed 1");

} // namespace

TNotRemovedFiles::TNotRemovedFiles(QString file, QString server) : m_file(std::move(file)), m_server(std::move(server))
{}

QString TNotRemovedFiles::key(const QString &name) const
{
    // Tabs and line ends separate the fields of the file.
    QString server = m_server;
    QString file = name;
    // A name made of a, a tab and b becomes a?b in the key, so a saved line keeps its four fields.
    for (QString *text : {&server, &file})
        for (QChar &c : *text)
            if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                c = QLatin1Char('?');
    return server + QLatin1Char('\t') + file;
}

bool TNotRemovedFiles::load(QString *why)
{
    // Cleared first, so a failed load leaves an empty list; a file that does not exist counts as
    // an empty list and succeeds.
    m_entries.clear();
    QFile f(m_file);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxListBytes) {
        if (why)
            *why = f.size() > kMaxListBytes ? QStringLiteral("filen är för stor") : f.errorString();
        return false;
    }
    const QList<QByteArray> lines = f.readAll().split('\n');
    if (lines.isEmpty() || lines.first() != kHeader) {
        if (why)
            *why = QStringLiteral("okänt format");
        return false;
    }
    // server, tab, name, tab, size, tab, change time
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split('\t');
        // The newline at the end of the file yields one last empty piece, which is dropped here; a
        // damaged line costs just its own entry.
        if (fields.size() != 4)
            continue;
        Facts facts;
        bool okSize = false;
        bool okTime = false;
        facts.size = fields.at(2).toLongLong(&okSize);
        facts.mtime = fields.at(3).toLongLong(&okTime);
        if (!okSize || !okTime)
            continue;
        m_entries.insert(QString::fromUtf8(fields.at(0)) + QLatin1Char('\t') + QString::fromUtf8(fields.at(1)), facts);
    }
    return true;
}

bool TNotRemovedFiles::save(QString *why)
{
    // An empty list is stored as no file at all, which load() takes as empty.
    if (m_entries.isEmpty()) {
        if (!QFile::exists(m_file) || QFile::remove(m_file))
            return true;
        if (why)
            *why = QStringLiteral("kunde inte ta bort ") + m_file;
        return false;
    }
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    // The text goes to a temporary file first, so a failed write or commit leaves the earlier list
    // in place.
    QSaveFile f(m_file);
    if (!f.open(QIODevice::WriteOnly)) {
        if (why)
            *why = f.errorString();
        return false;
    }
    QByteArray text = kHeader + '\n';
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        text += it.key().toUtf8() + '\t' + QByteArray::number(it->size) + '\t' + QByteArray::number(it->mtime) + '\n';
    // QSaveFile syncs the file before it takes the name.
    if (f.write(text) != text.size() || !f.commit()) {
        if (why)
            *why = f.errorString();
        return false;
    }
    return true;
}

bool TNotRemovedFiles::unchanged(const QString &name, const Facts &now) const
{
    // False for an unknown name as well as for changed facts; contains() tells the two apart.
    const auto it = m_entries.constFind(key(name));
    return it != m_entries.cend() && *it == now;
}

bool TNotRemovedFiles::contains(const QString &name) const { return m_entries.contains(key(name)); }

void TNotRemovedFiles::remember(const QString &name, const Facts &facts) { m_entries.insert(key(name), facts); }

void TNotRemovedFiles::forget(const QString &name) { m_entries.remove(key(name)); }

void TNotRemovedFiles::keepOnly(const QStringList &listed)
{
    // names() returns a separate list, so forget() may change the map inside the loop. An empty
    // listing drops all entries of this server.
    for (const QString &name : names())
        if (!listed.contains(name))
            forget(name);
}

QStringList TNotRemovedFiles::names() const
{
    QStringList out;
    // The key of an empty name is the server plus a tab; that tab keeps h/in from matching the
    // entries of h/in2.
    const QString prefix = key(QString());
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        if (it.key().startsWith(prefix))
            out << it.key().mid(prefix.size());
    return out;
}
