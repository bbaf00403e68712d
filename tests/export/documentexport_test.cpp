// Document exports (orders, offers, invoices, purchase orders, supplier
// invoices) from a company of the simulated ERP, compared with whole
// expected files.
//
// The company is the demo company (orders 1 and 2, invoices 1 and 2, one
// offer) with, added here: order 3 of the same customer as order 1, holding
// a package article, a text row and a parcel; the package P100 of A100 and
// A400; purchase order 1 and supplier invoice 1.
#include "app/runstatus.h"
#include "erp/adkdataset.h"
#include "erp/adklib.h"
#include "exportcompany.h"
#include "platform/adkcatalog/adkcatalog.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoconnection.h"
#include "platform/win/exception.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// One field of a record to be stored: the field's number in its ADK table and what goes into it. A
// record is written as a list of these, so fields that a test doesn't care about are simply left
// out.
struct Value {
    int field;
    QVariant value; // a double goes in as a number, anything else as text
};
using Values = std::vector<Value>;

// Sets the fields one by one in the given order. A refused field is reported by its number and the
// rest are still set, so one run shows every field the table won't take.
void fill(const TAdkData &data, const Values &values)
{
    for (const Value &v : values) {
        // The C++ type of the literal picks the call: 3.0 is set as a number, while "3" or a plain
        // int 3 goes in as the text "3". Text is converted to Latin-1, so characters outside it
        // don't survive.
        const AdkErrorRec e = v.value.typeId() == QMetaType::Double
            ? AdkSetDouble(data, v.field, v.value.toDouble())
            : AdkSetStr(data, v.field, v.value.toString().toLatin1());
        EXPECT_EQ(e.lRc, 0) << "field " << v.field;
    }
}

// Adds one record, with its rows when rowsField is given (the row count is
// the field after it).
void addRecord(adkcat::Table table, const Values &head, adkcat::Table rowsTable = adkcat::atIngen, int rowsField = -1,
               const std::vector<Values> &rows = {})
{
    // The head is filled first, then the rows are built in a structure of their own and hung on
    // the head, and a single AdkAdd stores them together. No document number is passed for the
    // order, the purchase order or the supplier invoice; the tests later ask for them as 3, 1 and
    // 1.
    TAdkData data = AdkCreateData(adkcat::tableInfo(table)->adkId);
    fill(data, head);
    TAdkData rowData;
    // The default of -1 means a record without rows; 0 would be a valid field number. The same
    // test is repeated before the release below, since rowData is created only here.
    if (rowsField >= 0) {
        // The structure is made for the full number of rows at once, and each row is then fetched
        // by its index and filled in place. For order 3 that is three rows, indexes 0 to 2.
        rowData = AdkCreateDataRow(adkcat::tableInfo(rowsTable)->adkId, static_cast<int>(rows.size()));
        for (std::size_t i = 0; i < rows.size(); ++i)
            fill(AdkGetDataRow(rowData, static_cast<int>(i)), rows[i]);
        EXPECT_EQ(AdkSetData(data, rowsField, rowData).lRc, 0);
        // The count goes in as a number in the neighbouring field: the order's rows are in field
        // 103, so 104 gets 3.0.
        EXPECT_EQ(AdkSetDouble(data, rowsField + 1, static_cast<double>(rows.size())).lRc, 0);
    }
    // Both structures are released after this call, not before, because the head has been given
    // the row structure and the add works on the two together.
    EXPECT_EQ(AdkAdd(data).lRc, 0) << adkcat::tableInfo(table)->name;
    if (rowsField >= 0)
        AdkDeleteStruct(rowData);
    AdkDeleteStruct(data);
}

