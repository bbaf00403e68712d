// Each document exactly once, whichever write of a whole import the program
// dies at: the import runs under strace, which kills it (or fails the call
// as on a full disk) at the n-th call of one writing system call on the
// company's database, the company's key store or the import area; the
// failed files are put back, a clean run follows, and every document of the
// file is counted in the ERP. One file of each kind the key store
// remembers.
//
// The points are the calls a run without faults makes. By default every
// k-th point of the first slice runs (about a dozen per sweep);
// KVL_SWEEP_EVERY=1 runs every point of every slice
// (KVL_SWEEP_EVERY=n: every n-th).
#include "commandlinefixture.h"
#include "testenv.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdlib>

namespace {

// The system calls that change what a run leaves behind.
const char *const kWrites[] = {"write",    "pwrite64",  "fdatasync", "fsync",  "rename",
                               "renameat", "renameat2", "ftruncate", "unlink", "unlinkat"};
constexpr int kSlices = 16;
constexpr int kCiPointsPerSweep = 12;

struct Count {
    const char *table;
    const char *text; // a line of the table that holds it is one record
    int expected;
};

struct Scenario {
    const char *name;
    std::vector<std::pair<const char *, QByteArray>> files;
    std::vector<std::pair<const char *, const char *>> settings; // kvarnlink.ini KEY=value
    std::vector<Count> counts;
};

QByteArray orderFile(const QByteArray &key, const QByteArray &reference)
{
    return "<order><atOrder customerkey=\"K1001\" key=\"" + key + "\"><OOI_HEAD_OUR_REFERENCE_NAME>" + reference
        + "</OOI_HEAD_OUR_REFERENCE_NAME><OOI_HEAD_DOCUMENT_PRINTED>1</OOI_HEAD_DOCUMENT_PRINTED></atOrder>"
          "<rows><row artkey=\"A100\"><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1></row></rows></order>";
}

std::vector<Scenario> scenarios()
{
    const QByteArray registers = "<customers><atKunder key=\"K1001\" option=\"noedit\"/></customers>"
                                 "<articles><atArtiklar key=\"A100\" option=\"noedit\"/></articles>";
    return {
        {"orders",
         {{"orders.xml",
           "<?xml version=\"1.0\"?><kvarnlink>" + registers + "<orders>" + orderFile("svep-o-1", "Svep-O1")
               + orderFile("svep-o-2", "Svep-O2") + "</orders></kvarnlink>"}},
         {{"ON_IMPORT_RUN_RULE", "efter"}},
         {{"atOrder", "Svep-O1", 1}, {"atOrder", "Svep-O2", 1}}},
        {"invoice",
         {{"invoice.xml",
           "<?xml version=\"1.0\"?><kvarnlink>" + registers
               + "<invoices><invoice><atFakturor customerkey=\"K1001\" key=\"svep-f-1\">"
                 "<OOI_HEAD_OUR_REFERENCE_NAME>Svep-F1</OOI_HEAD_OUR_REFERENCE_NAME></atFakturor>"
                 "<rows><row artkey=\"A100\"><OOI_ROW_QUANTITY1>2</OOI_ROW_QUANTITY1></row></rows>"
                 "</invoice></invoices><customerpayments><p invoiceKey=\"svep-f-1\">"
                 "<CUSTOMERPAYMENT_DATE>2026-03-20</CUSTOMERPAYMENT_DATE>"
                 "<CUSTOMERPAYMENT_AMOUNT>777,25</CUSTOMERPAYMENT_AMOUNT></p></customerpayments>"
                 "</kvarnlink>"}},
         {},
         {{"atFakturor", "Svep-F1", 1}, {"atKundinbetalningar", "777", 1}}},
        {"shop",
         {{"shop.xml",
           "<?xml version=\"1.0\"?><kvarnlink><customers><atKunder key=\"svep@example.se\">"
           "<CUSTOMER_NAME>Svep Kund</CUSTOMER_NAME><CUSTOMER_EMAIL>svep@example.se</CUSTOMER_EMAIL>"
           "</atKunder></customers><articles><atArtiklar key=\"A100\" option=\"noedit\"/></articles>"
           "<orders><order><atOrder customerkey=\"svep@example.se\" key=\"SVEP-10001\">"
           "<OOI_HEAD_OUR_REFERENCE_NAME>Svep-S1</OOI_HEAD_OUR_REFERENCE_NAME></atOrder>"
           "<rows><row artkey=\"A100\"><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1></row></rows>"
           "</order></orders></kvarnlink>"}},
         {},
         {{"atKunder", "Svep Kund", 1}, {"atOrder", "Svep-S1", 1}}},
        {"purchase",
         {{"purchase.xml",
           "<?xml version=\"1.0\"?><kvarnlink><suppliers><atLeverantorer key=\"L201\" option=\"noedit\"/>"
           "</suppliers><bests><best><atBestallningar key=\"svep-ink-1\" supplierkey=\"L201\">"
           "<BOOKING_DOCUMENT_NUMBER>7301</BOOKING_DOCUMENT_NUMBER>"
           "<BOOKING_OUR_REFERENCE_NAME>Svep-B1</BOOKING_OUR_REFERENCE_NAME></atBestallningar><rows><row>"
           "<OOI_ROW_ARTICLE_NUMBER>A100</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_SUPPLIER_ARTICLE_NUMBER>GN-100"
           "</OOI_ROW_SUPPLIER_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>40</OOI_ROW_QUANTITY1></row></rows></best>"
           "</bests><deliverynotes><note><atInkFs key=\"svep-fs-1\" supplierkey=\"L201\" bestkey=\"svep-ink-1\"/>"
           "<rows><row><OOI_ROW_ARTICLE_NUMBER>A100</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>40"
           "</OOI_ROW_QUANTITY1></row></rows></note></deliverynotes><supplierinvoices><invoice>"
           "<atLevFakturor supplierkey=\"L201\"><SUP_INV_HEAD_GIVEN_NUMBER>SVEP-GN-1</SUP_INV_HEAD_GIVEN_NUMBER>"
           "<SUP_INV_HEAD_AMOUNT>2200</SUP_INV_HEAD_AMOUNT></atLevFakturor><rows><row>"
           "<OOI_ROW_SUPPLIER_ARTICLE_NUMBER>GN-100</OOI_ROW_SUPPLIER_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>40"
           "</OOI_ROW_QUANTITY1><OOI_ROW_FROM_DOCUMENT>Best 7301</OOI_ROW_FROM_DOCUMENT></row></rows>"
           "</invoice></supplierinvoices></kvarnlink>"}},
         {{"ON_BEST_DOES_NOT_EXIST", "0"}, {"ON_SUPINVOIC_GUESS_BESTROW", "1"}, {"ON_SUPINVOIC_ARTICLE_BASIS", "1"}},
         {{"atBestallningar", "Svep-B1", 1}, {"atInkommandeFoljesedel", "L201", 1}, {"atLevFakturor", "SVEP-GN-1", 1}}},
    };
}

struct Sweep {
    int scenario;
    bool kill; // else a full disk
    int slice;
};

// Named in the test list by its fields (not its bytes).
void PrintTo(const Sweep &s, std::ostream *os)
{
    *os << scenarios()[std::size_t(s.scenario)].name << (s.kill ? " kill" : " full disk") << " slice " << s.slice;
}

// One point: the n-th call of a system call.
struct Point {
    QString call;
    int n;
};

class ImportSweep : public CommandLineRun, public ::testing::WithParamInterface<Sweep> {
protected:
    ImportSweep() : CommandLineRun("importsweep") {}

