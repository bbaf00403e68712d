// Marking exported documents in a company of the simulated ERP.
#include "erp/adkdataset.h"
#include "exportcompany.h"
#include "platform/dataset/clientdataset.h"

#include <gtest/gtest.h>

namespace {

// Each test puts document numbers in a selection dataset, sets the export preferences and calls
// the marking handler directly, without running an export. The outcome is then read back with SQL
// from the company's table and from the progress text, so a check does not depend on the state of
// the datasets the handlers work through. Flags and progress text accumulate within a test, so the
// order of its steps matters.
class ExportMarking : public ExportCompany {
protected:
    // The flags of one document, read from the company's own table.
    QString flags(const char *table, const QString &key, std::initializer_list<int> fields) const
    {
        // One character per requested field, in the order given: for fields {6, 11, 12} with only
        // f12 set the result is "001".
        QStringList out;
        for (int f : fields) {
            // The key goes into the statement unquoted, so it must be a number: field 6 of order 1
            // gives select f6 from "atOrder" where f0 = 1.
            const QStringList v = column(
                QStringLiteral("select f%1 from \"%2\" where f0 = %3").arg(f).arg(QString::fromLatin1(table), key));
            // A missing row gives "?", so a document that is not there cannot pass for an unmarked
            // one. An empty value counts as 0 and anything else as 1.
            out << (v.isEmpty() ? QStringLiteral("?")
                                : (v.first().isEmpty() || v.first() == QLatin1String("0") ? QStringLiteral("0")
                                                                                          : QStringLiteral("1")));
        }
        return out.join(QString());
    }
    static void fill(TClientDataSet &sel, const QStringList &keys)
    {
        // The old selection is dropped first, so a test can fill the same dataset again. The loop
        // leaves the cursor on the last key, not the first.
        sel.EmptyDataSet();
        for (const QString &k : keys) {
            sel.Append();
            sel.Fields(0)->SetAsString(k);
            sel.Post();
        }
    }
};

TEST_F(ExportMarking, OrdersBySettings)
{
    const QStringList orders = column(QStringLiteral("select doknr from oof where doktyp = 'O' order by doknr"));
    // Stops the test here, since the indexing below needs both orders.
    ASSERT_EQ(orders.size(), 2);
    TClientDataSet &sel = *ex->CDSOrderUrval;
    // A document deleted since the export is skipped without a report.
    fill(sel, {orders.at(0), QStringLiteral("99999"), orders.at(1)});

    // Every setting off: nothing happens, nothing is reported.
    set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", false);
    set(dm->CDSExportOrderPrefs, "ORDER_PLOCKLISTA_ON_EXPORT", false);
    set(dm->CDSExportOrderPrefs, "ORDER_FS_ON_EXPORT", 0);
    ex->onPrintOrder(sel, 0);
    EXPECT_FALSE(progress().contains(QStringLiteral("Markerar")));
    EXPECT_EQ(flags("atOrder", orders.at(0), {6, 11, 12}), QStringLiteral("000"));

    // Only the delivery note: field 12 alone, a verbose line per order found.
    set(dm->CDSExportOrderPrefs, "ORDER_FS_ON_EXPORT", 1);
    ex->onPrintOrder(sel, 0);
    EXPECT_EQ(flags("atOrder", orders.at(0), {6, 11, 12}), QStringLiteral("001"));
    EXPECT_EQ(flags("atOrder", orders.at(1), {6, 11, 12}), QStringLiteral("001"));
    // Three keys were selected but one has no order, hence two lines. The count also covers the
    // earlier run, which must have added none.
    EXPECT_EQ(progress().count(QStringLiteral("Markerar flaggor på order [")), 2);
    EXPECT_FALSE(progress().contains(QStringLiteral("99999")));
    EXPECT_TRUE(sel.Eof());

    // The current document only.
    set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", true);
    // The run before left the cursor at the end, and with 1 as second argument the handler marks
    // the record the cursor is on.
    sel.First();
    ex->onPrintOrder(sel, 1);
    // Field 12 was already set and field 6 is added, so "001" becomes "101". The second order
    // keeps its "001" from the previous run.
    EXPECT_EQ(flags("atOrder", orders.at(0), {6, 11, 12}), QStringLiteral("101"));
    EXPECT_EQ(flags("atOrder", orders.at(1), {6, 11, 12}), QStringLiteral("001"));
    EXPECT_EQ(sel.RecNo(), 1);
}

TEST_F(ExportMarking, RefusedPostIsAnErrorAndTheOthersGoOn)
{
    const QStringList orders = column(QStringLiteral("select doknr from oof where doktyp = 'O' order by doknr"));
    TClientDataSet &sel = *ex->CDSOrderUrval;
    fill(sel, orders);
    set(dm->CDSExportOrderPrefs, "ORDER_PLOCKLISTA_ON_EXPORT", true);
    // Makes one update of atOrder fail with 4711. The first order meets it, and the second is
    // posted normally.
    erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("FailNext"),
                         QStringLiteral("atOrder,update,4711"));
    ex->onPrintOrder(sel, 0);
    const QString p = progress();
    EXPECT_TRUE(
        p.contains(QStringLiteral("Kunde inte markera flagga på order ") + orders.at(0) + QStringLiteral(" Fel: ")))
        << p.toStdString();
    EXPECT_EQ(p.count(QStringLiteral("Kunde inte markera flagga")), 1);
    EXPECT_TRUE(p.contains(QStringLiteral("4711"))) << p.toStdString(); // the ERP's message
    EXPECT_TRUE(rec.Model().errorsShown());                             // the document went out unmarked
    EXPECT_EQ(flags("atOrder", orders.at(0), {11}), QStringLiteral("0"));
    EXPECT_EQ(flags("atOrder", orders.at(1), {11}), QStringLiteral("1"));
    // The order dataset is shared through the data module, so a refused post must not leave it in
    // edit state.
    EXPECT_NE(dm->AdkOrder->State(), dsEdit);
}

