/*
 * Keeps runs from overlapping at two levels: a named in-process guard that refuses a second run at
 * once, and a folder lock that is polled until another process lets go, the wait is over or a stop
 * is requested. Neither calls the other, so a caller that needs both takes both.
 */
#include "app/runguard.h"

#include "app/runinterruption.h"
#include "foundation/log4u.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/systemerror.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TRunGuard &TRunGuard::instance()
{
    static TRunGuard guard;
    return guard;
}

bool TRunGuard::tryBegin(const QString &what)
{
    if (isRunning())
        return false;
    // An empty name means idle to isRunning(), so an unnamed run gets a word of its own; otherwise
    // a second run could begin beside it.
    m_current = what.isEmpty() ? QStringLiteral("körning") : what;
    // A ledger that was busy or failed in the last run is waited for and said again.
    IntentLedger::newRun();
    // A run's log lines are written a file at a time.
    HoldLog(true);
    emit runningChanged(true);
    return true;
}

void TRunGuard::end()
{
    if (!isRunning())
        return;
    // Idle before the signal goes out, so a directly connected listener can already begin the next
    // run.
    m_current.clear();
    HoldLog(false);
    emit runningChanged(false);
}

QString TRunGuard::refusalText(const QString &current)
{
    return QStringLiteral("En körning pågår redan (%1). Vänta tills den är klar och försök sedan igen.").arg(current);
}

TInstanceLock::~TInstanceLock() { release(); }

QString TInstanceLock::busyText() { return QStringLiteral("en annan körning av denna instans pågår"); }

bool TInstanceLock::acquire(const QString &folder, int waitMs, QString &error)
{
    // flock belongs to the open descriptor: a lock still held here would block this object's own
    // new attempt on the same folder.
    release();
    QDir().mkpath(folder);
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("cannot open the instance folder %1: %2").arg(folder, win::systemErrorText(errno));
        return false;
    }
    // Zero or less still gives one attempt; 120 ms gives tries at about 0, 50, 100 and 150 ms.
    QDeadlineTimer deadline(qMax(0, waitMs));
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = QStringLiteral("cannot lock the instance folder %1: %2").arg(folder, win::systemErrorText(errno));
            ::close(fd);
            return false;
        }
        if (deadline.hasExpired())
            break;
        if (RunInterruption::requested()) {
            ::close(fd);
            error = RunInterruption::stopText();
            return false;
        }
        QThread::msleep(50);
    }
    ::close(fd);
    error = busyText();
    return false;
}

void TInstanceLock::release()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
