// An export run with nothing to export, beside a journal of 300,000
// documents that another company left (an instance that was moved to
// another company): the time of a run with that journal against a run with
// none. The old text journal is taken into the ledger once (its time is
// printed too); after that, the other company's documents cost a run
// nothing. The size can be made smaller with KVL_BENCH_JOURNAL_LINES.
#include "app/maindm.h"
#include "app/progressform.h"
#include "app/progresswindowsink.h"
#include "bench/benchcompany.h"
#include "export/dmexport.h"
#include "foundation/fileutil.h"
#include "foundation/winutil.h"
#include "platform/dataset/clientdataset.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace {

// An unset variable, text that is no number, zero and negative values all give the fallback:
// "20000" gives 20000, "abc" gives the default.
int sizeFromEnv(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}
// Read while the program starts, so the variable must be set before the launch.
const int kLines = sizeFromEnv("KVL_BENCH_JOURNAL_LINES", 300000);
constexpr int kRuns = 20;

using bench::fail;

void BM_ExportBesideAnotherCompanysJournal(benchmark::State &state)
{
    const QString root =
        QDir::tempPath() + QStringLiteral("/exportjournal_bench_%1").arg(QCoreApplication::applicationPid());
    // Static because the QApplication made by makeDemoCompany keeps a pointer to it and lives
    // until the process ends.
    static char name[] = "bench_exportjournal";
    const QString company = bench::makeDemoCompany(root, name);
    // The data module comes after makeDemoCompany, which sets the environment and creates the
    // application object.
    TMainDM dm;
    bench::connectCompany(dm, company);
    TProgressForm form;
    // The global points at a local object, so it is set back to null before this function returns.
    ProgressForm = &form;
    // Every module reports to the window, as in the program.
    TProgressWindowSink windowSink;
    dm.SetProgress(&windowSink);
    TDMExport ex;
    ex.SetProgress(&windowSink);
    // Sets one field of a settings table's single record, adding the record if there is none. The
    // type held by the QVariant picks the setter: true is stored as a boolean, 1 as an integer,
    // the rest as text.
    auto set = [](TClientDataSet *t, const char *field, const QVariant &v) {
        if (t->IsEmpty())
            t->Append();
        else
            t->Edit();
        TField *f = t->FieldByName(QString::fromLatin1(field));
        if (v.typeId() == QMetaType::Bool)
            f->SetAsBoolean(v.toBool());
        else if (v.typeId() == QMetaType::Int)
            f->SetAsInteger(v.toInt());
        else
            f->SetAsString(v.toString());
        t->Post();
    };
    set(dm.CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 1);
    set(dm.CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", true);
    set(dm.CDSExportOrderPrefs, "ORDER_SELECTION_TYPE", QStringLiteral("SQL"));
    set(dm.CDSExportOrderPrefs, "ORDER_SELECTION_SQL", QStringLiteral("select f0 from \"atOrder\" where 1 = 0"));
    const QString base = IncludeTrailingPathDelimiter(GetPrefsFolder(QString()));
    QDir().mkpath(base);

    // Gives the mean milliseconds of one run: 500 ms for the 20 runs would give 25.
    auto runs = [&] {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kRuns; ++i)
            ex.ExportOrders();
        return double(t.nsecsElapsed()) / 1e6 / kRuns;
    };
    for (auto _ : state) {
        // The ledger is removed with the -wal and -shm files that SQLite keeps beside a database,
        // so the first measurement starts without earlier documents.
        QFile::remove(base + QStringLiteral("intents.db"));
        QFile::remove(base + QStringLiteral("intents.db-wal"));
        QFile::remove(base + QStringLiteral("intents.db-shm"));
        const double alone = runs();

        QByteArray text;
        text.reserve(qsizetype(kLines) * 48);
        // One line for each document under a company path other than the bench's own; document 7
        // has the file name ord_7.xml.
        for (int i = 0; i < kLines; ++i)
            text += "W\t%2Fanother%2Fcompany\torders\t" + QByteArray::number(i) + "\tord_" + QByteArray::number(i)
                + ".xml\t-1\t\t0\n";
        QFile legacy(base + QStringLiteral("exportjournal.txt"));
        if (!legacy.open(QIODevice::WriteOnly) || legacy.write(text) != text.size())
            fail(QStringLiteral("the journal cannot be written"));
        // Closing writes out what QFile still buffers, so the export below finds the whole
        // journal.
        legacy.close();
        QElapsedTimer once;
        once.start();
        // This first run takes in the text journal and is timed by itself, which keeps that single
        // cost out of the mean taken by runs() afterwards.
        ex.ExportOrders();
        const double takenIn = double(once.nsecsElapsed()) / 1e6;
        // The text file must be gone and no error shown; otherwise the next figure would not be
        // for a ledger holding these documents.
        if (QFile::exists(base + QStringLiteral("exportjournal.txt")) || form.Model().errorsShown())
            fail(QStringLiteral("the old journal was not taken in"));
        const double beside = runs();
        std::printf("An export run with nothing to export (%d runs each):\n"
                    "  with no journal                          %8.2f ms\n"
                    "  beside %d documents of another company   %8.2f ms (%.2fx)\n"
                    "  taking in the old text journal, once       %8.0f ms\n",
                    kRuns, alone, kLines, beside, beside / alone, takenIn);
        state.counters["alone_ms"] = alone;
        state.counters["beside_ms"] = beside;
        state.counters["ratio"] = beside / alone;
    }
    ProgressForm = nullptr;
    kvltest::disconnectCompany(dm);
    QDir(root).removeRecursively();
}
// One iteration is enough, as the body repeats its runs itself. The time the library reports also
// includes writing the journal, so the counters are the figures to compare.
BENCHMARK(BM_ExportBesideAnotherCompanysJournal)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
