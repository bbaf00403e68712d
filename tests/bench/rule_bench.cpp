// A rule run over 1,000 files (folder fetch, then folder send) with the
// progress window shown and with it hidden. The window is laid out and
// painted a few times a second whatever the rate of lines, so the shown
// run should take at most about 1.3 times the hidden one. Run it with
// TMPDIR on a memory file system (TMPDIR=/dev/shm) to see the window's share:
// on a disk, syncing each delivered file dominates both runs.
#include "app/progressform.h"
#include "app/progresswindowsink.h"
#include "automation/dmplugins.h"
#include "automation/workarearunservices.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QApplication &app()
{
    static int argc = 1;
    static char name[] = "rule_bench";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    static QApplication instance(argc, argv);
    return instance;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
}

void BM_RuleOver1000Files(benchmark::State &state)
{
    app();
    const bool shown = state.range(0) != 0;
    const int files = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir base;
        TWorkAreaRunServices::Folders folders;
        folders.workBase = base.path() + QStringLiteral("/work/");
        folders.pluginFolder = QStringLiteral(KVL_TEST_BIN_DIR "/plugins/");
        folders.ruleFolder = base.path() + QStringLiteral("/rules/");
        folders.pluginTmpFolder = base.path() + QStringLiteral("/tmp/");
        folders.logFile = base.path() + QStringLiteral("/plugins.txt");
        TWorkAreaRunServices services(folders);
        TProgressForm progress;
        progress.resize(700, 500);
        if (shown)
            progress.show();
        TProgressWindowSink windowSink;
        TDMPlugins dm;
        dm.SetProgress(&windowSink);
        dm.SetServices(&services);
        qint64 now = 0;
        dm.Now = [&] { return now; };
        dm.Sleep = [&](int ms) { now += ms; };
        dm.Rules.Append();
        dm.Rules.FieldByName(QStringLiteral("RuleName"))->SetAsString(QStringLiteral("Bench"));
        dm.Rules.FieldByName(QStringLiteral("RULE_IMPORT_OR_EXPORT"))->SetAsInteger(0);
        dm.Rules.Post();
        const QString source = base.path() + QStringLiteral("/in");
        const QString target = base.path() + QStringLiteral("/out");
        int item = 1;
        for (const char *plugin : {"plugin_get_dir", "plugin_put_dir"}) {
            dm.RuleItems.Append();
            dm.RuleItems.FieldByName(QStringLiteral("rulename"))->SetAsString(QStringLiteral("Bench"));
            dm.RuleItems.FieldByName(QStringLiteral("RULE_ITEM_NAME"))->SetAsInteger(item);
            dm.RuleItems.FieldByName(QStringLiteral("RULE_ITEM_PLUGIN_NAME"))->SetAsString(QLatin1String(plugin));
            dm.RuleItems.FieldByName(QStringLiteral("RULE_ITEM_ORDER"))->SetAsInteger(item);
            dm.RuleItems.Post();
            ++item;
        }
        writeFile(folders.ruleFolder + QStringLiteral("Bench/1/plugins.ini"),
                  "[plugin_get_dir]\r\nSOURCE_FOLDER=" + QFile::encodeName(source) + "\r\nSETTLE_TIME_MS=0\r\n");
        writeFile(folders.ruleFolder + QStringLiteral("Bench/2/plugins.ini"),
                  "[plugin_put_dir]\r\nDESTINATION_FOLDER=" + QFile::encodeName(target) + "\r\n");
        for (int i = 0; i < files; ++i)
            writeFile(source + QStringLiteral("/order%1.xml").arg(i, 4, 10, QLatin1Char('0')), "<order/>");
        // The window's first paint is no cost of the run.
        if (shown) {
            progress.repaint();
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
        }
        state.ResumeTiming();

        dm.RunRule(QStringLiteral("Bench"));
        QCoreApplication::processEvents();

        state.PauseTiming();
        const int sent = int(QDir(target).entryList(QDir::Files).size());
        if (sent != files)
            state.SkipWithError("not every file was sent");
        dm.Timer1Timer();
        state.ResumeTiming();
    }
}
// Median of three repetitions: the run is short and a loaded machine is noisy.
BENCHMARK(BM_RuleOver1000Files)
    ->ArgName("shown")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(4)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace
