// The SQL query export at scale: a named query over a table of 2,000,000
// rows (three columns) in the company database. Prints the time of a plain
// SQLite read of the same rows, the time of the export, and the process's
// peak memory during the export (the rows must pass through, not pile up).
// The size can be made smaller with KVL_BENCH_SQL_ROWS.
#include "app/maindm.h"
#include "app/progressform.h"
#include "app/progresswindowsink.h"
#include "bench/benchcompany.h"
#include "export/dmexport.h"
#include "platform/dataset/clientdataset.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace {

// A variable that is unset, or that atoi reads as zero or less ("abc", "-5"), gives the fallback;
// "5000" gives 5000.
int sizeFromEnv(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}
// Read during static initialisation, before main, so the environment variable has to be set before
// the process starts.
const int kRows = sizeFromEnv("KVL_BENCH_SQL_ROWS", 2000000);

using bench::fail;

// Lends body a connection that lives only for this call, so none of these connections is still
// open when the export reads the same file. The body has to finalize its statements: sqlite3_close
// refuses to close while one is left.
void sqlite(const QString &database, const std::function<void(sqlite3 *)> &body)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(database).constData(), &db) != SQLITE_OK)
        fail(QStringLiteral("the company database cannot be opened"));
    body(db);
    sqlite3_close(db);
}

// For statements whose rows are not wanted: the null callback drops them. An error is reported
// together with the SQL that caused it.
void exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        fail(QStringLiteral("%1: %2").arg(QString::fromUtf8(sql), QString::fromUtf8(error)));
}

using bench::peakMiB;

// The processor time of this process so far, in milliseconds.
double cpuMs()
{
    // Adds user and system time over all threads of the process. 2 s and 500,000 µs come to 2 *
    // 1e3 + 500000 / 1e3 = 2500 ms.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void BM_SqlExportAtScale(benchmark::State &state)
{
    // The process id in the name keeps two runs at the same time out of each other's folder.
    const QString root =
        QDir::tempPath() + QStringLiteral("/sqlexport_bench_%1").arg(QCoreApplication::applicationPid());
    static char name[] = "bench_sqlexport";
    const QString company = bench::makeDemoCompany(root, name);
    const QString database = company + QStringLiteral("/company.db");
    // The table is filled over its own connection, which is closed before the data module connects
    // to the company below.
    sqlite(database, [](sqlite3 *db) {
        exec(db, "create table bigrows(nr integer, name text, amount real)");
        // One transaction around all the inserts; without it SQLite would commit each row by
        // itself, and the filling would take far longer than the measurement.
        exec(db, "begin");
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "insert into bigrows values (?, ?, ?)", -1, &st, nullptr);
        for (int i = 0; i < kRows; ++i) {
            const std::string text = "Rad nummer " + std::to_string(i);
            sqlite3_bind_int(st, 1, i);
            // SQLITE_TRANSIENT makes SQLite take its own copy. The binding outlives the loop body,
            // while text is destroyed at the end of each turn.
            sqlite3_bind_text(st, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(st, 3, i * 1.25);
            sqlite3_step(st);
            // A stepped statement must be reset before it can take new values; the compiled form
            // is kept for the next row.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        exec(db, "commit");
    });

    TMainDM dm;
    bench::connectCompany(dm, company);
    TProgressForm form;
    // The global points at a local object, so it is cleared again before this function returns.
    ProgressForm = &form;
    // Every module reports to the window, as in the program.
    TProgressWindowSink windowSink;
    dm.SetProgress(&windowSink);
    TDMExport ex;
    ex.SetProgress(&windowSink);
    // ExportSQL is given only the name "big" and a file, so the query text has to be stored under
    // that name before the loop. It selects the same columns as the plain read, which keeps the
    // two times comparable.
    TClientDataSet &p = *dm.CDSExportSQLPrefs;
    p.Append();
    p.FieldByName(QStringLiteral("SQL_QUERY_NAME"))->SetAsString(QStringLiteral("big"));
    p.FieldByName(QStringLiteral("SQL_QUERY"))->SetAsString(QStringLiteral("select nr, name, amount from bigrows"));
    p.Post();
    const QString file = root + QStringLiteral("/big.xml");

    for (auto _ : state) {
        QElapsedTimer plain;
        const double plainCpu0 = cpuMs();
        plain.start();
        // Adds up the text length of each value. Asking for text makes SQLite convert the integer
        // and the real as well, so the plain read covers more than stepping over rows; a NULL
        // value gives a null pointer and is skipped.
        std::size_t bytes = 0;
        sqlite(database, [&](sqlite3 *db) {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, "select nr, name, amount from bigrows", -1, &st, nullptr);
            while (sqlite3_step(st) == SQLITE_ROW)
                for (int c = 0; c < 3; ++c)
                    if (const unsigned char *v = sqlite3_column_text(st, c))
                        bytes += std::char_traits<char>::length(reinterpret_cast<const char *>(v));
            sqlite3_finalize(st);
        });
        // Uses the sum, so the compiler cannot drop the reading that produced it.
        benchmark::DoNotOptimize(bytes);
        const double plainMs = double(plain.nsecsElapsed()) / 1e6;
        const double plainCpu = cpuMs() - plainCpu0;

        // With an old file gone, the size check after the export can only see what this run wrote.
        QFile::remove(file);
        // Comes after the filling and the plain read, so that their memory does not count as the
        // export's; the figure taken next is the base printed beside the peak.
        bench::resetPeak();
        const double before = peakMiB();
        QElapsedTimer t;
        const double exportCpu0 = cpuMs();
        t.start();
        ex.ExportSQL(QStringLiteral("big"), file);
        const double exportMs = double(t.nsecsElapsed()) / 1e6;
        const double exportCpu = cpuMs() - exportCpu0;
        const double peak = peakMiB();
        // Checked after the clocks and the peak are read, so it costs the measurement nothing. An
        // empty file or an error shown in the window counts as failure.
        if (QFileInfo(file).size() <= 0 || form.Model().errorsShown())
            fail(QStringLiteral("the export wrote no file: ") + form.Model().dump());
        std::printf("SQL export of %d rows (%lld MB file):\n"
                    "  plain SQLite read        %8.0f ms (%.0f ms processor time)\n"
                    "  export                   %8.0f ms (%.0f ms processor time), %.1fx the plain read\n"
                    "  peak memory of the export %7.0f MiB (%.0f MiB before it)\n",
                    kRows, static_cast<long long>(QFileInfo(file).size() >> 20), plainMs, plainCpu, exportMs, exportCpu,
                    exportMs / plainMs, peak, before);
        state.counters["plain_ms"] = plainMs;
        state.counters["export_ms"] = exportMs;
        state.counters["peak_mib"] = peak;
    }
    // The order matters: the global is cleared while the form still exists, and the company is
    // disconnected before its folder is deleted.
    ProgressForm = nullptr;
    kvltest::disconnectCompany(dm);
    QDir(root).removeRecursively();
}
// One pass, since the body takes its own times. The framework's own time covers the plain read and
// the export together; the counters keep them apart.
BENCHMARK(BM_SqlExportAtScale)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
