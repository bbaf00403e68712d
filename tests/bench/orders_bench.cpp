// The order import against the ERP's own cost: 10,000 orders of 5 rows
// imported from one file into a fresh company of the simulated ERP, beside
// the same heads and rows written straight through the ERP library into
// another fresh company. Prints both times, their ratio and the import's
// peak memory against the size of the loaded document.
#include "app/maindm.h"
#include "bench/benchcompany.h"
#include "erp/adkdataset.h"
#include "erp/adklib.h"
#include "import/dmimport.h"
#include "import/keyhelperdm.h"
#include "import/keytable.h"
#include "platform/adkcatalog/adkcatalog.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/formatsettings.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>

namespace {

// A profile can make it smaller: KVL_BENCH_ORDERS.
const int kOrders = std::getenv("KVL_BENCH_ORDERS") && std::atoi(std::getenv("KVL_BENCH_ORDERS")) > 0
                        ? std::atoi(std::getenv("KVL_BENCH_ORDERS"))
                        : 10000;
constexpr int kRows = 5;
const char *const kArticles[kRows] = {"A100", "A200", "A300", "A400", "A500"};

using bench::check;
using bench::fail;

// Resident memory now, from /proc (kB).
long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Peak resident memory since the counter was last reset (kB).
long peakKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

struct Setup {
    QString root, registry, install, demo;
};

int erpsim(const Setup &s, const QStringList &args)
{
    return bench::erpsim(s.registry, args);
}

QString newCompany(const Setup &s, const QString &name)
{
    const QString folder = s.root + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    const QDir source(s.demo);
    for (const QString &file : source.entryList(QDir::Files))
        QFile::copy(source.filePath(file), folder + QLatin1Char('/') + file);
    return folder;
}

QByteArray orderFile()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><kvl><orders>";
    for (int i = 0; i < kOrders; ++i) {
        xml += "<order><atOrder customerkey=\"kund1\" key=\"" + QByteArray::number(100000 + i)
            + "\"><OOI_HEAD_OUR_REFERENCE>Bänk " + QByteArray::number(i) + "</OOI_HEAD_OUR_REFERENCE></atOrder><rows>";
        for (int r = 0; r < kRows; ++r)
            xml += QByteArray("<row><OOI_ROW_ARTICLE_NUMBER>") + kArticles[r] + "</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>"
                + QByteArray::number(r + 1) + "</OOI_ROW_QUANTITY1><OOI_ROW_TEXT>Rad " + QByteArray::number(r)
                + "</OOI_ROW_TEXT></row>";
        xml += "</rows></order>";
    }
    return xml + "</orders></kvl>";
}

// The ERP's own cost: each head with its rows, one add per order.
double directWrites(const QString &company)
{
    TAdkDatabase db;
    db.SetName(QStringLiteral("Direct"));
    db.SetCompanyPath(company);
    db.SetConnected(true);
    const int orderId = adkcat::tableInfo(atOrder)->adkId;
    const int rowId = adkcat::tableInfo(atOrderrader)->adkId;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kOrders; ++i) {
        TAdkData head = AdkCreateData(orderId);
        check(AdkSetStr(head, 14, "K1001"), "customer");
        check(AdkSetStr(head, 27, "Bänk " + QByteArray::number(i)), "reference");
        TAdkData rows = AdkCreateDataRow(rowId, kRows);
        for (int r = 0; r < kRows; ++r) {
            const TAdkData row = AdkGetDataRow(rows, r);
            check(AdkSetStr(row, 0, kArticles[r]), "article");
            check(AdkSetDouble(row, 2, r + 1), "quantity");
            check(AdkSetStr(row, 14, "Rad " + QByteArray::number(r)), "text");
        }
        check(AdkSetData(head, 103, rows), "rows");
        check(AdkSetDouble(head, 104, kRows), "row count");
        check(AdkAdd(head), "add");
        AdkDeleteStruct(rows);
        AdkDeleteStruct(head);
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    db.SetConnected(false);
    return ms;
}

struct ImportFigures {
    double ms = 0;
    long peakKb = 0;
    long documentKb = 0;
    long baseKb = 0;
};

