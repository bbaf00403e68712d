// The script engine on a loop-heavy script (string building and list work,
// 10^6 iterations), beside the same program compiled by Free Pascal (the
// native limit), when fpc is on the machine.
//
// BM_Pair runs the engine and the Free Pascal program (-O2) on one script
// by turns and prints the median time of each side and their ratio: nested
// integer loops, recursive calls, string concatenation, a routine's local
// static array and its dynamic counterpart. BM_StartPair does
// the same for a whole program start to exit: "/runscript" on an empty
// script beside `python3 -c pass`.
#include "platform/script/scriptengine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <map>
#include <sys/resource.h>

namespace {

QString source(const QString &name = QStringLiteral("loop"))
{
    QFile f(QStringLiteral(KVL_TEST_FIXTURES) + QStringLiteral("/scripts/bench/") + name + QStringLiteral(".pas"));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// The script as a Free Pascal program in the dialect's mode.
QString asFreePascal(QString src)
{
    src.replace(QRegularExpression(QStringLiteral("(?im)^(\\s*program\\s+\\w+\\s*;)")),
                QStringLiteral("{$mode delphi}{$H+}\\1\nuses SysUtils, Classes;"));
    return src;
}

// Compiles the named fixture with fpc -O2 into dir; the executable's path,
// or empty when fpc is missing or fails.
QString freePascalProgram(const QTemporaryDir &dir, const QString &name)
{
    const QString fpc = QStandardPaths::findExecutable(QStringLiteral("fpc"));
    if (fpc.isEmpty())
        return QString();
    QFile f(dir.filePath(name + QStringLiteral(".pas")));
    f.open(QIODevice::WriteOnly);
    f.write(asFreePascal(source(name)).toUtf8());
    f.close();
    QProcess compile;
    compile.start(fpc,
                  {QStringLiteral("-O2"), QStringLiteral("-v0"), QStringLiteral("-FU") + dir.path(),
                   QStringLiteral("-o") + dir.filePath(name), f.fileName()});
    if (!compile.waitForFinished(120000) || compile.exitCode() != 0)
        return QString();
    return dir.filePath(name);
}

struct Sample {
    double wall = 0; // ms
    double cpu = 0;  // ms
};

double cpuMs(int who)
{
    rusage u{};
    getrusage(who, &u);
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3)
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

Sample runProcess(const QString &program, const QStringList &args, const QProcessEnvironment &env, QString *out,
                  bool *ok)
{
    QProcess p;
    p.setProcessEnvironment(env);
    const double cpu0 = cpuMs(RUSAGE_CHILDREN);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    *ok = p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    Sample s{double(t.nsecsElapsed()) / 1e6, cpuMs(RUSAGE_CHILDREN) - cpu0};
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

struct Medians {
    double wall, cpu;
};
Medians medians(const std::vector<Sample> &samples)
{
    std::vector<double> w, c;
    for (const Sample &s : samples) {
        w.push_back(s.wall);
        c.push_back(s.cpu);
    }
    return {median(w), median(c)};
}

void report(benchmark::State &state, const char *what, const char *left, const Medians &a, const char *right,
            const Medians &b, int runs)
{
    std::printf("\n%-8s %-10s wall %9.2f ms  cpu %9.2f ms\n"
                "%-8s %-10s wall %9.2f ms  cpu %9.2f ms\n"
                "%-8s ratio      wall %9.2f     cpu %9.2f     (medians of %d runs by turns)\n",
                what, left, a.wall, a.cpu, "", right, b.wall, b.cpu, "", a.wall / b.wall, a.cpu / b.cpu, runs);
    std::fflush(stdout);
    state.counters["ratio_wall"] = a.wall / b.wall;
    state.counters["ratio_cpu"] = a.cpu / b.cpu;
}

// The engine (compile and run, in process) and Free Pascal's program on
// one fixture, by turns; both must print the same.
void BM_Pair(benchmark::State &state, const char *name)
{
    const QString fixture = QString::fromLatin1(name);
    QTemporaryDir dir;
    const QString native = freePascalProgram(dir, fixture);
    if (native.isEmpty()) {
        state.SkipWithError("fpc is not installed or failed");
        return;
    }
    const QString src = source(fixture);
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const int runs = int(state.range(0));
    for (auto _ : state) {
        std::vector<Sample> engineSide, nativeSide;
        QString engineOut, nativeOut;
        for (int k = 0; k < runs; ++k) {
            script::ScriptEngine engine;
            engine.setOutputHandler([&](const QString &s) { engineOut += s; });
            engineOut.clear();
            const double cpu0 = cpuMs(RUSAGE_SELF);
            QElapsedTimer t;
            t.start();
            engine.setScript(src);
            if (!engine.compile() || !engine.execute()) {
                state.SkipWithError("the script failed");
                return;
            }
            engineSide.push_back({double(t.nsecsElapsed()) / 1e6, cpuMs(RUSAGE_SELF) - cpu0});
            bool ok = false;
            nativeSide.push_back(runProcess(native, {}, env, &nativeOut, &ok));
            if (!ok) {
                state.SkipWithError("the Free Pascal program failed");
                return;
            }
        }
        if (engineOut.trimmed() != nativeOut) {
            state.SkipWithError(
                QStringLiteral("outputs differ: %1 / %2").arg(engineOut.trimmed(), nativeOut).toUtf8().constData());
            return;
        }
        state.SetLabel(nativeOut.toStdString());
        report(state, name, "engine", medians(engineSide), "fpc -O2", medians(nativeSide), runs);
    }
}
BENCHMARK_CAPTURE(BM_Pair, loops, "loops")->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pair, calls, "calls")->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pair, concat, "concat")->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);
// A local static array made at each of 100,000 calls, beside a dynamic one.
BENCHMARK_CAPTURE(BM_Pair, localstatic, "localstatic")->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pair, localdynamic, "localdynamic")->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);

