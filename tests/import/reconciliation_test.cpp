// Order reconciliation, the raw removal of an order's rows, and the
// time-reporting customer check and import against a stand-in database.
#include "importfixture.h"
#include "erp/adklib.h"
#include "import/keytable.h"
#include "platform/sql/adoconnection.h"
#include "platform/sql/adoquery.h"
#include "platform/win/exception.h"

namespace {

// Builds small XML files in memory, lets the importer write them to a simulated company and reads
// the result back as one line of text that a test compares whole. A reconciliation test loads a
// file, calls imp and then reads the order with state. Written rows and preferences last for the
// whole test, so a later file meets what an earlier one left, and the log in rec has to be cleared
// before its lines are counted again. The second fixture adds a time-reporting database of its own
// and seeds the customer keys after each load.
class Reconciliation : public importtest::ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // test the next line would use a dm that may not be there.
        if (HasFatalFailure())
            return;
        set(dm->CDSImportOrderPrefs, "ON_IMPORT_SET_PRINTED", false);
    }
    static QByteArray order(const char *number, const char *partner, const QByteArray &rows)
    {
        return QByteArray("<order><atOrder><OOI_HEAD_DOCUMENT_NUMBER>") + number
            + "</OOI_HEAD_DOCUMENT_NUMBER><OOI_HEAD_CUSTOMER_ORDER_NUMBER>" + partner
            + "</OOI_HEAD_CUSTOMER_ORDER_NUMBER></atOrder><rows>" + rows + "</rows></order>";
    }
    static QByteArray row(const char *article, const char *quantity)
    {
        return QByteArray("<row><OOI_ROW_ARTICLE_NUMBER>") + article + "</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>"
            + quantity + "</OOI_ROW_QUANTITY1></row>";
    }
    static QByteArray file(const QByteArray &orders) { return "<kvl><orders>" + orders + "</orders></kvl>"; }
    // "article:quantity" of the order's rows, then "| partner printed delivered".
    QString state(const QString &number)
    {
        TAdkDataSet &o = *dm->AdkOrder;
        o.SetAdkSortOrder(asOrderNr);
        if (!o.AdkNavFind(number, true, true))
            return QStringLiteral("<none>");
        QStringList out;
        TAdkDataSet &r = *dm->AdkOrderRader;
        // The rows get no filter here: they are read as those of the order that the find has just
        // made current, so the find has to come first.
        for (r.First(); !r.Eof(); r.Next())
            out << r.FieldByAdkIndex(0)->AsString() + QLatin1Char(':') + r.FieldByAdkIndex(2)->AsString();
        // An empty field still gets its blank from the join: without a partner number two blanks
        // follow the bar, as in "A300:48 |  False False". An order without rows begins with the
        // bar.
        out << QStringLiteral("|") << o.FieldByAdkIndex(28)->AsString() << o.FieldByAdkIndex(6)->AsString()
            << o.FieldByAdkIndex(10)->AsString();
        return out.join(QLatin1Char(' '));
    }
    // A new order for K1001 with rows of the articles (quantity 1 each).
    QString addOrder(const QStringList &articles)
    {
        TAdkDataSet &o = *dm->AdkOrder;
        o.Append();
        o.FieldByAdkIndex(14)->SetAsString(QStringLiteral("K1001"));
        for (const QString &a : articles) {
            dm->AdkOrderRader->Append();
            dm->AdkOrderRader->FieldByAdkIndex(0)->SetAsString(a);
            dm->AdkOrderRader->FieldByAdkIndex(2)->SetAsFloat(1);
            dm->AdkOrderRader->Post();
        }
        o.Post();
        // The order number is not set here, so field 0 is read after the order has been stored and
        // fetched again.
        o.RefreshAdkRow();
        return o.FieldByAdkIndex(0)->AsString();
    }
    void addArticle(const QString &number)
    {
        TAdkDataSet &a = *dm->ADKArtiklar;
        a.Append();
        a.FieldByAdkIndex(0)->SetAsString(number);
        a.FieldByAdkIndex(1)->SetAsString(QStringLiteral("Expeditionsavgift"));
        a.Post();
    }
};

