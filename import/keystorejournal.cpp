#include "import/keystorejournal.h"

#include "import/documentkeydata.h"
#include "import/documentkeystore.h"
#include "import/keystoreturns.h"
#include "platform/ledger/sqlitestatement.h"
#include "platform/win/ownfile.h"
#include "platform/win/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The runs' journals (runs/journal-1 and on): one a run at a time.
constexpr int kJournals = 64;

QString runsFolder(const QString &file) { return TKeyStoreTurns::runsFolder(file); }

bool validRunId(const QString &id) { return TKeyStoreTurns::validRunId(id); }

using ledger::Statement;

} // namespace

TKeyStoreJournal::TKeyStoreJournal(const QString &storeFile, const QString &runId, TKeyStoreTurns &turns,
                                   std::function<void(const QString &)> fail,
                                   std::function<bool(int, const QString &)> adopt)
    : m_file(storeFile),
      m_runId(runId),
      m_turns(turns),
      m_fail(std::move(fail)),
      m_adopt(std::move(adopt))
{}

void TKeyStoreJournal::fail(const QString &what) const
{
    m_fail(what);
    std::abort(); // m_fail raises
}

void TKeyStoreJournal::close()
{
    if (m_journalFd >= 0) {
        // A journal that still holds changes the store has not (a failed
        // commit) stays for the next run, which takes it in once this run's
        // lock is gone; the lines that waited for an intent join it.
        if (m_journalSize > 0 && !m_journalQueue.isEmpty() && !m_journalBroken)
            writeJournal(m_journalQueue);
        // The file stays, empty, for the next run to take.
        ::close(m_journalFd);
    }
    m_journalFd = -1;
}

QString TKeyStoreJournal::idOf(const QString &company, const QString &kind, const QString &normal)
{
    return company + QLatin1Char('\n') + kind + QLatin1Char('\n') + normal;
}

QString TKeyStoreJournal::journalFile(int slot) const
{
    return runsFolder(m_file) + QStringLiteral("/journal-%1").arg(slot);
}

void TKeyStoreJournal::append(const Change &c, bool now)
{
    if (m_journalBroken)
        fail(QStringLiteral("%1 har en ofullständig rad som inte kunde tas bort").arg(m_journalPath));
    if (m_journalFd < 0)
        open();
    QByteArray &line = m_journalQueue;
    const qsizetype before = line.size();
    // A journal line: its fields joined by tabs; '%', tab and line ends in a
    // field as %XX. Written in place (a line a change, many a batch).
    // The run's id, the company and the kind are the same in most lines:
    // escaped once.
    const auto escaped = [](Escaped &kept, const QString &text) -> const QByteArray & {
        if (!kept.valid || kept.text != text) {
            kept.text = text;
            kept.bytes = keydata::escape(text, keydata::Keep::AllButSeparators);
            kept.valid = true;
        }
        return kept.bytes;
    };
    line += escaped(m_escapedRunId, m_runId);
    line += '\t';
    line += char('0' + int(c.op));
    line += '\t';
    line += char('0' + int(c.state));
    line += '\t';
    line += escaped(m_escapedCompany, c.company);
    line += '\t';
    line += escaped(m_escapedKind, c.kind);
    for (const QString *field : {&c.key, &c.number, &c.data}) {
        line += '\t';
        keydata::appendEscaped(line, *field, keydata::Keep::AllButSeparators);
    }
    line += '\n';
    if (c.op == Change::Set && c.state <= State::Armed)
        m_queuedIntent = true;
    // An intent is in the file before its act (and synced before it, by
    // syncIntents); the changes after an act (written, done) go with the
    // next intent, as the store's own commit takes them with the next
    // record's. Intents recorded ahead of their records wait for the sync.
    if (!now && line.size() < (64 << 10))
        return;
    if (const int err = writeJournal(line)) {
        // The change that failed is not made; those before it wait on.
        line.truncate(before);
        fail(QStringLiteral("%1: %2").arg(m_journalPath, win::systemErrorText(err)));
    }
    line.clear();
    m_queuedIntent = false;
}

void TKeyStoreJournal::writeQueue()
{
    if (m_journalQueue.isEmpty() || m_journalFd < 0)
        return;
    if (const int err = writeJournal(m_journalQueue))
        fail(QStringLiteral("%1: %2").arg(m_journalPath, win::systemErrorText(err)));
    m_journalQueue.clear();
    m_queuedIntent = false;
}

void TKeyStoreJournal::sync()
{
    if (m_queuedIntent)
        writeQueue();
    if (m_journalUnsynced) {
        int rc = 0;
        do
            rc = ::fdatasync(m_journalFd);
        while (rc != 0 && errno == EINTR);
        if (rc != 0)
            fail(QStringLiteral("%1: %2").arg(m_journalPath, win::systemErrorText(errno)));
        m_journalUnsynced = false;
    }
}

void TKeyStoreJournal::dropQueue()
{
    m_journalQueue.clear();
    m_queuedIntent = false;
}

