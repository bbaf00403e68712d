/*
 * Keeps the export's entries as intents in the ledger, with the company as scope and kind and
 * document number as key. encode and decode turn an entry into ledger fields and back, and the id
 * the ledger gives at record ties later calls of update and forget to the same intent. The list
 * forms of record, update and forget work inside one batch, so that their changes are committed
 * together. adoptLegacy turns an older tab-separated journal into the same intents, so it has to
 * run before entries can return those documents.
 */
#include "export/exportjournal.h"

#include "app/progresssink.h"
#include "platform/win/exception.h"

#include <QFile>
#include <QHash>
#include <QUrl>

#include <sys/stat.h>

namespace {

// The ledger kind of the documents' intents. entries opens this kind alone, so an adoption marker
// under kLegacyKind is not returned as a document.
const QString kKind = QStringLiteral("export");
// An earlier version's text journal taken in, until it is renamed away.
const QString kLegacyKind = QStringLiteral("export-textjournal");

// Order 1001 gives "orders/1001", so equal numbers of different kinds get different ledger keys.
QString keyOf(const QString &kind, const QString &key) { return kind + QLatin1Char('/') + key; }

// "A%09B" comes back with a real tab in it, which is why a line is split at its tabs before its
// fields are decoded.
QString text(const QByteArray &field) { return QUrl::fromPercentEncoding(field); }

// A file's identity while it stays where it is.
QString identity(const struct stat &st)
{
    // Joins device, inode, size and the nanosecond part of the modification time; the path is no
    // part of it.
    return QStringLiteral("%1:%2:%3:%4").arg(st.st_dev).arg(st.st_ino).arg(st.st_size).arg(st.st_mtim.tv_nsec);
}

// The most an earlier version's text journal is read to (a line a document).
constexpr qint64 kLegacyMaxBytes = qint64(256) << 20;

} // namespace

TExportJournal::TExportJournal(const QString &ledgerFile, const QString &company)
    : m_ledger(ledgerFile),
      m_company(company)
{}

// Writes all of the entry but id and readable, which decode takes from the intent. The names must
// match those in decode, and open intents are read by them too: a renamed one would come back as
// its default.
IntentLedger::Fields TExportJournal::encode(const Entry &e)
{
    // The hash as its hex text: the form the journal has always stored.
    IntentLedger::Fields f;
    f.set(QStringLiteral("kind"), e.kind)
        .set(QStringLiteral("key"), e.key)
        .set(QStringLiteral("file"), e.file)
        .set(QStringLiteral("temp"), e.temp)
        .set(QStringLiteral("size"), e.size)
        .set(QStringLiteral("hash"), QString::fromLatin1(e.hash))
        .set(QStringLiteral("placed"), e.placed)
        .set(QStringLiteral("mark"), e.mark)
        .set(QStringLiteral("marked"), e.marked)
        .set(QStringLiteral("after"), e.after)
        .set(QStringLiteral("changed"), e.changed)
        .set(QStringLiteral("store"), e.store)
        .set(QStringLiteral("storeAt"), double(e.storeAt))
        .set(QStringLiteral("start"), e.start);
    return f;
}

TExportJournal::Entry TExportJournal::decode(const IntentLedger::Intent &intent)
{
    const IntentLedger::Fields &f = intent.fields;
    Entry e;
    e.id = intent.id;
    // encode always sets "file", so an intent without it was not written by encode.
    e.readable = !intent.legacy && f.has(QStringLiteral("file"));
    e.kind = f.text(QStringLiteral("kind"));
    e.key = f.text(QStringLiteral("key"));
    e.file = f.text(QStringLiteral("file"));
    e.temp = f.text(QStringLiteral("temp"));
    e.size = f.integer(QStringLiteral("size"), -1);
    e.hash = f.text(QStringLiteral("hash")).toLatin1();
    e.placed = f.flag(QStringLiteral("placed"));
    e.mark = f.flag(QStringLiteral("mark"));
    e.marked = f.flag(QStringLiteral("marked"));
    e.after = f.integer(QStringLiteral("after"), -1);
    e.changed = f.integer(QStringLiteral("changed"), -1);
    e.store = f.text(QStringLiteral("store"));
    e.storeAt = f.real(QStringLiteral("storeAt"));
    e.start = f.flag(QStringLiteral("start"));
    // An unreadable entry still gets something to be known by: the ledger's whole key, as
    // "orders/1001", not the bare document number.
    if (!e.readable && e.key.isEmpty())
        e.key = intent.key;
    return e;
}

// The ids are set in the caller's entries while the batch is still uncommitted, so they count only
// once this has returned.
void TExportJournal::record(QList<Entry> &entries)
{
    if (entries.isEmpty())
        return;
    IntentLedger::Batch batch(m_ledger);
    for (Entry &e : entries)
        e.id = m_ledger.record(m_company, kKind, keyOf(e.kind, e.key), encode(e));
    batch.commit();
}

void TExportJournal::record(Entry &entry)
{
    // An id other than 0 means that the intent exists, and its fields are replaced under that id.
    // The list form does not look at the id and records each entry as new.
    if (entry.id)
        m_ledger.update(entry.id, encode(entry));
    else
        entry.id = m_ledger.record(m_company, kKind, keyOf(entry.kind, entry.key), encode(entry));
}

void TExportJournal::update(const QList<Entry> &entries)
{
    if (entries.isEmpty())
        return;
    IntentLedger::Batch batch(m_ledger);
    for (const Entry &e : entries)
        m_ledger.update(e.id, encode(e));
    batch.commit();
}

