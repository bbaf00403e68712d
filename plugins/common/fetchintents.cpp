#include "plugins/common/fetchintents.h"

#include "platform/ledger/intentledger.h"
#include "platform/win/atomicwrite.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>
#include <utility>

namespace {

const QString kKind = QStringLiteral("fetch");
// The list an earlier version kept beside the step's settings.
constexpr qint64 kMaxListBytes = 16 * 1024 * 1024;
const QByteArray kLegacyHeader = QByteArrayLiteral("kvl-not-removed 1");

// The stages of a record.
const QString kFetching = QStringLiteral("fetching");
const QString kFetched = QStringLiteral("fetched");
// Taken over from an earlier version's list with a file of its name in
// the area that is not the one listed.
const QString kUndecided = QStringLiteral("undecided");

// The size of a regular file at path (not through a link), or -1.
qint64 regularSize(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return qint64(st.st_size);
}

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

struct TFetchIntents::Entry {
    qint64 id;
    QString name;
    QString server;
    Facts facts;
    QString stage;
    QString part; // the temporary file's name in the download folder
    QString hash; // of the content it takes its name with
    qint64 bytes; // its length (-1: not recorded)

    IntentLedger::Fields fields() const
    {
        IntentLedger::Fields f;
        f.set(QStringLiteral("server"), server)
            .set(QStringLiteral("size"), facts.size)
            .set(QStringLiteral("mtime"), facts.mtime)
            .set(QStringLiteral("stage"), stage)
            .set(QStringLiteral("bytes"), bytes);
        if (!part.isEmpty())
            f.set(QStringLiteral("part"), part);
        if (!hash.isEmpty())
            f.set(QStringLiteral("hash"), hash);
        return f;
    }
    static Entry of(const IntentLedger::Intent &i)
    {
        if (i.legacy) {
            // An earlier build's row: server, size, change time, stage.
            const IntentLedger::Fields f = IntentLedger::Fields::fromSeparated(
                i.data,
                {QStringLiteral("server"), QStringLiteral("size"), QStringLiteral("mtime"), QStringLiteral("stage")});
            const qint64 size = f.text(QStringLiteral("size")).toLongLong();
            return {i.id,
                    i.key,
                    f.text(QStringLiteral("server")),
                    {size, f.text(QStringLiteral("mtime")).toLongLong()},
                    f.text(QStringLiteral("stage")),
                    {},
                    {},
                    size};
        }
        const IntentLedger::Fields &f = i.fields;
        return {i.id,
                i.key,
                f.text(QStringLiteral("server")),
                {f.integer(QStringLiteral("size")), f.integer(QStringLiteral("mtime"))},
                f.text(QStringLiteral("stage")),
                f.text(QStringLiteral("part")),
                f.text(QStringLiteral("hash")),
                f.integer(QStringLiteral("bytes"))};
    }
};

TFetchIntents::TFetchIntents(QString ledgerFile, QString scope, QString server, QString folder)
    : m_ledger(std::move(ledgerFile)),
      m_scope(std::move(scope)),
      m_server(std::move(server)),
      m_folder(std::move(folder))
{
    if (!m_folder.isEmpty() && !m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
}

TFetchIntents::Found TFetchIntents::inFolder(const Entry &e) const
{
    const QString path = m_folder + e.name;
    const qint64 size = regularSize(path);
    if (size < 0)
        return exists(path) ? Found::Other : Found::Absent;
    if (e.bytes >= 0 && size != e.bytes)
        return Found::Other;
    if (!e.hash.isEmpty() && QString::fromLatin1(win::sha256Hex(path)) != e.hash)
        return Found::Other;
    return Found::Whole;
}

QList<TFetchIntents::Entry> TFetchIntents::entries(bool anyServer)
{
    QList<Entry> out;
    IntentLedger ledger(m_ledger);
    for (const IntentLedger::Intent &i : ledger.open(m_scope, kKind)) {
        Entry e = Entry::of(i);
        if (anyServer || e.server == m_server)
            out.append(e);
    }
    return out;
}

bool TFetchIntents::hasOpen() { return !entries().isEmpty(); }

void TFetchIntents::confirmArrived()
{
    QList<Entry> arrived;
    for (Entry &e : entries(true)) {
        if (e.stage == kFetching && inFolder(e) == Found::Whole) {
            e.stage = kFetched;
            arrived.append(e);
        }
    }
    if (arrived.isEmpty())
        return;
    IntentLedger ledger(m_ledger);
    IntentLedger::Batch batch(ledger);
    for (const Entry &e : std::as_const(arrived))
        ledger.update(e.id, e.fields());
    batch.commit();
}

TFetchIntents::TakenOver TFetchIntents::takeOver(const QString &legacyFile, const QString &legacyFolder,
                                                 const QStringList &areaFolders)
{
    TakenOver out;
    const IntentLedger::OldFile old = IntentLedger::readOldFile(legacyFile, kMaxListBytes);
    if (old.state == IntentLedger::OldFile::Absent)
        return out;
    if (old.state == IntentLedger::OldFile::Refused) {
        out.refused.append({legacyFile, old.why});
        return out;
    }
    // server, tab, name, tab, size, tab, change time; a line that cannot be
    // read, or a last line cut short, may have named a file already taken:
    // the list is left for the operator then, and nothing of it is taken.
    struct Line {
        QByteArray server, name;
        Facts facts;
    };
    QList<Line> listed;
    bool headed = false;
    IntentLedger::OldLines lines([&](QByteArrayView text, qsizetype number) {
        if (number == 1) {
            headed = text == kLegacyHeader;
            return headed;
        }
        const QList<QByteArray> fields = text.toByteArray().split('\t');
        if (fields.size() != 4)
            return false;
        bool okSize = false;
        bool okTime = false;
        const Facts facts{fields.at(2).toLongLong(&okSize), fields.at(3).toLongLong(&okTime)};
        listed.append({fields.at(0), fields.at(1), facts});
        return okSize && okTime;
    });
    lines.feed(old.content);
    const QString damage = lines.finish();
    // An empty list (a full disk once committed one) holds nothing to take.
    if (!old.content.isEmpty() && !headed) {
        out.refused.append({legacyFile, QStringLiteral("okänt format")});
        return out;
    }
    if (!damage.isEmpty()) {
        out.refused.append({legacyFile, QStringLiteral("listan är skadad: ") + damage});
        return out;
    }
    QList<Entry> taken;
    QList<std::pair<QString, QString>> moves;
    for (const Line &line : std::as_const(listed)) {
        const Facts facts = line.facts;
        const QString server = QString::fromUtf8(line.server);
        const QString name = QString::fromUtf8(line.name);
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..")) {
            out.refused.append({name, QStringLiteral("otillåtet filnamn")});
            continue;
        }
        // Where the earlier version left it: its download folder (the host
        // never took it), the step's folder, or the area the host put it in.
        QStringList places;
        if (!legacyFolder.isEmpty())
            places << QDir(legacyFolder).filePath(name);
        places << m_folder + name;
        for (const QString &area : areaFolders)
            places << QDir(area).filePath(name);
        QString whole;
        bool other = false;
        for (const QString &place : std::as_const(places)) {
            const qint64 size = regularSize(place);
            if (size == facts.size) {
                whole = place;
                break;
            }
            other = other || exists(place);
        }
        if (whole.isEmpty() && !other) {
            // Nowhere in the area: it never arrived, and is fetched.
            out.notFetched << name;
            continue;
        }
        Entry e{0, name, server, facts, whole.isEmpty() ? kUndecided : kFetched, {}, {}, facts.size};
        if (!legacyFolder.isEmpty() && whole == places.first() && !exists(m_folder + name)) {
            QDir().mkpath(m_folder);
            moves.append({whole, m_folder + name});
        }
        if (e.stage == kFetched)
            out.fetched << name;
        else
            out.refused.append({name, QStringLiteral("en annan fil med det namnet finns redan")});
        taken.append(e);
    }
    // Moved before the record says fetched: a run that dies between finds
    // the list again and the file in the step's folder.
    for (const auto &[from, to] : std::as_const(moves))
        if (!win::renameNoReplace(QFile::encodeName(from), QFile::encodeName(to)))
            throw Exception(QStringLiteral("Filen %1 från en tidigare version kan inte flyttas till %2")
                                .arg(win::escapedName(from), win::escapedName(to)));
    if (!moves.isEmpty())
        win::syncFolder(m_folder);
    if (!taken.isEmpty()) {
        IntentLedger ledger(m_ledger);
        IntentLedger::Batch batch(ledger);
        for (const Entry &e : std::as_const(taken))
            ledger.record(m_scope, kKind, e.name, e.fields());
        batch.commit();
    }
    if (IntentLedger::putAside(legacyFile, QStringLiteral(".overtagen")).isEmpty())
        throw Exception(QStringLiteral("Listan %1 från en tidigare version kan inte flyttas undan")
                            .arg(win::escapedName(legacyFile)));
    return out;
}

TFetchIntents::Settled TFetchIntents::settle(const std::function<std::optional<Facts>(const QString &)> &factsOf,
                                             const std::function<QString(const QString &)> &remove,
                                             const QStringList *only,
                                             const std::function<Content(const QString &)> &contentOf)
{
    Settled out;
    QList<Entry> open = entries();
    if (only)
        open.removeIf([only](const Entry &e) { return !only->contains(e.name); });
    if (open.isEmpty())
        return out;
    QList<qint64> done;
    QList<Entry> nowFetched;
    QStringList parts; // of records found not done: removed once those are closed
    for (const Entry &e : open) {
        const Found found = inFolder(e);
        if (found == Found::Whole) {
            // Whole under its name: the host never took it.
            out.leftovers << e.name;
            if (e.stage == kFetching)
                nowFetched << e;
            continue;
        }
        if (found == Found::Other) {
            out.undecided.append({e.name, QStringLiteral("i hämtmappen ligger en annan fil med det namnet")});
            continue;
        }
        if (e.stage == kFetching) {
            // Its temporary file still there: it never took its name, and
            // is fetched again. Without it nothing tells where it went.
            const QString part = e.part.isEmpty() ? QString() : m_folder + e.part;
            if (!part.isEmpty() && regularSize(part) >= 0) {
                done << e.id;
                parts << part;
            } else {
                out.undecided.append({e.name,
                                      QStringLiteral("varken filen eller dess temporära fil finns i "
                                                     "hämtmappen; om den lämnades vidare kan inte avgöras")});
            }
            continue;
        }
        // Without removal nothing is left to do at the source.
        if (!remove) {
            done << e.id;
            continue;
        }
        // In the host's work area: removed at the source while unchanged
        // there; gone or changed, a file of that name is a new document.
        // Where the source tells nothing of the name, what its file holds
        // decides, never what a listing leaves out.
        const std::optional<Facts> now = factsOf ? factsOf(e.name) : Facts{};
        if (now && now->known()) {
            if (!(*now == e.facts)) {
                done << e.id;
                continue;
            }
        } else {
            Content held;
            if (contentOf)
                held = contentOf(e.name);
            else
                held.why = now ? QStringLiteral("servern anger varken storlek eller tid för filen")
                               : QStringLiteral("filen saknas i serverns listning");
            if (held.state == Content::Absent) {
                out.gone << e.name;
                done << e.id;
                continue;
            }
            if (held.state == Content::Failed) {
                out.undecided.append({e.name, held.why});
                continue;
            }
            if (!e.hash.isEmpty() ? held.hash != e.hash : e.bytes >= 0 && held.size != e.bytes) {
                done << e.id;
                continue;
            }
            if (e.hash.isEmpty()) {
                out.undecided.append({e.name,
                                      QStringLiteral("servern anger varken storlek eller tid för filen, och vad den "
                                                     "hämtade filen innehöll är inte känt")});
                continue;
            }
        }
        if (e.stage == kUndecided) {
            out.undecided.append(
                {e.name,
                 QStringLiteral("en fil med det namnet från en tidigare version finns men är inte den som "
                                "hämtades")});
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
    if (!done.isEmpty() || !nowFetched.isEmpty()) {
        IntentLedger ledger(m_ledger);
        IntentLedger::Batch batch(ledger);
        for (const qint64 id : std::as_const(done))
            ledger.close(id);
        for (Entry e : std::as_const(nowFetched)) {
            e.stage = kFetched;
            ledger.update(e.id, e.fields());
        }
        batch.commit();
    }
    for (const QString &part : std::as_const(parts))
        QFile::remove(part);
    return out;
}

QStringList TFetchIntents::removeDeadParts(const QString &ledgerFile, const QString &folder, const QString &prefix)
{
    QStringList removed;
    const QString dir = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QStringList parts = QDir(dir).entryList({prefix + QStringLiteral("*.part")},
                                                  QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    if (parts.isEmpty())
        return removed;
    // Fetch records name their temporary file in the folder, others by
    // their path.
    const QSet<QString> named = IntentLedger(ledgerFile).named(QStringLiteral("part"));
    for (const QString &name : parts) {
        if (named.contains(name) || named.contains(dir + name))
            continue;
        if (win::atomicwrite::removeDeadTemporary(QFile::encodeName(dir + name).toStdString()))
            removed << name;
    }
    return removed;
}

QList<qint64> TFetchIntents::recordFetching(const QList<Placing> &files)
{
    QList<qint64> ids;
    if (files.isEmpty())
        return ids;
    IntentLedger ledger(m_ledger);
    IntentLedger::Batch batch(ledger);
    for (const Placing &p : files) {
        const Entry e{0,
                      p.name,
                      m_server,
                      p.facts,
                      kFetching,
                      QFileInfo(p.part).fileName(),
                      QString::fromLatin1(win::sha256Hex(p.part)),
                      regularSize(p.part)};
        ids << ledger.record(m_scope, kKind, p.name, e.fields());
    }
    batch.commit();
    return ids;
}

void TFetchIntents::markFetched(const QList<qint64> &ids, const QList<qint64> &refused)
{
    if (ids.isEmpty() && refused.isEmpty())
        return;
    QHash<qint64, Entry> byId;
    for (const Entry &e : entries())
        byId.insert(e.id, e);
    IntentLedger ledger(m_ledger);
    IntentLedger::Batch batch(ledger);
    for (const qint64 id : ids) {
        auto it = byId.find(id);
        if (it == byId.end())
            continue;
        it->stage = kFetched;
        ledger.update(id, it->fields());
    }
    for (const qint64 id : refused)
        ledger.close(id);
    batch.commit();
}
