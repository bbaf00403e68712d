// Running a compiled script: whatever it does, it ends (by itself, by a
// run-time error or when the host stops it) and reports an error with its
// text; the engine reclaims every object it made.
#include "fuzztarget.h"

#include "platform/script/scriptengine.h"

#include <QString>
#include <chrono>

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
    const bool ran = engine.execute();
    if (!ran && engine.lastErrorText().isEmpty())
        fuzzFailure("a run that failed says nothing");
    return 0;
}