ImportFigures importOrders(const QString &company, const QString &file)
{
    ImportFigures fig;
    TMainDM dm;
    bench::connectCompany(dm, company);
    TClientDataSet *c = dm.CDSTables;
    c->SetReadOnly(false);
    c->AppendRecord({QStringLiteral("atOrder"), QString(), 14, QStringLiteral("OOI_HEAD_CUSTOMER_NUMBER")});
    c->AppendRecord({QStringLiteral("atOrder"), QString(), 27, QStringLiteral("OOI_HEAD_OUR_REFERENCE")});
    c->AppendRecord({QStringLiteral("atOrderRader"), QString(), 0, QStringLiteral("OOI_ROW_ARTICLE_NUMBER")});
    c->AppendRecord({QStringLiteral("atOrderRader"), QString(), 2, QStringLiteral("OOI_ROW_QUANTITY1")});
    c->AppendRecord({QStringLiteral("atOrderRader"), QString(), 14, QStringLiteral("OOI_ROW_TEXT")});
    TClientDataSet *prefs = dm.CDSImportOrderPrefs;
    prefs->Edit();
    prefs->FieldByName(QStringLiteral("ON_ORDER_DOES_NOT_EXIST"))->SetAsString(QStringLiteral("0"));
    prefs->Post();

    TKeyHelperDM keys;
    TDMImport imp;
    struct Silent : TProgressSink {
        void addEventItem(const QString &, bool) override {}
        void CloseNestedEventItem() override {}
        void nextEvent(const QString &, int) override {}
        void setEventCount(int) override {}
        void reportError(const QString &msg, int level) override
        {
            if (level == 2)
                std::fprintf(stderr, "import: %s\n", qPrintable(msg));
        }
    } silent;
    imp.SetProgress(&silent);
    fig.baseKb = residentKb();
    if (!imp.LoadXML(file))
        fail(QStringLiteral("the file did not load"));
    fig.documentKb = residentKb() - fig.baseKb;
    keytable::Register(*imp.ValidCustomerKyes, QStringLiteral("kund1"), QString());
    keytable::StoreVismaKeyValue(*imp.ValidCustomerKyes, QStringLiteral("kund1"), QStringLiteral("K1001"), QString());
    resetPeak();
    const long before = residentKb();
    QElapsedTimer t;
    t.start();
    if (!imp.ImportOrders())
        fail(QStringLiteral("the import failed"));
    fig.ms = double(t.nsecsElapsed()) / 1e6;
    fig.peakKb = peakKb() - before;
    if (imp.getImportedItems().size() != kOrders)
        fail(QStringLiteral("not every order was imported"));
    dm.closeADK();
    dm.disconnectODBC();
    dm.disconnectSPCSSRC();
    return fig;
}

void BM_ImportOrdersAgainstDirectWrites(benchmark::State &state)
{
    Setup s;
    s.root = QDir::tempPath() + QStringLiteral("/orders_bench_%1").arg(QCoreApplication::applicationPid());
    QDir(s.root).removeRecursively();
    QDir().mkpath(s.root);
    s.registry = s.root + QStringLiteral("/registry.ini");
    s.install = s.root + QStringLiteral("/inst");
    s.demo = s.root + QStringLiteral("/demo");
    qputenv("KVARNLINK_REGISTRY", QFile::encodeName(s.registry));
    // Never the user's folders: the settings live below the bench's own folder.
    for (const char *var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = s.root + QLatin1Char('/') + QLatin1String(var);
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(var, QFile::encodeName(dir));
    }
    qputenv("KVARNLINK_LOCALE", "sv_SE");
    static int argc = 1;
    static char name[] = "bench_orders";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    win::FormatSettings::capture();
    if (erpsim(s, {QStringLiteral("install"), s.install}) != 0
        || erpsim(s, {QStringLiteral("company"), s.demo, QStringLiteral("Bench AB"), QStringLiteral("--demo"),
                      QStringLiteral("--install"), s.install})
               != 0)
        fail(QStringLiteral("erpsim could not make the companies"));
    const QString file = s.root + QStringLiteral("/orders.xml");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write the file"));
        f.write(orderFile());
    }
    int run = 0;
    for (auto _ : state) {
        ++run;
        const double direct = directWrites(newCompany(s, QStringLiteral("direct%1").arg(run)));
        if (AdkLibraryLoaded()) {
            AdkClose();
            FreeAdkLibrary();
        }
        const ImportFigures imp = importOrders(newCompany(s, QStringLiteral("import%1").arg(run)), file);
        std::printf("orders %d x %d rows: direct writes %.0f ms, import %.0f ms, ratio %.2f; "
                    "import peak memory %ld kB above the loaded document's %ld kB (%.2fx)\n",
                    kOrders, kRows, direct, imp.ms, imp.ms / direct, imp.peakKb, imp.documentKb,
                    imp.documentKb > 0 ? double(imp.peakKb) / double(imp.documentKb) : 0.0);
        state.counters["direct_ms"] = direct;
        state.counters["import_ms"] = imp.ms;
        state.counters["ratio"] = imp.ms / direct;
        state.counters["peak_kB"] = double(imp.peakKb);
        state.counters["document_kB"] = double(imp.documentKb);
    }
    QDir(s.root).removeRecursively();
}
BENCHMARK(BM_ImportOrdersAgainstDirectWrites)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
