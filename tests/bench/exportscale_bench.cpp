// The order export at scale: 10,000, 50,000 and 100,000 orders of 5 rows in
// a company of the simulated ERP. Prints, for each size, side by side:
// - a plain read of the same rows with SQLite (every column of the heads
//   and of their rows, as text), the baseline;
// - the export of all of them into one file (file mode 0): its time, its
//   ratio to the plain read, and its peak memory, which must not grow with
//   the selection: the peak of a run of its own (a process forked before
//   the bench opened anything, that connects, selects and exports as a
//   command-line run does), and beside it the growth of the bench's own
//   process during the export (the orders are added by a process of their
//   own, so it holds only what the exports need);
// - at the smaller sizes, the export with one file per order (file mode 1):
//   its time and its ratio to the one-file export; and the same with the
//   built-in file-name template ("Order_<date>", so every file but the
//   first takes a counter).
// KVL_BENCH_SIZES (comma-separated) chooses the sizes, KVL_BENCH_EACH_MAX the
// largest size that also runs a file per order (default 10,000),
// KVL_BENCH_ROUNDS the rounds per size (default 3), KVL_BENCH_WINDOW=1 a run
// whose progress window keeps every line, KVL_BENCH_ARTICLES=N rows over N
// distinct articles in turn (each file collects up to N articles) in place of
// the same five.
#include "app/maindm.h"
#include "app/progressform.h"
#include "app/progresswindowsink.h"
#include "bench/benchcompany.h"
#include "erp/adklib.h"
#include "export/dmexport.h"
#include "platform/adkcatalog/adkcatalog.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/formatsettings.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <optional>
#include <sys/resource.h>
#include <string>
#include <vector>

namespace {

int sizeFromEnv(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}
constexpr int kRows = bench::kOrderRows;

std::vector<int> sizes()
{
    std::vector<int> out;
    const char *v = std::getenv("KVL_BENCH_SIZES");
    for (const QString &part : QString::fromLatin1(v ? v : "10000,50000,100000").split(QLatin1Char(',')))
        if (part.trimmed().toInt() > 0)
            out.push_back(part.trimmed().toInt());
    std::sort(out.begin(), out.end());
    return out;
}

using bench::check;
using bench::erpsim;
using bench::fail;

// The processor time of this process so far, in milliseconds.
double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Every column of the bench's first `orders` order heads and of their rows,
// read as text.
void plainRead(const QString &database, int orders)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        fail(QStringLiteral("the company database cannot be opened"));
    std::size_t bytes = 0;
    for (const char *sql : {"select * from \"atOrder\" where f0 >= 3 and f0 < ?1",
                            "select r.* from \"atOrderRader\" r join \"atOrder\" h on h.rid = r.head_rid "
                            "where h.f0 >= 3 and h.f0 < ?1 order by r.head_rid, r.row_no"}) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
            fail(QStringLiteral("plain read: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
        sqlite3_bind_int(st, 1, 3 + orders);
        const int columns = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0; c < columns; ++c)
                if (const unsigned char *v = sqlite3_column_text(st, c))
                    bytes += std::char_traits<char>::length(reinterpret_cast<const char *>(v));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    benchmark::DoNotOptimize(bytes);
}

using bench::peakMiB;
using bench::resetPeak;

// What the bench's exports run in: a main data module on the company, the
// progress window every module reports to, as in the program, the mapped
// fields and the files named by the order's number.
struct ExportSetup {
    TMainDM dm;
    TProgressForm form;
    TProgressWindowSink windowSink;
    std::optional<TDMExport> ex;
    // A command-line run (cron) keeps only the window's open sections;
    // KVL_BENCH_WINDOW=1 keeps every line, as a window that is shown does
    // (one per order).
    const bool window = std::getenv("KVL_BENCH_WINDOW") != nullptr;

