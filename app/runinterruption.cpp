/*
 * Gathers stop requests from signals, a time limit and other callers into one atomic flag with a
 * reason, which running work polls. A first signal also puts a byte in a pipe, so that the event
 * loop calls the installed callback outside the signal handler. beginRun() clears what an earlier
 * run left; a Deadline held during the run requests the stop from its own thread.
 */
#include "app/runinterruption.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace RunInterruption {

namespace {

std::atomic<bool> g_request{false};
std::atomic<int> g_reason{int(Reason::None)};
std::atomic<int> g_signal{0};
std::atomic<int> g_signalCount{0};
std::atomic<bool> g_told{false}; // the current stop request has been told
int g_pipe[2] = {-1, -1};
void (*g_onSignal)() = nullptr;
int g_timeoutSeconds = 0;

void onSignal(int sig)
{
    // The count covers both signals and is not reset, so SIGINT and then SIGTERM ends the process
    // too. The raised signal stays blocked until this handler returns, then the default action
    // strikes.
    if (g_signalCount.fetch_add(1) > 0) {
        // The run did not end on the first request: end now.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    // The flag goes last: a thread that sees the request also finds its reason and signal number.
    g_signal.store(sig);
    g_reason.store(int(Reason::Signal));
    g_told.store(false);
    g_request.store(true);
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    }
}

} // namespace

const std::atomic<bool> &request() { return g_request; }
bool requested() { return g_request.load(); }
Reason reason() { return Reason(g_reason.load()); }

QString stopText()
{
    switch (reason()) {
    case Reason::Signal:
        return QStringLiteral("Avbrutet: programmet fick signalen %1")
            .arg(g_signal.load() == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"));
    case Reason::Timeout:
        return QStringLiteral("Avbrutet: körningen tog längre tid än %1 sekunder (SCRIPT_TIMEOUT_SECONDS)")
            .arg(g_timeoutSeconds);
    case Reason::Cancel: return QStringLiteral("Avbrutet: operatören tryckte på Avbryt");
    case Reason::None: break;
    }
    return QString();
}

// Cancel after Timeout stays Timeout; Signal after Timeout becomes Signal.
void requestStop(Reason why)
{
    int none = int(Reason::None);
    // The first reason is the one told; a signal outranks what came before.
    if (!g_reason.compare_exchange_strong(none, int(why)) && why == Reason::Signal)
        g_reason.store(int(why));
    g_request.store(true);
}

void beginRun()
{
    // A signal's request outlives the run, so the next run finds it still set.
    if (reason() == Reason::Signal)
        return;
    g_reason.store(int(Reason::None));
    g_told.store(false);
    g_request.store(false);
}

// The exchange lets one caller win; testing first keeps the mark unset while nothing is requested.
bool tellOnce() { return requested() && !g_told.exchange(true); }

void installSignalHandlers(void (*handler)())
{
    g_onSignal = handler;
    // Non-blocking, so a full pipe cannot stall the handler and the drain loop ends once the pipe
    // is empty.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) == 0 && QCoreApplication::instance()) {
        auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            char buf[16];
            while (::read(g_pipe[0], buf, sizeof buf) > 0) {
            }
            if (g_onSignal)
                g_onSignal();
        });
    }
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

struct Deadline::Watch {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};

Deadline::Deadline(int seconds)
{
    if (seconds <= 0)
        return;
    g_timeoutSeconds = seconds;
    m_watch = std::make_unique<Watch>();
    Watch *w = m_watch.get();
    w->thread = std::thread([w, seconds] {
        std::unique_lock<std::mutex> lock(w->mutex);
        // False means the time passed with done unset; a spurious wake resumes the wait.
        if (!w->wake.wait_for(lock, std::chrono::seconds(seconds), [w] { return w->done; }))
            requestStop(Reason::Timeout);
    });
}

Deadline::~Deadline()
{
    if (!m_watch)
        return;
    {
        std::lock_guard<std::mutex> lock(m_watch->mutex);
        // Set under the mutex, so the thread cannot miss it between its test and its sleep. The
        // join keeps Watch alive until the thread has left it.
        m_watch->done = true;
    }
    m_watch->wake.notify_all();
    m_watch->thread.join();
}

} // namespace RunInterruption
