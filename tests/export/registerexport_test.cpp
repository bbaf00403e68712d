// Register, price-list, article and account-plan exports from a company of
// the simulated ERP, compared with whole expected files.
#include "app/runstatus.h"
#include "erp/adkdataset.h"
#include "export/articleexporthelpers.h"
#include "export/formextrapricelistdata.h"
#include "exportcompany.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/field.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"
#include "platform/win/datetime.h"
#include "platform/win/exception.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// A list for the operations that take one; it lives to the end of the call.
struct L {
    QStringList list;
    operator const QStringList *() const { return &list; }
};

// Fixture for whole export runs: SetUp fills the field mapping and names one output file per kind
// of export, a test changes settings or ERP records and runs an export, and files() reads back
// what landed in the folder. The static hooks of TDMExport outlive a test, so their values are
// kept in members and put back in TearDown.
class RegisterExport : public ExportCompany {
protected:
    void SetUp() override
    {
        // The base goes first, because the lines below already use the data module it provides.
        ExportCompany::SetUp();
        dialogs = std::make_unique<ui::ScopedDialogService>(answers);
        TClientDataSet &c = *dm->CDSTables;
        // One row per exported field: the ERP table, the XML element title and the field's index
        // in that table. A title absent here gives no element, so the expected files depend on
        // this list.
        const struct {
            const char *table, *title;
            int index;
        } map[] = {
            {"atKunder", "KUNDNR", 0},
            {"atKunder", "NAMN", 1},
            {"atArtiklar", "ARTICLE_NUMBER", 0},
            {"atArtiklar", "BENAMNING", 1},
            {"atArtiklar", "KONTERING", 5},
            {"atLeverantorer", "LEVNR", 0},
            {"atLeverantorer", "NAMN", 1},
            {"atInstallningar", "ORGNR", 1},
            {"atKontakter", "ID", 0},
            {"atKontakter", "NAMN", 2},
            {"atPrislistor", "KOD", 0},
            {"atPrislistor", "TEXT", 1},
            {"atForsaljningspriser", "LISTA", 0},
            {"atForsaljningspriser", "ARTNR", 1},
            {"atForsaljningspriser", "ANTAL", 2},
            {"atForsaljningspriser", "PRIS", 3},
            {"atPaketArtiklar", "PAKET", 0},
            {"atPaketArtiklar", "KOMPONENT", 1},
            {"atArtikelkonto", "KOD", 0},
            {"atArtikelkonto", "NAMN", 1},
            {"atKonto", "KONTONR", 1},
            {"atKonto", "TEXT", 2},
            {"atResEnh", "KOD", 1},
            {"atResEnh", "NAMN", 2},
            {"atProjekt", "KOD", 0},
            {"atProjekt", "KUNDNR", 2},
        };
        for (const auto &m : map)
            c.AppendRecord({QString::fromLatin1(m.table), QStringLiteral("x"), m.index, QString::fromLatin1(m.title)});
        // The folder that files() and clearFiles() work on; an export that writes elsewhere looks
        // to these tests like one that wrote nothing.
        folder = dm->getWorkFolder(0, QStringLiteral("obehandlade"));
        set(dm->CDSExportCustomersPrefs, "FILE_MANAGEMENT_TMPL", QStringLiteral("kunder.xml"));
        set(dm->CDSExportContactsPrefs, "FILE_MANAGEMENT_TMPL", QStringLiteral("kontakter.xml"));
        set(dm->CDSExportSuppliersPrefs, "FILE_MANAGEMENT_TMPL", QStringLiteral("lev.xml"));
        set(dm->CDSExportPricelistsPrefs, "FILE_MANAGEMENT_TMPL", QStringLiteral("prislistor.xml"));
        set(dm->CDSExportArticlesPrefs, "FILE_MANAGEMENT_TMPL", QStringLiteral("artiklar.xml"));
        set(dm->CDSExportAccountingPlanPrefs, "FILE_MANAGEMENT_TMPL", QStringLiteral("kontoplan.xml"));
    }
    void TearDown() override
    {
        // A test may have put in a lambda that captures its own locals by reference, as the dialog
        // test does with its list of proposed numbers, so the hook must not survive the test.
        TDMExport::AskExtraPriceListData = savedAsk;
        TDMExport::Clock = savedClock;
        // Ends the scoped dialog service before the base is torn down. A test that has already
        // reset it leaves a null pointer here, on which reset does nothing.
        dialogs.reset();
        ExportCompany::TearDown();
    }

