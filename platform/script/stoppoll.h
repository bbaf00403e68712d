#pragma once
// Long work of the runtime library (sorting a list, replacing in a long
// text, splitting one, copying a stream, filling a large array) asks as it
// goes whether the run it serves is to stop, so that a stop (a signal, the
// time limit, the cancel button) ends the run within moments and not when
// the work is done. pollStop is a count down, cheap enough for every step
// of a loop; every kStopPollSteps-th call reads the run's stop request and
// asks the host's interrupt check (which keeps a shown window answering).
// A stop ends the run as between statements: the work is left where it is
// and no script handler runs. Outside a run it does nothing.
namespace script {

struct RunContext;

namespace stoppoll {
constexpr int kStopPollSteps = 1024;
extern thread_local int countdown;
void check();
} // namespace stoppoll

inline void pollStop()
{
    if (--stoppoll::countdown <= 0) [[unlikely]]
        stoppoll::check();
}

// The check at once, for a step that is long itself (a chunk of a copy).
inline void pollStopNow() { stoppoll::check(); }

// While it lives, pollStop on this thread serves the run.
class StopPollScope {
public:
    explicit StopPollScope(RunContext &c);
    ~StopPollScope();
    StopPollScope(const StopPollScope &) = delete;
    StopPollScope &operator=(const StopPollScope &) = delete;

private:
    RunContext *m_previous;
};

} // namespace script
