#include "import/keystoreturns.h"

#include "platform/win/ownfile.h"

#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The runs waiting for the store hold a shared lock on this file.
QString waitFile(const QString &file) { return TKeyStoreTurns::runsFolder(file) + QStringLiteral("/vantar.lock"); }

// The store objects of this process. Another object of the same file (a
// second view of it, as the tests take) cannot say that it waits while a
// reservation this thread keeps open blocks it, so their batches take turns.
// Never destroyed: a store may outlive the statics (one kept by a static).
std::mutex &storesLock()
{
    static auto *lock = new std::mutex;
    return *lock;
}

QMultiHash<QString, TKeyStoreTurns *> &stores()
{
    static auto *all = new QMultiHash<QString, TKeyStoreTurns *>;
    return *all;
}

} // namespace

TKeyStoreTurns::TKeyStoreTurns(const QString &storeFile, const QString &runId,
                               std::function<void(const QString &)> fail)
    : m_file(storeFile),
      m_runId(runId),
      m_fail(std::move(fail))
{
    const std::lock_guard<std::mutex> guard(storesLock());
    for (TKeyStoreTurns *other : stores().values(m_file))
        other->m_turns = true;
    stores().insert(m_file, this);
}

void TKeyStoreTurns::leave()
{
    const std::lock_guard<std::mutex> guard(storesLock());
    stores().remove(m_file, this);
}

void TKeyStoreTurns::closeWaitFile()
{
    if (m_waitFd >= 0)
        ::close(m_waitFd);
    m_waitFd = -1;
}

void TKeyStoreTurns::unlockRun()
{
    if (m_runLock >= 0) {
        QFile::remove(runsFolder(m_file) + QLatin1Char('/') + m_runId + QStringLiteral(".lock"));
        ::close(m_runLock);
    }
    m_runLock = -1;
}

void TKeyStoreTurns::fail(const QString &what) const
{
    m_fail(what);
    std::abort(); // m_fail raises
}

QString TKeyStoreTurns::runsFolder(const QString &file)
{
    return QFileInfo(file).absolutePath() + QStringLiteral("/runs");
}

bool TKeyStoreTurns::validRunId(const QString &id)
{
    static const QRegularExpression form(QStringLiteral("\\A[0-9]+-[0-9a-f]{16}\\z"));
    return form.match(id).hasMatch();
}

void TKeyStoreTurns::lockRun()
{
    if (m_runLock >= 0)
        return;
    // The runs' folder and lock files are the store's own: never made or
    // locked through a link planted at them.
    const QString folder = runsFolder(m_file);
    const QString root = QFileInfo(m_file).absolutePath();
    QString error;
    if (!win::makeOwnFolder(folder, root, &error))
        fail(error);
    win::OwnFileLock lock(folder + QLatin1Char('/') + m_runId + QStringLiteral(".lock"), root, 0, 0644);
    if (!lock.locked())
        fail(QStringLiteral("körningens låsfil kan inte skapas: %1").arg(lock.error()));
    // The file on which runs say that they wait is taken now as well: one
    // planted as a link fails the run before it writes anything.
    if (!openWaitFile(&error))
        fail(error);
    m_runLock = lock.release();
}

bool TKeyStoreTurns::ownerAlive(const QString &owner) const
{
    if (owner == m_runId)
        return true;
    if (!validRunId(owner))
        return false;
    // A run holds the lock of its file while it lives; a file without a holder is a dead run's.
    const QString file = runsFolder(m_file) + QLatin1Char('/') + owner + QStringLiteral(".lock");
    QString error;
    if (!win::checkOwnFile(file, QFileInfo(m_file).absolutePath(), &error))
        fail(error);
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!held)
        QFile::remove(file);
    ::close(fd);
    return held;
}

int TKeyStoreTurns::busy(void *self, int count)
{
    // Called by SQLite, so nothing may be thrown from here.
    auto *store = static_cast<TKeyStoreTurns *>(self);
    if (count == 0) {
        store->m_busySince.start();
        store->m_busyGaveUp = false;
    }
    // Said at every call until it is said: the holder's look at the marks
    // (a moment's exclusive lock) may turn away one attempt.
    store->markWaiting();
    if (store->m_busySince.hasExpired(kBusyTimeoutMs)) {
        store->m_busyGaveUp = true;
        return 0;
    }
    static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    const int n = int(std::size(kDelaysMs));
    ::usleep(useconds_t(kDelaysMs[std::min(count, n - 1)]) * 1000);
    return 1;
}

bool TKeyStoreTurns::openWaitFile(QString *error)
{
    if (m_waitFd >= 0)
        return true;
    const QString root = QFileInfo(m_file).absolutePath();
    if (!win::makeOwnFolder(runsFolder(m_file), root, error))
        return false;
    m_waitFd = win::openOwnFile(waitFile(m_file), O_RDWR | O_CREAT, 0644, root, error);
    return m_waitFd >= 0;
}

void TKeyStoreTurns::markWaiting() noexcept
{
    if (m_waiting)
        return;
    try {
        // A run that cannot mark itself still gets in: the others' commits
        // are short, they only come less often.
        if (openWaitFile(nullptr) && ::flock(m_waitFd, LOCK_SH | LOCK_NB) == 0)
            m_waiting = true;
    } catch (...) {
    }
}

bool TKeyStoreTurns::othersWait()
{
    QString error;
    if (!openWaitFile(&error))
        fail(error);
    if (::flock(m_waitFd, LOCK_EX | LOCK_NB) != 0)
        return true;
    ::flock(m_waitFd, LOCK_UN);
    return false;
}

bool TKeyStoreTurns::takeTurns(bool inBatch)
{
    // Outside a batch every change is committed at once. A batch that has
    // waited for the store itself, or has seen another run wait, or shares
    // the store with another object of this process, takes turns for the
    // rest of the batch: it keeps no write open from one call to the next,
    // and what its journal holds goes in every probe's time. Until then it
    // looks for waiting runs every probe's time.
    if (!inBatch || m_turns)
        return true;
    if (m_waiting)
        return m_turns = true;
    if (m_probed.isValid() && !m_probed.hasExpired(kWaiterProbeMs))
        return false;
    m_probed.start();
    {
        const std::lock_guard<std::mutex> guard(storesLock());
        if (stores().count(m_file) > 1)
            return m_turns = true;
    }
    m_turns = othersWait();
    return m_turns;
}

void TKeyStoreTurns::endBatch()
{
    m_turns = false;
    if (m_waiting && m_waitFd >= 0)
        ::flock(m_waitFd, LOCK_UN);
    m_waiting = false;
}
