// The order import against the ERP's own cost: 10,000 orders of 5 rows
// imported from one file into a fresh company of the simulated ERP, beside
// the same heads and rows written straight through the ERP library into
// another fresh company, in three rounds that alternate which side goes
// first (KVL_BENCH_ROUNDS). Prints each round's times and ratio, the median
// of the ratios and the import's peak memory against the size of the loaded
// document.
//
// The cost of a file: "kvarnlink /import" with the default script, start to
// exit, on 1,000 files of one order each beside one file of the same 1,000
// orders, each run into a fresh company, in rounds as above. Prints each
// round's times and ratio and the median of the ratios.
// KVL_BENCH_FILES makes it smaller; KVL_BENCH_SIDE runs one side of the
// first, once; KVL_BENCH_BIN_DIR names another build's program folder to
// measure.
#include "app/maindm.h"
#include "app/nullprogresssink.h"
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
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <vector>
#include <time.h>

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

// Processor time of the calling thread (ms): on a loaded machine the wall
// times of the two sides wait for the processor unevenly, their processor
// times do not.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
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

int erpsim(const Setup &s, const QStringList &args) { return bench::erpsim(s.registry, args); }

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
            xml += QByteArray("<row><OOI_ROW_ARTICLE_NUMBER>") + kArticles[r]
                + "</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>" + QByteArray::number(r + 1)
                + "</OOI_ROW_QUANTITY1><OOI_ROW_TEXT>Rad " + QByteArray::number(r) + "</OOI_ROW_TEXT></row>";
        xml += "</rows></order>";
    }
    return xml + "</orders></kvl>";
}

// Rounds of the two sides: KVL_BENCH_ROUNDS (3 unless told).
const int kRounds = std::getenv("KVL_BENCH_ROUNDS") && std::atoi(std::getenv("KVL_BENCH_ROUNDS")) > 0
    ? std::atoi(std::getenv("KVL_BENCH_ROUNDS"))
    : 3;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each side starts from an unloaded ERP library, as the first run of a process does.
void unloadErp()
{
    if (AdkLibraryLoaded()) {
        AdkClose();
        FreeAdkLibrary();
    }
}

struct Times {
    double ms = 0;  // wall
    double cpu = 0; // processor time of the thread
};

struct RoundFigures {
    double baseMs = 0, otherMs = 0; // means over the rounds
    double ratio = 0, cpuRatio = 0; // medians of the rounds' ratios (other / base)
};

// The machine's speed drifts from minute to minute: the two sides take
// turns, each round in the other order, and each round's ratio compares two
// runs next to each other in time. Prints each round; the figures are the
// medians of the rounds' ratios. Each side is given a number of its own for
// its company's name.
RoundFigures inTurns(const char *baseName, const char *otherName, const std::function<Times(int)> &base,
                     const std::function<Times(int)> &other)
{
    static int run = 0;
    std::vector<double> ratios, cpuRatios;
    RoundFigures out;
    for (int round = 0; round < kRounds; ++round) {
        ++run;
        Times b, o;
        if (round % 2 == 0) {
            b = base(run);
            o = other(run);
        } else {
            o = other(run);
            b = base(run);
        }
        std::printf("round %d (%s first): %s %.0f ms, %s %.0f ms, ratio %.2f (processor time %.0f / %.0f ms, ratio "
                    "%.2f)\n",
                    round + 1, round % 2 == 0 ? baseName : otherName, baseName, b.ms, otherName, o.ms, o.ms / b.ms,
                    b.cpu, o.cpu, o.cpu / b.cpu);
        ratios.push_back(o.ms / b.ms);
        cpuRatios.push_back(o.cpu / b.cpu);
        out.baseMs += b.ms / kRounds;
        out.otherMs += o.ms / kRounds;
    }
    out.ratio = median(ratios);
    out.cpuRatio = median(cpuRatios);
    return out;
}

// The ERP's own cost: each head with its rows, one add per order.
Times directWrites(const QString &company)
{
    TAdkDatabase db;
    db.SetName(QStringLiteral("Direct"));
    db.SetCompanyPath(company);
    db.SetConnected(true);
    const int orderId = adkcat::tableInfo(atOrder)->adkId;
    const int rowId = adkcat::tableInfo(atOrderrader)->adkId;
    QElapsedTimer t;
    const double cpu0 = threadCpuMs();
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
    const Times times{double(t.nsecsElapsed()) / 1e6, threadCpuMs() - cpu0};
    db.SetConnected(false);
    return times;
}

