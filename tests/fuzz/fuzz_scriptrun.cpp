// Running a compiled script: whatever it does, it ends (by itself, by a
// run-time error or when the host stops it) and reports an error with its
// text; the engine reclaims every object it made.
#include "fuzztarget.h"

#include "platform/script/scriptengine.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Raises the stop request after a while, as the host's time limit does: the
// engine sees it before its next statement, so a run of calls without any
// loop (which polls the interrupt check only) ends too.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds after)
        : m_thread([this, after] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, after, [this] { return m_finished; }))
                  m_stop = true;
          })
    {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    const std::atomic<bool> *flag() const { return &m_stop; }

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    script::ScriptEngine engine;
    engine.setScript(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!engine.compile())
        return 0;
    engine.setOutputHandler([](const QString &) {});
    engine.setShowMessageHandler([](const QString &) {});
    // Bounds a host may set, small enough that a script looping on or
    // asking for large arrays reaches its bound in milliseconds rather than
    // seconds: those paths are tried as often as the others.
    script::ScriptEngine::Limits limits = engine.limits();
    limits.maxLoopIterations = 100000;
    limits.arrayBytes = qint64(16) << 20;
    engine.setLimits(limits);
    // A script that runs on is stopped as the host would stop it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    engine.setInterruptCheck([deadline] { return std::chrono::steady_clock::now() > deadline; });
    Watchdog watchdog(std::chrono::milliseconds(250));
    engine.setStopRequest(watchdog.flag(), [] { return QStringLiteral("Script stopped by the host"); });
    const bool ran = engine.execute();
    if (!ran && engine.lastErrorText().isEmpty())
        fuzzFailure("a run that failed says nothing");
    return 0;
}
