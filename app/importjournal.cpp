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

QString nameOf(const QString &source) { return QFileInfo(source).fileName(); }

// One line of the old journal: the fields tab-separated, the paths
// percent-encoded so that a tab or line break in a name stays inside its
// field. False for a line that is none.
bool parseOldLine(const QByteArray &line, TImportJournal::Entry &e)
{
    // Only the line end goes (a CR LF, or CRs a hand left): an empty first
    // or last field is a field.
    QByteArray text = line;
    while (text.endsWith('\r'))
        text.chop(1);
    const QList<QByteArray> f = text.split('\t');
    if (f.size() != 5 || f[0].isEmpty())
        return false;
    e.source = QUrl::fromPercentEncoding(f[0]);
    e.targetFolder = QUrl::fromPercentEncoding(f[1]);
    e.size = f[2].toLongLong();
    e.mtimeMs = f[3].toLongLong();
    e.hash = f[4];
    return !nameOf(e.source).isEmpty();
}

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

QList<TImportJournal::Entry> TImportJournal::parseOld(const QByteArray &content)
{
    QList<Entry> out;
    QHash<QString, qsizetype> at;
    for (const QByteArray &line : content.split('\n')) {
        Entry e;
        if (!parseOldLine(line, e))
            continue;
        const QString name = nameOf(e.source);
        if (const auto it = at.constFind(name); it != at.cend()) {
            out[*it] = e;
            continue;
        }
        at.insert(name, out.size());
        out << e;
    }
    return out;
}

void TImportJournal::takeOver(IntentLedger &ledger)
{
    const IntentLedger::OldFile old = IntentLedger::readOldFile(m_oldFile, kOldMaxBytes);
    if (old.state == IntentLedger::OldFile::Absent)
        return;
    if (old.state == IntentLedger::OldFile::Refused)
        throw Exception(QStringLiteral("Importens journal %1 från en tidigare version kan inte läsas: %2")
                            .arg(win::escapedName(m_oldFile), old.why));
    IntentLedger::Batch batch(ledger);
    for (const Entry &e : parseOld(old.content))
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

QList<TImportJournal::Entry> TImportJournal::entriesNamed(const QSet<QString> &names, qsizetype *dropped)
{
    IntentLedger ledger(m_ledger);
    takeOver(ledger);
    QList<Entry> out;
    qsizetype others = 0;
    for (const IntentLedger::Intent &i : ledger.open(m_scope, kKind)) {
        Entry e;
        if (!names.contains(i.key))
            ++others;
        else if (entryOf(i, e))
            out << e;
    }
    if (dropped)
        *dropped = others;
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
    IntentLedger ledger(m_ledger);
    IntentLedger::Batch batch(ledger);
    for (const Entry &e : entries)
        if (e.id > 0)
            ledger.close(e.id);
    batch.commit();
}