// Gives every test the same company, with templates that put the document number in the file name,
// and helpers to choose documents, run a writer and read back files and printed marks. Tests set
// the file mode themselves where it matters: 0 is one file for the whole selection, 1 a file for
// each document.
class DocumentExport : public ExportCompany {
protected:
    void SetUp() override
    {
        // Has to come first: it creates the data module and the export module and connects the
        // company, and everything below uses dm.
        ExportCompany::SetUp();
        TClientDataSet &c = *dm->CDSTables;
        // Field titles by table and field number. The numbers are the same ones the records below
        // are filled with: KUNDNR is field 14 of atOrder, and order 3 gets "K1001" in field 14. A
        // changed number or title here also changes what the expected files must contain.
        const struct {
            const char *table, *title;
            int index;
        } map[] = {{"atOrder", "KUNDNR", 14},
                   {"atOrder", "ORDERNR", 0},
                   {"atOrderRader", "ARTNR", 0},
                   {"atOrderRader", "ANTAL", 2},
                   {"atOrderRader", "TEXT", 14},
                   {"atKolliHuvud", "KOLLITYP", 1},
                   {"atKolliRader", "ARTNR", 0},
                   {"atKolliRader", "ANTAL", 1},
                   {"atOffert", "OFFERTNR", 0},
                   {"atOffertRader", "ARTNR", 0},
                   {"atKunder", "NAMN", 1},
                   {"atArtiklar", "BENAMNING", 1},
                   {"atInstallningar", "ORGNR", 1},
                   {"atFakturor", "NAMN", 15},
                   {"atFakturaRader", "ARTNR", 0},
                   {"atPaketArtiklar", "PAKET", 0},
                   {"atPaketArtiklar", "KOMPONENT", 1},
                   {"atPaketArtiklar", "ANTAL", 2},
                   {"atBestallningar", "LEVNR", 1},
                   {"atBestallningrader", "ARTNR", 0},
                   {"atBestallningrader", "TEXT", 14},
                   {"atLevFakturor", "FAKTURANR", 6},
                   {"atLevFakturaRader", "ARTNR", 0},
                   {"atLeverantorer", "NAMN", 1}};
        for (const auto &m : map)
            c.AppendRecord({QString::fromLatin1(m.table), QStringLiteral("x"), m.index, QString::fromLatin1(m.title)});

        using namespace adkcat;
        // The package is one A100 and two A400, each part a record of its own that repeats the
        // package number in field 0. It is added before the order and the parcel that contain it.
        addRecord(atArtiklar, {{0, "P100"}, {1, "Verktygspaket"}, {7, "st"}, {11, "1"}});
        addRecord(atPaketartiklar, {{0, "P100"}, {1, "A100"}, {2, 1.0}, {3, 1.0}});
        addRecord(atPaketartiklar, {{0, "P100"}, {1, "A400"}, {2, 2.0}, {3, 2.0}});
        // The three rows differ on purpose: a package article, a text row with "T" in field 19 and
        // no article number, and a plain article. The shared customer K1001 lets a later test
        // check that a customer of two orders is collected once.
        addRecord(
            atOrder, {{14, "K1001"}, {15, "Bergstrom Bygg AB"}}, atOrderrader, 103,
            {{{0, "P100"}, {2, 1.0}, {16, "1"}}, {{14, "Leverans vecka 12"}, {19, "T"}}, {{0, "A200"}, {2, 1.0}}});
        // The 3.0 in field 11 is the number of the order added just above, which follows the demo
        // orders 1 and 2. Adding another order before that one would leave the parcel pointing at
        // the wrong order.
        addRecord(atKolli, {{0, 1.0}, {1, "PALL"}, {11, 3.0}}, atKollirader, 13, {{{0, "P100"}, {1, 1.0}}});
        // The purchase order has the same mix on a smaller scale: an article row and a text row.
        // Its supplier L202 is the one that a later test expects to be named as left out.
        addRecord(atBestallningar, {{1, "L202"}, {2, "Verktygshuset i Boras AB"}}, atBestallningrader, 39,
                  {{{0, "A200"}, {2, 3.0}}, {{14, "Leverans till lager 2"}, {19, "T"}}});
        addRecord(atLevFakturor, {{1, "L201"}, {6, "GN-5531"}, {10, 1250.0}}, atLevFakturarader, 36,
                  {{{0, "A100"}, {2, 10.0}}});

        // Read back from the database rather than assumed, in ascending order, so that
        // orders.at(0) is order 1 and orders.at(2) is the order added here.
        orders = column(QStringLiteral("select doknr from oof where doktyp = 'O' order by doknr"));
        set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TMPL", QStringLiteral("ord_$ordernr.xml"));
        set(dm->CDSExportOrderPrefs, "ORDER_INCLUDES_CUSTOMERS", true);
        set(dm->CDSExportOrderPrefs, "ORDER_INCLUDES_ARTICLES", true);
        set(dm->CDSExportOrderPrefs, "INCLUDES_FTG_INFO", true);
        set(dm->CDSExportOrderPrefs, "ORDER_INCLUDES_KOLLI", 1);
        set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", true);
        set(dm->CDSExportArticlesPrefs, "INCLUDE_PACKAGE_ARTICLES", true);
        set(dm->CDSExportOfferPrefs, "FILE_MANAGEMENT_TMPL", QStringLiteral("off_$offertnr.xml"));
        set(dm->CDSExportOfferPrefs, "INCLUDES_CUSTOMERS", true);
        set(dm->CDSExportOfferPrefs, "PRINT_ON_EXPORT", true);
        set(dm->CDSExportInvoicesPrefs, "INVOICE_FILE_MANAGEMENT_TMPL", QStringLiteral("inv_$fakturanr.xml"));
        set(dm->CDSExportInvoicesPrefs, "INVOICE_INCLUDES_CUSTOMERS", true);
        set(dm->CDSExportInvoicesPrefs, "INVOICE_INCLUDES_ARTICLES", true);
        set(dm->CDSExportInvoicesPrefs, "INVOICE_SET_PRINTED", 1);
        set(dm->CDSExportBestPrefs, "BEST_FILE_MANAGEMENT_TMPL", QStringLiteral("best_$bestnr.xml"));
        set(dm->CDSExportBestPrefs, "BEST_INCLUDES_CUSTOMERS", true);
        set(dm->CDSExportBestPrefs, "BEST_INCLUDES_ARTICLES", true);
        set(dm->CDSExportBestPrefs, "BEST_INCLUDES_FTG_INFO", 1);
        set(dm->CDSExportBestPrefs, "BEST_MARK_PRINTED", 1);
        set(dm->CDSExportSupplierInvoicePrefs, "SUPINV_FILE_MANAGEMENT_TMPL", QStringLiteral("supinv_$ordernr.xml"));
        set(dm->CDSExportSupplierInvoicePrefs, "SUPINV_INCLUDES_SUPPLIERS", true);
        // The folder the writers put their files in. Tests may delete it completely between runs,
        // as a later run creates it again.
        folder = dm->getWorkFolder(0, QStringLiteral("obehandlade"));
    }
    // Replaces the selection with one record per key, the key in the first field. The order of the
    // keys is kept and matters: with one file for the whole selection, the last key gives the file
    // its number.
    static void select(TClientDataSet &sel, const QStringList &keys)
    {
        // Without this a second call in the same test would add to the keys of the first.
        sel.EmptyDataSet();
        for (const QString &k : keys) {
            sel.Append();
            sel.Fields(0)->SetAsString(k);
            sel.Post();
        }
    }
    // Orders are the kind selected most often, so the short form fills the order selection.
    void select(const QStringList &keys) { select(*ex->CDSOrderUrval, keys); }
    // The export files of the work folder, by name, with their texts and
    // the figures of the computed VAT elements left out.
    QMap<QString, QString> files() const
    {
        // The map sorts by file name, so comparisons don't depend on the order in which the
        // documents were written. A deleted folder lists no entries and gives an empty map, which
        // is how the tests see that nothing was written.
        QMap<QString, QString> out;
        QDir d(folder);
        for (const QString &name : d.entryList({QStringLiteral("*")}, QDir::Files)) {
            QFile f(d.filePath(name));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            QString text = QString::fromLatin1(f.readAll());
            // The white space before an element goes with it, so removing an indented element
            // leaves no blank line behind. The pattern matches elements that hold plain text, not
            // ones with child elements.
            text.remove(QRegularExpression(QStringLiteral("\\s*<OOI_[A-Z_]+>[^<]*</OOI_[A-Z_]+>")));
            out.insert(name, text.trimmed());
        }
        return out;
    }
    // The number of computed VAT elements of one name in a file.
    int vatElements(const QString &name, const char *element) const
    {
        // Reads the file again, since files() has already taken these elements out of its texts.
        QFile f(QDir(folder).filePath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        // Counts opening tags including the closing bracket, so the name must match in full:
        // OOI_ROW_CALCULATED_VAT doesn't also count OOI_ROW_CALCULATED_VAT_BEFORE_ADJUSTMENT.
        return QString::fromLatin1(f.readAll()).count(QLatin1Char('<') + QLatin1String(element) + QLatin1Char('>'));
    }
    // The texts of every element of one name in a file.
    QStringList elementTexts(const QString &name, const char *element) const
    {
        QFile f(QDir(folder).filePath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        // The element name is put into both tags, and the group between them is the text returned.
        // An element with no text gives an empty string, so the length of the list is still the
        // number of elements.
        const QRegularExpression re(QStringLiteral("<%1>([^<]*)</%1>").arg(QLatin1String(element)));
        QStringList out;
        for (const QRegularExpressionMatch &m : re.globalMatch(QString::fromLatin1(f.readAll())))
            out << m.captured(1);
        return out;
    }
    // The directory is a string literal set by the build and joined to the slash at compile time.
    // Expected files are stored as UTF-8 while the exports are read as Latin-1; both become
    // QStrings before they are compared. Trimming on both sides makes a final line break
    // irrelevant.
    static QString golden(const QString &name)
    {
        QFile f(QStringLiteral(KVL_EXPORT_GOLDEN "/") + name);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        return QString::fromUtf8(f.readAll()).trimmed();
    }
    // The printed mark (a field of the head table) of the documents.
    QStringList printed(const char *table, int field) const
    {
        // Sorted by field 0, the document number, so position 0 is document 1. The values are
        // returned as the database gives them.
        return column(QStringLiteral("select f%1 from \"%2\" order by f0").arg(field).arg(QLatin1String(table)));
    }

    // Order numbers as text, ascending: "1", "2", "3".
    QStringList orders;
    QString folder;
};

// Every kind in both file modes: the files, each compared with its expected
// text, and the printed marks the run set.
TEST_F(DocumentExport, EachKindInBothFileModesWritesTheExpectedFilesAndMarksTheDocuments)
{
    // The cases below name the orders by number, so a company numbered otherwise would make every
    // later failure misleading; the test stops here instead.
    ASSERT_EQ(orders, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    // One run, described by data. The writer, its selection and its settings table are pointers to
    // members, because the modules are created anew for each test and have no fixed address; the
    // loop binds them to ex and dm.
    struct Case {
        const char *name;
        void (TDMExport::*writer)(TClientDataSet &);
        TClientDataSet *TDMExport::*selection;
        TClientDataSet *TMainDM::*settings;
        const char *modeField;
        int mode;
        QStringList keys;
        QMap<QString, QString> files; // each file written, with the file of its expected text
        // Null for a kind whose marks aren't checked, as with the supplier invoices; markField and
        // marks are then unused.
        const char *table;            // the head table and its printed mark
        int markField;
        QStringList marks;
    };
    const auto q = [](const char *text) { return QString::fromLatin1(text); };
    // The first case has blanks around a key and an order that isn't sorted: " 1 ", "3", "2" must
    // give ord_2.xml, named after the last key, with all three orders marked. The second leaves
    // out order 2, so its mark has to stay 0 between two that are set.
    const Case cases[] = {
        {"orders, one file",
         &TDMExport::ExportOrders,
         &TDMExport::CDSOrderUrval,
         &TMainDM::CDSExportOrderPrefs,
         "ORDER_FILE_MANAGEMENT_TYPE",
         0,
         {q(" 1 "), q("3"), q("2")},
         {{q("ord_2.xml"), q("orders-mode0.xml")}},
         "atOrder",
         6,
         {q("1"), q("1"), q("1")}},
        {"orders, a file each",
         &TDMExport::ExportOrders,
         &TDMExport::CDSOrderUrval,
         &TMainDM::CDSExportOrderPrefs,
         "ORDER_FILE_MANAGEMENT_TYPE",
         1,
         {q("1"), q("3")},
         {{q("ord_1.xml"), q("orders-mode1-1.xml")}, {q("ord_3.xml"), q("orders-mode1-3.xml")}},
         "atOrder",
         6,
         {q("1"), q("0"), q("1")}},
        {"offers, a file each",
         &TDMExport::ExportOffers,
         &TDMExport::CDSOffertUrval,
         &TMainDM::CDSExportOfferPrefs,
         "FILE_MANAGEMENT_TYPE",
         1,
         {q("1")},
         {{q("off_1.xml"), q("offers-mode1-1.xml")}},
         "atOfferter",
         6,
         {q("1")}},
        {"invoices, a file each",
         &TDMExport::ExportInvoices,
         &TDMExport::CDSFakturaUrval,
         &TMainDM::CDSExportInvoicesPrefs,
         "INVOICE_FILE_MANAGEMENT_TYPE",
         1,
         {q("2"), q("1")},
         {{q("inv_1.xml"), q("invoices-mode1-1.xml")}, {q("inv_2.xml"), q("invoices-mode1-2.xml")}},
         "atFakturor",
         6,
         {q("1"), q("1")}},
        {"purchase orders, one file",
         &TDMExport::ExportBest,
         &TDMExport::CDSBestUrval,
         &TMainDM::CDSExportBestPrefs,
         "BEST_FILE_MANAGEMENT_TYPE",
         0,
         {q("1")},
         {{q("best_1.xml"), q("bests-mode0.xml")}},
         "atBestallningar",
         24,
         {q("1")}},
        {"supplier invoices, one file",
         &TDMExport::ExportSupplierInvoices,
         &TDMExport::CDSLevFakturaUrval,
         &TMainDM::CDSExportSupplierInvoicePrefs,
         "SUPINV_FILE_MANAGEMENT_TYPE",
         0,
         {q("1")},
         {{q("supinv_1.xml"), q("supplierinvoices-mode0.xml")}},
         nullptr,
         0,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts with no files and no marks, since the cases share one company and
        // several use the same kind. Without the reset, order 2 would still be marked from the
        // first case when the second expects it not to be.
        QDir(folder).removeRecursively();
        for (const char *table : {"atOrder", "atOfferter", "atFakturor"})
            dm->adminODBC->Execute(QStringLiteral("update \"%1\" set f6 = 0").arg(QLatin1String(table)));
        // The purchase orders' mark is in another field than the other kinds' and is cleared to an
        // empty text instead of 0.
        dm->adminODBC->Execute(QStringLiteral("update \"atBestallningar\" set f24 = ''"));
        set(dm.get()->*c.settings, c.modeField, c.mode);
        // The member pointers are applied to get(), as std::unique_ptr has no ->* operator.
        TClientDataSet &selection = *(ex.get()->*c.selection);
        select(selection, c.keys);
        (ex.get()->*c.writer)(selection);
        const QMap<QString, QString> out = files();
        // Comparing the whole list of names catches an extra file as well as a missing one. The
        // progress lines are printed because they usually say why a writer stopped.
        EXPECT_EQ(out.keys(), c.files.keys()) << progress().toStdString();
        for (auto it = c.files.begin(); it != c.files.end(); ++it)
            EXPECT_EQ(out.value(it.key()).toStdString(), golden(it.value()).toStdString()) << it.key().toStdString();
        if (c.table) {
            QStringList marks = printed(c.table, c.markField);
            // The kinds don't store the mark alike, so each value is reduced to set or not set:
            // empty, "0" and "false" in any case become "0", anything else "1". A purchase order
            // cleared to '' therefore reads as "0".
            for (QString &m : marks)
                m = m.isEmpty() || m == q("0") || m.compare(q("false"), Qt::CaseInsensitive) == 0 ? q("0") : q("1");
            EXPECT_EQ(marks, c.marks);
        }
    }
}

// Orders and invoices carry the computed VAT elements; the other kinds none.
TEST_F(DocumentExport, ComputedVatOnlyInOrderAndInvoiceFiles)
{
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 0);
    // All three orders go into one file, which takes the number of the last, hence ord_3.xml
    // below.
    select(orders);
    ex->ExportOrders(*ex->CDSOrderUrval);
    // One for each order head in the file.
    EXPECT_EQ(vatElements(QStringLiteral("ord_3.xml"), "OOI_HEAD_SUM_CALCULATED_VAT_DIFF"), 3);
    EXPECT_EQ(vatElements(QStringLiteral("ord_3.xml"), "OOI_ROW_CALCULATED_VAT"), 7);

    set(dm->CDSExportInvoicesPrefs, "INVOICE_FILE_MANAGEMENT_TYPE", 0);
    select(*ex->CDSFakturaUrval, {QStringLiteral("1")});
    ex->ExportInvoices(*ex->CDSFakturaUrval);
    EXPECT_EQ(vatElements(QStringLiteral("inv_1.xml"), "OOI_HEAD_SUM_CALCULATED_VAT"), 1);
    EXPECT_EQ(vatElements(QStringLiteral("inv_1.xml"), "OOI_ROW_CALCULATED_VAT"), 2);
    // The ERP's own VAT sums agree with the computed ones: no difference, no
    // row adjusted.
    for (const QString &name : {QStringLiteral("ord_3.xml"), QStringLiteral("inv_1.xml")}) {
        const QStringList diffs = elementTexts(name, "OOI_HEAD_SUM_CALCULATED_VAT_DIFF");
        // Needed because the loop after it would pass without checking anything if the element
        // were missing from the file.
        EXPECT_FALSE(diffs.isEmpty()) << name.toStdString();
        for (const QString &diff : diffs)
            EXPECT_EQ(diff.toStdString(), "0") << name.toStdString();
        EXPECT_EQ(vatElements(name, "OOI_ROW_CALCULATED_VAT_BEFORE_ADJUSTMENT"), 0) << name.toStdString();
    }

    select(*ex->CDSBestUrval, {QStringLiteral("1")});
    ex->ExportBest(*ex->CDSBestUrval);
    select(*ex->CDSOffertUrval, {QStringLiteral("1")});
    set(dm->CDSExportOfferPrefs, "FILE_MANAGEMENT_TYPE", 0);
    ex->ExportOffers(*ex->CDSOffertUrval);
    // A count of 0 can't come from a file that wasn't written: vatElements reports a file it can't
    // open.
    for (const QString &name : {QStringLiteral("best_1.xml"), QStringLiteral("off_1.xml")})
        EXPECT_EQ(vatElements(name, "OOI_ROW_CALCULATED_VAT"), 0) << name.toStdString();
}

// An invoice run with a file each announces each step, in this order; one
// file for the selection announces only the invoices.
TEST_F(DocumentExport, InvoiceRunsAnnounceTheirSteps)
{
    set(dm->CDSExportInvoicesPrefs, "INCLUDES_FTG_INFO", 1);
    set(dm->CDSExportInvoicesPrefs, "INVOICE_FILE_MANAGEMENT_TYPE", 1);
    select(*ex->CDSFakturaUrval, {QStringLiteral("1")});
    ex->ExportInvoices(*ex->CDSFakturaUrval);
    const QStringList steps = {QStringLiteral("Hämtar fakturor"), QStringLiteral("Exporterar faktura 1"),
                               QStringLiteral("Hämtar kunder"),   QStringLiteral("Hämtar artiklar"),
                               QStringLiteral("FTG-Info"),        QStringLiteral("Skapar filnamn"),
                               QStringLiteral("Skriver fil : [")};
    const QString eachFile = progress();
    // Each search starts where the last step was found. If one step is at 120, a next step that
    // occurs only at 80 is not found, indexOf gives -1, and the check against 120 fails.
    qsizetype at = 0;
    for (const QString &step : steps) {
        const qsizetype found = eachFile.indexOf(step, at);
        EXPECT_GE(found, at) << step.toStdString() << "\n" << eachFile.toStdString();
        // Keeps the last good position when a step is missing, so the -1 doesn't send the
        // following searches back to the start and a single gap gives a single failure.
        at = std::max(at, found);
    }

    // The selection still holds invoice 1, but the steps of the first run must go, or the checks
    // for absent steps would find them.
    rec.Clear();
    set(dm->CDSExportInvoicesPrefs, "INVOICE_FILE_MANAGEMENT_TYPE", 0);
    ex->ExportInvoices(*ex->CDSFakturaUrval);
    const QString oneFile = progress();
    EXPECT_TRUE(oneFile.contains(QStringLiteral("Hämtar fakturor"))) << oneFile.toStdString();
    EXPECT_FALSE(oneFile.contains(QStringLiteral("Hämtar kunder"))) << oneFile.toStdString();
    EXPECT_FALSE(oneFile.contains(QStringLiteral("Skapar filnamn"))) << oneFile.toStdString();
}

// With a file for each order, the work is finished order by order: order 1 is written and marked
// before 99999 is looked up, and order 2 after it is never reached. With one file, the same
// failure must leave no trace at all.
TEST_F(DocumentExport, MissingOrderEndsTheRunAfterTheFilesWrittenSoFar)
{
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 1);
    select({orders.at(0), QStringLiteral("99999"), orders.at(1)});
    try {
        ex->ExportOrders(*ex->CDSOrderUrval);
        ADD_FAILURE() << "no failure";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Kunde inte hitta order99999");
    }
    // The first order's file stays written and the first order marked.
    EXPECT_EQ(files().keys(), QStringList{QStringLiteral("ord_1.xml")}) << progress().toStdString();
    // Order 2 was selected too, but comes after the missing one and so stays unmarked.
    EXPECT_EQ(printed("atOrder", 6), (QStringList{QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0")}));
    // The document belongs to the export module, which lives on after the failure and is used
    // again below, so it has to be closed on this path too.
    EXPECT_FALSE(ex->XMLDocument1.Active());

    // One file: nothing is written and nothing marked.
    dm->adminODBC->Execute(QStringLiteral("update \"atOrder\" set f6 = 0"));
    // Removes the ord_1.xml of the first half, which would otherwise look like a file written by
    // this run.
    QDir(folder).removeRecursively();
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 0);
    select({orders.at(0), QStringLiteral("99999")});
    EXPECT_THROW(ex->ExportOrders(*ex->CDSOrderUrval), std::exception);
    EXPECT_TRUE(files().isEmpty());
    // Order 1 exists and was selected ahead of the missing one, yet isn't marked: in this mode the
    // marks depend on the whole file being finished.
    EXPECT_EQ(printed("atOrder", 6), (QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}));

    // The same for the other kinds, each with its own text.
    const struct {
        void (TDMExport::*writer)(TClientDataSet &);
        TClientDataSet *TDMExport::*selection;
        const char *text;
    } kinds[] = {
        {&TDMExport::ExportOffers, &TDMExport::CDSOffertUrval, "Kunde inte hitta offert77"},
        {&TDMExport::ExportInvoices, &TDMExport::CDSFakturaUrval, "Kunde inte hitta faktura: 77"},
        {&TDMExport::ExportBest, &TDMExport::CDSBestUrval, "Kunde inte hitta beställning 77"},
        {&TDMExport::ExportSupplierInvoices, &TDMExport::CDSLevFakturaUrval, "Kunde inte hitta leverantörsfaktura 77"}};
    // The texts are compared in full, including how each kind joins the number: invoices have a
    // colon before it, offers only run it on. Number 77 exists for none of the kinds.
    for (const auto &k : kinds) {
        TClientDataSet &sel = *(ex.get()->*k.selection);
        select(sel, {QStringLiteral("77")});
        try {
            (ex.get()->*k.writer)(sel);
            ADD_FAILURE() << k.text;
        } catch (const std::exception &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QString::fromUtf8(k.text));
        }
    }
    EXPECT_TRUE(files().isEmpty());
}

// An empty selection is not an error, and what it gives depends on the mode: one nearly empty file
// or none. An unknown mode doesn't throw either; the run returns normally and reports it.
TEST_F(DocumentExport, EmptySelectionsAndBatchesAreRefused)
{
    // One file of an empty selection: the skeleton with the company record.
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 0);
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TMPL", QStringLiteral("tom.xml"));
    // The template set above has no $ordernr, as an empty selection has no last order to take a
    // number from.
    select({});
    ex->ExportOrders(*ex->CDSOrderUrval);
    EXPECT_EQ(files().value(QStringLiteral("tom.xml")).toStdString(),
              golden(QStringLiteral("empty-mode0.xml")).toStdString());

    // A file per document of an empty selection: no file.
    QDir(folder).removeRecursively();
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 1);
    ex->ExportOrders(*ex->CDSOrderUrval);
    EXPECT_TRUE(files().isEmpty());

    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 2);
    // A real selection, so that the missing files and marks can be put down to mode 2 and not to a
    // lack of orders.
    select(orders);
    ex->ExportOrders(*ex->CDSOrderUrval);
    EXPECT_TRUE(files().isEmpty());
    EXPECT_TRUE(progress().contains(QStringLiteral("stöds inte"))) << progress().toStdString();
    EXPECT_TRUE(progress().contains(QStringLiteral("[2]"))) << progress().toStdString();
    EXPECT_EQ(printed("atOrder", 6), (QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}));
}

