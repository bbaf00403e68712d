// The demo data of "erpsim company --demo": a small, realistic company with
// customers, suppliers, articles with prices, price lists, orders, an offer
// and invoices with rows.
#include "platform/adk/adkdate.h"
#include "platform/adk/adkexports.h"
#include "platform/adk/erpsim/erpsimcommands.h"
#include "platform/adk/erpsim/erpsimrecord.h"
#include "platform/adkcatalog/adkcatalog.h"

#include <string>
#include <vector>

namespace erpsim {
namespace {

// Turns a catalogue table into the numeric table id that ErpRecord and Rows take. The lookup
// result is dereferenced directly, so t must be a table the catalogue describes.
int id(adkcat::Table t) { return adkcat::tableInfo(t)->adkId; }

// Holds bare pointers, which is enough because the values are string literals. Number, name and
// address parts are written twice: into the customer record and into the head of each document for
// that customer.
struct Customer {
    const char *number, *name, *address, *zip, *city, *priceList, *email, *orgNo;
};

// An empty barcode and a purchasePrice of 0 mean "none": addDemoData then leaves out the barcode
// or the supplier. The price goes both to the article record and to document rows.
struct Article {
    const char *number, *name, *group, *unit;
    double price, purchasePrice;
    const char *vatCode, *barcode;
};

// One ordered article; the string must equal an Article number, which supplies the row's name,
// unit, price and VAT code.
struct Line {
    const char *article;
    double quantity;
};

// A document head with rows: offers, orders and invoices share one layout.
void addDocument(adkcat::Table head, adkcat::Table rowsTable, const Customer &c, const std::string &date,
                 const std::string &date2, const std::vector<Line> &lines, const std::vector<Article> &articles,
                 const char *partnerOrder)
{
    ErpRecord doc(id(head));
    // The customer's details are copied into the head as texts, next to the customer number.
    doc.text(14, c.number).text(15, c.name).text(16, c.address).text(18, c.zip).text(19, c.city);
    doc.date(8, date).date(9, date2).text(27, "Anna Lind");
    // Null means no order reference. The test is needed because text() takes a std::string, which
    // cannot be built from a null pointer.
    if (partnerOrder)
        doc.text(28, partnerOrder);
    // The buffer gets its full row count up front; the loop below then fills rows 0 to count - 1.
    ErpRecord::Rows rows(id(rowsTable), static_cast<int>(lines.size()));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int r = static_cast<int>(i);
        for (const Article &a : articles) {
            // Wrapping one side in std::string compares the characters rather than the pointers.
            if (std::string(a.number) != lines[i].article)
                continue;
            rows.text(r, 0, a.number);
            rows.text(r, 14, a.name);
            rows.text(r, 5, a.unit);
            // The price is the article's own, not one from the price lists: 20 pieces of A100 get
            // 89 here, although list A also holds 79 for quantity 10.
            rows.number(r, 6, a.price);
            rows.text(r, 16, a.vatCode);
        }
        rows.number(r, 2, lines[i].quantity);
    }
    doc.setRows(103, rows); // offers, orders and invoices: rows field 103, row count 104
    // The count must agree with the rows buffer, so both come from lines.size(); an order with
    // three lines gives 3.
    doc.number(104, static_cast<double>(lines.size()));
    // Adding comes last, so an exception from a field or row above leaves no half-filled document
    // behind.
    doc.add();
}

} // namespace

