// Price-list nodes from a company of the simulated ERP.
#include "erp/adkdataset.h"
#include "exportcompany.h"
#include "platform/dataset/clientdataset.h"

#include <gtest/gtest.h>

namespace {

class PriceListNodes : public ExportCompany {
protected:
    void SetUp() override
    {
        ExportCompany::SetUp();
        TClientDataSet &c = *dm->CDSTables;
        // Rows out of const_value order: the mapping writes them in that order.
        c.AppendRecord({QStringLiteral("atPrislistor"), QStringLiteral("benamning"), 1, QStringLiteral("CODE_TEXT")});
        c.AppendRecord({QStringLiteral("atPrislistor"), QStringLiteral("kod"), 0, QStringLiteral("CODE")});
        c.AppendRecord(
            {QStringLiteral("atForsaljningspriser"), QStringLiteral("artnr"), 1, QStringLiteral("PRICE_ARTICLE")});
        c.AppendRecord(
            {QStringLiteral("atForsaljningspriser"), QStringLiteral("prislista"), 0, QStringLiteral("PRICE_LIST")});
    }
    // The list's element, built in a fresh document.
    QString build(const QString &code)
    {
        EXPECT_TRUE(dm->AdkPrislistor->AdkNavFind(code, true, true)) << code.toStdString();
        xml::XmlDocument &doc = ex->XMLDocument1.Document();
        ex->createDefaultNodes(doc);
        ex->createPriceListNodes(doc, ex->NodePriceLists);
        return ex->NodePriceLists.xml();
    }
    static QString row(const char *list, const char *article)
    {
        return QStringLiteral("<row><PRICE_LIST>%1</PRICE_LIST><PRICE_ARTICLE>%2</PRICE_ARTICLE></row>")
            .arg(QLatin1String(list), QLatin1String(article));
    }
};

TEST_F(PriceListNodes, EachListWithItsOwnRowsOnce)
{
    TActiveExportDocument active(ex->XMLDocument1);
    const QString a = build(QStringLiteral("A"));
    EXPECT_EQ(a,
              QStringLiteral("<pricelists><pricelist><atPrislistor><CODE>A</CODE><CODE_TEXT>Grundpris</CODE_TEXT>"
                             "</atPrislistor><rows>")
                  + row("A", "A100") + row("A", "A100") + row("A", "A200") + row("A", "A300") + row("A", "A400")
                  + row("A", "A500") + row("A", "A500") + QStringLiteral("</rows></pricelist></pricelists>"));
    // A second list of the same run: only its own rows, each once.
    const QString b = build(QStringLiteral("B"));
    EXPECT_EQ(b.count(QStringLiteral("<row>")), 3);
    EXPECT_FALSE(b.contains(QStringLiteral("<PRICE_LIST>A<")));
    EXPECT_EQ(build(QStringLiteral("A")).count(QStringLiteral("<row>")), 7);
}

TEST_F(PriceListNodes, CodesThatDifferInLetterCaseAreNotMixed)
{
    // A sales price of list "b" sorts among those of "B" (the ERP's order
    // ignores case); it is not written under "B", and "B" keeps every row.
    TAdkDataSet &prices = *dm->AdkForsaljningspriser;
    prices.Append();
    prices.FieldByAdkIndex(0)->SetAsString(QStringLiteral("b"));
    prices.FieldByAdkIndex(1)->SetAsString(QStringLiteral("A100"));
    prices.FieldByAdkIndex(2)->SetAsFloat(5);
    prices.Post();
    TActiveExportDocument active(ex->XMLDocument1);
    const QString b = build(QStringLiteral("B"));
    EXPECT_EQ(b.count(QStringLiteral("<row>")), 3) << b.toStdString();
    EXPECT_FALSE(b.contains(QStringLiteral("<PRICE_LIST>b<")));
}

TEST_F(PriceListNodes, ListWithoutPricesAndBadNames)
{
    TAdkDataSet &lists = *dm->AdkPrislistor;
    lists.Append();
    lists.FieldByAdkIndex(0)->SetAsString(QStringLiteral("C"));
    lists.FieldByAdkIndex(1)->SetAsString(QStringLiteral("Tom"));
    lists.Post();
    TActiveExportDocument active(ex->XMLDocument1);
    EXPECT_TRUE(build(QStringLiteral("C")).contains(QStringLiteral("</atPrislistor><rows/></pricelist>")));

    // A head value the document rejects is left out; a bad row name raises.
    TClientDataSet &c = *dm->CDSTables;
    c.AppendRecord({QStringLiteral("atForsaljningspriser"), QStringLiteral("x"), 2, QStringLiteral("1bad")});
    EXPECT_THROW(build(QStringLiteral("A")), std::exception);
    c.AppendRecord({QStringLiteral("atPrislistor"), QStringLiteral("x"), 2, QStringLiteral("2bad")});
    try {
        build(QStringLiteral("A"));
        ADD_FAILURE() << "no failure";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Failed to create node with name: 2bad");
    }
}

} // namespace
