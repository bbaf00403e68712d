// The script engine on a loop-heavy script (string building and list work,
// 10^6 iterations), beside the same program compiled by Free Pascal (the
// native limit), when fpc is on the machine.
#include "platform/script/scriptengine.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QString source()
{
    QFile f(QStringLiteral(KVL_TEST_FIXTURES) + QStringLiteral("/scripts/bench/loop.pas"));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

void BM_ScriptCompile(benchmark::State &state)
{
    const QString src = source();
    for (auto _ : state) {
        script::ScriptEngine engine;
        engine.setScript(src);
        benchmark::DoNotOptimize(engine.compile());
    }
}
BENCHMARK(BM_ScriptCompile)->Unit(benchmark::kMicrosecond);

void BM_ScriptLoop(benchmark::State &state)
{
    script::ScriptEngine engine;
    QString out;
    engine.setOutputHandler([&](const QString &s) { out = s; });
    engine.setScript(source());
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
    state.SetLabel(out.trimmed().toStdString());
}
BENCHMARK(BM_ScriptLoop)->Unit(benchmark::kMillisecond);

void BM_FreePascalLoop(benchmark::State &state)
{
    const QString fpc = QStandardPaths::findExecutable(QStringLiteral("fpc"));
    if (fpc.isEmpty()) {
        state.SkipWithError("fpc is not installed");
        return;
    }
    QTemporaryDir dir;
    QString src = source();
    src.replace(QRegularExpression(QStringLiteral("(?im)^(\\s*program\\s+\\w+\\s*;)")),
                QStringLiteral("{$mode delphi}{$H+}\\1\nuses SysUtils, Classes;"));
    QFile f(dir.filePath(QStringLiteral("loop.pas")));
    f.open(QIODevice::WriteOnly);
    f.write(src.toUtf8());
    f.close();
    QProcess compile;
    compile.start(fpc, {QStringLiteral("-O2"), QStringLiteral("-v0"), QStringLiteral("-FU") + dir.path(),
                        QStringLiteral("-o") + dir.filePath(QStringLiteral("loop")), f.fileName()});
    if (!compile.waitForFinished(120000) || compile.exitCode() != 0) {
        state.SkipWithError("fpc failed");
        return;
    }
    QString out;
    for (auto _ : state) {
        QProcess run;
        run.start(dir.filePath(QStringLiteral("loop")), {});
        run.waitForFinished(120000);
        out = QString::fromUtf8(run.readAllStandardOutput());
    }
    state.SetLabel(out.trimmed().toStdString());
}
BENCHMARK(BM_FreePascalLoop)->Unit(benchmark::kMillisecond);

// Compiling one statement s := t + 'ab' + t + ... of N terms (generated
// mapping scripts have such chains): the time grows linearly with N.
void BM_CompileConcatenation(benchmark::State &state)
{
    const int n = int(state.range(0));
    QStringList terms;
    for (int k = 0; k < n; ++k)
        terms << (k % 2 ? QStringLiteral("'ab'") : QStringLiteral("t"));
    const QString src = QStringLiteral("var s, t: string; begin t := 'x'; s := ") + terms.join(QStringLiteral(" + "))
        + QStringLiteral("; end.");
    for (auto _ : state) {
        script::ScriptEngine engine;
        engine.setScript(src);
        if (!engine.compile()) {
            state.SkipWithError("does not compile");
            return;
        }
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_CompileConcatenation)->Arg(12'500)->Arg(25'000)->Arg(50'000)->Arg(100'000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// A plain recursion as deep as the default bound allows, and a call chain
// of 20000 calls waiting for their arguments.
void BM_DeepRecursion(benchmark::State &state)
{
    script::ScriptEngine engine;
    engine.setScript(QStringLiteral("function Add(a, b: Integer): Integer; begin Result := a + b; end;\n"
                                    "function F(k: Integer): Integer; begin if k = 0 then Result := 0 "
                                    "else Result := Add(F(k - 1), 1); end;\n"
                                    "begin F(%1); end.").arg(state.range(0)));
    if (!engine.compile()) {
        state.SkipWithError("does not compile");
        return;
    }
    for (auto _ : state) {
        if (!engine.execute()) {
            state.SkipWithError(engine.lastErrorText().toUtf8().constData());
            return;
        }
    }
}
BENCHMARK(BM_DeepRecursion)->Arg(20'000)->Arg(99'999)->Unit(benchmark::kMillisecond);

} // namespace