// Needs an open company. Codes are written before the records that mention them: units, groups,
// terms and price lists first, then customers, suppliers and articles, and documents at the end. A
// failing call throws ErpError and ends the run, and nothing here removes the records already
// added.
void addDemoData()
{
    // Dividing by 10000 drops the month and day digits, so 20240315 gives 2024. The dates below
    // are built on this year, which keeps the demo data current.
    const int year = adksim::currentDate() / 10000;
    const std::string y = std::to_string(year);

    {
        ErpRecord prm(id(adkcat::atInstallningar));
        // The settings record is read and then updated, not added, so the company must already
        // have one; otherwise this check throws.
        check(AdkFirst(prm.data()), "settings");
        prm.text(1, "556677-8899").text(2, "Kvarngatan 1").text(3, "123 45").text(4, "Kvarnby");
        prm.text(5, "08-123 456 70").text(6, "SEK").text(7, "A").text(29, "7350000000017");
        prm.update();
    }
    const struct {
        const char *code, *name, *iso;
        double decimals;
    } units[] = {
        {"st", "Styck", "PCE", 0}, {"kg", "Kilogram", "KGM", 2}, {"tim", "Timme", "HUR", 2}, {"m", "Meter", "MTR", 2}};
    for (const auto &u : units) {
        ErpRecord r(id(adkcat::atEnheter));
        r.text(0, u.code).flag(1, true).text(2, "SE").text(3, u.name).number(4, u.decimals).text(5, u.iso).add();
    }
    const struct {
        const char *code, *name;
    } groups[] = {{"BYGG", "Byggmaterial"}, {"VERKT", "Verktyg"}, {"LIVS", "Livsmedel"}, {"TJ", "Tjänster"}};
    // Each temporary record lives until the end of the statement, so its buffer is freed right
    // after add().
    for (const auto &g : groups)
        ErpRecord(id(adkcat::atArtikelgrupper)).text(0, g.code).text(1, g.name).add();
    const struct {
        const char *code, *name;
        double days;
    } terms[] = {{"30", "30 dagar netto", 30}, {"10", "10 dagar netto", 10}, {"KONT", "Kontant", 0}};
    for (const auto &t : terms)
        ErpRecord(id(adkcat::atBetalningsvillkor)).text(0, t.code).text(1, t.name).number(2, t.days).add();
    // Codes A and B are the ones the customers and the sales prices below use; only A gets flag 4,
    // and the settings above name A too.
    ErpRecord(id(adkcat::atPrislistor)).text(0, "A").text(1, "Grundpris").text(2, "SEK").flag(4, true).add();
    ErpRecord(id(adkcat::atPrislistor)).text(0, "B").text(1, "Återförsäljare").text(2, "SEK").add();

    // The documents at the end pick customers by position, so a new entry belongs after the last
    // one. K1001 is also named by the project and the contact.
    const std::vector<Customer> customers = {
        {"K1001", "Bergström Bygg AB", "Industrivägen 12", "123 30", "Stockholm", "A", "order@bergstrombygg.se",
         "556012-3456"},
        {"K1002", "Åkessons Livs", "Storgatan 5", "211 34", "Malmö", "B", "info@akessonslivs.se", "556123-4567"},
        {"K1003", "Öhrlings Trädgård HB", "Trädgårdsgatan 3", "753 20", "Uppsala", "A", "hej@ohrlings.se",
         "969700-1234"},
        {"K1004", "Nordic Office Supply AB", "Kungsportsavenyen 20", "411 36", "Göteborg", "B", "inkop@nos.se",
         "556234-5678"},
    };
    for (const Customer &c : customers) {
        ErpRecord r(id(adkcat::atKunder));
        r.text(0, c.number).text(1, c.name).text(3, c.address).text(6, c.zip).text(7, c.city).text(8, "Sverige");
        // Each customer gets "30", a code from the terms above.
        r.text(19, "30").text(25, c.orgNo).text(37, "SEK").text(43, c.priceList).text(62, c.email).add();
    }
    const struct {
        const char *number, *name, *city, *orgNo;
    } suppliers[] = {{"L201", "Grossist Norden AB", "Jönköping", "556345-6789"},
                     {"L202", "Verktygshuset i Borås AB", "Borås", "556456-7890"}};
    for (const auto &s : suppliers) {
        ErpRecord r(id(adkcat::atLeverantorer));
        r.text(0, s.number).text(1, s.name).text(6, s.city).text(7, "Sverige").text(12, s.orgNo).text(16, "SEK").add();
    }
    const std::vector<Article> articles = {
        {"A100", "Skruv 4x40 mm, 200 st", "BYGG", "st", 89, 45, "1", "7310000001001"},
        {"A200", "Borrmaskin 18 V", "VERKT", "st", 1495, 980, "1", "7310000002008"},
        {"A300", "Kaffe mellanrost 500 g", "LIVS", "st", 59, 32, "2", "7310000003005"},
        {"A400", "Konsulttimme", "TJ", "tim", 950, 0, "1", ""},
        {"A500", "Kabel 3G1,5 (per meter)", "BYGG", "m", 12.5, 6.2, "1", "7310000005009"},
    };
    for (const Article &a : articles) {
        ErpRecord r(id(adkcat::atArtiklar));
        r.text(0, a.number).text(1, a.name).text(4, a.group).text(7, a.unit).number(9, a.price);
        // False just for group TJ, which here means article A400.
        r.number(10, a.purchasePrice).text(11, a.vatCode).flag(6, std::string(a.group) != "TJ");
        if (*a.barcode)
            r.text(67, a.barcode);
        // Articles with a purchase price get a supplier chosen by group: A200 in VERKT gets L202,
        // A100 gets L201, and A400 with price 0 gets none. The purchase prices below name the same
        // suppliers.
        if (a.purchasePrice > 0)
            r.text(19, std::string(a.group) == "VERKT" ? "L202" : "L201");
        r.add();
    }
    // An article can occur several times in a list with different quantities, as A100 does in list
    // A with 89 at 0 and 79 at 10. The quantity 0 prices of list A equal the articles' own prices.
    const struct {
        const char *list, *article;
        double quantity, price;
    } prices[] = {{"A", "A100", 0, 89},   {"A", "A100", 10, 79},   {"B", "A100", 0, 75}, {"A", "A200", 0, 1495},
                  {"B", "A200", 0, 1295}, {"A", "A300", 0, 59},    {"B", "A300", 0, 52}, {"A", "A400", 0, 950},
                  {"A", "A500", 0, 12.5}, {"A", "A500", 100, 10.9}};
    for (const auto &p : prices) {
        ErpRecord r(id(adkcat::atForsaljningspriser));
        r.text(0, p.list).text(1, p.article).number(2, p.quantity).number(3, p.price).add();
    }
    // Prices repeat the articles' purchasePrice, so change both together. A400 has no purchase
    // price and no entry.
    const struct {
        const char *article, *supplier, *supplierArticle;
        double price;
    } purchase[] = {{"A100", "L201", "GN-4040", 45},
                    {"A200", "L202", "VB-18V", 980},
                    {"A300", "L201", "GN-KAF500", 32},
                    {"A500", "L201", "GN-3G15", 6.2}};
    for (const auto &p : purchase) {
        ErpRecord r(id(adkcat::atInkopspriser));
        r.text(0, p.article).text(1, p.supplier).number(3, p.price).text(4, p.supplierArticle).text(5, "SEK").add();
    }
    {
        // Booking year 1 covers the whole calendar year, so the document dates below fall inside
        // it. Accounts and result units carry the same 1 in field 0.
        ErpRecord r(id(adkcat::atBokforingsar));
        r.number(0, 1).date(1, y + "-01-01").date(2, y + "-12-31").add();
    }
    const struct {
        const char *number, *name, *type;
    } accounts[] = {{"1510", "Kundfordringar", "T"},
                    {"1930", "Företagskonto", "T"},
                    {"2440", "Leverantörsskulder", "S"},
                    {"2611", "Utgående moms 25 %", "S"},
                    {"3001", "Försäljning inom Sverige, 25 % moms", "I"},
                    {"4010", "Inköp material och varor", "K"}};
    for (const auto &a : accounts)
        ErpRecord(id(adkcat::atKonto))
            .number(0, 1)
            .text(1, a.number)
            .text(2, a.name)
            .text(3, a.type)
            .flag(5, true)
            .add();
    ErpRecord(id(adkcat::atResultatenheter)).number(0, 1).text(1, "100").text(2, "Försäljning").add();
    ErpRecord(id(adkcat::atResultatenheter)).number(0, 1).text(1, "200").text(2, "Service").add();
    ErpRecord(id(adkcat::atProjekt))
        .text(0, "P1")
        .text(1, "Ombyggnad kontor")
        .text(2, "K1001")
        .date(3, y + "-02-01")
        .add();
    {
        ErpRecord r(id(adkcat::atKontakter));
        r.text(2, "Per Bergström").text(3, "K1001").text(5, "Inköpschef").text(8, "per@bergstrombygg.se").add();
    }

    // Offer to K1004, the last customer in the list, without an order reference.
    addDocument(adkcat::atOfferter, adkcat::atOffertrader, customers[3], y + "-03-02", y + "-04-01",
                {{"A200", 5}, {"A400", 8}}, articles, nullptr);
    addDocument(adkcat::atOrder, adkcat::atOrderrader, customers[0], y + "-03-10", y + "-03-17",
                {{"A100", 20}, {"A200", 2}, {"A500", 150}}, articles, "PO-88121");
    addDocument(adkcat::atOrder, adkcat::atOrderrader, customers[1], y + "-03-12", y + "-03-14", {{"A300", 48}},
                articles, nullptr);
    // The second date lies 30 days after the first outside leap years, in line with the customers'
    // term "30"; the same holds for the next invoice.
    addDocument(adkcat::atFakturor, adkcat::atFakturarader, customers[2], y + "-02-20", y + "-03-22",
                {{"A100", 4}, {"A400", 3}}, articles, nullptr);
    addDocument(adkcat::atFakturor, adkcat::atFakturarader, customers[0], y + "-02-28", y + "-03-30", {{"A500", 75}},
                articles, nullptr);
}

} // namespace erpsim