void TExportJournal::forget(const QList<Entry> &entries)
{
    if (entries.isEmpty())
        return;
    IntentLedger::Batch batch(m_ledger);
    for (const Entry &e : entries)
        m_ledger.close(e.id);
    batch.commit();
}

QList<TExportJournal::Entry> TExportJournal::entries()
{
    QList<Entry> out;
    for (const IntentLedger::Intent &intent : m_ledger.open(m_company, kKind))
        out.append(decode(intent));
    return out;
}

// The order of steps lets a stopped run be resumed: documents and a marker are committed together,
// the file is renamed, and the marker is closed last.
bool TExportJournal::adoptLegacy(const QString &legacyFile, TProgressSink &progress)
{
    struct stat st {};
    // lstat describes a link itself and not its target. The status is taken while the file still
    // has its old name, since its identity is what the marker is compared by.
    if (::lstat(QFile::encodeName(legacyFile).constData(), &st) != 0)
        return true;
    const IntentLedger::OldFile old = IntentLedger::readOldFile(legacyFile, kLegacyMaxBytes);
    if (old.state == IntentLedger::OldFile::Absent)
        return true;
    if (old.state == IntentLedger::OldFile::Refused) {
        progress.reportError(QStringLiteral("Exportens gamla journal %1 läses inte: %2").arg(legacyFile, old.why),
                             level::Error);
        return false;
    }
    const QString id = identity(st);
    // Taken in already by a run that died before it could rename it.
    bool taken = false;
    // The marker lies under the company of the run that took the file in, which may be another
    // than this one, so all scopes are searched.
    for (const QString &scope : m_ledger.scopes())
        for (const IntentLedger::Intent &i : m_ledger.open(scope, kLegacyKind))
            taken = taken || i.key == id;

    if (!taken) {
        // Each company's documents, by company and key in the order written
        // (a later "W" of a document replaces its earlier one).
        QList<QPair<QString, Entry>> found;
        QHash<QString, qsizetype> index; // company \n kind \n key -> position in found
        IntentLedger::OldLines lines([&](QByteArrayView line, qsizetype) {
            const QList<QByteArray> f = line.toByteArray().split('\t');
            // Five fields at least keep the indexes up to 4 in range for both forms: "W" has eight
            // fields, "M" five. A line without a company is refused.
            bool ok = f.size() >= 5 && !f.at(1).isEmpty();
            if (ok && f.at(0) == "W" && f.size() == 8) {
                Entry e;
                e.kind = text(f.at(2));
                e.key = text(f.at(3));
                e.file = text(f.at(4));
                e.changed = f.at(5).toLongLong(&ok);
                bool okAt = false;
                e.store = text(f.at(6));
                e.storeAt = f.at(7).toDouble(&okAt);
                // Written once the file was in place; its marking followed.
                e.placed = true;
                e.mark = true;
                // Nothing reaches found until both numbers have been parsed.
                if (!ok || !okAt)
                    return false;
                const QString company = text(f.at(1));
                const QString k = company + QLatin1Char('\n') + e.kind + QLatin1Char('\n') + e.key;
                // The later entry keeps the earlier one's position but not its marking: "W", "M",
                // "W" of one order leaves it with marked false and after -1.
                if (const auto it = index.constFind(k); it != index.constEnd())
                    found[*it].second = e;
                else {
                    index.insert(k, found.size());
                    found.append({company, e});
                }
                return true;
            }
            if (ok && f.at(0) == "M" && f.size() == 5) {
                const qint64 after = f.at(4).toLongLong(&ok);
                const auto it = index.constFind(text(f.at(1)) + QLatin1Char('\n') + text(f.at(2)) + QLatin1Char('\n')
                                                + text(f.at(3)));
                // A marking without an earlier "W" of its document changes nothing, yet is
                // accepted if its number can be read.
                if (ok && it != index.constEnd()) {
                    found[*it].second.marked = true;
                    found[*it].second.after = after;
                }
                return ok;
            }
            return false;
        });
        lines.feed(old.content);
        // A line that cannot be read may have been a document already
        // written: nothing of the journal is taken, and nothing exported,
        // until it is mended.
        if (const QString damage = lines.finish(); !damage.isEmpty()) {
            progress.reportError(QStringLiteral("Exportens gamla journal %1 är skadad och tas inte över: %2. "
                                                "Vilka dokument som redan exporterats kan inte avgöras; laga filen "
                                                "och kör igen")
                                     .arg(legacyFile, damage),
                                 level::Error);
            return false;
        }
        IntentLedger::Batch batch(m_ledger);
        for (const auto &[company, e] : std::as_const(found))
            m_ledger.record(company, kKind, keyOf(e.kind, e.key), encode(e));
        // The marker goes into the same batch as the documents. Without it, a run stopped before
        // the rename would have the next one record them again.
        m_ledger.record(m_company, kLegacyKind, id, IntentLedger::Fields().set(QStringLiteral("file"), legacyFile));
        batch.commit();
    }
    // An empty result means that the rename failed. The marker stays open, so the next run skips
    // the reading and tries the rename again.
    if (IntentLedger::putAside(legacyFile, QStringLiteral(".old")).isEmpty()) {
        progress.reportError(QStringLiteral("Exportens gamla journal %1 kan inte flyttas undan").arg(legacyFile),
                             level::Error);
        return false;
    }
    for (const QString &scope : m_ledger.scopes())
        for (const IntentLedger::Intent &i : m_ledger.open(scope, kLegacyKind))
            if (i.key == id)
                m_ledger.close(i.id);
    return true;
}