TEST_F(Reconciliation, QuantitiesPartnerNumberAndDeliveredAreWritten)
{
    // Order 1: A100:20 A200:2 A500:150; the file holds all but the last.
    imp->SetOrderPrinted(QStringLiteral("1"));
    // 0001 finds order 1 and 00777 is stored as 777, so both numbers lose their leading zeros, and
    // the XML comment is not counted as a row. Two rows against the order's three are accepted and
    // A500 keeps its 150; one row against three is refused in the next test.
    ASSERT_TRUE(load(file(order("0001", "00777", row("A100", "5") + "<!-- c -->" + row("A200", "1")))));
    EXPECT_TRUE(imp->CustomImportOrderAvstamning()) << rec.dump().toStdString();
    EXPECT_EQ(rec.count(level::Error), 0) << rec.dump().toStdString();
    // The printed mark is what it was before.
    EXPECT_EQ(state(QStringLiteral("1")), QStringLiteral("A100:5 A200:1 A500:150 | 777 True True"));
    EXPECT_EQ(rec.events, QStringList{QStringLiteral("Order  [1]")});

    // Now delivered: left alone.
    rec.clear();
    ASSERT_TRUE(load(file(order("1", "888", row("A100", "9") + row("A200", "9")))));
    EXPECT_TRUE(imp->CustomImportOrderAvstamning());
    EXPECT_TRUE(rec.has(QStringLiteral("Order redan behandlad  [1]"), level::Info));
    EXPECT_EQ(state(QStringLiteral("1")), QStringLiteral("A100:5 A200:1 A500:150 | 777 True True"));
}

TEST_F(Reconciliation, FailedOrdersAreReportedAndChangeNothing)
{
    const struct {
        QByteArray order;
        const char *line;
    } cases[] = {
        {order("777", "1", row("A100", "1")), "Okänt fel: Kunde inte hitta eftersökt order i SPCS: 777"},
        {order("x", "1", row("A100", "1")), "Okänt fel: Inget ordernr #0"},
        {order("1", "", row("A100", "1")), "Okänt fel: Inget qarnexordernr#0"},
        {"<order><atOrder/></order>", "Okänt fel: Felaktigt XML format saknar huvud eller rader order #0"},
        {order("1", "5", row("A100", "1")), "Misslyckades att spara order : Olika mängd rader "},
        {order("1", "5", row("A100", "2.5") + row("A200", "1")),
         "Misslyckades att spara order : Ogiltligt antal i filen"},
        {order("1", "5", row("a100", "2") + row("A200", "1")),
         "Misslyckades att spara order : Artikelnummer skiljer sig åt på raderna A100 != a100"},
    };
    imp->SetOrderPrinted(QStringLiteral("1"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        rec.clear();
        // The faulty order comes first and order 2 after it. Once written, order 2 is delivered,
        // so a later round meets it as already handled; that adds no error and the count stays at
        // one.
        ASSERT_TRUE(load(file(c.order + order("2", "42", ""))));
        EXPECT_FALSE(imp->CustomImportOrderAvstamning());
        EXPECT_EQ(rec.count(level::Error), 1) << rec.dump().toStdString();
        EXPECT_TRUE(rec.has(QString::fromUtf8(c.line), level::Error)) << rec.dump().toStdString();
        // Compared in every round: in the case with 2.5 the second row, A200:1, is valid, yet
        // neither it nor partner number 5 may be stored.
        EXPECT_EQ(state(QStringLiteral("1")), QStringLiteral("A100:20 A200:2 A500:150 | PO-88121 True False"));
    }
    // The next order went on each time (order 2 has one row: the file none).
    EXPECT_EQ(state(QStringLiteral("2")), QStringLiteral("A300:48 | 42 False True"));
}

TEST_F(Reconciliation, ExpeditionFeeRowsAreSteppedOver)
{
    addArticle(QStringLiteral("EXPAVG"));
    // The fee row is in lower case although the article is EXPAVG, and it is still stepped over.
    // Other article numbers are compared more strictly: a100 against A100 is refused in the test
    // above.
    const QString number =
        addOrder({QStringLiteral("A100"), QStringLiteral("expavg"), QStringLiteral("A200"), QStringLiteral("A500")});
    ASSERT_FALSE(number.isEmpty());
    // The file has no fee row. A100 takes 3, expavg is passed and keeps 1, A200 takes 4, and A500,
    // which the file lacks, keeps 1.
    ASSERT_TRUE(load(file(order(number.toLatin1().constData(), "5", row("A100", "3") + row("A200", "4")))));
    EXPECT_TRUE(imp->CustomImportOrderAvstamning()) << rec.dump().toStdString();
    EXPECT_EQ(state(number), QStringLiteral("A100:3 expavg:1 A200:4 A500:1 | 5 False True"))
        << rec.dump().toStdString();
}

TEST_F(Reconciliation, ClearOrderRowsEmptiesTheOrder)
{
    TAdkDataSet &o = *dm->AdkOrder;
    ASSERT_TRUE(o.AdkNavFind(QStringLiteral("1"), true, true));
    // The call takes the structure of the dataset's current record beside the number, so the order
    // has to be found right before it. The rows go, but the partner number stays.
    imp->ClearOrderRows(1, o.AdkStruct());
    EXPECT_EQ(state(QStringLiteral("1")), QStringLiteral("| PO-88121 False False"));
    // An order without rows is written back as it is.
    ASSERT_TRUE(o.AdkNavFind(QStringLiteral("1"), true, true));
    imp->ClearOrderRows(1, o.AdkStruct());
    // A refused deletion is raised with its code.
    ASSERT_TRUE(o.AdkNavFind(QStringLiteral("2"), true, true));
    // The setting names table, operation and error code: the row deletion on atOrder fails with
    // 55, the number that ends the message below.
    erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("FailNext"),
                         QStringLiteral("atOrder,deleterow,55"));
    try {
        imp->ClearOrderRows(2, o.AdkStruct());
        ADD_FAILURE() << "no error";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Failed to remove row:55"));
    }
    EXPECT_EQ(state(QStringLiteral("2")), QStringLiteral("A300:48 |  False False"));
}