    // Appends one ERP record with the given field texts.
    static void add(TAdkDataSet &ds, std::initializer_list<std::pair<int, QVariant>> fields)
    {
        // The set is opened on demand and stays open afterwards. A test that wants the export to
        // meet a closed set has to close it itself.
        if (!ds.Active())
            ds.MakeOpen();
        ds.Append();
        for (const auto &[index, value] : fields) {
            TField *f = ds.FieldByAdkIndex(index);
            // The variant's type picks the setter: 10.0 is stored as a float and true as a
            // boolean, while anything else, an integer literal included, goes in as text.
            if (value.typeId() == QMetaType::Double)
                f->SetAsFloat(value.toDouble());
            else if (value.typeId() == QMetaType::Bool)
                f->SetAsBoolean(value.toBool());
            else
                f->SetAsString(value.toString());
        }
        ds.Post();
    }
    static void select(TClientDataSet &selection, const QStringList &keys)
    {
        // Each call replaces the earlier selection. With no keys it leaves an empty selection,
        // which the contact test uses on purpose.
        selection.EmptyDataSet();
        for (const QString &k : keys) {
            selection.Append();
            selection.Fields(0)->SetAsString(k);
            selection.Post();
        }
    }
    QMap<QString, QString> files() const
    {
        // The map sorts by file name, so tests compare keys() with an alphabetical list, whatever
        // order the files were written in.
        QMap<QString, QString> out;
        QDir d(folder);
        for (const QString &name : d.entryList(QDir::Files)) {
            QFile f(d.filePath(name));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            // The export's bytes are read as Latin-1, one character per byte, whereas expectGolden
            // reads its expected file as UTF-8. Both end up as the same kind of string, so the two
            // files need not share an encoding.
            out.insert(name, QString::fromLatin1(f.readAll()));
        }
        return out;
    }
    // The one export file, compared with its expected text.
    void expectGolden(const char *name)
    {
        const QMap<QString, QString> out = files();
        // Exactly one file must exist, which also keeps first() off an empty map. A failed
        // assertion leaves only this helper, and the calling test goes on. The progress text is
        // added to show why an export wrote nothing.
        ASSERT_EQ(out.size(), 1) << QStringList(out.keys()).join(QLatin1Char(' ')).toStdString() << "\n"
                                 << progress().toStdString();
        QFile f(QStringLiteral(KVL_EXPORT_GOLDEN "/") + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        // Both sides are trimmed, so a final line break in the stored file makes no difference;
        // white space inside the text still counts.
        EXPECT_EQ(out.first().trimmed().toStdString(), QString::fromUtf8(f.readAll()).trimmed().toStdString()) << name;
    }
    // Needed between two exports of one test, since expectGolden accepts a single file and the
    // checks for no output expect an empty folder.
    void clearFiles() const
    {
        QDir d(folder);
        for (const QString &name : d.entryList(QDir::Files))
            d.remove(name);
    }

    // Declared before the scoped service that is built on it, so that it is destroyed after that
    // service.
    ui::TestDialogService answers;
    std::unique_ptr<ui::ScopedDialogService> dialogs;
    QString folder;
    // These initialisers run when the fixture is constructed, ahead of SetUp and the test body,
    // and so catch the hooks before a test replaces them.
    std::function<bool(TClientDataSet &)> savedAsk = TDMExport::AskExtraPriceListData;
    std::function<TDateTime()> savedClock = TDMExport::Clock;
};

// ---- Customers -------------------------------------------------------------

TEST_F(RegisterExport, CustomersWithTheirPriceListsArticlesAndCompany)
{
    set(dm->CDSExportCustomersPrefs, "INCLUDES_PRICE_LIST", 1);
    set(dm->CDSExportCustomersPrefs, "INCLUDES_ART_INFO", 1);
    set(dm->CDSExportCustomersPrefs, "INCLUDES_FTG_INFO", 1);
    // The list has a key with blanks around it and a key given twice. The queue checked below
    // holds K1002 and K1001 once each, trimmed and in the order of the list.
    ex->ExportCustomersFromList(L{{QStringLiteral(" K1002 "), QStringLiteral("K1001"), QStringLiteral("K1001")}});
    expectGolden("customers-pricelists.xml");
    EXPECT_EQ(keys(*ex->CDSPrislistUrval),
              (QStringList{QStringLiteral("Customer:K1002"), QStringLiteral("Customer:K1001")}));
    EXPECT_TRUE(answers.messages.empty());
}

// A customer whose price list cannot be queued is written without it, and
// the run says so at error level, naming the customer.
TEST_F(RegisterExport, ACustomerPriceListLeftOutIsReportedByName)
{
    set(dm->CDSExportCustomersPrefs, "INCLUDES_PRICE_LIST", 1);
    // The run status is global, so it is cleared first; otherwise the exit code checked below
    // could stem from an earlier test.
    RunStatus::reset();
    // The record's error count is compared as a difference, so errors logged before the export do
    // not disturb the check.
    const int errorsBefore = rec.Model().errorCount();
    // Raising in the hook that runs before a post makes the queueing of the price list fail while
    // the customer itself can still be read and written.
    ex->CDSPrislistUrval->BeforePost = [](TClientDataSet &) { throw Exception(QStringLiteral("Listan är full")); };
    ex->ExportCustomersFromList(L{{QStringLiteral("K1001")}});
    ex->CDSPrislistUrval->BeforePost = nullptr;
    EXPECT_TRUE(
        progress().contains(QStringLiteral("Kundprislistan för kund K1001 kom inte med i exporten: Listan är full")))
        << progress().toStdString();
    EXPECT_EQ(rec.Model().errorCount() - errorsBefore, 1);
    EXPECT_EQ(RunStatus::exitCode(), 2);
    const QMap<QString, QString> out = files();
    ASSERT_EQ(out.size(), 1);
    EXPECT_TRUE(out.first().contains(QStringLiteral("<atKunder key=\"K1001\">"))) << out.first().toStdString();
}

TEST_F(RegisterExport, CustomerPriceListsWithTheExtraDataDialog)
{
    set(dm->CDSExportCustomersPrefs, "INCLUDES_PRICE_LIST", 1);
    set(dm->CDSExportCustomersPrefs, "INCLUDES_PRICELIST_META_DATA", 1);
    set(dm->CDSExportPricelistsPrefs, "EXCLUDE_ZERO_PRICE", true);
    TAdkDataSet &customers = *dm->AdkKunder;
    ASSERT_TRUE(customers.AdkNavFind(QStringLiteral("K1001"), true, true));
    customers.Edit();
    // Field 68 holds the EAN location code, without which no running number is proposed. The same
    // code begins the customer's line in the data file checked at the end.
    customers.FieldByAdkIndex(68)->SetAsString(QStringLiteral("7350000001001"));
    customers.Post();
    QStringList proposed;
    // Stands in for the dialog: it notes the running number proposed, fills in an agreement
    // reference and returns true, which counts as confirmed.
    TDMExport::AskExtraPriceListData = [&](TClientDataSet &data) {
        proposed << data.FieldByName(QStringLiteral("lopnr"))->AsString();
        data.Edit();
        data.FieldByName(QStringLiteral("agreementref"))->SetAsString(QStringLiteral("AVT-7"));
        data.Post();
        return true;
    };
    ex->ExportCustomersFromList(L{{QStringLiteral("K1001")}});
    expectGolden("customers-dialog.xml");

    // The next export of the customer proposes one more than the number confirmed.
    clearFiles();
    ex->ExportCustomersFromList(L{{QStringLiteral("K1001")}});
    // The first run proposes a number ending in 17 and the hook confirms it unchanged, so the
    // second run proposes 18. The list's key and the data file then both carry 18.
    EXPECT_EQ(proposed, (QStringList{QStringLiteral("7350000000017"), QStringLiteral("7350000000018")}));
    EXPECT_TRUE(files().first().contains(QStringLiteral("<atPrislistor key=\"7350000000018\"")));
    QFile data(dm->getCustomerPricelistFileName());
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    // The line breaks on both sides are part of the match, so the four values must make up a whole
    // line: location code, customer name, last number used and agreement reference.
    EXPECT_TRUE(QString::fromLatin1(data.readAll())
                    .contains(QStringLiteral("\r\n7350000001001;Bergström Bygg AB;7350000000018;AVT-7\r\n")));
}

TEST_F(RegisterExport, ExtraDataDialogWithoutAWindowCountsAsCancelled)
{
    set(dm->CDSExportCustomersPrefs, "INCLUDES_PRICE_LIST", 1);
    set(dm->CDSExportCustomersPrefs, "INCLUDES_PRICELIST_META_DATA", 1);
    TAdkDataSet &customers = *dm->AdkKunder;
    ASSERT_TRUE(customers.AdkNavFind(QStringLiteral("K1002"), true, true));
    customers.Edit();
    customers.FieldByAdkIndex(68)->SetAsString(QStringLiteral("7350000001002"));
    customers.Post();
    QStringList logged;
    // With no window the dialog's text goes to this sink, the only place where the test can see
    // what would have been asked.
    ui::setDialogLogSink([&](ui::MsgDlgType, const QString &line) { logged << line; });
    // The test service has to go first, since it would otherwise answer in place of the headless
    // handling that is tested here.
    dialogs.reset();
    ui::setHeadless(true);
    ex->ExportCustomersFromList(L{{QStringLiteral("K1002")}});
    // Headless mode and the sink are global, and the sink refers to a local list, so both are
    // undone before the checks, where a failed ASSERT could leave the test early.
    ui::setHeadless(false);
    ui::setDialogLogSink({});
    EXPECT_TRUE(files().isEmpty());
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().contains(QStringLiteral("Skicka prislista"))) << logged.first().toStdString();
    EXPECT_TRUE(logged.first().contains(QStringLiteral("Avbryt"))) << logged.first().toStdString();
    EXPECT_TRUE(progress().contains(QStringLiteral("Ingen extrainformation angiven"))) << progress().toStdString();

