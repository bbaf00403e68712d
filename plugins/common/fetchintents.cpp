#include "plugins/common/fetchintents.h"

#include "platform/ledger/intentledger.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <utility>

namespace {

const QString kKind = QStringLiteral("fetch");
// The list an earlier version kept beside the step's settings.
constexpr qint64 kMaxListBytes = 16 * 1024 * 1024;
const QByteArray kLegacyHeader = QByteArrayLiteral("kvl-not-removed 1");

} // namespace

TFetchIntents::TFetchIntents(QString ledgerFile, QString scope, QString server, QString folder)
    : m_ledger(std::move(ledgerFile)),
      m_scope(std::move(scope)),
      m_server(std::move(server)),
      m_folder(std::move(folder))
{
    if (!m_folder.isEmpty() && !m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
}

QString TFetchIntents::data(const Facts &facts, bool fetched) const
{
    return m_server + QLatin1Char('\t') + QString::number(facts.size) + QLatin1Char('\t') + QString::number(facts.mtime)
        + QLatin1Char('\t') + (fetched ? QStringLiteral("fetched") : QStringLiteral("fetching"));
}

bool TFetchIntents::inFolder(const QString &name) const
{
    struct stat st {};
    return ::lstat(QFile::encodeName(m_folder + name).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QList<TFetchIntents::Entry> TFetchIntents::entries()
{
    QList<Entry> out;
    IntentLedger ledger(m_ledger);
    for (const IntentLedger::Intent &i : ledger.open(m_scope, kKind)) {
        const QStringList f = i.data.split(QLatin1Char('\t'));
        if (f.size() != 4 || f.at(0) != m_server)
            continue;
        out.append(
            {i.id, i.key, Facts{f.at(1).toLongLong(), f.at(2).toLongLong()}, f.at(3) == QLatin1String("fetched")});
    }
    return out;
}

bool TFetchIntents::hasOpen() { return !entries().isEmpty(); }

void TFetchIntents::confirmArrived()
{
    IntentLedger ledger(m_ledger);
    QList<std::pair<qint64, QString>> arrived;
    for (const IntentLedger::Intent &i : ledger.open(m_scope, kKind)) {
        QStringList f = i.data.split(QLatin1Char('\t'));
        if (f.size() == 4 && f.at(3) == QLatin1String("fetching") && inFolder(i.key)) {
            f[3] = QStringLiteral("fetched");
            arrived.append({i.id, f.join(QLatin1Char('\t'))});
        }
    }
    if (arrived.isEmpty())
        return;
    IntentLedger::Batch batch(ledger);
    for (const auto &[id, data] : std::as_const(arrived))
        ledger.update(id, data);
    batch.commit();
}

void TFetchIntents::takeOver(const QString &legacyFile, const QString &legacyFolder)
{
    QFile f(legacyFile);
    if (!f.exists())
        return;
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxListBytes)
        throw Exception(
            QStringLiteral("Listan %1 från en tidigare version kan inte läsas: %2")
                .arg(legacyFile, f.size() > kMaxListBytes ? QStringLiteral("filen är för stor") : f.errorString()));
    const QList<QByteArray> lines = f.readAll().split('\n');
    f.close();
    // An empty list (a full disk once committed one) holds nothing to take.
    if (!lines.isEmpty() && !lines.first().isEmpty() && lines.first() != kLegacyHeader)
        throw Exception(
            QStringLiteral("Listan %1 från en tidigare version kan inte läsas: okänt format").arg(legacyFile));
    IntentLedger ledger(m_ledger);
    IntentLedger::Batch batch(ledger);
    QList<std::pair<QString, QString>> moves;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // server, tab, name, tab, size, tab, change time
        const QList<QByteArray> fields = lines.at(i).split('\t');
        if (fields.size() != 4)
            continue;
        bool okSize = false;
        bool okTime = false;
        const Facts facts{fields.at(2).toLongLong(&okSize), fields.at(3).toLongLong(&okTime)};
        if (!okSize || !okTime)
            continue;
        const QString server = QString::fromUtf8(fields.at(0));
        const QString name = QString::fromUtf8(fields.at(1));
        TFetchIntents other(m_ledger, m_scope, server, m_folder);
        ledger.record(m_scope, kKind, name, other.data(facts, true));
        const QString left = legacyFolder.isEmpty() ? QString() : QDir(legacyFolder).filePath(name);
        if (!left.isEmpty() && !name.contains(QLatin1Char('/')) && QFileInfo(left).isFile()
            && QFileInfo(left).size() == facts.size && !QFileInfo::exists(m_folder + name)) {
            QDir().mkpath(m_folder);
            moves.append({left, m_folder + name});
        }
    }
    batch.commit();
    for (const auto &[from, to] : std::as_const(moves))
        if (!win::renameNoReplace(QFile::encodeName(from), QFile::encodeName(to)))
            throw Exception(QStringLiteral("Filen %1 från en tidigare version kan inte flyttas till %2").arg(from, to));
    if (!moves.isEmpty())
        win::syncFolder(m_folder);
    const QString away = legacyFile + QStringLiteral(".overtagen");
    QFile::remove(away);
    if (!QFile::rename(legacyFile, away))
        throw Exception(QStringLiteral("Listan %1 från en tidigare version kan inte flyttas undan").arg(legacyFile));
}

TFetchIntents::Settled TFetchIntents::settle(const std::function<std::optional<Facts>(const QString &)> &factsOf,
                                             const std::function<QString(const QString &)> &remove,
                                             const QStringList *only)
{
    Settled out;
    QList<Entry> open = entries();
    if (only)
        open.removeIf([only](const Entry &e) { return !only->contains(e.name); });
    if (open.isEmpty())
        return out;
    IntentLedger ledger(m_ledger);
    QList<qint64> done;
    QList<qint64> nowFetched;
    for (const Entry &e : open) {
        if (inFolder(e.name)) {
            // Whole under its name: the host never took it.
            out.leftovers << e.name;
            if (!e.fetched)
                nowFetched << e.id;
            continue;
        }
        // Never took its name: fetched again. Without removal nothing is
        // left to do at the source.
        if (!e.fetched || !remove) {
            done << e.id;
            continue;
        }
        // In the host's work area: removed at the source while unchanged
        // there; gone or changed, a file of that name is a new document.
        const std::optional<Facts> now = factsOf ? factsOf(e.name) : std::nullopt;
        if (!now || !(*now == e.facts)) {
            done << e.id;
            continue;
        }
        const QString why = remove(e.name);
        if (why.isEmpty()) {
            out.removed << e.name;
            done << e.id;
        } else {
            out.stuck.append({e.name, why});
        }
    }
    IntentLedger::Batch batch(ledger);
    for (const qint64 id : std::as_const(done))
        ledger.close(id);
    for (const Entry &e : open)
        if (nowFetched.contains(e.id))
            ledger.update(e.id, data(e.facts, true));
    batch.commit();
    return out;
}

QList<qint64> TFetchIntents::recordFetching(const QList<std::pair<QString, Facts>> &files)
{
    QList<qint64> ids;
    if (files.isEmpty())
        return ids;
    IntentLedger ledger(m_ledger);
    IntentLedger::Batch batch(ledger);
    for (const auto &[name, facts] : files)
        ids << ledger.record(m_scope, kKind, name, data(facts, false));
    batch.commit();
    return ids;
}

void TFetchIntents::markFetched(const QList<qint64> &ids)
{
    if (ids.isEmpty())
        return;
    IntentLedger ledger(m_ledger);
    QHash<qint64, Entry> byId;
    for (const Entry &e : entries())
        byId.insert(e.id, e);
    IntentLedger::Batch batch(ledger);
    for (const qint64 id : ids)
        if (byId.contains(id))
            ledger.update(id, data(byId.value(id).facts, true));
    batch.commit();
}
