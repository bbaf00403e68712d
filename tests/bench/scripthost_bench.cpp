// What one script run costs beyond the engine: the script host made, loaded,
// compiled, run and freed in process (it is a window, made hidden), and a
// whole program start to exit with "/runscript" on a trivial script.
#include "automation/enginescripthandler.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QApplication &application()
{
    static int argc = 1;
    static char name[] = "bench_scripthost";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
}

const QByteArray Trivial = "var i: Integer; begin i := FLAG_IMPORT + 1; end.\n";

void BM_ScriptHostRun(benchmark::State &state)
{
    application();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.pas"));
    writeFile(file, Trivial);
    for (auto _ : state) {
        TFormScriptHandler host;
        host.LoadScript(file);
        if (!host.Compile() || !host.Execute())
            state.SkipWithError("the script did not run");
    }
}
BENCHMARK(BM_ScriptHostRun)->Unit(benchmark::kMillisecond);

// The program as cron starts it; the script lies in the work folder's script
// folder unless the build tree has one beside the program.
void BM_RunscriptProcess(benchmark::State &state)
{
    QTemporaryDir root;
    const QString work = root.filePath(QStringLiteral("work"));
    const QString besideProgram = QStringLiteral(KVL_TEST_BIN_DIR) + QStringLiteral("/scripts");
    const QString scriptFolder = QFileInfo(besideProgram).isDir() ? besideProgram : work + QStringLiteral("/scripts");
    const QString script = work + QStringLiteral("/scripts/t.pas");
    writeFile(script, Trivial);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QStringList args{QStringLiteral("/workfolder"), work, QStringLiteral("/runscript"),
                           QDir(scriptFolder).relativeFilePath(script)};
    for (auto _ : state) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KVL_TEST_BIN_DIR) + QStringLiteral("/kvarnlink"), args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            state.SkipWithError("the program did not run the script");
    }
}
BENCHMARK(BM_RunscriptProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
