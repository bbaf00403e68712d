#pragma once
// State of one script run: globals, the frame stack, the object handles,
// the limits, and the position of the statement being run (for error lines).
#include "platform/script/objecttable.h"
#include "platform/script/scriptstack.h"
#include "platform/script/value.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace script {

class ScriptClass;

// The engine's hooks as a run sees them.
struct RunHooks {
    std::function<void(const QString &)> output;      // Write / WriteLn
    std::function<void(const QString &)> showMessage; // ShowMessage
    std::function<bool()> interrupt;                  // polled in loops; true stops the run
    std::function<QString()> stopText;                // why the host stopped the run
};

// A script exception in flight: the handle of its exception object.
struct ScriptException {
    qint64 handle;
};

// Ends the run; no script handler catches it (limits, interruption).
struct ScriptAbort {
    QString message;
    int line;
    int col;
};

struct Frame {
    Value *vars;
    Frame *up; // frame of the lexically enclosing routine
};

// Frames live in chunks that never move, so addresses of locals (var
// parameters) stay valid while deeper calls come and go.
class FrameStack {
public:
    static constexpr size_t kNoChunk = size_t(-1);
    struct Mark {
        size_t chunk;
        Value *top;
    };
    // A frame of n values. Free values have no string and no aggregate (pop
    // clears them); their number is what the last frame there left, so
    // pushRaw is for a caller that writes every value it reads.
    Value *pushRaw(int n, Mark &mark)
    {
        Value *p = m_next;
        mark = {m_current, p};
        // Compared in bytes: no division by the size of a value.
        if (size_t(reinterpret_cast<char *>(m_limit) - reinterpret_cast<char *>(p)) >= size_t(n) * sizeof(Value)) {
            m_next = p + n;
            return p;
        }
        return pushChunk(size_t(n));
    }
    // A frame of n values, all zero.
    Value *push(int n, Mark &mark)
    {
        Value *p = pushRaw(n, mark);
        for (int k = 0; k < n; ++k)
            p[k].i = 0;
        return p;
    }
    Mark mark() const { return {m_current, m_next}; }
    // Gives back a frame whose values hold no string or aggregate.
    void release(const Mark &mark)
    {
        if (mark.chunk != m_current) [[unlikely]]
            returnToChunk(mark);
        else
            m_next = mark.top;
    }
    // Gives back a frame, clearing its strings and aggregates.
    void pop(Value *vars, int n, const Mark &mark)
    {
        for (int k = 0; k < n; ++k) {
            Value &v = vars[k];
            if (!v.s.isNull())
                v.s = QString();
            if (v.a)
                v.a.reset();
        }
        release(mark);
    }

private:
    // The frame starts a chunk (the next one, made or grown as needed).
    Value *pushChunk(size_t need);
    void enterChunk(size_t k);
    // Back to the chunk and the top of a mark taken in another chunk (or
    // before there was one).
    void returnToChunk(const Mark &mark);
    struct Chunk {
        std::unique_ptr<Value[]> values;
        size_t size;
    };
    std::vector<Chunk> m_chunks;
    size_t m_current = kNoChunk;
    Value *m_next = nullptr;  // the first free value of the current chunk
    Value *m_limit = nullptr; // the end of the current chunk
};

// The stop request of a run whose host gives none: never set.
extern const std::atomic<bool> kNoStopRequest;

struct RunContext {
    Frame *frame = nullptr;  // the innermost frame on the chain nested routines read (see Routine::onFrameChain)
    Value *locals = nullptr; // the running routine's values, read by every access to a local
    Value *globals = nullptr;
    ObjectTable *objects = nullptr;
    FrameStack stack;
    const RunHooks *hooks = nullptr;
    const std::atomic<bool> *stop = &kNoStopRequest; // the host's stop request, read before every statement
    int depth = 0;                                   // live script calls
    int maxDepth = 100000;
    uintptr_t stackLimit = 0; // see scriptstack.h; 0: unchecked
    qint64 iterations = 0;
    qint64 maxIterations = 0; // 0: no bound
    int line = 0;
    int col = 0;
    std::vector<qint64> handling;        // exceptions whose handlers run, innermost last
    std::shared_ptr<ArrayBudget> arrays; // bytes of array elements; null: not counted
    bool stopped = false;                // ended by a stop of the host
    std::vector<Value> leftByStop;       // the arrays of the frames a stop ended, freed apart from the run

    qint64 checkAt = 0; // the iteration at which tick next has something to check

    // Counts a loop iteration: past the bound the run ends; every 16384th
    // the host is asked whether to stop.
    void tick()
    {
        if (++iterations >= checkAt)
            tickCheck();
    }
    void tickCheck();
    [[gnu::always_inline]] void checkStop()
    {
        if (stop->load(std::memory_order_relaxed))
            abortStopped();
    }
    [[noreturn]] void abortStopped()
    {
        stopped = true;
        const QString text = hooks && hooks->stopText ? hooks->stopText() : QString();
        abort(text.isEmpty() ? QStringLiteral("Script stopped by the host") : text);
    }
    [[noreturn]] void abort(const QString &message) { throw ScriptAbort{message, line, col}; }
    // Raises a script exception of the named class (Exception when unknown).
    [[noreturn]] void raise(const QString &className, const QString &message);
    // The exception object raise throws, made without throwing it.
    qint64 newException(const QString &className, const QString &message);
    // Waits ms milliseconds in short steps; a stop request ends the run
    // within one step.
    void sleep(qint64 ms);
    [[noreturn]] void raise(const QString &message) { raise(QStringLiteral("Exception"), message); }
    [[noreturn]] void raiseObject(qint64 handle);
    // The object of a handle; raises for nil and for a freed object.
    ScriptObject *object(qint64 handle);
};

// The frame, the call depth and the top of the frame stack where a try
// statement starts: what it gives back when it catches an exception. Calls
// of routines whose frames hold only scalars have no guard of their own
// and leave this to the statement that catches.
struct CallState {
    Frame *frame;
    Value *locals;
    int depth;
    FrameStack::Mark mark;
    explicit CallState(const RunContext &c) : frame(c.frame), locals(c.locals), depth(c.depth), mark(c.stack.mark()) {}
    void restore(RunContext &c) const
    {
        c.frame = frame;
        c.locals = locals;
        c.depth = depth;
        c.stack.release(mark);
    }
};

} // namespace script
