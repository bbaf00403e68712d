// Export file names from templates, with a frozen clock.
#include "app/maindm.h"
#include "export/dmexport.h"
#include "export/filenamekind.h"
#include "fakerecord.h"
#include "foundation/winutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/datetime.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Checks the names that TDMExport builds for export files, by setting templates and counters in
// the settings tables and comparing the returned strings; no export is run here. The fixture gives
// each test a fresh TMainDM and TDMExport under an instance folder name of its own, with the clock
// fixed. Tests write settings through set() or straight into a data set, call the name builder,
// and compare the result with work plus the expected name. Clock and InstanceFolderName are shared
// by the whole program, so TearDown puts the one back and clears the other.
class ExportFileNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before TMainDM is made and cleared after it is gone, so the module lives under one
        // name throughout. The counter gives filenames-1, filenames-2 and so on within one run of
        // the program.
        InstanceFolderName = QStringLiteral("filenames-%1").arg(++counter);
        dm = std::make_unique<TMainDM>();
        try {
            dm->loadSettings();
        } catch (const std::exception &) {
            // No constants table here; the settings are loaded.
        }
        ex = std::make_unique<TDMExport>();
        // Clock is static: without the saved copy, tests that run later in the same program would
        // go on seeing the frozen time.
        savedClock = TDMExport::Clock;
        // Date and time are both fixed because a format may use either: yyyymmdd_hhnnss gives
        // 20240301_101112.
        TDMExport::Clock = [] { return win::EncodeDate(2024, 3, 1) + win::EncodeTime(10, 11, 12); };
        // Ends in a slash, so a test gets the full expected path by appending the bare file name.
        work = dm->getWorkFolder(0, QStringLiteral("obehandlade")) + QLatin1Char('/');
    }
    void TearDown() override
    {
        TDMExport::Clock = savedClock;
        // The reverse of the order in SetUp: the export module goes before the main module.
        ex.reset();
        dm.reset();
        InstanceFolderName.clear();
    }
    // Writes one field and posts it at once. An empty table gets its first row and later calls
    // edit the current one, so repeated calls build up a single settings row instead of adding
    // rows.
    static void set(TClientDataSet *table, const char *field, const QVariant &value)
    {
        if (table->IsEmpty())
            table->Append();
        else
            table->Edit();
        TField *f = table->FieldByName(QString::fromLatin1(field));
        // Only a qint64 goes in as a number, which is why the counters are given as qint64(17).
        // Other values, a plain int among them, go in as text.
        if (value.typeId() == QMetaType::LongLong)
            f->SetAsLargeInt(value.toLongLong());
        else
            f->SetAsString(value.toString());
        table->Post();
    }
    // Reads the current row of the same table that set() fills, so it shows what the name builder
    // has written back to a counter.
    qint64 counterValue(const char *name) const
    {
        return dm->CDSLopnr->FieldByName(QString::fromLatin1(name))->AsLargeInt();
    }

    static inline int counter = 0;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TDMExport> ex;
    std::function<TDateTime()> savedClock;
    QString work;
};