// ---- Time reporting ------------------------------------------------------------

class TimeReportingCustomers : public importtest::ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        if (HasFatalFailure())
            return;
        const QString folder = kvltest::makeTempDir(QStringLiteral("tid"));
        kvltest::writeFile(folder + QStringLiteral("/company.db"), QByteArray());
        sql::TADOConnection &c = *dm->VismaTidConnection;
        c.ConnectionString = QStringLiteral("Provider=VFPOLEDB.1;Data Source=%1").arg(folder);
        c.Open();
        c.Execute(QStringLiteral("create table Id (LastId integer)"));
        // The last id in use is 41, so the first customer created gets 42.
        c.Execute(QStringLiteral("insert into Id values (41)"));
        c.Execute(QStringLiteral("create table Customer (CustomerId integer, CustomerNo text, ProgramUserId integer, "
                                 "CustomerName text, OrganisationNo text)"));
        // The name is out of date and the organisation number ends in a blank. The import renames
        // this row and leaves the number as it is, blank included.
        c.Execute(QStringLiteral("insert into Customer values (7, 'K1001', 1, 'Gammalt namn', '556012-3456 ')"));
        // This row has no organisation number, and neither has K1003 below. Two empty numbers must
        // not count as a match, so row 8 keeps its name.
        c.Execute(QStringLiteral("insert into Customer values (8, 'X', 1, 'Utan nummer', '')"));
        set(dm->CDSTidPrefs, "TIDActivated", true);
        set(dm->CDSTidPrefs, "TIDDefaultUserId", 3);
        // K1003 has no organisation number.
        TAdkDataSet &k = *dm->AdkKunder;
        k.SetAdkSortOrder(asKundnr);
        EXPECT_TRUE(k.AdkNavFind(QStringLiteral("K1003"), true, false));
        k.Edit();
        k.FieldByAdkIndex(25)->SetAsString(QString());
        k.Post();
    }
    // Loading empties the key tables: the keys the customer import stored follow.
    bool load(const QByteArray &xml)
    {
        const bool ok = ImportTest::load(xml);
        // All four keys are registered without a number, then three get one. k4 stays as it is,
        // the state in which the check raises its exception.
        for (const char *k : {"k1", "k2", "k3", "k4"})
            keytable::Register(*imp->ValidCustomerKyes, QString::fromLatin1(k), QString());
        keytable::StoreVismaKeyValue(*imp->ValidCustomerKyes, QStringLiteral("k1"), QStringLiteral("K1001"), QString());
        keytable::StoreVismaKeyValue(*imp->ValidCustomerKyes, QStringLiteral("k2"), QStringLiteral("K1002"), QString());
        keytable::StoreVismaKeyValue(*imp->ValidCustomerKyes, QStringLiteral("k3"), QStringLiteral("K1003"), QString());
        return ok; // k4 has no ERP number
    }
    QString customers()
    {
        sql::TADOQuery q(dm->VismaTidConnection);
        q.SetSQL(
            QStringLiteral("select CustomerId, CustomerNo, ProgramUserId, CustomerName, OrganisationNo from Customer "
                           "order by CustomerId"));
        q.Open();
        QStringList out;
        for (; !q.Eof(); q.Next()) {
            QStringList cols;
            // Five columns give four slashes for each customer. A test below counts them: 8 means
            // two customers, and a third would make 12.
            for (int i = 0; i < 5; ++i)
                cols << q.Fields(i).AsString();
            out << cols.join(QLatin1Char('/'));
        }
        return out.join(QLatin1Char(' '));
    }
};