    // A customer without EAN location code cannot get a running number.
    TDMExport::AskExtraPriceListData = [](TClientDataSet &) { return true; };
    // The hook now always confirms, so a missing file can no longer come from a cancelled dialog;
    // what stops K1003 is its missing location code.
    ex->ExportCustomersFromList(L{{QStringLiteral("K1003")}});
    EXPECT_TRUE(progress().contains(QStringLiteral("Inget kundnummer/eanlok är angivet på kunden")));
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(RegisterExport, OneFilePerCustomerWithItsOwnPriceListOnly)
{
    set(dm->CDSExportCustomersPrefs, "FILE_MANAGEMENT_TYPE", 1);
    set(dm->CDSExportCustomersPrefs, "FILE_MANAGEMENT_TMPL", QStringLiteral("kund_$kundnr.xml"));
    set(dm->CDSExportCustomersPrefs, "INCLUDES_PRICE_LIST", 1);
    set(dm->CDSExportCustomersPrefs, "INCLUDES_ART_INFO", 0);
    // With file type 1 the placeholder in the template is replaced by the customer number, so
    // K1001 goes to kund_K1001.xml. K9 is unknown to the ERP: it gets a progress line and no file,
    // and does not stop the others.
    ex->ExportCustomersFromList(L{{QStringLiteral("K1001"), QStringLiteral("K1002"), QStringLiteral("K9")}});
    const QMap<QString, QString> out = files();
    ASSERT_EQ(out.keys(), (QStringList{QStringLiteral("kund_K1001.xml"), QStringLiteral("kund_K1002.xml")}));
    for (const QString &c : {QStringLiteral("K1001"), QStringLiteral("K1002")}) {
        const QString text = out.value(QStringLiteral("kund_%1.xml").arg(c));
        // A count of one in each file shows that the list queued for K1001 does not follow along
        // into the file of K1002.
        EXPECT_EQ(text.count(QStringLiteral("<pricelist>")), 1);
        EXPECT_TRUE(text.contains(QStringLiteral("customerkey=\"%1\"").arg(c)));
        EXPECT_FALSE(text.contains(QStringLiteral("<atArtiklar"))); // no articles without INCLUDES_ART_INFO
    }
    EXPECT_TRUE(progress().contains(QStringLiteral("Kunde inte hitta kund: K9")));

    // A file mode the settings pages do not offer writes nothing and says so.
    clearFiles();
    set(dm->CDSExportCustomersPrefs, "FILE_MANAGEMENT_TYPE", 2);
    ex->ExportCustomersFromList(L{{QStringLiteral("K1001")}});
    EXPECT_TRUE(files().isEmpty());
    EXPECT_TRUE(progress().contains(QStringLiteral("Filläge 2 stöds inte"))) << progress().toStdString();
}

TEST_F(RegisterExport, ControlCharactersOfACustomerNumberLeaveItsKeyOnly)
{
    add(*dm->AdkKunder, {{0, QStringLiteral("K\t77")}, {1, QStringLiteral("Tabb AB")}});
    // The selection must hold the number with its tab, just as the ERP record does, for the
    // customer to be found.
    select(*ex->CDSKundUrval, {QStringLiteral("K\t77")});
    set(dm->CDSExportCustomersPrefs, "INCLUDES_ART_INFO", 1); // no articles without the price lists
    ex->ExportCustomers(*ex->CDSKundUrval);
    const QString text = files().first();
    EXPECT_TRUE(text.contains(QStringLiteral("<atKunder key=\"K77\">"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<articles/>")));
    // Only the XML attribute loses the tab, where the key reads K77; the queue entry keeps the
    // number as the ERP has it.
    EXPECT_EQ(keys(*ex->CDSPrislistUrval), QStringList{QStringLiteral("Customer:K\t77")});
}

// ---- Contacts, suppliers, price lists --------------------------------------

TEST_F(RegisterExport, ContactsAndSuppliers)
{
    TAdkDataSet &contacts = *dm->ADKKontakter;
    // One contact has field 4 filled in and the next leaves it out, so the expected file covers
    // both cases.
    add(contacts, {{2, QStringLiteral("Lena Ek")}, {4, QStringLiteral("L201")}});
    add(contacts, {{2, QStringLiteral("Ola Ny")}});
    set(dm->CDSExportContactsPrefs, "INCLUDES_FTG_INFO", 1);
    ex->ExportContacts();
    expectGolden("contacts.xml");

    // A supplier the ERP lacks is skipped; one file whatever the file mode.
    clearFiles();
    set(dm->CDSExportSuppliersPrefs, "FILE_MANAGEMENT_TYPE", 1);
    select(*ex->CDSLeverantorUrval, {QStringLiteral("L202"), QStringLiteral("L999"), QStringLiteral(" L201")});
    ex->ExportSuppliers(*ex->CDSLeverantorUrval);
    expectGolden("suppliers.xml");

    // An empty contact selection in one file: empty sections and a count of 0.
    clearFiles();
    // The two forms treat empty input differently. An empty list ends with a message and no file,
    // while the empty selection further down writes a file with an empty contacts section.
    ex->ExportContactsFromList(L{});
    EXPECT_TRUE(files().isEmpty());
    EXPECT_TRUE(progress().contains(QStringLiteral("Inga kontakter att exportera")));
    select(*ex->CDSKontaktUrval, {});
    ex->ExportContacts(*ex->CDSKontaktUrval);
    EXPECT_TRUE(files().first().contains(QStringLiteral("<contacts/>")));
    EXPECT_TRUE(progress().contains(QStringLiteral("Exporterar kontakter 0")));
}

TEST_F(RegisterExport, PriceListsOfTheErpAndOfCustomers)
{
    // The item that is current before the first export; the last check compares with it after
    // successful and failed runs alike.
    TNestedNode *before = rec.Model().currentItem();
    // One call mixes a list code of the ERP with a customer's own list in the prefixed form that
    // the customer export queues, and both go into a single file.
    ex->ExportPriceLists(L{{QStringLiteral("B"), QStringLiteral("Customer:K1002:extra")}});
    expectGolden("pricelists.xml");
    EXPECT_TRUE(answers.messages.empty());

    clearFiles();
    ex->ExportPriceLists(L{{QStringLiteral("ZZ")}});
    EXPECT_TRUE(files().isEmpty());
    EXPECT_TRUE(progress().contains(QStringLiteral("Kunde inte hitta prislistaZZ"))) << progress().toStdString();
    // A null pointer is accepted and reported as nothing to export; it does not raise.
    ex->ExportPriceLists(nullptr);
    EXPECT_TRUE(progress().contains(QStringLiteral("Inga prislistor att exportera")));

    // A customer whose own price list the ERP does not have.
    TAdkDataSet &customers = *dm->AdkKunder;
    ASSERT_TRUE(customers.AdkNavFind(QStringLiteral("K1004"), true, true));
    customers.Edit();
    // Field 43 names the customer's price list. ZZ is not in the ERP, so the customer is found but
    // the list is not, which gives another message than the unknown list code above.
    customers.FieldByAdkIndex(43)->SetAsString(QStringLiteral("ZZ"));
    customers.Post();
    ex->ExportPriceLists(L{{QStringLiteral("Customer:K1004")}});
    EXPECT_TRUE(files().isEmpty());
    EXPECT_TRUE(progress().contains(QStringLiteral("Prislistan existerar inte"))) << progress().toStdString();
    // Every operation closes its section again, failed or not.
    EXPECT_EQ(rec.Model().currentItem(), before);
}

// ---- Articles ----------------------------------------------------------------

TEST_F(RegisterExport, ArticlesWithPricesPurchasePricesTranslationsPackagesAndCodes)
{
    // A100: supplier L201 with a base price and a bracket, supplier L202
    // with a bracket only. A200 is a package holding A500.
    add(*dm->AdkInkPris, {{0, QStringLiteral("A100")}, {1, QStringLiteral("L201")}, {2, 10.0}, {3, 40.0}});
    add(*dm->AdkInkPris,
        {{0, QStringLiteral("A100")}, {1, QStringLiteral("L202")}, {2, 5.0}, {3, 44.0}, {4, QStringLiteral("VB-S")}});
    dm->AdkArtikelSprak->MakeOpen();
    add(*dm->AdkArtikelSprak, {{0, QStringLiteral("EN")}, {1, QStringLiteral("A100")}, {2, QStringLiteral("Screw")}});
    add(*dm->AdkArtikelSprak,
        {{0, QStringLiteral("DE")},
         {1, QStringLiteral("A100")},
         {2, QStringLiteral("Schraube")},
         {3, QStringLiteral("4x40")}});
    // The calls to add leave the set open; closing it here makes the export open the translations
    // itself.
    dm->AdkArtikelSprak->Close();
    add(*dm->AdkPaketArtiklar, {{0, QStringLiteral("A200")}, {1, QStringLiteral("A500")}});
    add(*dm->AdkArtikelKontering, {{0, QStringLiteral("K1")}, {1, QStringLiteral("Varor 25")}});
    TAdkDataSet &articles = *dm->ADKArtiklar;
    // K1 is the accounting code added above and is shared by two articles. K9 has no record, so
    // A200 leads to the message about a missing code checked at the end.
    for (const auto &[article, code] : {std::pair{"A100", "K1"}, {"A500", "K1"}, {"A200", "K9"}}) {
        ASSERT_TRUE(articles.AdkNavFind(QString::fromLatin1(article), true, true));
        articles.Edit();
        articles.FieldByAdkIndex(5)->SetAsString(QString::fromLatin1(code));
        articles.Post();
    }
    set(dm->CDSExportArticlesPrefs, "INCLUDE_PACKAGE_ARTICLES", true);
    set(dm->CDSExportArticlesPrefs, "INCLUDE_ACCOUNTING_CODES", 1);
    // The input is untidy on purpose: A100 comes back in lower case with a trailing blank, A999
    // does not exist, and price list A is given twice.
    ex->ExportArticlesFromList(
        L{{QStringLiteral("A100"), QStringLiteral("A200"), QStringLiteral("a100 "), QStringLiteral("A999")}},
        L{{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}}, 1, 1, 1);
    expectGolden("articles.xml");
    EXPECT_TRUE(progress().contains(QStringLiteral("Saknade konteringskod : K9"))) << progress().toStdString();
}

TEST_F(RegisterExport, ArticleFormsAndSwitches)
{
    // Purchase prices come only with a price list; translations by the setting.
    set(dm->CDSExportArticlesPrefs, "INCLUDE_ARTICLE_TRANSLATIONS", 1);
    // The null price lists leave the purchase price section present but empty, although the
    // setting for translations still adds its languages section.
    ex->ExportArticlesFromList(L{{QStringLiteral("A100")}}, nullptr, 0, 1);
    QString text = files().first();
    EXPECT_TRUE(text.contains(QStringLiteral("<purchaseprices/>"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<languages/>")));

    // An empty list still writes the file, without records or languages.
    clearFiles();
    // Unlike the contact export, this one does not stop at an empty list but writes a file with an
    // empty articles section.
    ex->ExportArticlesFromList(L{});
    text = files().first();
    EXPECT_TRUE(text.contains(QStringLiteral("<articles/>")));
    EXPECT_FALSE(text.contains(QStringLiteral("languages")));

    // A positive MAX_ITEMS selects and writes nothing.
    clearFiles();
    set(dm->CDSExportArticlesPrefs, "MAX_ITEMS", 25);
    ex->ExportArticles();
    EXPECT_TRUE(files().isEmpty());
    // The limit of 25 is above the five articles of the company, so all five are selected, and
    // still no file is written.
    EXPECT_EQ(keys(*ex->CDSArtikelUrval).size(), 5);
    EXPECT_FALSE(progress().contains(QStringLiteral("[2]"))) << progress().toStdString();
}

TEST(PurchasePriceNodes, SuppliersDescendingEachWithItsOwnBrackets)
{
    xml::XmlDocument doc;
    xml::XmlNode root = doc.createElement(QStringLiteral("atInkopspriser"));
    doc.setDocumentElement(root);
    // Input out of order; supplier "l300" has brackets only and sorts first.
    TPurchasePriceList prices = {
        {QStringLiteral("L100"), 9, 100, QString()},          {QStringLiteral("L200"), 20, 0, QStringLiteral("S-1")},
        {QStringLiteral("L100"), 10, 0, QStringLiteral(" ")}, {QStringLiteral("l300"), 30, 5, QString()},
        {QStringLiteral("L100"), 9.5, 10, QString()},         {QStringLiteral("L300"), 29, 50, QString()}};
    // Each entry gives supplier, price, quantity and the supplier's article number. Suppliers are
    // grouped without regard to case and come in descending order: 300, 200, 100. Quantity 0 is
    // the base price and goes in the group's head; other quantities become brackets in ascending
    // order, so L100 gets 10 at 9.5 before 100 at 9. The group of l300 and L300 has no base price,
    // so its head lacks quantity and price and takes the spelling of its lowest bracket.
    TExportXMLPurchasePriceHelper::CreateNodesFor(root, QStringLiteral("A1"), prices);
    // Builds the elements of one head or bracket. An empty quantity or price leaves its element
    // out, and the extra text goes in right after the supplier number because %4 stands before %2.
    // All four values are filled in by a single arg call, so inserted text is not searched for
    // placeholders again.
    auto el = [](const char *supplier, const char *quantity, const char *price, const char *extra = "") {
        return QStringLiteral("<ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER>A1</ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER>"
                              "<ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>%1</ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>%4"
                              "%2%3")
            .arg(QLatin1String(supplier),
                 *quantity ? QStringLiteral("<ARTICLE_PURCHASE_PRICE_QUANTITY>%1</ARTICLE_PURCHASE_PRICE_QUANTITY>")
                                 .arg(QLatin1String(quantity))
                           : QString(),
                 *price ? QStringLiteral("<ARTICLE_PURCHASE_PRICE_PRICE>%1</ARTICLE_PURCHASE_PRICE_PRICE>")
                              .arg(QString::fromUtf8(price))
                        : QString(),
                 QLatin1String(extra));
    };
    // The blank article number of the L100 base row yields no element, whereas S-1 of L200 does.
    // Prices are written with a decimal comma, 9.5 as 9,5.
    const QString expected = QStringLiteral("<atInkopspriser><supplierarticle>") + el("l300", "", "")
        + QStringLiteral("<pricebrackets><pricebracket>") + el("l300", "5", "30")
        + QStringLiteral("</pricebracket><pricebracket>") + el("L300", "50", "29")
        + QStringLiteral("</pricebracket></pricebrackets></supplierarticle><supplierarticle>")
        + el("L200", "0", "20",
             "<ARTICLE_PURCHASE_PRICE_SUPPLIER_ARTICLE_NUMBER>S-1</ARTICLE_PURCHASE_PRICE_SUPPLIER_ARTICLE_NUMBER>")
        + QStringLiteral("<pricebrackets/></supplierarticle><supplierarticle>") + el("L100", "0", "10")
        + QStringLiteral("<pricebrackets><pricebracket>") + el("L100", "10", "9,5")
        + QStringLiteral("</pricebracket><pricebracket>") + el("L100", "100", "9")
        + QStringLiteral("</pricebracket></pricebrackets></supplierarticle></atInkopspriser>");
    EXPECT_EQ(root.xml().toStdString(), expected.toStdString());
}

TEST(ExtraPriceListDataForm, OnlyOkWritesAndAWholeRunningNumberIsRequired)
{
    TClientDataSet data(QStringLiteral("data"));
    data.AddField(QStringLiteral("customernumber"), ftString, 30);
    data.AddField(QStringLiteral("customername"), ftString, 60);
    data.AddField(QStringLiteral("lopnr"), ftLargeint);
    data.AddField(QStringLiteral("agreementref"), ftString, 30);
    data.CreateDataSet();
    data.AppendRecord({QStringLiteral("735"), QStringLiteral("Kund AB"), 17, QString()});
    {
        TFormExtraPriceListData form(data);
        EXPECT_EQ(form.serialEdit->text(), QStringLiteral("17"));
        form.serialEdit->setText(QStringLiteral("17x"));
        form.agreementEdit->setText(QStringLiteral("AVT"));
        // 17x is not a whole number, so accept() does not close the form as accepted, and the
        // agreement text already typed does not reach the data set either.
        form.accept();
        EXPECT_NE(form.result(), QDialog::Accepted);
        EXPECT_EQ(data.FieldByName(QStringLiteral("agreementref"))->AsString(), QString());
        // Blanks around the number are tolerated: the same form is accepted now and stores 18.
        form.serialEdit->setText(QStringLiteral(" 18 "));
        form.accept();
        EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    EXPECT_EQ(data.FieldByName(QStringLiteral("lopnr"))->AsLargeInt(), 18);
    EXPECT_EQ(data.FieldByName(QStringLiteral("agreementref"))->AsString(), QStringLiteral("AVT"));

    // Through a dialog service: its answer counts, the question names the customer.
    ui::TestDialogService service;
    ui::ScopedDialogService installed(service);
    // Only one answer is queued. The first question gets it and returns true; the second finds
    // none and counts as not confirmed, yet both questions are recorded.
    service.queueAnswer(ui::mrOk);
    EXPECT_TRUE(TFormExtraPriceListData::Ask(data));
    EXPECT_FALSE(TFormExtraPriceListData::Ask(data));
    ASSERT_EQ(service.messages.size(), 2u);
    EXPECT_TRUE(service.messages.front().text.contains(QStringLiteral("735 Kund AB")));
}

// ---- Account plan --------------------------------------------------------------

class AccountPlanExport : public RegisterExport {
protected:
    // Adds three booking years that all contain the frozen date 2031-06-15, with two accounts in
    // year 4, one in year 5 and none in year 3. The number of accounts in a file therefore tells
    // which year was used.
    void SetUp() override
    {
        RegisterExport::SetUp();
        TAdkDataSet &years = *ex->ADKBokfAar();
        // Year 3 starts exactly at the frozen moment (the ERP keeps dates
        // without time); years 4 and 5 both contain it.
        add(years, {{0, QStringLiteral("4")}});
        setDates(years, "2031-01-01", "2031-12-31");
        add(years, {{0, QStringLiteral("3")}});
        setDates(years, "2031-06-15", "2032-06-14");
        add(years, {{0, QStringLiteral("5")}});
        setDates(years, "2030-07-01", "2031-06-30");
        // Closed so that the export has to open the years itself, as with the accounts and profit
        // centres below.
        years.Close();
        TAdkDataSet &accounts = *ex->ADKKonto();
        add(accounts, {{0, QStringLiteral("4")}, {1, QStringLiteral("3010")}, {2, QStringLiteral("Försäljning")}});
        add(accounts, {{0, QStringLiteral("4")}, {1, QStringLiteral("1910")}, {2, QStringLiteral("Kassa")}});
        add(accounts, {{0, QStringLiteral("5")}, {1, QStringLiteral("1920")}, {2, QStringLiteral("Plusgiro")}});
        accounts.Close();
        add(*ex->ADKProfitCentres(),
            {{0, QStringLiteral("4")}, {1, QStringLiteral("300")}, {2, QStringLiteral("Lager")}});
        ex->ADKProfitCentres()->Close();
        // This set stays open, unlike the others; the first test relies on that to check that an
        // export leaves open what it found open.
        add(*dm->ADKProjekt, {{0, QStringLiteral("P2")}, {1, QStringLiteral("Nytt lager")}});
        TDMExport::Clock = [] { return win::EncodeDate(2031, 6, 15); };
    }
    static void setDates(TAdkDataSet &years, const char *start, const char *end)
    {
        auto date = [](const char *text) {
            const QDate d = QDate::fromString(QString::fromLatin1(text), Qt::ISODate);
            return win::EncodeDate(d.year(), d.month(), d.day());
        };
        // Edits the current record, so it must follow directly on the add call that created the
        // year. The dates are set here because add has no branch for date values.
        years.Edit();
        years.FieldByAdkIndex(1)->SetAsDateTime(date(start));
        years.FieldByAdkIndex(2)->SetAsDateTime(date(end));
        years.Post();
    }
};

TEST_F(AccountPlanExport, TheYearThatContainsTheMoment)
{
    ASSERT_TRUE(dm->ADKProjekt->Active());
    ex->ExportAccountPlan(QString());
    expectGolden("accountplan.xml");
    EXPECT_TRUE(dm->ADKProjekt->Active());
    // The accounts were closed before the run, so they must be closed after it, and without the
    // filter, which would otherwise hide accounts from the next user of the set.
    EXPECT_FALSE(ex->ADKKonto()->Active());
    EXPECT_FALSE(ex->ADKKonto()->Filtered());

    // Projects the run opened itself are closed again.
    dm->ADKProjekt->Close();
    clearFiles();
    ex->ExportAccountPlan(QString());
    // Two projects are expected although SetUp adds only P2; the other belongs to the company.
    EXPECT_EQ(files().value(QStringLiteral("kontoplan.xml")).count(QStringLiteral("<atProjekt ")), 2);
    EXPECT_FALSE(dm->ADKProjekt->Active());
}

TEST_F(AccountPlanExport, NamedYearsAndNoYearForTheMoment)
{
    struct Case {
        const char *year;
        const char *dates; // the accounts section's attributes
        int accounts;
    };
    // Only the exact text 5 finds the year record and its dates. With blanks around it the section
    // takes the clock's date for both ends, yet the one account of year 5 is still found. Year 7
    // has neither a record nor accounts, but the file is written with both projects.
    for (const Case &c : {Case{"5", "DateFrom=\"2030-07-01\" DateTo=\"2031-06-30\"", 1},
                          Case{" 5 ", "DateFrom=\"2031-06-15\" DateTo=\"2031-06-15\"", 1},
                          Case{"7", "DateFrom=\"2031-06-15\" DateTo=\"2031-06-15\"", 0}}) {
        clearFiles();
        ex->ExportAccountPlan(QString::fromLatin1(c.year));
        const QString text = files().value(QStringLiteral("kontoplan.xml"));
        EXPECT_TRUE(text.contains(QStringLiteral("<accounts %1").arg(QLatin1String(c.dates)))) << c.year << "\n"
                                                                                               << text.toStdString();
        EXPECT_EQ(text.count(QStringLiteral("<atKonto ")), c.accounts) << c.year;
        EXPECT_EQ(text.count(QStringLiteral("<atProjekt ")), 2) << c.year;
    }

    clearFiles();
    TDMExport::Clock = [] { return win::EncodeDate(2040, 1, 1); };
    // A name of blanks counts as no name, so the year is sought by the clock. None of the years
    // reaches 2040, and the run ends with a message and no file.
    ex->ExportAccountPlan(QStringLiteral("  "));
    EXPECT_TRUE(files().isEmpty());
    EXPECT_TRUE(progress().contains(QStringLiteral("Inget bokföringsår för dagens datum"))) << progress().toStdString();
}

TEST_F(AccountPlanExport, TheLastDayOfABookingYearIsInIt)
{
    // Year 3 ends 2032-06-14; late on that day it is still the year.
    TDMExport::Clock = [] { return win::EncodeDate(2032, 6, 14) + 0.99; };
    // The added 0.99 is a part of a day, about 23:45, while the year's end is stored as the start
    // of its last day. Comparing the two values directly would put the moment outside the year.
    ex->ExportAccountPlan(QString());
    const QString text = files().value(QStringLiteral("kontoplan.xml"));
    EXPECT_TRUE(text.contains(QStringLiteral("<accounts DateFrom=\"2031-06-15\" DateTo=\"2032-06-14\"")))
        << progress().toStdString();
    // The next day it is not.
    clearFiles();
    // Some fourteen minutes past midnight on the day after. None of the added years covers that
    // date, so nothing is written.
    TDMExport::Clock = [] { return win::EncodeDate(2032, 6, 15) + 0.01; };
    ex->ExportAccountPlan(QString());
    EXPECT_TRUE(files().isEmpty());
}

} // namespace
