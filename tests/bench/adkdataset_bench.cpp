// The ERP table dataset reading a whole table: 10,000 customers of a
// company of the simulated ERP, read with FetchAllNow.
#include "erp/adkdatabase.h"
#include "erp/adkdataset.h"
#include "erp/adklib.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kCustomers = 10000;

// Any nonzero lRc ends the whole process with status 1, so the bench never times a company that
// was only partly filled.
void check(const AdkErrorRec &e, const char *what)
{
    if (e.lRc != 0) {
        std::fprintf(stderr, "%s: ERP error %d\n", what, e.lRc);
        std::exit(1);
    }
}

// A company with kCustomers customers, connected once for the process.
TAdkDatabase &database()
{
    // The initialiser runs on the first call only and later calls return the same connection.
    // BM_FetchAllCustomers calls this ahead of its loop, so the filling is not in the measured
    // time.
    static std::unique_ptr<TAdkDatabase> db = [] {
        const QString dir =
            QDir::tempPath() + QStringLiteral("/adkdataset_bench_%1").arg(QCoreApplication::applicationPid());
        // The name holds the process id, which the system can reuse, so a folder left by an
        // earlier process is cleared first.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        QFile ini(dir + QStringLiteral("/Ftg.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            std::exit(1);
        ini.write("[Company]\r\nName=Bench\r\n");
        ini.close();
        qputenv("KVARNLINK_REGISTRY", QFile::encodeName(dir + QStringLiteral("/registry.ini")));
        auto d = std::make_unique<TAdkDatabase>();
        d->SetName(QStringLiteral("Bench"));
        d->SetAdkPath(QStringLiteral(KVL_TEST_BIN_DIR));
        d->SetCompanyPath(dir);
        d->SetConnected(true);
        const int customers = adkcat::tableInfo(atKunder)->adkId;
        for (int i = 0; i < kCustomers; ++i) {
            TAdkData c = AdkCreateData(customers);
            // Starting at 100000 gives every number six digits, K100000 to K109999, so text order
            // and numeric order agree.
            check(AdkSetStr(c, 0, QByteArray("K") + QByteArray::number(100000 + i)), "number");
            check(AdkSetStr(c, 1, QByteArray("Kund ") + QByteArray::number(i)), "name");
            check(AdkSetStr(c, 7, "Kvarnby"), "city");
            // The discounts repeat 0 to 9: customer 37 gets 7.
            check(AdkSetDouble(c, 21, i % 10), "discount");
            check(AdkAdd(c), "add");
            AdkDeleteStruct(c);
        }
        return d;
    }();
    return *db;
}

void BM_FetchAllCustomers(benchmark::State &state)
{
    TAdkDatabase &db = database();
    for (auto _ : state) {
        // A new dataset each round has no rows from the round before. Its setup, opening and
        // destruction are timed with the fetch.
        TAdkDataSet customers;
        customers.SetName(QStringLiteral("Kunder"));
        customers.SetDatabase(&db);
        customers.SetAdkTable(atKunder);
        customers.MakeOpen();
        customers.FetchAllNow(false);
        // A short read is reported as an error, as its time would look better than a full one.
        if (customers.RecordCount() != kCustomers)
            state.SkipWithError("not every customer was read");
    }
    state.SetItemsProcessed(state.iterations() * kCustomers);
}
BENCHMARK(BM_FetchAllCustomers)->Unit(benchmark::kMillisecond);

} // namespace
