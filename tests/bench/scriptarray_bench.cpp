// Memory and time of a script's large arrays: SetLength(a, 16777216) of
// Byte, Integer and Double, and a static array of 16777216 Integers.
// "heap_MB" is the heap the run holds while the array is alive (taken as
// the script writes its line), over the heap before the run; the goal for
// the Byte array is under 64 MB.
#include "platform/script/scriptengine.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

namespace {

size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Runs the script, whose WriteLn comes while its array is alive, and
// counts the heap it holds then.
void measureArray(benchmark::State &state, const QString &source)
{
    script::ScriptEngine engine;
    const size_t before = heapInUse();
    size_t during = before;
    engine.setOutputHandler([&](const QString &) { during = heapInUse(); });
    engine.setScript(source);
    if (!engine.compile()) {
        state.SkipWithError(engine.compilerMessages().join(QLatin1Char('\n')).toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        if (!engine.execute()) {
            state.SkipWithError(engine.lastErrorText().toUtf8().constData());
            return;
        }
    }
    state.counters["heap_MB"] = double(during > before ? during - before : 0) / double(1 << 20);
}

void BM_ScriptArray(benchmark::State &state, const char *elementType)
{
    measureArray(state,
                 QStringLiteral("var a: array of %1;\nbegin\n  SetLength(a, 16777216);\n  a[16777215] := 1;\n"
                                "  WriteLn(Length(a));\nend.\n")
                     .arg(QLatin1String(elementType)));
}
BENCHMARK_CAPTURE(BM_ScriptArray, Byte, "Byte")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptArray, Integer, "Integer")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptArray, Double, "Double")->Unit(benchmark::kMillisecond);

// A global static array of 16777216 Integers: the time of a run (it is made
// when the run starts) and the heap it holds; the goal is about 64 MB.
void BM_ScriptStaticArray(benchmark::State &state)
{
    measureArray(state,
                 QStringLiteral("var a: array[0..16777215] of Integer;\nbegin\n  a[16777215] := 1;\n"
                                "  WriteLn(Length(a));\nend.\n"));
}
BENCHMARK(BM_ScriptStaticArray)->Unit(benchmark::kMillisecond);

} // namespace