TEST_F(TimeReportingCustomers, MatchesAreRenamedNewCustomersCreatedEmptyNumbersSkipped)
{
    // K1 and " k3 " are found as k1 and k3: case and surrounding blanks do not matter in a key.
    ASSERT_TRUE(load("<kvl><customers><customer key=\"K1\"/><!-- c --><customer key=\"k2\"/>"
                     "<customer key=\" k3 \"/></customers></kvl>"));
    EXPECT_TRUE(imp->TID_CheckCustomers()) << rec.dump().toStdString();
    EXPECT_TRUE(imp->TID_ImportCustomers()) << rec.dump().toStdString();
    // K1001 renames row 7. K1002 has no row yet and becomes 41 + 1 = 42 with the default user 3.
    // K1003 is skipped with the one warning, and row 8 is untouched.
    EXPECT_EQ(customers(),
              QStringLiteral("7/K1001/1/Bergström Bygg AB/556012-3456  8/X/1/Utan nummer/ "
                             "42/K1002/3/Åkessons Livs/5561234567"));
    EXPECT_TRUE(rec.has(QStringLiteral("Reserverade id: 42"), level::Info));
    EXPECT_EQ(rec.count(level::Warning), 1) << rec.dump().toStdString();
    EXPECT_EQ(rec.count(level::Error), 0);
    EXPECT_TRUE(rec.events.contains(QStringLiteral("Kundnr/nyckel : k2")));
    EXPECT_EQ(rec.open, 0);

    // Off: nothing is done.
    rec.clear();
    set(dm->CDSTidPrefs, "TIDActivated", false);
    EXPECT_TRUE(imp->TID_ImportCustomers());
    EXPECT_TRUE(rec.lines.empty());
    EXPECT_TRUE(imp->TID_CheckCustomers());
    EXPECT_TRUE(rec.has(QStringLiteral("Tid import ej aktiverad"), level::Warning));
}

TEST_F(TimeReportingCustomers, TheCheckWantsEveryKeyWithItsErpNumber)
{
    // The nodes are a comment, a customer without a key, k1, k4 and another without a key. The
    // second one logs an error and the check goes on; k4 raises, so the last node adds neither an
    // event nor a second error.
    ASSERT_TRUE(load("<kvl><customers><!-- c --><customer/><customer key=\"k1\"/><customer key=\"k4\"/>"
                     "<customer/></customers></kvl>"));
    try {
        imp->TID_CheckCustomers();
        ADD_FAILURE() << "no error";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Nyckelvärdet har inte importerats till Visma: k4"));
    }
    // Every node has its event, the comment too; the last one is never reached.
    EXPECT_EQ(rec.events,
              (QStringList{QStringLiteral("Visma TID: Kontrollerar kunder"), QStringLiteral("Kund: [0]"),
                           QStringLiteral("Kund: [1]"), QStringLiteral("Kund: [2]"), QStringLiteral("Kund: [3]")}));
    EXPECT_EQ(rec.count(level::Error), 1);
    EXPECT_EQ(rec.open, 0);

    rec.clear();
    ASSERT_TRUE(load("<kvl><customers><customer/><customer/></customers></kvl>"));
    EXPECT_FALSE(imp->TID_CheckCustomers());
    EXPECT_EQ(rec.count(level::Error), 2);

    // The import stops at a key that has no row.
    rec.clear();
    // The key that fails comes first. k2 would otherwise get a new row, so the unchanged table
    // shows that the run ended there.
    ASSERT_TRUE(load("<kvl><customers><customer key=\"okänd\"/><customer key=\"k2\"/></customers></kvl>"));
    EXPECT_FALSE(imp->TID_ImportCustomers());
    EXPECT_TRUE(
        rec.has(QStringLiteral("Kunde inte hitta kund med nyckel [okänd]bland registrerade nycklar"), level::Error));
    EXPECT_EQ(customers().count(QLatin1Char('/')), 8); // still the two customers
}

} // namespace
