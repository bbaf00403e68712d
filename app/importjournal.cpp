#include "app/importjournal.h"

#include "platform/ledger/intentledger.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"
#include "platform/win/systemerror.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include <array>

namespace {

const QString kKind = QStringLiteral("unarchived");
const QString kSource = QStringLiteral("source");
const QString kTarget = QStringLiteral("targetFolder");
const QString kSize = QStringLiteral("size");
const QString kMtime = QStringLiteral("mtimeMs");
const QString kHash = QStringLiteral("hash");
// A line per file that waits: far more than any work area held.
constexpr qint64 kOldMaxBytes = qint64(64) << 20;

IntentLedger::Fields fieldsOf(const TImportJournal::Entry &e)
{
    IntentLedger::Fields f;
    f.set(kSource, e.source)
        .set(kTarget, e.targetFolder)
        .set(kSize, e.size)
        .set(kMtime, e.mtimeMs)
        .set(kHash, QString::fromLatin1(e.hash));
    return f;
}

// The entry an intent holds; false for one without every field (never
// taken for an entry, and never dropped as one).
bool entryOf(const IntentLedger::Intent &i, TImportJournal::Entry &e)
{
    const IntentLedger::Fields &f = i.fields;
    if (i.legacy || !f.has(kSource) || !f.has(kTarget) || !f.has(kSize) || !f.has(kMtime) || !f.has(kHash))
        return false;
    e.source = f.text(kSource);
    e.targetFolder = f.text(kTarget);
    e.size = f.integer(kSize, 0);
    e.mtimeMs = f.integer(kMtime, 0);
    e.hash = f.text(kHash).toLatin1();
    e.id = i.id;
    return true;
}

// The file's name, as QFileInfo::fileName() gives it (the last part of the
// path), without building a QFileInfo for every line of an old journal.
QString nameOf(const QString &source) { return source.mid(source.lastIndexOf(QLatin1Char('/')) + 1); }

QString fromPercentEncoding(QByteArrayView field)
{
    if (!field.contains('%'))
        return QString::fromUtf8(field);
    return QUrl::fromPercentEncoding(field.toByteArray());
}

// One line of the old journal: the fields tab-separated, the paths
// percent-encoded so that a tab or line break in a name stays inside its
// field. None for a line that cannot be one; Other, when names is given, for
// the line of a file of another name (its other fields are not decoded).
enum class OldLine { None, Other, Entry };

OldLine parseOldLine(QByteArrayView line, const QSet<QString> *names, TImportJournal::Entry &e, QString &name)
{
    // Only the line end goes (a CR LF, or CRs a hand left): an empty first
    // or last field is a field.
    while (line.endsWith('\r'))
        line.chop(1);
    std::array<QByteArrayView, 5> f;
    qsizetype from = 0;
    for (qsizetype i = 0; i < 4; ++i) {
        const qsizetype tab = line.indexOf('\t', from);
        if (tab < 0)
            return OldLine::None;
        f[i] = line.sliced(from, tab - from);
        from = tab + 1;
    }
    f[4] = line.sliced(from);
    bool sizeOk = false;
    bool timeOk = false;
    e.size = f[2].toLongLong(&sizeOk);
    e.mtimeMs = f[3].toLongLong(&timeOk);
    if (f[4].contains('\t') || f[0].isEmpty() || !sizeOk || !timeOk)
        return OldLine::None;
    e.source = fromPercentEncoding(f[0]);
    name = nameOf(e.source);
    if (name.isEmpty())
        return OldLine::None;
    if (names && !names->contains(name))
        return OldLine::Other;
    e.targetFolder = fromPercentEncoding(f[1]);
    e.hash = f[4].toByteArray();
    return OldLine::Entry;
}

// The entries of an old journal, its content fed a part at a time: one
// line a file, the last of a file's name counting. A line that is none, or
// a last line cut short, may have been the entry of a file still waiting:
// the journal is damaged then, and none of it is taken.
class OldEntries {
public:
    explicit OldEntries(const QSet<QString> *names)
        : m_names(names), m_lines([this](QByteArrayView text, qsizetype) { return line(text); })
    {}

    void feed(QByteArrayView part) { m_lines.feed(part); }

    // The entries, or none and why the journal is damaged.
    QList<TImportJournal::Entry> take(QString &damage)
    {
        damage = m_lines.finish();
        m_at.clear();
        if (!damage.isEmpty())
            m_out.clear();
        return std::move(m_out);
    }

private:
    bool line(QByteArrayView text)
    {
        TImportJournal::Entry e;
        QString name;
        const OldLine kind = parseOldLine(text, m_names, e, name);
        if (kind != OldLine::Entry)
            return kind == OldLine::Other;
        if (const auto it = m_at.constFind(name); it != m_at.cend()) {
            m_out[*it] = e;
            return true;
        }
        m_at.insert(name, m_out.size());
        m_out << e;
        return true;
    }

    const QSet<QString> *m_names;
    IntentLedger::OldLines m_lines;
    QList<TImportJournal::Entry> m_out;
    QHash<QString, qsizetype> m_at;
};

} // namespace

TImportJournal::TImportJournal(const QString &ledgerFile, const QString &areaFolder)
    : m_ledger(ledgerFile),
      m_oldFile(QDir(areaFolder).filePath(QStringLiteral("arkivjournal.txt"))),
      m_scope(QStringLiteral("arkivjournal:") + QFileInfo(QDir::cleanPath(areaFolder)).fileName())
{}