struct ImportFigures {
    double ms = 0;
    double cpu = 0;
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
    struct Silent : TNullProgressSink {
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
    const double cpu0 = threadCpuMs();
    t.start();
    if (!imp.ImportOrders())
        fail(QStringLiteral("the import failed"));
    fig.ms = double(t.nsecsElapsed()) / 1e6;
    fig.cpu = threadCpuMs() - cpu0;
    fig.peakKb = peakKb() - before;
    if (imp.getImportedItems().size() != kOrders)
        fail(QStringLiteral("not every order was imported"));
    kvltest::disconnectCompany(dm);
    return fig;
}

// The bench's own folder with the environment pointing into it (never the
// user's folders), the application object, the captured formats, an ERP
// installation and the demo company that each run copies.
Setup prepare(const char *what)
{
    Setup s;
    s.root = QDir::tempPath()
        + QStringLiteral("/orders_bench_%1_%2").arg(QCoreApplication::applicationPid()).arg(QLatin1String(what));
    QDir(s.root).removeRecursively();
    QDir().mkpath(s.root);
    s.registry = s.root + QStringLiteral("/registry.ini");
    s.install = s.root + QStringLiteral("/inst");
    s.demo = s.root + QStringLiteral("/demo");
    qputenv("KVARNLINK_REGISTRY", QFile::encodeName(s.registry));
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
        || erpsim(s,
                  {QStringLiteral("company"), s.demo, QStringLiteral("Bench AB"), QStringLiteral("--demo"),
                   QStringLiteral("--install"), s.install})
            != 0)
        fail(QStringLiteral("erpsim could not make the companies"));
    return s;
}

void BM_ImportOrdersAgainstDirectWrites(benchmark::State &state)
{
    const Setup s = prepare("direct");
    const QString file = s.root + QStringLiteral("/orders.xml");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write the file"));
        f.write(orderFile());
    }
    // KVL_BENCH_SIDE=import or =direct runs one side only, for a profile.
    const QByteArray side = qgetenv("KVL_BENCH_SIDE");
    for (auto _ : state) {
        if (side == "direct" || side == "import") {
            if (side == "direct") {
                const Times direct = directWrites(newCompany(s, QStringLiteral("direct")));
                std::printf("orders %d x %d rows: direct writes %.0f ms (processor time %.0f ms)\n", kOrders, kRows,
                            direct.ms, direct.cpu);
            } else {
                const ImportFigures imp = importOrders(newCompany(s, QStringLiteral("import")), file);
                std::printf("orders %d x %d rows: import %.0f ms (processor time %.0f ms)\n", kOrders, kRows, imp.ms,
                            imp.cpu);
            }
            continue;
        }
        long peak = 0, document = 0;
        const RoundFigures f = inTurns(
            "direct writes", "import",
            [&](int n) {
                unloadErp();
                return directWrites(newCompany(s, QStringLiteral("direct%1").arg(n)));
            },
            [&](int n) {
                unloadErp();
                const ImportFigures imp = importOrders(newCompany(s, QStringLiteral("import%1").arg(n)), file);
                peak = std::max(peak, imp.peakKb);
                document = std::max(document, imp.documentKb);
                return Times{imp.ms, imp.cpu};
            });
        std::printf("orders %d x %d rows, %d rounds: direct writes %.0f ms, import %.0f ms (means), ratio %.2f "
                    "(median of the rounds; processor time ratio %.2f); "
                    "import peak memory %ld kB above the loaded document's %ld kB (%.2fx)\n",
                    kOrders, kRows, kRounds, f.baseMs, f.otherMs, f.ratio, f.cpuRatio, peak, document,
                    document > 0 ? double(peak) / double(document) : 0.0);
        state.counters["direct_ms"] = f.baseMs;
        state.counters["import_ms"] = f.otherMs;
        state.counters["ratio"] = f.ratio;
        state.counters["cpu_ratio"] = f.cpuRatio;
        state.counters["peak_kB"] = double(peak);
        state.counters["document_kB"] = double(document);
    }
    QDir(s.root).removeRecursively();
}
BENCHMARK(BM_ImportOrdersAgainstDirectWrites)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- The cost of a file ----------------------------------------------------

const int kFileOrders = std::getenv("KVL_BENCH_FILES") && std::atoi(std::getenv("KVL_BENCH_FILES")) > 0
    ? std::atoi(std::getenv("KVL_BENCH_FILES"))
    : 1000;