// The export reads only the fields it writes; what it leaves in the shared
// datasets is whole again, so later readers and writers see every field.
TEST_F(DocumentExport, TheDatasetsHoldWholeRecordsAfterTheExport)
{
    set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", false);
    // Both modes are run because each has its own way through the orders, and the datasets have to
    // end up whole after either.
    for (int mode : {0, 1}) {
        set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", mode);
        select({orders.at(0), orders.at(2)});
        ex->ExportOrders(*ex->CDSOrderUrval);
        TAdkDataSet &head = *dm->AdkOrder;
        TAdkDataSet &rows = *dm->AdkOrderRader;
        EXPECT_FALSE(head.PartlyRead()) << mode;
        EXPECT_FALSE(rows.PartlyRead()) << mode;
        // The datasets are left on the last order exported, order 3: one head and its three rows,
        // the text row included.
        ASSERT_EQ(head.RecordCount(), 1) << mode;
        // Field 15 is neither mapped nor read by the builder.
        EXPECT_EQ(head.FieldByAdkIndex(15)->AsString().toStdString(), "Bergstrom Bygg AB") << mode;
        EXPECT_EQ(rows.RecordCount(), 3) << mode;
        head.Edit();
        // The text holds the mode, so the second round can't pass on the value stored by the
        // first.
        head.FieldByAdkIndex(29)->SetAsString(QStringLiteral("Exporterad %1").arg(mode));
        head.Post();
        // Finds order 3 again after the change was posted. The customer name must still be there:
        // a post from a partly read record could have replaced it with nothing.
        ASSERT_TRUE(head.AdkNavFind(orders.at(2), true, true));
        EXPECT_EQ(head.FieldByAdkIndex(15)->AsString().toStdString(), "Bergstrom Bygg AB") << mode;
        EXPECT_EQ(head.FieldByAdkIndex(29)->AsString(), QStringLiteral("Exporterad %1").arg(mode));
        EXPECT_EQ(rows.RecordCount(), 3) << mode;
    }
}