bool TImportJournal::exists() const { return IntentLedger(m_ledger).exists() || win::fileState(m_oldFile).exists; }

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

QList<TImportJournal::Entry> TImportJournal::parseOld(const QByteArray &content, const QSet<QString> *names,
                                                     QString *damage)
{
    OldEntries entries(names);
    entries.feed(content);
    QString why;
    QList<Entry> out = entries.take(why);
    if (damage)
        *damage = why;
    return out;
}

void TImportJournal::takeOver(IntentLedger &ledger, const QSet<QString> *names)
{
    OldEntries entries(names);
    const IntentLedger::OldFile old =
        IntentLedger::readOldParts(m_oldFile, kOldMaxBytes, [&entries](QByteArrayView part) { entries.feed(part); });
    if (old.state == IntentLedger::OldFile::Absent)
        return;
    if (old.state == IntentLedger::OldFile::Refused)
        throw Exception(QStringLiteral("Importens journal %1 från en tidigare version kan inte läsas: %2")
                            .arg(win::escapedName(m_oldFile), old.why));
    QString damage;
    const QList<Entry> taken = entries.take(damage);
    // Left as it is for the operator: which files it says were imported
    // cannot be told.
    if (!damage.isEmpty())
        throw Exception(QStringLiteral("Importens journal %1 från en tidigare version är skadad och tas inte över: %2. "
                                       "Vilka filer som redan importerats kan inte avgöras; laga filen (en rad per "
                                       "fil: fem fält med tabb emellan) och kör igen")
                            .arg(win::escapedName(m_oldFile), damage));
    IntentLedger::Batch batch(ledger);
    for (const Entry &e : taken)
        put(ledger, e);
    batch.commit();
    // Taken again by a run that dies before this: the same entries again.
    if (IntentLedger::putAside(m_oldFile, QStringLiteral(".overtagen")).isEmpty())
        throw Exception(QStringLiteral("Importens journal %1 från en tidigare version kan inte flyttas undan: %2")
                            .arg(win::escapedName(m_oldFile), win::systemErrorText(errno)));
}

void TImportJournal::put(IntentLedger &ledger, const Entry &entry)
{
    const QString key = nameOf(entry.source);
    ledger.closeKey(m_scope, kKind, key);
    ledger.record(m_scope, kKind, key, fieldsOf(entry));
}

void TImportJournal::record(const QString &source, const QString &targetFolder)
{
    Entry entry;
    if (!describe(source, entry))
        throw Exception(QStringLiteral("Kunde inte läsa filen %1 för importens journal").arg(source));
    entry.targetFolder = targetFolder;
    IntentLedger ledger(m_ledger);
    takeOver(ledger);
    IntentLedger::Batch batch(ledger);
    put(ledger, entry);
    batch.commit();
}

QList<TImportJournal::Entry> TImportJournal::entries()
{
    IntentLedger ledger(m_ledger);
    takeOver(ledger);
    QList<Entry> out;
    for (const IntentLedger::Intent &i : ledger.open(m_scope, kKind)) {
        Entry e;
        if (entryOf(i, e))
            out << e;
    }
    return out;
}

QList<TImportJournal::Entry> TImportJournal::entriesNamed(const QSet<QString> &names, QList<Entry> *others)
{
    IntentLedger ledger(m_ledger);
    // An old journal's entries of files of other names would be dropped
    // at once: they are never taken in.
    takeOver(ledger, &names);
    QList<Entry> out;
    for (const IntentLedger::Intent &i : ledger.open(m_scope, kKind)) {
        Entry e;
        if (!entryOf(i, e))
            continue;
        if (names.contains(i.key))
            out << e;
        else if (others)
            *others << e;
    }
    return out;
}

bool TImportJournal::find(const QString &source, Entry &entry)
{
    IntentLedger ledger(m_ledger);
    takeOver(ledger);
    const std::optional<IntentLedger::Intent> i = ledger.find(m_scope, kKind, nameOf(source));
    Entry e;
    if (!i || !entryOf(*i, e) || e.source != source)
        return false;
    Entry now;
    if (describe(source, now) && now.size == e.size && now.mtimeMs == e.mtimeMs && now.hash == e.hash) {
        entry = e;
        return true;
    }
    // Another file under the recorded name: it is a new one.
    ledger.close(i->id);
    return false;
}

void TImportJournal::remove(const QString &source)
{
    IntentLedger ledger(m_ledger);
    if (!exists())
        return;
    takeOver(ledger);
    const std::optional<IntentLedger::Intent> i = ledger.find(m_scope, kKind, nameOf(source));
    Entry e;
    if (i && entryOf(*i, e) && e.source == source)
        ledger.close(i->id);
}

void TImportJournal::replace(const QList<Entry> &entries)
{
    IntentLedger ledger(m_ledger);
    if (entries.isEmpty() && !exists())
        return;
    takeOver(ledger);
    IntentLedger::Batch batch(ledger);
    ledger.closeAll(m_scope, kKind);
    for (const Entry &e : entries)
        put(ledger, e);
    batch.commit();
}

void TImportJournal::drop(const QList<Entry> &entries)
{
    QList<qint64> ids;
    for (const Entry &e : entries)
        if (e.id > 0)
            ids << e.id;
    if (!ids.isEmpty())
        IntentLedger(m_ledger).close(ids);
}
