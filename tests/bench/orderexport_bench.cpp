// The order export against the ERP's own cost: 10,000 orders of 5 rows in a
// company of the simulated ERP, exported into one file (file mode 0), beside
// a program that finds the same heads with their rows straight through the
// ERP library and writes them with libxml2. That program writes the export's
// own document (the computed VAT figures included), and the two files must
// be the same bytes; the ratio against it is the export's own cost. A second
// direct program writes the mapped fields only, for comparison. All run in
// one process on the same company; prints the times and ratios, and the time
// of the export of 2,000 of them with one file per order (each file written
// in one safe step, synced).
#include "app/maindm.h"
#include "app/progressform.h"
#include "app/progresswindowsink.h"
#include "bench/benchcompany.h"
#include "erp/adkdataset.h"
#include "erp/adklib.h"
#include "export/dmexport.h"
#include "platform/adkcatalog/adkcatalog.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/formatsettings.h"

#include <benchmark/benchmark.h>
#include <libxml/tree.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace {

// The sizes can be made smaller for a profile: KVL_BENCH_ORDERS, KVL_BENCH_FILES.
int sizeFromEnv(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}
const int kOrders = sizeFromEnv("KVL_BENCH_ORDERS", 10000);
constexpr int kRows = bench::kOrderRows;
const int kFilesEach = std::min(sizeFromEnv("KVL_BENCH_FILES", 2000), kOrders); // orders exported with a file each

// The fields both sides write: element name and ERP field index.
struct Mapped {
    const char *title;
    int index;
};
const Mapped kHead[] = {{"ORDERNR", 0}, {"KUNDNR", 14}, {"NAMN", 15}, {"VARREF", 27}, {"ERREF", 28}};
const Mapped kRow[] = {{"ARTNR", 0}, {"ANTAL", 2}, {"PRIS", 6}, {"BELOPP", 9}, {"TEXT", 14}};

using bench::check;
using bench::erpsim;
using bench::fail;

// The orders of the bench, numbered by the ERP after the demo's own.

QByteArray text(const TAdkData &data, int field)
{
    QByteArray v;
    check(AdkGetStr(data, field, v), "read");
    return v;
}

// Element text in UTF-8 from the ERP's Windows-1252 bytes.
const xmlChar *utf8(const QByteArray &ansi, QByteArray &keep)
{
    keep = QString::fromLatin1(ansi).toUtf8();
    return reinterpret_cast<const xmlChar *>(keep.constData());
}