// An import file as a shop sends it: the customer and the articles as
// references, then `count` orders from `first` on, each with five rows.
QByteArray shopFile(int first, int count)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kvarnlink>\n"
                     "<customers><atKunder key=\"K1001\" option=\"noedit\"/></customers>\n<articles>";
    for (const char *article : kArticles)
        xml += QByteArray("<atArtiklar key=\"") + article + "\" option=\"noedit\"/>";
    xml += "</articles>\n<orders>\n";
    for (int i = first; i < first + count; ++i) {
        xml += "<order><atOrder customerkey=\"K1001\" key=\"webb-" + QByteArray::number(i)
            + "\"><OOI_HEAD_OUR_REFERENCE_NAME>Webbutiken " + QByteArray::number(i)
            + "</OOI_HEAD_OUR_REFERENCE_NAME></atOrder><rows>";
        for (int r = 0; r < kRows; ++r)
            xml += QByteArray("<row artkey=\"") + kArticles[r] + "\"><OOI_ROW_QUANTITY1>" + QByteArray::number(r + 1)
                + "</OOI_ROW_QUANTITY1><OOI_ROW_TEXT>Rad " + QByteArray::number(r) + "</OOI_ROW_TEXT></row>";
        xml += "</rows></order>\n";
    }
    return xml + "</orders>\n</kvarnlink>\n";
}

// Processor time of the ended child processes so far (ms).
double childrenCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Runs the program in the bench's folder; its exit code, -1 when it did not end normally.
int kvarnlink(const Setup &s, const QStringList &args, qint64 *ms = nullptr, double *cpu = nullptr)
{
    const double cpu0 = childrenCpuMs();
    QProcess p;
    p.setWorkingDirectory(s.root);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(s.root + QStringLiteral("/kvarnlink.out"));
    p.setStandardErrorFile(s.root + QStringLiteral("/kvarnlink.err"));
    QElapsedTimer t;
    t.start();
    // KVL_BENCH_BIN_DIR runs another build of the program (an older one, side by side).
    const QString bin = qEnvironmentVariableIsEmpty("KVL_BENCH_BIN_DIR") ? QStringLiteral(KVL_TEST_BIN_DIR)
                                                                         : qEnvironmentVariable("KVL_BENCH_BIN_DIR");
    p.start(bin + QStringLiteral("/kvarnlink"), args);
    if (!p.waitForFinished(1800000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    if (ms)
        *ms = t.elapsed();
    if (cpu)
        *cpu = childrenCpuMs() - cpu0;
    return p.exitCode();
}

// One "/import" of the files into a fresh company; the milliseconds from
// start to exit, and its processor time.
Times importRun(const Setup &s, const QString &company, const QList<QByteArray> &files)
{
    QFile setup(s.root + QStringLiteral("/setup.ini"));
    if (!setup.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write setup.ini"));
    setup.write("[General]\r\nVismaPath=" + QFile::encodeName(company) + "\r\n");
    setup.close();
    if (kvarnlink(s, {QStringLiteral("/setup")}) != 0)
        fail(QStringLiteral("kvarnlink /setup failed"));
    const QString area =
        QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Ostervall/Kvarnlink/default/import");
    for (const char *folder : {"obehandlade", "behandlade", "felaktiga"})
        QDir(area + QLatin1Char('/') + QLatin1String(folder)).removeRecursively();
    QDir().mkpath(area + QStringLiteral("/obehandlade"));
    for (int i = 0; i < files.size(); ++i) {
        QFile f(area + QStringLiteral("/obehandlade/order_%1.xml").arg(i, 5, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write an import file"));
        f.write(files[i]);
    }
    qint64 ms = 0;
    double cpu = 0;
    const int code = kvarnlink(s, {QStringLiteral("/import")}, &ms, &cpu);
    if (code != 0)
        fail(QStringLiteral("kvarnlink /import ended with %1; see %2/kvarnlink.err").arg(code).arg(s.root));
    if (QDir(area + QStringLiteral("/behandlade")).entryList(QDir::Files).size() != files.size())
        fail(QStringLiteral("not every file was archived as imported"));
    return {double(ms), cpu};
}

void BM_OrderFilesEachAgainstOneFile(benchmark::State &state)
{
    const Setup s = prepare("files");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QList<QByteArray> each;
    for (int i = 0; i < kFileOrders; ++i)
        each << shopFile(i, 1);
    const QList<QByteArray> one{shopFile(0, kFileOrders)};
    for (auto _ : state) {
        const RoundFigures f = inTurns(
            "one file", "a file each",
            [&](int n) { return importRun(s, newCompany(s, QStringLiteral("one%1").arg(n)), one); },
            [&](int n) { return importRun(s, newCompany(s, QStringLiteral("each%1").arg(n)), each); });
        std::printf("%d orders x %d rows, %d rounds: one file %.0f ms, a file each %.0f ms (means), ratio %.2f "
                    "(median of the rounds; processor time ratio %.2f)\n",
                    kFileOrders, kRows, kRounds, f.baseMs, f.otherMs, f.ratio, f.cpuRatio);
        state.counters["one_file_ms"] = f.baseMs;
        state.counters["file_each_ms"] = f.otherMs;
        state.counters["ratio"] = f.ratio;
        state.counters["cpu_ratio"] = f.cpuRatio;
    }
    QDir(s.root).removeRecursively();
}
BENCHMARK(BM_OrderFilesEachAgainstOneFile)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