    explicit ExportSetup(const QString &company)
    {
        bench::connectCompany(dm, company);
        ProgressForm = &form;
        form.Model().setKeepsLines(window);
        dm.SetProgress(&windowSink);
        TClientDataSet *c = dm.CDSTables;
        c->SetReadOnly(false);
        const struct {
            const char *table, *title;
            int index;
        } map[] = {{"atOrder", "ORDERNR", 0},    {"atOrder", "KUNDNR", 14},    {"atOrder", "VARREF", 27},
                   {"atOrderRader", "ARTNR", 0}, {"atOrderRader", "ANTAL", 2}, {"atOrderRader", "PRIS", 6},
                   {"atOrderRader", "TEXT", 14}};
        for (const auto &m : map)
            c->AppendRecord({QString::fromLatin1(m.table), QString(), m.index, QString::fromLatin1(m.title)});
        bench::nameOrderFilesByNumber(dm);
        ex.emplace();
        ex->SetProgress(&windowSink);
    }
    ~ExportSetup()
    {
        ProgressForm = nullptr;
        kvltest::disconnectCompany(dm);
    }
};

void BM_OrderExportAtScale(benchmark::State &state)
{
    const QString root =
        QDir::tempPath() + QStringLiteral("/exportscale_bench_%1").arg(QCoreApplication::applicationPid());
    static char name[] = "bench_exportscale";
    // The peak memory of the one-file export is that of a run of its own:
    // a process that sets up, connects, selects and exports as a
    // command-line run does, and holds nothing else.
    bench::Helper runs([&](const bench::Helper::Request &r) {
        return bench::Helper::peakOfProcess([&] {
            bench::useBenchEnvironment(root, name);
            ExportSetup run(root + QStringLiteral("/company"));
            bench::exportAddedOrders(*run.ex, run.dm, r.count, 0);
        });
    });
    // The orders are added by a process of their own too: this one holds
    // only what its exports need.
    bench::Filler filler(root, name);
    const QString company = bench::makeDemoCompany(root, name);

    std::optional<ExportSetup> setup(std::in_place, company);
    TMainDM &dm = setup->dm;
    TProgressForm &form = setup->form;
    TDMExport &ex = *setup->ex;
    const bool window = setup->window;

    const QString folder = dm.getWorkFolder(0, QStringLiteral("obehandlade"));

    // The machine is shared: the exports are run side by side in rounds, so
    // that a change of load meets them alike; each figure is the median over
    // the rounds, each ratio the median of the rounds' ratios, and the
    // processor time is printed beside the wall time.
    struct Times {
        double wall = 0, cpu = 0;
    };
    auto timed = [](const std::function<void()> &body) {
        const double cpu0 = cpuMs();
        QElapsedTimer wall;
        wall.start();
        body();
        return Times{double(wall.nsecsElapsed()) / 1e6, cpuMs() - cpu0};
    };
    const auto mid = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const int eachMax = sizeFromEnv("KVL_BENCH_EACH_MAX", 10000);
    const int rounds = sizeFromEnv("KVL_BENCH_ROUNDS", 3);
    // What a run leaves, its selection too: what the process holds before
    // an export is the same at every size.
    const auto clean = [&] {
        QDir(folder).removeRecursively();
        form.Clear();
        ex.CDSOrderUrval->EmptyDataSet();
    };
    const int distinctArticles = sizeFromEnv("KVL_BENCH_ARTICLES", 0);
    filler.addArticles(distinctArticles);
    for (auto _ : state) {
        int added = 0;
        std::vector<double> runPeaks, growths;
        for (const int orders : sizes()) {
            QElapsedTimer adding;
            adding.start();
            filler.addOrders(orders - added, distinctArticles, added);
            added = orders;
            const double addMs = double(adding.nsecsElapsed()) / 1e6;
            const bool eachToo = orders <= eachMax;

            std::vector<double> plainWall, plainCpu, oneWall, oneCpu, eachWall, eachCpu, builtInWall;
            std::vector<double> oneToPlain, oneToPlainCpu, eachToOne, eachToOneCpu, builtInToOne;
            double runPeak = 0, peak = 0, before = 0;
            qint64 size = 0;
            for (int round = 0; round < rounds; ++round) {
                const Times plain = timed([&] { plainRead(company + QStringLiteral("/company.db"), orders); });
                clean();
                // The first round: the peak of a run of its own, and the
                // growth of this process during the export, from what it
                // holds once what earlier sizes left is given back.
                if (round == 0) {
                    runPeak = double(runs.ask({0, orders, 0, 0})) / 1024.0;
                    clean();
                    malloc_trim(0);
                    resetPeak();
                    before = peakMiB();
                }
                const Times one = timed([&] { bench::exportAddedOrders(ex, dm, orders, 0); });
                if (round == 0)
                    peak = peakMiB();
                size =
                    QFileInfo(folder + QStringLiteral("/ord_") + QString::number(2 + orders) + QStringLiteral(".xml"))
                        .size();
                if (size <= 0)
                    fail(QStringLiteral("the export wrote no file"));
                plainWall.push_back(plain.wall);
                plainCpu.push_back(plain.cpu);
                oneWall.push_back(one.wall);
                oneCpu.push_back(one.cpu);
                oneToPlain.push_back(one.wall / plain.wall);
                oneToPlainCpu.push_back(one.cpu / plain.cpu);
                if (!eachToo)
                    continue;
                clean();
                const Times each = timed([&] { bench::exportAddedOrders(ex, dm, orders, 1); });
                if (QDir(folder).entryList(QDir::Files).size() != orders)
                    fail(QStringLiteral("the export did not write a file per order"));
                eachWall.push_back(each.wall);
                eachCpu.push_back(each.cpu);
                eachToOne.push_back(each.wall / one.wall);
                eachToOneCpu.push_back(each.cpu / one.cpu);

                clean();
                dm.CDSExportOrderPrefs->Edit();
                dm.CDSExportOrderPrefs->FieldByName(QStringLiteral("ORDER_FILE_MANAGEMENT_TMPL"))
                    ->SetAsString(QString());
                dm.CDSExportOrderPrefs->Post();
                const Times builtIn = timed([&] { bench::exportAddedOrders(ex, dm, orders, 1); });
                bench::nameOrderFilesByNumber(dm);
                if (QDir(folder).entryList(QDir::Files).size() != orders)
                    fail(QStringLiteral("the export with the built-in template did not write a file per order"));
                builtInWall.push_back(builtIn.wall);
                builtInToOne.push_back(builtIn.wall / one.wall);
            }
            clean();
            runPeaks.push_back(runPeak);
            growths.push_back(peak - before);
            std::printf(
                "orders %d x %d rows over %d articles, %s (added in %.0f ms; medians of %d rounds; wall ms / cpu ms):\n"
                "  plain SQLite read of the same rows  %6.0f / %6.0f\n"
                "  export into one file (%lld kB)   %6.0f / %6.0f   ratio to the plain read %.2f (cpu %.2f)\n"
                "  peak memory of a one-file export run of its own  %.1f MiB (%.2f of the first size's);\n"
                "  in the bench's process %.0f MiB, %.0f MiB before it: its own growth %.1f MiB (%.2f of the first "
                "size's)\n",
                orders, kRows, distinctArticles > 0 ? distinctArticles : kRows,
                window ? "every progress line kept" : "as a command-line run", addMs, rounds, mid(plainWall),
                mid(plainCpu), static_cast<long long>(size / 1024), mid(oneWall), mid(oneCpu), mid(oneToPlain),
                mid(oneToPlainCpu), runPeak, runPeak / runPeaks.front(), peak, before, peak - before,
                (peak - before) / growths.front());
            const std::string tag = std::to_string(orders);
            state.counters["plain_ms_" + tag] = mid(plainWall);
            state.counters["one_file_ms_" + tag] = mid(oneWall);
            state.counters["ratio_to_plain_" + tag] = mid(oneToPlain);
            state.counters["peak_mib_" + tag] = runPeak;
            state.counters["growth_mib_" + tag] = peak - before;
            if (eachToo) {
                std::printf("  export with a file per order        %6.0f / %6.0f   ratio to one file %.2f (cpu %.2f)\n",
                            mid(eachWall), mid(eachCpu), mid(eachToOne), mid(eachToOneCpu));
                std::printf("  the same, built-in template         %6.0f          ratio to one file %.2f\n",
                            mid(builtInWall), mid(builtInToOne));
                state.counters["each_to_one_" + tag] = mid(eachToOne);
                state.counters["built_in_to_one_" + tag] = mid(builtInToOne);
            }
            std::fflush(stdout);
        }
    }
    setup.reset();
    QDir(root).removeRecursively();
}
BENCHMARK(BM_OrderExportAtScale)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