// The program as cron starts it on an empty script, start to exit, beside
// the Python interpreter's own start.
void BM_StartPair(benchmark::State &state)
{
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
        ? QStringLiteral("/usr/bin/python3")
        : QStandardPaths::findExecutable(QStringLiteral("python3"));
    QTemporaryDir root;
    const QString work = root.filePath(QStringLiteral("work"));
    const QString script = work + QStringLiteral("/scripts/empty.pas");
    QDir().mkpath(work + QStringLiteral("/scripts"));
    QFile::copy(QStringLiteral(KVL_TEST_FIXTURES) + QStringLiteral("/scripts/bench/empty.pas"), script);
    // A script folder beside the program (the build tree's) is where relative
    // names are looked up; an absolute name serves either way.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QStringList args{QStringLiteral("/workfolder"), work, QStringLiteral("/runscript"), script};
    const QString program = QStringLiteral(KVL_TEST_BIN_DIR) + QStringLiteral("/kvarnlink");
    const int runs = int(state.range(0));
    for (auto _ : state) {
        std::vector<Sample> ours, theirs;
        for (int k = 0; k < runs; ++k) {
            bool ok = false;
            ours.push_back(runProcess(program, args, env, nullptr, &ok));
            if (!ok) {
                state.SkipWithError("the program did not run the script");
                return;
            }
            theirs.push_back(runProcess(python, {QStringLiteral("-c"), QStringLiteral("pass")}, env, nullptr, &ok));
            if (!ok) {
                state.SkipWithError("python3 did not start");
                return;
            }
        }
        report(state, "start", "/runscript", medians(ours), "python3", medians(theirs), runs);
    }
}
BENCHMARK(BM_StartPair)->Arg(11)->Iterations(1)->Unit(benchmark::kMillisecond);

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
    const QString src = asFreePascal(source());
    QFile f(dir.filePath(QStringLiteral("loop.pas")));
    f.open(QIODevice::WriteOnly);
    f.write(src.toUtf8());
    f.close();
    QProcess compile;
    compile.start(fpc,
                  {QStringLiteral("-O2"), QStringLiteral("-v0"), QStringLiteral("-FU") + dir.path(),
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
BENCHMARK(BM_CompileConcatenation)
    ->Arg(12'500)
    ->Arg(25'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A plain recursion as deep as the default bound allows, and a call chain
// of 20000 calls waiting for their arguments.
void BM_DeepRecursion(benchmark::State &state)
{
    script::ScriptEngine engine;
    engine.setScript(QStringLiteral("function Add(a, b: Integer): Integer; begin Result := a + b; end;\n"
                                    "function F(k: Integer): Integer; begin if k = 0 then Result := 0 "
                                    "else Result := Add(F(k - 1), 1); end;\n"
                                    "begin F(%1); end.")
                         .arg(state.range(0)));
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
