// The progress window, shown, as an import of many one-order files reports
// to it: what it holds after each file stays within its bound, so its peak
// memory is about flat over 1,000, 5,000 and 20,000 files. Run one size per
// process (the peak of a process only grows): KVL_BENCH_FILES=N, as
// tests/bench/import_files_memory.sh does. Counters: peak_MB (the
// process's peak resident memory), items (what the tree holds at the end).
#include "app/progressform.h"
#include "foundation/log4u.h"

#include <QApplication>
#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>

namespace {

QApplication &app()
{
    static int argc = 1;
    static char name[] = "progresswindow_bench";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Left to the end of the process: a static one goes after what it needs.
    static QApplication *instance = new QApplication(argc, argv);
    return *instance;
}

int files()
{
    const char *n = std::getenv("KVL_BENCH_FILES");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 1000;
}

// What the import of one order file reports, as the log of a run shows it.
void reportOneFile(TProgressForm &form, int i)
{
    const QString file =
        QStringLiteral("/var/kvarnlink/import/obehandlade/order-%1.xml").arg(i, 6, 10, QLatin1Char('0'));
    form.addEventItem(QStringLiteral("order-%1.xml").arg(i, 6, 10, QLatin1Char('0')), true);
    form.reportError(QStringLiteral("Kontrollerar order"), level::Info);
    form.addEventItem(QStringLiteral("Importerar order"), true);
    form.addEventItem(QStringLiteral("Order - #1"), false);
    form.reportError(QStringLiteral("Lägger till rad."), level::Detail);
    form.reportError(QStringLiteral("Lägger till rad."), level::Detail);
    form.reportError(QStringLiteral("Ordernummer i Visma: %1 (nyckel [webb-%2])").arg(i + 3).arg(i), level::Info);
    form.CloseNestedEventItem();
    form.reportFilename(QStringLiteral("Arkiverar [%1]").arg(file), level::Info, file);
    form.CloseNestedEventItem();
    form.StepIt();
}

// limit: the tree's bound of items (0: none, for comparison).
void runWindow(benchmark::State &state, int limit)
{
    app();
    const int n = files();
    TProgressForm form;
    form.Model().setItemLimit(limit);
    form.resize(800, 600);
    form.show();
    form.setEventCount(n);
    for (auto _ : state) {
        form.Clear();
        form.addEventItem(QStringLiteral("Import"), true);
        for (int i = 0; i < n; ++i)
            reportOneFile(form, i);
        form.addEventItem(QStringLiteral("Avslutad"), false);
        QCoreApplication::processEvents();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["files"] = n;
    state.counters["items"] = form.Model().itemCount();
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
}
void BM_ProgressWindowOverFiles(benchmark::State &state) { runWindow(state, TProgressModel::DefaultItemLimit); }
BENCHMARK(BM_ProgressWindowOverFiles)->Iterations(1)->Unit(benchmark::kMillisecond);
// The same window without a bound: what it would hold.
void BM_ProgressWindowUnbounded(benchmark::State &state) { runWindow(state, 0); }
BENCHMARK(BM_ProgressWindowUnbounded)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