// A customer, supplier or article that its collector refuses for another
// reason than being collected already is missing from the file's includes:
// the run says so at error level, naming it, and its exit code says so; the
// file is written all the same. A customer shared by two orders is no error.
TEST_F(DocumentExport, ARecordLeftOutOfTheIncludesIsReportedByName)
{
    const struct {
        const char *name;
        void (TDMExport::*writer)(TClientDataSet &);
        TClientDataSet *TDMExport::*selection;
        QString key;
        TClientDataSet *TDMExport::*collector;
        const char *report;
        // Two for the articles of order 3: its rows name P100 and A200, and the text row names
        // none. The report checked is the one for P100.
        int errors; // one per record left out
        const char *file;
    } cases[] = {
        {"customer of an order", &TDMExport::ExportOrders, &TDMExport::CDSOrderUrval, QStringLiteral("3"),
         &TDMExport::CDSKundUrval, "Kund K1001 kom inte med i exporten: Samlingen är full", 1, "ord_3.xml"},
        {"article of an order", &TDMExport::ExportOrders, &TDMExport::CDSOrderUrval, QStringLiteral("3"),
         &TDMExport::CDSArtikelUrval, "Artikel P100 kom inte med i exporten: Samlingen är full", 2, "ord_3.xml"},
        {"supplier of a purchase order", &TDMExport::ExportBest, &TDMExport::CDSBestUrval, QStringLiteral("1"),
         &TDMExport::CDSLeverantorUrval, "Leverantör L202 kom inte med i exporten: Samlingen är full", 1, "best_1.xml"},
    };
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 0);
    set(dm->CDSExportBestPrefs, "BEST_FILE_MANAGEMENT_TYPE", 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        rec.Clear();
        // The run status is shared by the whole process, so the exit code of the case before would
        // otherwise still be there.
        RunStatus::reset();
        const int errorsBefore = rec.Model().errorCount();
        TClientDataSet &collector = *(ex.get()->*c.collector);
        // Throwing before the post makes the collector refuse every record for a reason that has
        // nothing to do with duplicates, which is the case that must be reported.
        collector.BeforePost = [](TClientDataSet &) { throw Exception(QStringLiteral("Samlingen är full")); };
        TClientDataSet &selection = *(ex.get()->*c.selection);
        select(selection, {c.key});
        (ex.get()->*c.writer)(selection);
        // The same collectors are used again, CDSKundUrval in the run at the end, where nothing
        // may be refused.
        collector.BeforePost = nullptr;
        EXPECT_TRUE(progress().contains(QString::fromUtf8(c.report))) << progress().toStdString();
        // Taken as a difference from the count before the run, so only errors of this run are
        // counted.
        EXPECT_EQ(rec.Model().errorCount() - errorsBefore, c.errors) << progress().toStdString();
        EXPECT_EQ(RunStatus::exitCode(), 2);
        EXPECT_TRUE(files().contains(QString::fromLatin1(c.file)));
    }

    rec.Clear();
    RunStatus::reset();
    const int errorsBefore = rec.Model().errorCount();
    // Orders 1 and 3 both belong to K1001, so the second attempt to collect it meets the first.
    // One key, no new error and exit code 0 show that this refusal is passed over silently.
    select({orders.at(0), orders.at(2)});
    ex->ExportOrders(*ex->CDSOrderUrval);
    EXPECT_EQ(keys(*ex->CDSKundUrval), QStringList{QStringLiteral("K1001")});
    EXPECT_EQ(rec.Model().errorCount(), errorsBefore) << progress().toStdString();
    EXPECT_EQ(RunStatus::exitCode(), 0);
}

} // namespace