    static QString strace() { return QStandardPaths::findExecutable(QStringLiteral("strace")); }
    bool straceWorks() const
    {
        if (strace().isEmpty())
            return false;
        QProcess p;
        p.start(strace(),
                {QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")});
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString inbox() const { return work + QStringLiteral("/import/obehandlade/"); }

    // A new company and instance with the scenario's files waiting.
    void fresh(const Scenario &s)
    {
        company = erptest::newCompany();
        work = kvltest::makeTempDir(QStringLiteral("importsweep"));
        dataHome = kvltest::makeTempDir(QStringLiteral("data"));
        configHome = kvltest::makeTempDir(QStringLiteral("config"));
        const QString cwd = kvltest::makeTempDir(QStringLiteral("setup"));
        kvltest::writeFile(cwd + QStringLiteral("/setup.ini"),
                           "[General]\r\nVismaPath=" + QFile::encodeName(company) + "\r\n");
        ASSERT_EQ(kvarnlink({QStringLiteral("/setup")}, cwd), 0) << log().constData();
        const QString ini = work + QStringLiteral("/kvarnlink.ini");
        QByteArray text = kvltest::readFile(ini);
        for (const auto &[key, value] : s.settings) {
            const QRegularExpression line(QStringLiteral("(?m)^%1=[^\\r\\n]*").arg(QLatin1String(key)));
            QString t = QString::fromUtf8(text);
            t.replace(line, QStringLiteral("%1=%2").arg(QLatin1String(key), QLatin1String(value)));
            text = t.toUtf8();
        }
        kvltest::writeFile(ini, text);
        // The rule the order import runs after each order: one step that
        // fetches from a folder where nothing waits.
        kvltest::writeFile(work + QStringLiteral("/data/rules.txt"), "efter;Efter varje order;1\r\n");
        kvltest::writeFile(work + QStringLiteral("/data/ruleitems.txt"), "efter;201;Hämta;get;plugin_get_dir;1\r\n");
        kvltest::writeFile(work + QStringLiteral("/rules/efter/201/plugins.ini"),
                           "[plugin_get_dir]\r\nSOURCE_FOLDER="
                               + QFile::encodeName(kvltest::makeTempDir(QStringLiteral("in")))
                               + "\r\nSETTLE_TIME_MS=0\r\n");
        QDir().mkpath(inbox());
        for (const auto &[name, content] : s.files)
            kvltest::writeFile(inbox() + QLatin1String(name), content);
    }

    // The files whose writes are points: the company's database, the key
    // store and its run journal, the import area's journal and the files
    // waiting.
    QStringList tracedPaths(const Scenario &s) const
    {
        const QString c = QFileInfo(company).canonicalFilePath();
        QStringList paths;
        for (const QString &db :
             {c + QStringLiteral("/company.db"), c + QStringLiteral("/kvarnlink/dokumentnycklar.db")})
            paths << db << db + QStringLiteral("-wal") << db + QStringLiteral("-journal");
        // The run's journal of the key store (one run: the first one).
        paths << c + QStringLiteral("/kvarnlink/runs/journal-1");
        const QString area = QFileInfo(work + QStringLiteral("/import")).canonicalFilePath();
        paths << area + QStringLiteral("/arkivjournal.txt");
        for (const auto &file : s.files)
            paths << area + QStringLiteral("/obehandlade/") + QLatin1String(file.first);
        return paths;
    }

    // The import under strace; inject is empty for a run without faults.
    // The calls of each system call that the busiest thread made.
    QHash<QString, int> traced(const Scenario &s, const QString &inject)
    {
        const QString out = kvltest::makeTempDir(QStringLiteral("strace")) + QStringLiteral("/calls");
        QStringList args{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), out};
        for (const QString &path : tracedPaths(s))
            args << QStringLiteral("-P") << path;
        QStringList calls;
        for (const char *c : kWrites)
            calls << QLatin1String(c);
        args << QStringLiteral("-e") << QStringLiteral("trace=") + calls.join(QLatin1Char(','));
        if (!inject.isEmpty())
            args << QStringLiteral("-e") << inject;
        args << kvltest::binDir() + QStringLiteral("/kvarnlink") << QStringLiteral("/workfolder") << work
             << QStringLiteral("/import");
        QProcess p;
        QProcessEnvironment env = programEnvironment();
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
        p.start(strace(), args);
        EXPECT_TRUE(p.waitForFinished(120000));
        QHash<QString, int> perThread, most;
        static const QRegularExpression call(QStringLiteral("^(\\d+)\\s+([a-z0-9_]+)\\("));
        for (const QByteArray &line : kvltest::readFile(out).split('\n')) {
            const QRegularExpressionMatch m = call.match(QString::fromUtf8(line));
            if (!m.hasMatch())
                continue;
            const int n = ++perThread[m.captured(1) + QLatin1Char(' ') + m.captured(2)];
            most[m.captured(2)] = std::max(most.value(m.captured(2)), n);
        }
        return most;
    }

    // What is wrong after the point: each document that is not there once.
    QStringList wrong(const Scenario &s)
    {
        QStringList out;
        for (const Count &c : s.counts) {
            const int n = erp(c.table).split(QLatin1Char('\n')).filter(QLatin1String(c.text)).size();
            if (n != c.expected)
                out << QStringLiteral("%1 [%2] %3 gånger").arg(QLatin1String(c.table), QLatin1String(c.text)).arg(n);
        }
        const QStringList waiting = QDir(inbox()).entryList(QDir::Files);
        if (!waiting.isEmpty())
            out << QStringLiteral("väntar kvar: ") + waiting.join(QLatin1Char(' '));
        return out;
    }
};

// The stride of the points that run: KVL_SWEEP_EVERY, else a dozen of them.
int stride(int points)
{
    if (const char *every = std::getenv("KVL_SWEEP_EVERY")) {
        const int n = std::atoi(every);
        if (n > 0)
            return n;
    }
    return std::max(1, (points + kCiPointsPerSweep - 1) / kCiPointsPerSweep);
}

bool everySlice()
{
    const char *every = std::getenv("KVL_SWEEP_EVERY");
    return every && std::atoi(every) > 0;
}

TEST_P(ImportSweep, EachDocumentOnceAfterAFaultAtAnyWrite)
{
    const Sweep sweep = GetParam();
    if (sweep.slice > 0 && !everySlice())
        GTEST_SKIP() << "the other slices run with KVL_SWEEP_EVERY set";
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace here";
    const Scenario s = scenarios()[std::size_t(sweep.scenario)];

    // The points: every call a run without faults makes.
    fresh(s);
    ASSERT_FALSE(HasFatalFailure());
    const QHash<QString, int> calls = traced(s, QString());
    ASSERT_TRUE(wrong(s).isEmpty()) << "a run without faults: " << wrong(s).join(QStringLiteral("; ")).toStdString()
                                    << log().constData();
    ASSERT_TRUE(QDir(work + QStringLiteral("/import/felaktiga")).entryList(QDir::Files).isEmpty()) << log().constData();
    std::vector<Point> points;
    for (const char *c : kWrites)
        for (int n = 1; n <= calls.value(QLatin1String(c)); ++n)
            points.push_back({QLatin1String(c), n});
    ASSERT_FALSE(points.empty());
    const int k = stride(int(points.size()));
    const std::size_t step = everySlice() ? std::size_t(k) * kSlices : std::size_t(k);
    const std::size_t first = everySlice() ? std::size_t(k) * std::size_t(sweep.slice) : 0;

    QStringList failures;
    int ran = 0;
    for (std::size_t j = first; j < points.size(); j += step) {
        const Point &p = points[j];
        fresh(s);
        ASSERT_FALSE(HasFatalFailure());
        const QString how = sweep.kill ? QStringLiteral("signal=KILL") : QStringLiteral("error=ENOSPC");
        traced(s, QStringLiteral("inject=%1:%2:when=%3").arg(p.call, how).arg(p.n));
        // What failed goes back into obehandlade, as the operator would put it.
        const QString failed = work + QStringLiteral("/import/felaktiga/");
        for (const QString &name : QDir(failed).entryList(QDir::Files))
            QFile::rename(failed + name, inbox() + name);
        QByteArray err;
        const int rc = kvarnlink({QStringLiteral("/import")}, QString(), &err);
        QStringList bad = wrong(s);
        if (rc != 0)
            bad << QStringLiteral("exit %1: %2").arg(rc).arg(QString::fromUtf8(err).trimmed());
        if (!bad.isEmpty())
            failures << QStringLiteral("%1 vid %2 #%3: %4")
                            .arg(sweep.kill ? QStringLiteral("kill") : QStringLiteral("full disk"), p.call)
                            .arg(p.n)
                            .arg(bad.join(QStringLiteral("; ")));
        ++ran;
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " of " << ran << " points:\n"
                                    << failures.join(QLatin1Char('\n')).toStdString();
}

std::vector<Sweep> sweeps()
{
    std::vector<Sweep> out;
    for (int s = 0; s < int(scenarios().size()); ++s)
        for (bool kill : {true, false})
            for (int slice = 0; slice < kSlices; ++slice)
                out.push_back({s, kill, slice});
    return out;
}

INSTANTIATE_TEST_SUITE_P(WholeImport, ImportSweep, ::testing::ValuesIn(sweeps()),
                         [](const ::testing::TestParamInfo<Sweep> &info) {
                             return std::string(scenarios()[std::size_t(info.param.scenario)].name)
                                 + (info.param.kill ? "_Kill_" : "_FullDisk_") + std::to_string(info.param.slice);
                         });

} // namespace