TEST_F(ExportFileNames, TemplatesPlaceholdersAndRunningNumbers)
{
    FakeRecord order;
    // Field 0 is the number behind $ordernr (1234 becomes 001234 with the format 000000), field 14
    // the text behind $KUNDNR and field 8 the date behind $orderdatum.
    order.setNumber(0, 1234);
    order.set(14, QStringLiteral("K1001"));
    order.set(8, QStringLiteral("2024-02-15"));
    FakeRecord customer{{0, QStringLiteral("1001")}};
    FakeRecord climbing{{0, QStringLiteral("../../x")}};
    FakeRecord newline{{0, QStringLiteral("K1\n001")}};
    FakeRecord priceList{{0, QStringLiteral("A")}};

    set(dm->CDSLopnr, "LOPNR_EXPORT_ORDER", qint64(17));
    set(dm->CDSLopnr, "LOPNR_EXPORT_KUNDER", qint64(40));
    set(dm->CDSLopnr, "LOPNR_EXPORT_KONTAKTER", qint64(5));
    set(dm->CDSLopnr, "LOPNR_EXPORT_ARTIKLAR", qint64(3));

    // One field of the kind's own settings table, written just before the name is built.
    struct Setting {
        const char *field;
        const char *value;
    };
    // A null record goes with templates that take nothing from a record. With inWorkFolder set,
    // work is put before the expected name; otherwise the template names a folder itself and the
    // path is compared as it stands, as with ut/dir/1001_40.xml.
    struct Case {
        const char *what;
        const TFileNameKind &kind;
        const TExportRecord *record;
        std::vector<Setting> settings;
        QString name; // without the work folder when relative is false
        bool inWorkFolder;
    } cases[] = {
        {"empty order template",
         TFileNameKind::Order(),
         &order,
         {{"ORDER_FILE_MANAGEMENT_TMPL", ""}},
         QStringLiteral("Order_2024-03-01"),
         true},
        {"number format and running number",
         TFileNameKind::Order(),
         &order,
         {{"ORDER_FILE_MANAGEMENT_TMPL", "Order_$ordernr_$lopnr_order.xml"},
          {"ORDER_FILE_ORDERNR_FORMAT", "000000"},
          {"ORDER_FILE_IDENTITY_FORMAT", "0000"}},
         QStringLiteral("Order_001234_0017.xml"),
         true},
        {"running number in upper case is left",
         TFileNameKind::Order(),
         &order,
         {{"ORDER_FILE_MANAGEMENT_TMPL", "Order_$LOPNR_ORDER.xml"}},
         QStringLiteral("Order_$LOPNR_ORDER.xml"),
         true},
        {"dates, any letter case",
         TFileNameKind::Order(),
         &order,
         {{"ORDER_FILE_MANAGEMENT_TMPL", "$ExportDatum_$orderdatum_$KUNDNR"},
          {"ORDER_FILE_DATE_FORMAT", "yyyymmdd_hhnnss"}},
         QStringLiteral("20240301_101112_20240215_000000_K1001"),
         true},
        {"a folder in the template",
         TFileNameKind::Customer(),
         &customer,
         {{"FILE_MANAGEMENT_TMPL", "c:\\out\\$kundnr.xml"}},
         QStringLiteral("c:/out/1001.xml"),
         false},
        {"both separators name folders",
         TFileNameKind::Customer(),
         &customer,
         {{"FILE_MANAGEMENT_TMPL", "ut/dir\\$kundnr_$lopnr_kunder.xml"}},
         QStringLiteral("ut/dir/1001_40.xml"),
         false},
        {"an ERP value never climbs out",
         TFileNameKind::Customer(),
         &climbing,
         {{"FILE_MANAGEMENT_TMPL", "$kundnr.xml"}},
         QStringLiteral("x.xml"),
         true},
        {"an ERP value loses its line break",
         TFileNameKind::Customer(),
         &newline,
         {{"FILE_MANAGEMENT_TMPL", "kund_$kundnr.xml"}},
         QStringLiteral("kund_K1001.xml"),
         true},
        {"a date format with a slash",
         TFileNameKind::Article(),
         nullptr,
         {{"FILE_MANAGEMENT_TMPL", "art_$exportdatum.xml"}, {"FILE_DATE_FORMAT", "yyyy/mm/ddhh\\\\"}},
         QStringLiteral("art_2024-03-0110.xml"),
         true},
        {"$lopnr inside a longer word",
         TFileNameKind::Article(),
         nullptr,
         {{"FILE_MANAGEMENT_TMPL", "art_$lopnrX.xml"}, {"FILE_DATE_FORMAT", ""}},
         QStringLiteral("art_3X.xml"),
         true},
        {"purchase orders by default",
         TFileNameKind::Best(),
         nullptr,
         {{"BEST_FILE_MANAGEMENT_TMPL", ""}},
         QStringLiteral("Best_2024-03-01.xml"),
         true},
        {"a blank price-list template",
         TFileNameKind::PriceList(),
         &priceList,
         {{"FILE_MANAGEMENT_TMPL", "   "}},
         QStringLiteral("export.xml"),
         true},
        {"price list code",
         TFileNameKind::PriceList(),
         &priceList,
         {{"FILE_MANAGEMENT_TMPL", "pl_$prislista.xml"}},
         QStringLiteral("pl_A.xml"),
         true},
        {"contacts use their own counter",
         TFileNameKind::Contacts(),
         nullptr,
         {{"FILE_MANAGEMENT_TMPL", "kontakter_$lopnr_kunder.xml"}},
         QStringLiteral("kontakter_5.xml"),
         true},
        {"contacts with $lopnr alone",
         TFileNameKind::Contacts(),
         nullptr,
         {{"FILE_MANAGEMENT_TMPL", "kontakter_$lopnr.xml"}},
         QStringLiteral("kontakter_$lopnr.xml"),
         true},
        // Empty templates, as set-up writes them: a name of the kind's own.
        {"customers by default",
         TFileNameKind::Customer(),
         &customer,
         {{"FILE_MANAGEMENT_TMPL", ""}},
         QStringLiteral("kunder.xml"),
         true},
        {"suppliers by default",
         TFileNameKind::Supplier(),
         &customer,
         {{"FILE_MANAGEMENT_TMPL", ""}},
         QStringLiteral("leverantorer.xml"),
         true},
        {"articles by default",
         TFileNameKind::Article(),
         nullptr,
         {{"FILE_MANAGEMENT_TMPL", " "}},
         QStringLiteral("artiklar.xml"),
         true},
        {"contacts by default",
         TFileNameKind::Contacts(),
         nullptr,
         {{"FILE_MANAGEMENT_TMPL", ""}},
         QStringLiteral("kontakter.xml"),
         true},
        {"account plan by default",
         TFileNameKind::AccountPlan(),
         nullptr,
         {{"FILE_MANAGEMENT_TMPL", ""}},
         QStringLiteral("kontoplan.xml"),
         true},
        {"supplier invoices by default",
         TFileNameKind::SupplierInvoice(),
         nullptr,
         {{"SUPINV_FILE_MANAGEMENT_TMPL", ""}},
         QStringLiteral("Levfaktura_2024-03-01"),
         true},
    };
    // The cases share one set of tables, so their order matters. A setting stays until a later
    // case overwrites it: the article case with $lopnrX has to empty FILE_DATE_FORMAT after the
    // case with the slash. Counters carry over in the same way.
    for (const Case &c : cases) {
        for (const Setting &s : c.settings)
            set(c.kind.settings(*dm), s.field, QString::fromLatin1(s.value));
        const QString name = ex->buildFileName(c.kind, c.record);
        EXPECT_EQ(name.toStdString(), (c.inWorkFolder ? work + c.name : c.name).toStdString()) << c.what;
    }
    EXPECT_EQ(counterValue("LOPNR_EXPORT_ORDER"), 18);  // advanced once, by the lower-case placeholder
    EXPECT_EQ(counterValue("LOPNR_EXPORT_KUNDER"), 41); // by the customers, not by the contacts
    // Advanced once, from 5, by $lopnr_kunder in the contacts template; the case with $lopnr alone
    // leaves the placeholder in the name and takes no number.
    EXPECT_EQ(counterValue("LOPNR_EXPORT_KONTAKTER"), 6);
    // Here $lopnrX does take a number, 3, and the X stays behind it; the article cases without the
    // placeholder leave the counter alone.
    EXPECT_EQ(counterValue("LOPNR_EXPORT_ARTIKLAR"), 4);
}