const xmlChar *x(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// A new document with its root element "vendrixport".
xmlDocPtr newDocument(xmlNodePtr &root)
{
    xmlDocPtr doc = xmlNewDoc(x("1.0"));
    root = xmlNewNode(nullptr, x("vendrixport"));
    xmlDocSetRootElement(doc, root);
    return doc;
}

// Finds every order by its number with its rows and writes the mapped
// fields under vendrixport/orders; returns the milliseconds taken.
double directExport(const QStringList &numbers, const QString &file)
{
    QElapsedTimer t;
    t.start();
    xmlNodePtr root = nullptr;
    xmlDocPtr doc = newDocument(root);
    xmlNodePtr section = xmlNewChild(root, nullptr, x("orders"), nullptr);
    TAdkData head = AdkCreateData(adkcat::tableInfo(adkcat::atOrder)->adkId);
    check(AdkSetSortOrder(head, adkcat::adkSortId(adkcat::asOrderNr)), "sort order");
    QByteArray keep;
    for (const QString &nr : numbers) {
        check(AdkSetDouble(head, 0, nr.toDouble()), "key");
        check(AdkFindEx(head, true), "find");
        xmlNodePtr order = xmlNewChild(section, nullptr, x("order"), nullptr);
        xmlNodePtr h = xmlNewChild(order, nullptr, x("atOrder"), nullptr);
        xmlNewProp(h, x("key"), utf8(text(head, 0), keep));
        xmlNewProp(h, x("customerkey"), utf8(text(head, 14), keep));
        for (const Mapped &m : kHead)
            xmlNewTextChild(h, nullptr, x(m.title), utf8(text(head, m.index), keep));
        xmlNodePtr rows = xmlNewChild(order, nullptr, x("rows"), nullptr);
        double count = 0;
        check(AdkGetDouble(head, 104, count), "row count");
        for (int r = 0; r < int(count); ++r) {
            TAdkData row;
            check(AdkGetData(head, 103, r, row), "row");
            xmlNodePtr re = xmlNewChild(rows, nullptr, x("row"), nullptr);
            for (const Mapped &m : kRow)
                xmlNewTextChild(re, nullptr, x(m.title), utf8(text(row, m.index), keep));
        }
    }
    AdkDeleteStruct(head);
    if (xmlSaveFormatFileEnc(QFile::encodeName(file).constData(), doc, "ISO-8859-1", 1) < 0)
        fail(QStringLiteral("the direct program could not save"));
    xmlFreeDoc(doc);
    return double(t.nsecsElapsed()) / 1e6;
}

// The number as the export writes a decimal field: general format, 15
// significant digits, the Swedish decimal comma.
const xmlChar *decimal(double v, char *buf, size_t size)
{
    std::snprintf(buf, size, "%.15g", v);
    for (char *p = buf; *p; ++p)
        if (*p == '.')
            *p = ',';
    return x(buf);
}

// Hundredths as units with at most two decimals and the decimal comma.
const xmlChar *units(int hundredths, char *buf, size_t size)
{
    const long long a = hundredths < 0 ? -static_cast<long long>(hundredths) : hundredths;
    const char *sign = hundredths < 0 ? "-" : "";
    const long long cents = a % 100;
    if (cents == 0)
        std::snprintf(buf, size, "%s%lld", sign, a / 100);
    else if (cents % 10 == 0)
        std::snprintf(buf, size, "%s%lld,%lld", sign, a / 100, cents / 10);
    else
        std::snprintf(buf, size, "%s%lld,%02lld", sign, a / 100, cents);
    return x(buf);
}

const xmlChar *integer(long long v, char *buf, size_t size)
{
    std::snprintf(buf, size, "%lld", v);
    return x(buf);
}

int vatOf(double rate, double amount)
{
    return int(std::rintl(static_cast<long double>(rate) * static_cast<long double>(amount)));
}

// The same document as the export writes in file mode 0 (the section
// elements of an export file, the mapped fields with each field's own text
// form, the computed VAT figures with the last row's adjustment), written
// by hand straight from the ERP library; returns the milliseconds taken.
double directSameDocument(const QStringList &numbers, const QString &file)
{
    QElapsedTimer t;
    t.start();
    xmlNodePtr root = nullptr;
    xmlDocPtr doc = newDocument(root);
    xmlNodePtr section = nullptr;
    for (const char *name :
         {"companydata", "articles", "customers", "suppliers", "orders", "bests", "invoices", "supplierinvoices",
          "pricelists", "parcels", "purchaseprices", "offers", "accounts", "profitcentres", "projects", "contacts"}) {
        xmlNodePtr s = xmlNewChild(root, nullptr, x(name), nullptr);
        if (std::strcmp(name, "orders") == 0)
            section = s;
    }
    TAdkData head = AdkCreateData(adkcat::tableInfo(adkcat::atOrder)->adkId);
    check(AdkSetSortOrder(head, adkcat::adkSortId(adkcat::asOrderNr)), "sort order");
    QByteArray keep;
    char buf[64];
    auto number = [](const TAdkData &data, int field) {
        double v = 0;
        check(AdkGetDouble(data, field, v), "read");
        return v;
    };
    // Field 0 of both tables is a number, the others of the mapping texts,
    // except the row's quantity, price and amount.
    auto field = [&](const TAdkData &data, int index, bool isNumber) {
        return isNumber ? decimal(number(data, index), buf, sizeof buf) : utf8(text(data, index), keep);
    };
    for (const QString &nr : numbers) {
        check(AdkSetDouble(head, 0, nr.toDouble()), "key");
        check(AdkFindEx(head, true), "find");
        xmlNodePtr order = xmlNewChild(section, nullptr, x("order"), nullptr);
        xmlNodePtr h = xmlNewChild(order, nullptr, x("atOrder"), nullptr);
        xmlNewProp(h, x("key"), field(head, 0, true));
        xmlNewProp(h, x("customerkey"), utf8(text(head, 14), keep));
        xmlNodePtr rowsEl = xmlNewChild(order, nullptr, x("rows"), nullptr);
        for (const Mapped &m : kHead)
            xmlNewTextChild(h, nullptr, x(m.title), field(head, m.index, m.index == 0));
        double rates[5] = {0, number(head, 52), number(head, 53), number(head, 54), number(head, 55)};
        int freightVat = 0;
        int feeVat = 0;
        if (!text(head, 57).isEmpty()) {
            const int code = text(head, 57).toInt();
            freightVat = code >= 1 && code <= 4 ? vatOf(rates[code], number(head, 56)) : 0;
            feeVat = vatOf(rates[1], number(head, 58));
        }
        double count = 0;
        check(AdkGetDouble(head, 104, count), "row count");
        int rowSum = 0;
        xmlNodePtr lastVat = nullptr;
        xmlNodePtr lastRow = nullptr;
        for (int r = 0; r < int(count); ++r) {
            TAdkData row;
            check(AdkGetData(head, 103, r, row), "row");
            xmlNodePtr re = xmlNewChild(rowsEl, nullptr, x("row"), nullptr);
            for (const Mapped &m : kRow)
                xmlNewTextChild(re, nullptr, x(m.title),
                                field(row, m.index, m.index == 2 || m.index == 6 || m.index == 9));
            int vat = 0;
            const QByteArray code = text(row, 16);
            if (!code.isEmpty()) {
                const int c = code.toInt();
                vat = c >= 1 && c <= 4 ? vatOf(rates[c], number(row, 9)) : 0;
            }
            lastVat = xmlNewTextChild(re, nullptr, x("OOI_ROW_CALCULATED_VAT"), integer(vat, buf, sizeof buf));
            xmlNewTextChild(re, nullptr, x("OOI_ROW_CALCULATED_VAT_FLOAT"), units(vat, buf, sizeof buf));
            rowSum += vat;
            lastRow = re;
        }
        const int total = rowSum + freightVat + feeVat;
        xmlNewTextChild(h, nullptr, x("OOI_HEAD_CARGO_CALCULATED_VAT"), integer(freightVat, buf, sizeof buf));
        xmlNewTextChild(h, nullptr, x("OOI_HEAD_DISPATCH_FEE_CALCULATED_VAT"), integer(feeVat, buf, sizeof buf));
        xmlNewTextChild(h, nullptr, x("OOI_HEAD_SUM_ROW_CALCULATED_VAT"), integer(rowSum, buf, sizeof buf));
        xmlNewTextChild(h, nullptr, x("OOI_HEAD_SUM_ROW_CALCULATED_VAT_FLOAT"), units(rowSum, buf, sizeof buf));
        xmlNewTextChild(h, nullptr, x("OOI_HEAD_SUM_CALCULATED_VAT"), integer(total, buf, sizeof buf));
        xmlNewTextChild(h, nullptr, x("OOI_HEAD_SUM_CALCULATED_VAT_FLOAT"), units(total, buf, sizeof buf));
        const int diff = total - vatOf(number(head, 99), 100.0);
        xmlNewTextChild(h, nullptr, x("OOI_HEAD_SUM_CALCULATED_VAT_DIFF"), integer(diff, buf, sizeof buf));
        if (diff != 0 && lastVat) {
            xmlChar *before = xmlNodeGetContent(lastVat);
            if (std::strcmp(reinterpret_cast<const char *>(before), "0") != 0) {
                xmlNewTextChild(lastRow, nullptr, x("OOI_ROW_CALCULATED_VAT_BEFORE_ADJUSTMENT"), before);
                xmlNodeSetContent(lastVat,
                                  integer(std::atoll(reinterpret_cast<const char *>(before)) + diff, buf, sizeof buf));
            }
            xmlFree(before);
        }
    }
    AdkDeleteStruct(head);
    const char *indent = xmlTreeIndentString;
    xmlTreeIndentString = "\t";
    const int saved = xmlSaveFormatFileEnc(QFile::encodeName(file).constData(), doc, "ISO-8859-1", 1);
    xmlTreeIndentString = indent;
    if (saved < 0)
        fail(QStringLiteral("the direct program could not save"));
    xmlFreeDoc(doc);
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_OrderExportAgainstDirectProgram(benchmark::State &state)
{
    const QString root =
        QDir::tempPath() + QStringLiteral("/orderexport_bench_%1").arg(QCoreApplication::applicationPid());
    static char name[] = "bench_orderexport";
    const QString company = bench::makeDemoCompany(root, name);

    TMainDM dm;
    bench::connectCompany(dm, company);
    TProgressForm form;
    ProgressForm = &form;
    // Every module reports to the window, as in the program.
    TProgressWindowSink windowSink;
    dm.SetProgress(&windowSink);
    TClientDataSet *c = dm.CDSTables;
    c->SetReadOnly(false);
    for (const Mapped &m : kHead)
        c->AppendRecord({QStringLiteral("atOrder"), QString(), m.index, QString::fromLatin1(m.title)});
    for (const Mapped &m : kRow)
        c->AppendRecord({QStringLiteral("atOrderRader"), QString(), m.index, QString::fromLatin1(m.title)});
    bench::nameOrderFilesByNumber(dm);
    TDMExport ex;
    ex.SetProgress(&windowSink);

    bench::addOrders(kOrders);
    const QStringList numbers = bench::addedOrderNumbers(kOrders);

    for (auto _ : state) {
        const QString same = root + QStringLiteral("/same.xml");
        const double mapped = directExport(numbers, root + QStringLiteral("/direct.xml"));
        const double direct = directSameDocument(numbers, same);
        const double one = bench::exportOrders(ex, dm, numbers, 0);
        const QString folder = dm.getWorkFolder(0, QStringLiteral("obehandlade"));
        const QString file = folder + QStringLiteral("/ord_") + numbers.last() + QStringLiteral(".xml");
        const qint64 size = QFileInfo(file).size();
        if (size <= 0)
            fail(QStringLiteral("the export wrote no file"));
        // The comparison holds only for the same bytes.
        QFile a(file);
        QFile b(same);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll())
            fail(QStringLiteral("the direct program did not write the export's document: compare %1 and %2")
                     .arg(file, same));
        QDir(folder).removeRecursively();
        const double each = bench::exportOrders(ex, dm, numbers.mid(0, kFilesEach), 1);
        if (QDir(folder).entryList(QDir::Files).size() != kFilesEach)
            fail(QStringLiteral("the export did not write a file per order"));
        std::printf("orders %d x %d rows: export in one file %.0f ms (%lld kB); direct program writing the same "
                    "document %.0f ms, ratio %.2f; direct program writing the mapped fields only %.0f ms, ratio "
                    "%.2f; %d orders with a file each %.0f ms\n",
                    kOrders, kRows, one, static_cast<long long>(size / 1024), direct, one / direct, mapped,
                    one / mapped, kFilesEach, each);
        state.counters["direct_ms"] = direct;
        state.counters["mapped_only_ms"] = mapped;
        state.counters["export_ms"] = one;
        state.counters["ratio"] = one / direct;
        state.counters["file_each_ms"] = each;
    }
    ProgressForm = nullptr;
    kvltest::disconnectCompany(dm);
    QDir(root).removeRecursively();
}
BENCHMARK(BM_OrderExportAgainstDirectProgram)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
