// Export selections against a company of the simulated ERP.
#include "erp/adkdataset.h"
#include "exportcompany.h"
#include "platform/dataset/clientdataset.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs the selection methods of the export module against the fixture's company and compares the
// keys they leave in the selection datasets. The settings datasets decide the method, so a test
// writes a setting, runs the selection and reads the keys back. Expected keys mostly come from SQL
// on the same company, not from fixed numbers. Selection datasets keep their rows between calls,
// so tests empty them before a dataset is used again. The last test needs no company and checks
// the merging of article lists alone.
class ExportSelections : public ExportCompany {};

TEST_F(ExportSelections, MethodByTypeSetting)
{
    const QStringList orders = column(QStringLiteral("select doknr from oof where doktyp = 'O' order by doknr"));
    ASSERT_EQ(orders.size(), 2);

    set(dm->CDSExportOrderPrefs, "ORDER_SELECTION_TYPE", QStringLiteral("SQL"));
    set(dm->CDSExportOrderPrefs, "ORDER_SELECTION_SQL", QString());
    // Type SQL with an empty statement must fail with a message for the user, not fall back to
    // every order.
    EXPECT_EQ(failure([&] { ex->getSelectionOrders(*ex->CDSOrderUrval); }),
              QStringLiteral("Ingen SQL fråga har angivits i inställningarna. Titta i respektive modul"));

    // "sql" in lower case is no SQL selection: every order, announced.
    set(dm->CDSExportOrderPrefs, "ORDER_SELECTION_TYPE", QStringLiteral("sql"));
    ex->getSelectionOrders(*ex->CDSOrderUrval);
    EXPECT_EQ(keys(*ex->CDSOrderUrval), orders);
    EXPECT_TRUE(progress().contains(QStringLiteral("Hämtar samtliga order, notera att detta kan ta lite tid")));
    EXPECT_FALSE(dm->Timer1->isActive());
    EXPECT_FALSE(ex->AdkOrderUrval()->Active());

    set(dm->CDSExportCustomersPrefs, "SELECTION_TYPE", QStringLiteral("Intervall"));
    EXPECT_EQ(failure([&] { ex->getSelectionCustomers(*ex->CDSKundUrval); }),
              QStringLiteral("Not yet implemented: Urvalsmetod intervall"));
    set(dm->CDSExportPricelistsPrefs, "SELECTION_TYPE", QStringLiteral("Intervall"));
    // The same setting that raises for customers selects every price list here, so the two kinds
    // must not be given one shared rule.
    ex->getSelectionPriceLists(*ex->CDSPrislistUrval);
    EXPECT_EQ(keys(*ex->CDSPrislistUrval), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_TRUE(dm->AdkPrislistor->Active()); // left open

    // The word, a zero and an empty setting all have to give the full set of five articles.
    for (const char *type : {"Alla", "0", ""}) {
        set(dm->CDSExportArticlesPrefs, "SELECTION_TYPE", QString::fromLatin1(type));
        // Without this, keys from the previous pass could be counted along with the new ones.
        ex->CDSArtikelUrval->EmptyDataSet();
        ex->getSelectionArticles(*ex->CDSArtikelUrval);
        EXPECT_EQ(keys(*ex->CDSArtikelUrval).size(), 5) << type;
    }
}

TEST_F(ExportSelections, InvoiceStartValue)
{
    const QStringList invoices = column(QStringLiteral("select doknr from oof where doktyp = 'F' order by doknr"));
    // Exactly two are needed: with the first as start value, "above" leaves one invoice, which
    // tells a strict comparison from an inclusive one.
    ASSERT_EQ(invoices.size(), 2);
    set(dm->CDSExportInvoicesPrefs, "INVOICE_SELECTION_TYPE", QStringLiteral("SQL"));
    // Each case pairs a statement with a start value. In the last one the start is the highest
    // number, yet both invoices are expected, because a statement without :startvalue has nothing
    // to bind it to.
    struct Case {
        const char *what;
        QString sql;
        QString start;
        QStringList expected;
    } cases[] = {
        {"above the start value",
         QStringLiteral("select doknr from oof where doktyp = 'F' and doknr > :startvalue order by doknr"),
         invoices.first(),
         {invoices.last()}},
        // A first run with no start value selects from the beginning.
        {"empty start value",
         QStringLiteral("select doknr from oof where doktyp = 'F' and doknr > :startvalue order by doknr"), QString(),
         invoices},
        {"a statement without the parameter", QStringLiteral("select doknr from oof where doktyp = 'F' order by doknr"),
         invoices.last(), invoices},
    };
    for (const Case &c : cases) {
        set(dm->CDSExportInvoicesPrefs, "INVOICE_SELECTION_SQL", c.sql);
        ex->CDSFakturaUrval->EmptyDataSet();
        ex->getSelectionInvoices(*ex->CDSFakturaUrval, c.start);
        EXPECT_EQ(keys(*ex->CDSFakturaUrval), c.expected) << c.what;
    }

    set(dm->CDSExportInvoicesPrefs, "EXPORT_START_QUERY", QStringLiteral("  "));
    // Two blanks count as no query, which gives an empty start value and no error.
    EXPECT_EQ(ex->getSelectionStartInvoices(), QString());
    set(dm->CDSExportInvoicesPrefs, "EXPORT_START_QUERY",
        QStringLiteral("select max(doknr) from oof where doktyp = 'F'"));
    EXPECT_EQ(ex->getSelectionStartInvoices(), invoices.last());
    set(dm->CDSExportInvoicesPrefs, "EXPORT_START_QUERY", QStringLiteral("select doknr from oof where doktyp = 'nix'"));
    // No invoice has this type, so the query returns no row; that too means an empty start value.
    EXPECT_EQ(ex->getSelectionStartInvoices(), QString());
    set(dm->CDSExportInvoicesPrefs, "EXPORT_START_QUERY", QStringLiteral("select nothing from nowhere"));
    // Only the beginning is compared, since the rest of the message depends on the database.
    EXPECT_TRUE(failure([&] {
                    ex->getSelectionStartInvoices();
                }).startsWith(QStringLiteral("Misslyckades att hämta senaste fråga: ")));
}

TEST_F(ExportSelections, KeysTheirTypesAndBlanks)
{
    // A text that is no number fails for a document key, and is the key of a customer.
    EXPECT_FALSE(
        failure([&] { ex->selectBySQL(*ex->CDSOrderUrval, QStringLiteral("select kundnr from kund"), {}); }).isEmpty());
    ex->selectBySQL(*ex->CDSKundUrval, QStringLiteral("select kundnr, namn from kund order by kundnr"), {});
    EXPECT_EQ(keys(*ex->CDSKundUrval).first(), QStringLiteral("K1001"));

    // Blanks around a number: trimmed for customers, kept for suppliers.
    TAdkDataSet &kunder = *dm->AdkKunder;
    // Written through the ERP dataset, where index 0 holds the number and 1 the name. The name is
    // what finds the record again below, whatever happened to the blanks.
    kunder.Append();
    kunder.FieldByAdkIndex(0)->SetAsString(QStringLiteral(" K9 "));
    kunder.FieldByAdkIndex(1)->SetAsString(QStringLiteral("Blankettkund"));
    kunder.Post();
    TAdkDataSet &lev = *dm->ADKLeverantorer;
    lev.Append();
    lev.FieldByAdkIndex(0)->SetAsString(QStringLiteral(" L9 "));
    lev.FieldByAdkIndex(1)->SetAsString(QStringLiteral("Blankettlev"));
    lev.Post();
    const QStringList storedCustomers = column(QStringLiteral("select kundnr from kund where namn = 'Blankettkund'"));
    const QStringList storedSuppliers = column(QStringLiteral("select levnr from lev where namn = 'Blankettlev'"));
    ASSERT_EQ(storedCustomers.size(), 1);
    ASSERT_EQ(storedSuppliers.size(), 1);
    // The blanks must really be stored; had the write removed them, the checks on trimming further
    // down would prove nothing.
    ASSERT_EQ(storedCustomers.first(), QStringLiteral(" K9 "));
    ASSERT_EQ(storedSuppliers.first(), QStringLiteral(" L9 "));

    // Drops the customers selected by SQL above, so that K9 can only come from the full selection.
    ex->CDSKundUrval->EmptyDataSet();
    ex->selectAllCustomers(*ex->CDSKundUrval);
    EXPECT_TRUE(keys(*ex->CDSKundUrval).contains(QStringLiteral("K9")));
    ex->selectAllSuppliers(*ex->CDSLeverantorUrval);
    // Compared with the stored " L9 ", blanks included. Trimming suppliers the way customers are
    // trimmed would break this.
    EXPECT_TRUE(keys(*ex->CDSLeverantorUrval).contains(storedSuppliers.first()));
    EXPECT_FALSE(ex->AdkTmp()->Active());

    ex->selectAllContacts(*ex->CDSKontaktUrval);
    EXPECT_EQ(keys(*ex->CDSKontaktUrval).size(), 1);
}

TEST(ExportArticleList, SortedDistinctIgnoringCase)
{
    TClientDataSet ds;
    ds.AddField(QStringLiteral("artnr"), ftString, 60);
    ds.CreateDataSet();
    for (const char *a : {" b2 ", "A1", "a1", "C3"})
        ds.AppendRecord({QString::fromLatin1(a)});
    // The list has its own duplicate and overlaps the dataset. Merged, " b2 " loses its blanks, A1
    // wins over a1, and the list's c3 and Z9 keep their spelling against C3 and z9. Seven entries
    // become four.
    QStringList list{QStringLiteral("c3"), QStringLiteral("Z9"), QStringLiteral("z9")};
    TDMExport::fillArticleList(list, ds);
    EXPECT_EQ(list,
              (QStringList{QStringLiteral("A1"), QStringLiteral("b2"), QStringLiteral("c3"), QStringLiteral("Z9")}));
}

} // namespace