TEST_F(ExportFileNames, ATemplateThatNamesAFolderIsRefused)
{
    FakeRecord customer{{0, QStringLiteral("1001")}};
    // Makes the template "kunder" name an existing folder. The other two templates end in a
    // separator and need no folder on disk to be refused.
    QDir().mkpath(work + QStringLiteral("kunder"));
    for (const char *tmpl : {"ut/", "ut\\", "kunder"}) {
        set(dm->CDSExportCustomersPrefs, "FILE_MANAGEMENT_TMPL", QString::fromLatin1(tmpl));
        try {
            ex->buildFileName(TFileNameKind::Customer(), &customer);
            // Reached only when no exception came. It records the failure without ending the test,
            // so the remaining templates are still tried.
            ADD_FAILURE() << tmpl;
        } catch (const std::exception &e) {
            // The message has to name the setting, so that the user can tell which template to
            // correct.
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("FILE_MANAGEMENT_TMPL"))) << e.what();
        }
    }
}

TEST_F(ExportFileNames, SqlQueryNameAndGenericName)
{
    // A query definition with an empty template: custom.xml in the work folder.
    TClientDataSet *q = dm->CDSExportSQLPrefs;
    // generateSQLFileName takes no argument, so the query it names is the row the data set stands
    // on. Append makes the new row current, and the later Edit changes that same row.
    q->Append();
    q->FieldByName(QStringLiteral("SQL_QUERY_NAME"))->SetAsString(QStringLiteral("fraga"));
    q->Post();
    EXPECT_EQ(ex->generateSQLFileName(), work + QStringLiteral("custom.xml"));
    q->Edit();
    q->FieldByName(QStringLiteral("SQL_FILE_MANAGEMENT_TMPL"))->SetAsString(QStringLiteral("sql_$exportdatum.xml"));
    q->FieldByName(QStringLiteral("SQL_FILE_DATE_FORMAT"))->SetAsString(QStringLiteral("yyyymmdd"));
    q->Post();
    EXPECT_EQ(ex->generateSQLFileName(), work + QStringLiteral("sql_20240301.xml"));
    // Static and independent of the settings: a bare name, with no work folder before it.
    EXPECT_EQ(TDMExport::generateGenericFilename(), QStringLiteral("export.txt"));
}

TEST_F(ExportFileNames, SchemaFileWhereTheSettingsLookupFindsIt)
{
    try {
        // Relies on there being no schema file where the test runs; returning normally is the
        // failure.
        ex->getSchemaFile();
        ADD_FAILURE() << "no schema file expected";
    } catch (const std::exception &e) {
        // Only the start and the end of the message are compared, since the folder between them
        // depends on where the test runs.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Kunde inte hitta schemafil: ")));
        EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith(QStringLiteral("schema/vendrixport.xsd")));
    }
}

// Needs no fixture, as fileNameValue is static and works on the text alone. Separators, colons,
// control characters and leading dots go, while a dot inside the value stays: a.b is unchanged. A
// value can end up empty, as ".." does.
TEST(ExportFileNameValue, PathSeparatorsDotsAndControlsGo)
{
    const struct {
        const char *in, *out;
    } cases[] = {{"../../x", "x"}, {"a\\b/c:d", "abcd"}, {"K1\n0\t01", "K1001"},
                 {"..", ""},       {"a.b", "a.b"},       {"Åke", "Åke"}};
    // Both sides are read as UTF-8, so that Åke is compared as letters and not as single bytes.
    for (const auto &c : cases)
        EXPECT_EQ(TDMExport::fileNameValue(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

} // namespace