TEST_F(ExportMarking, OffersInvoicesAndPurchaseOrders)
{
    // A purchase order to mark (the demo company has none).
    TAdkDataSet &best = *dm->ADKBest;
    ASSERT_TRUE(best.Active());
    best.Append();
    best.FieldByAdkIndex(1)->SetAsString(QStringLiteral("L201"));
    best.Post();

    const QString offer = column(QStringLiteral("select doknr from oof where doktyp = 'OF'")).value(0);
    const QStringList invoices = column(QStringLiteral("select doknr from oof where doktyp = 'F' order by doknr"));
    // The number is read back from the table after the post, as the test does not choose it
    // itself.
    const QString bestNo = column(QStringLiteral("select doknr from best")).value(0);
    ASSERT_FALSE(offer.isEmpty());
    ASSERT_FALSE(bestNo.isEmpty());

    fill(*ex->CDSOffertUrval, {offer});
    set(dm->CDSExportOfferPrefs, "PRINT_ON_EXPORT", true);
    ex->onPrintOffer(*ex->CDSOffertUrval, 0);
    EXPECT_EQ(flags("atOfferter", offer, {6}), QStringLiteral("1"));
    EXPECT_TRUE(progress().contains(QStringLiteral("Markerar flaggor på offert [") + offer + QLatin1Char(']')));

    // INVOICE_SET_PRINTED 0 "Aldrig" marks nothing, 1 "Alltid" marks.
    fill(*ex->CDSFakturaUrval, invoices);
    set(dm->CDSExportInvoicesPrefs, "INVOICE_SET_PRINTED", 0);
    ex->onSaveInvoice(*ex->CDSFakturaUrval, 0);
    // This must come before the run with 1, because nothing resets the flag once it is set.
    EXPECT_EQ(flags("atFakturor", invoices.at(0), {6}), QStringLiteral("0"));
    set(dm->CDSExportInvoicesPrefs, "INVOICE_SET_PRINTED", 1);
    // The selection is reused without refilling, so the handler has to start from its first record
    // wherever the last run left the cursor.
    ex->onSaveInvoice(*ex->CDSFakturaUrval, 0);
    EXPECT_EQ(flags("atFakturor", invoices.at(0), {6}), QStringLiteral("1"));
    EXPECT_EQ(flags("atFakturor", invoices.at(1), {6}), QStringLiteral("1"));

    fill(*ex->CDSBestUrval, {bestNo});
    set(dm->CDSExportBestPrefs, "BEST_MARK_PRINTED", 2);
    ex->onPrintBest(*ex->CDSBestUrval, 0);
    // Purchase orders carry the mark in field 24, unlike offers and invoices, which use field 6.
    EXPECT_EQ(flags("atBestallningar", bestNo, {24}), QStringLiteral("1"));
    EXPECT_TRUE(progress().contains(QStringLiteral("Markerar flaggor på beställning [") + bestNo + QLatin1Char(']')));
}

} // namespace
