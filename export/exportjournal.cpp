#include "export/exportjournal.h"

#include "app/progresssink.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <sys/stat.h>

namespace {

const QString kKind = QStringLiteral("export");
// An earlier version's text journal taken in, until it is renamed away.
const QString kLegacyKind = QStringLiteral("export-textjournal");

QString keyOf(const QString &kind, const QString &key) { return kind + QLatin1Char('/') + key; }

QString text(const QByteArray &field) { return QUrl::fromPercentEncoding(field); }

// A file's identity while it stays where it is.
QString identity(const struct stat &st)
{
    return QStringLiteral("%1:%2:%3:%4").arg(st.st_dev).arg(st.st_ino).arg(st.st_size).arg(st.st_mtim.tv_nsec);
}

// A name beside file that no file has yet.
QString freeName(const QString &file, const QString &suffix)
{
    QString name = file + suffix;
    for (int n = 1; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = file + suffix + QStringLiteral(".%1").arg(n);
    return name;
}

} // namespace

TExportJournal::TExportJournal(const QString &ledgerFile, const QString &company)
    : m_ledger(ledgerFile),
      m_company(company)
{}

QString TExportJournal::encode(const Entry &e)
{
    QJsonObject o{{QStringLiteral("kind"), e.kind},       {QStringLiteral("key"), e.key},
                  {QStringLiteral("file"), e.file},       {QStringLiteral("temp"), e.temp},
                  {QStringLiteral("size"), e.size},       {QStringLiteral("hash"), QString::fromLatin1(e.hash)},
                  {QStringLiteral("placed"), e.placed},   {QStringLiteral("mark"), e.mark},
                  {QStringLiteral("marked"), e.marked},   {QStringLiteral("after"), e.after},
                  {QStringLiteral("changed"), e.changed}, {QStringLiteral("store"), e.store},
                  {QStringLiteral("storeAt"), e.storeAt}, {QStringLiteral("start"), e.start}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

TExportJournal::Entry TExportJournal::decode(const IntentLedger::Intent &intent)
{
    const QJsonObject o = QJsonDocument::fromJson(intent.data.toUtf8()).object();
    Entry e;
    e.id = intent.id;
    e.kind = o.value(QStringLiteral("kind")).toString();
    e.key = o.value(QStringLiteral("key")).toString();
    e.file = o.value(QStringLiteral("file")).toString();
    e.temp = o.value(QStringLiteral("temp")).toString();
    e.size = o.value(QStringLiteral("size")).toInteger(-1);
    e.hash = o.value(QStringLiteral("hash")).toString().toLatin1();
    e.placed = o.value(QStringLiteral("placed")).toBool();
    e.mark = o.value(QStringLiteral("mark")).toBool();
    e.marked = o.value(QStringLiteral("marked")).toBool();
    e.after = o.value(QStringLiteral("after")).toInteger(-1);
    e.changed = o.value(QStringLiteral("changed")).toInteger(-1);
    e.store = o.value(QStringLiteral("store")).toString();
    e.storeAt = o.value(QStringLiteral("storeAt")).toDouble();
    e.start = o.value(QStringLiteral("start")).toBool();
    return e;
}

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

bool TExportJournal::adoptLegacy(const QString &legacyFile, TProgressSink &progress)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(legacyFile).constData(), &st) != 0)
        return true;
    if (!S_ISREG(st.st_mode)) {
        progress.reportError(
            QStringLiteral("Exportens gamla journal %1 är ingen vanlig fil och läses inte").arg(legacyFile),
            level::Error);
        return false;
    }
    const QString id = identity(st);
    // Taken in already by a run that died before it could rename it.
    bool taken = false;
    for (const QString &scope : m_ledger.scopes())
        for (const IntentLedger::Intent &i : m_ledger.open(scope, kLegacyKind))
            taken = taken || i.key == id;

    int damaged = 0;
    if (!taken) {
        QFile file(legacyFile);
        if (!file.open(QIODevice::ReadOnly)) {
            progress.reportError(
                QStringLiteral("Exportens gamla journal %1 kan inte läsas: %2").arg(legacyFile, file.errorString()),
                level::Error);
            return false;
        }
        // Each company's documents, by company and key in the order written
        // (a later "W" of a document replaces its earlier one).
        QList<QPair<QString, Entry>> found;
        QHash<QString, qsizetype> index; // company \n kind \n key -> position in found
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            const QList<QByteArray> f = line.endsWith('\n') ? line.chopped(1).split('\t') : QList<QByteArray>();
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
                ok = ok && okAt;
                // Written once the file was in place; its marking followed.
                e.placed = true;
                e.mark = true;
                if (ok) {
                    const QString company = text(f.at(1));
                    const QString k = company + QLatin1Char('\n') + e.kind + QLatin1Char('\n') + e.key;
                    if (const auto it = index.constFind(k); it != index.constEnd())
                        found[*it].second = e;
                    else {
                        index.insert(k, found.size());
                        found.append({company, e});
                    }
                }
            } else if (ok && f.at(0) == "M" && f.size() == 5) {
                const qint64 after = f.at(4).toLongLong(&ok);
                const auto it = index.constFind(text(f.at(1)) + QLatin1Char('\n') + text(f.at(2)) + QLatin1Char('\n')
                                                + text(f.at(3)));
                if (ok && it != index.constEnd()) {
                    found[*it].second.marked = true;
                    found[*it].second.after = after;
                }
            } else {
                ok = false;
            }
            if (!ok)
                ++damaged;
        }
        IntentLedger::Batch batch(m_ledger);
        for (const auto &[company, e] : std::as_const(found))
            m_ledger.record(company, kKind, keyOf(e.kind, e.key), encode(e));
        m_ledger.record(m_company, kLegacyKind, id, legacyFile);
        batch.commit();
    }
    if (damaged > 0)
        progress.reportError(QStringLiteral("Exportens gamla journal %1 är skadad: %2 rader kunde inte läsas")
                                 .arg(legacyFile)
                                 .arg(damaged),
                             level::Error);
    const QString aside = freeName(legacyFile, damaged > 0 ? QStringLiteral(".damaged") : QStringLiteral(".old"));
    if (!QFile::rename(legacyFile, aside)) {
        progress.reportError(QStringLiteral("Exportens gamla journal %1 kan inte flyttas undan").arg(legacyFile),
                             level::Error);
        return false;
    }
    win::syncFolder(QFileInfo(legacyFile).absolutePath());
    if (damaged > 0)
        progress.reportError(QStringLiteral("Exportens gamla journal ligger kvar som %1").arg(aside), level::Info);
    for (const QString &scope : m_ledger.scopes())
        for (const IntentLedger::Intent &i : m_ledger.open(scope, kLegacyKind))
            if (i.key == id)
                m_ledger.close(i.id);
    return true;
}
