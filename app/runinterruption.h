#pragma once
// One way to stop a run: SIGTERM, SIGINT, the progress window's cancel and
// the run's time limit all raise the same stop request. The script engine reads it before every statement, so a
// script ends at its next statement, even inside an endless loop; what is
// left of the run is then logged and the program ends with exit code 1.
#include <QString>
#include <atomic>
#include <memory>

namespace RunInterruption {

enum class Reason { None, Signal, Cancel, Timeout };

// The request the engine reads; set from any thread or a signal handler.
const std::atomic<bool> &request();
bool requested();
Reason reason();

// "Avbrutet", followed by what stopped the run.
QString stopText();

// Asks the running work to stop. A signal's request stays for the rest of
// the process; a cancel or a time limit ends only the run it was made in.
void requestStop(Reason why);
// Forgets a cancel or time-limit request before a new run starts.
void beginRun();
// True the first time it is asked after a stop was requested: the stop is
// then told in the log by the caller, once.
bool tellOnce();

// SIGTERM and SIGINT request a stop; a second one ends the process at once.
// `onSignal` runs later on the main thread (from its event loop), for the
// time when no script is running.
void installSignalHandlers(void (*onSignal)());

// While it lives, a run that lasts longer than `seconds` (0: no limit) is
// stopped the same way.
class Deadline {
public:
    explicit Deadline(int seconds);
    ~Deadline();
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

} // namespace RunInterruption