void TKeyStoreJournal::emptied()
{
    if (::ftruncate(m_journalFd, 0) != 0)
        fail(QStringLiteral("%1: %2").arg(m_journalPath, win::systemErrorText(errno)));
    m_journalSize = 0;
    m_journalUnsynced = false;
}

int TKeyStoreJournal::writeJournal(const QByteArray &bytes)
{
    // One write for what waits; one cut short (a full disk) is taken back,
    // so that the journal holds whole lines only.
    ssize_t n = -1;
    do
        n = ::write(m_journalFd, bytes.constData(), size_t(bytes.size()));
    while (n < 0 && errno == EINTR);
    if (n == bytes.size()) {
        m_journalSize += n;
        m_journalUnsynced = true;
        return 0;
    }
    const int err = n < 0 ? errno : ENOSPC;
    // A journal that cannot be mended takes no more lines: the cut one
    // would run into the next.
    if (n > 0 && ::ftruncate(m_journalFd, m_journalSize) != 0)
        m_journalBroken = true;
    return err;
}

void TKeyStoreJournal::open()
{
    // The journals have fixed names, each locked by the run that writes
    // it while that run lives; a run takes the first one free. What a free
    // one still holds is a dead run's, taken into the store first.
    m_turns.lockRun();
    const QString root = QFileInfo(m_file).absolutePath();
    for (int slot = 1; slot <= kJournals; ++slot) {
        const QString path = journalFile(slot);
        QString error;
        const int fd = win::openOwnFile(path, O_RDWR | O_CREAT | O_APPEND, 0644, root, &error);
        if (fd < 0)
            fail(error);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        bool taken = false;
        try {
            taken = m_adopt(fd, path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        // A damaged one is kept as it is for the operator.
        if (!taken) {
            ::close(fd);
            continue;
        }
        m_journalFd = fd;
        m_journalPath = path;
        m_journalSize = 0;
        // The journal's name outlives a power loss as its lines do.
        const int dir =
            ::open(QFile::encodeName(runsFolder(m_file)).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool synced = dir >= 0 && ::fsync(dir) == 0;
        const int err = errno;
        if (dir >= 0)
            ::close(dir);
        if (!synced)
            fail(QStringLiteral("%1: %2").arg(runsFolder(m_file), win::systemErrorText(err)));
        return;
    }
    fail(QStringLiteral("alla %1 journaler i %2 används").arg(kJournals).arg(runsFolder(m_file)));
}

TKeyStoreJournal::Read TKeyStoreJournal::read(int fd, const QString &path)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail(QStringLiteral("%1: %2").arg(path, win::systemErrorText(errno)));
    Read read;
    if (st.st_size == 0) {
        m_damage.remove(path);
        read.empty = true;
        return read;
    }
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, size_t(bytes.size() - got), off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(QStringLiteral("%1: %2").arg(path, win::systemErrorText(errno)));
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    // A line is written whole or not at all: one without its end, or one
    // that does not read as a change, is damage (a power loss, a hand), and
    // what it said is not known. A line of a run that still lives (never so
    // in a journal nobody holds) is left.
    std::vector<Line> &lines = read.lines;
    QHash<QString, bool> dead;
    QString &damage = read.damage;
    QSet<QString> &named = read.named;
    QString &cutOwner = read.cutOwner;
    QList<KeyId> &lineKeys = read.lineKeys;
    int number = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        ++number;
        const qsizetype nl = bytes.indexOf('\n', at);
        const bool whole = nl >= 0;
        const QList<QByteArray> f = bytes.mid(at, (whole ? nl : bytes.size()) - at).split('\t');
        at = whole ? nl + 1 : bytes.size();
        const auto text = [&](int i) { return keydata::unescape(f[i], keydata::Keep::AllButSeparators); };
        // A field of a line cut short is whole when another follows it.
        const auto complete = [&](int i) { return f.size() > i + 1 || (whole && f.size() > i); };
        const QString owner = text(0);
        bool opOk = false, stateOk = false;
        const int op = f.size() == 8 ? f[1].toInt(&opOk) : -1;
        const int state = f.size() == 8 ? f[2].toInt(&stateOk) : -1;
        if (complete(0) && validRunId(owner))
            named.insert(owner);
        else if (!complete(0))
            cutOwner = owner;
        if (complete(5))
            lineKeys.push_back({text(3), text(4), TDocumentKeyStore::normalKey(text(5))});
        if (!whole || !opOk || !stateOk || op < Change::Set || op > Change::Drop || state < 0 || state > 3
            || !validRunId(owner)) {
            if (damage.isEmpty())
                damage = whole ? QStringLiteral("rad %1 kan inte läsas").arg(number)
                               : QStringLiteral("sista raden är ofullständig");
            continue;
        }
        if (!dead.contains(owner))
            dead.insert(owner, owner != m_runId && !m_turns.ownerAlive(owner));
        if (dead.value(owner))
            lines.push_back({owner, {Change::Op(op), text(3), text(4), text(5), text(6), State(state), text(7)}});
    }
    return read;
}

void TKeyStoreJournal::truncate(int fd, const QString &path)
{
    if (::ftruncate(fd, 0) != 0)
        fail(QStringLiteral("%1: %2").arg(path, win::systemErrorText(errno)));
}

void TKeyStoreJournal::keepDamaged(sqlite3 *db, const QString &path, const Read &read)
{
    // The journal stays as it is. Its lines can only have moved on the
    // entries of the run that wrote it (its open entries, and the written
    // ones it had not marked done): those, and every key a line names, are
    // left until the operator has settled them. A journal that names no
    // owner whole stands for every dead run whose id begins as its cut one.
    const QSet<QString> &named = read.named;
    Damage d;
    d.why = read.damage;
    QSet<QString> ids;
    const auto add = [&](const KeyId &k) {
        if (!k.key.isEmpty() && !ids.contains(idOf(k.company, k.kind, k.key))) {
            ids.insert(idOf(k.company, k.kind, k.key));
            d.keys << k;
        }
    };
    for (const KeyId &k : read.lineKeys)
        add(k);
    Statement st(db,
                 "SELECT company, kind, key, owner FROM intents UNION ALL"
                 " SELECT company, kind, key, owner FROM entries WHERE state=2");
    if (!st.ok())
        fail(QString());
    QHash<QString, bool> concerned;
    int rc = SQLITE_ROW;
    while ((rc = st.step()) == SQLITE_ROW) {
        const QString owner = st.text(3);
        if (!concerned.contains(owner))
            concerned.insert(owner,
                             named.contains(owner)
                                 || (named.isEmpty() && owner.startsWith(read.cutOwner) && owner != m_runId
                                     && validRunId(owner) && !m_turns.ownerAlive(owner)));
        if (concerned.value(owner))
            add({st.text(0), st.text(1), st.text(2)});
    }
    if (rc != SQLITE_DONE)
        fail(QString());
    d.ids = ids;
    m_damage.insert(path, d);
}

QString TKeyStoreJournal::damaged(const QString &company, const QString &kind, const QString &key) const
{
    if (m_damage.isEmpty())
        return QString();
    const QString id = idOf(company, kind, TDocumentKeyStore::normalKey(key));
    for (auto it = m_damage.cbegin(); it != m_damage.cend(); ++it) {
        if (it->ids.contains(id))
            return QStringLiteral("Nyckeln [%1]: det går inte att avgöra om en import som avbröts skrev den "
                                  "(journalen %2 är skadad: %3). Kontrollera i Visma, laga eller ta bort raden i "
                                  "journalen och skriv in numret eller ta bort nyckeln i %4; filen lämnas")
                .arg(key, it.key(), it->why, m_file);
    }
    return QString();
}

QStringList TKeyStoreJournal::damagedJournals() const
{
    QStringList out;
    for (auto it = m_damage.cbegin(); it != m_damage.cend(); ++it) {
        // A long file's keys are named by the first of them.
        constexpr int kNamed = 20;
        QStringList keys;
        for (const KeyId &k : it->keys) {
            if (keys.size() == kNamed) {
                keys << QStringLiteral("och %1 till").arg(it->keys.size() - kNamed);
                break;
            }
            keys << QStringLiteral("%1 [%2]").arg(k.kind, k.key);
        }
        out << QStringLiteral("Journalen %1 är skadad (%2) och kan ha fört nycklarna %3 vidare; de skrivs inte "
                              "förrän det är avgjort. Kontrollera i Visma vilka av dem som skrevs, laga eller ta "
                              "bort raden i journalen och skriv in numret eller ta bort nyckeln i %4 (se \"The key "
                              "store\" i docs/import-format.md); filer med nycklarna lämnas")
                   .arg(it.key(), it->why,
                        keys.isEmpty() ? QStringLiteral("(inga kända)") : keys.join(QStringLiteral(", ")), m_file);
    }
    return out;
}

void TKeyStoreJournal::adoptAll()
{
    const QString folder = runsFolder(m_file);
    const QString root = QFileInfo(m_file).absolutePath();
    const QStringList names = QDir(folder).entryList({QStringLiteral("journal-*")}, QDir::Files | QDir::System);
    // A damaged journal the operator has removed says nothing any more.
    for (auto it = m_damage.begin(); it != m_damage.end();)
        it = names.contains(QFileInfo(it.key()).fileName()) ? std::next(it) : m_damage.erase(it);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        if (path == m_journalPath)
            continue;
        QString error;
        const int fd = win::openOwnFile(path, O_RDWR, 0, root, &error);
        if (fd < 0)
            fail(error);
        // One that is held is a live run's.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            try {
                m_adopt(fd, path);
            } catch (...) {
                ::close(fd);
                throw;
            }
        }
        ::close(fd);
    }
}
