// Price keys and the purchase-price helper against a simulated company.
#include "import/importpurchasepricehelper.h"
#include "import/keytable.h"
#include "importfixture.h"
#include "platform/win/exception.h"

namespace {

// Checks how a purchase-price element is turned into a supplier and an article, and how the
// purchase-price helper finds and adds records. The resolvers are called directly on hand-made
// nodes, without an import run; they return a key or a number and say through fromKey which it is,
// and a key is then turned into a number by a second lookup. The helper works on the same dataset
// as the test, so after a successful find the test reads the fields of the record it stands on.
class Prices : public importtest::ImportTest {};

TEST_F(Prices, ResolversOfAPurchasePriceNode)
{
    // The elements follow each other without white space between them, so the node numbers 0 to 3
    // in the cases are their positions as children of the root.
    ASSERT_TRUE(
        loadFragment("<r><p supplierkey=' L1 ' articlekey=' a1 "
                     "'><ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER>X</ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER></p>"
                     "<p><ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>  L201 </ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>"
                     "<ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER>A100</ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER></p>"
                     "<p supplierkey='l9' articlekey='a9'/>"
                     "<p><ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER> </ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER></p></r>"));
    // Both keys are registered in the other letter case than the file uses, and without a number,
    // since resolving needs only that the key is known.
    keytable::Register(*imp->ValidSuppliers, QStringLiteral("l1"), QString());
    keytable::Register(*imp->ValidArticleKeys, QStringLiteral("A1"), QString());
    const xml::XmlNode r = imp->XMLDocument1.documentElement();
    // Keys are trimmed but keep the file's letter case, so ' L1 ' gives L1 although l1 is
    // registered. A number from a child element keeps its spaces, as "  L201 " shows. A child
    // holding just a space counts as missing, which is why node 3 reports an absent supplier.
    struct Case {
        int node;
        bool supplier;
        const char *value; // nullptr: raises `error`
        bool fromKey;
        const char *error;
    } cases[] = {
        {0, true, "L1", true, nullptr},
        {0, false, "a1", true, nullptr}, // the attribute wins over the child
        {1, true, "  L201 ", false, nullptr},
        {1, false, "A100", false, nullptr},
        {2, true, nullptr, false, "Leverantörsnyckel l9 finns inte bland definierade leverantörer."},
        {2, false, nullptr, false, "Artikelnyckel a9 finns inte bland definierade artiklar."},
        {3, true, nullptr, false,
         "Leverantör saknas. Har varken supplierkey eller ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER "},
        {3, false, nullptr, false,
         "Artikelnyckel kunde inte identifieras. Har varken articlekey eller ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.node << (c.supplier ? " supplier" : " article"));
        // Both outputs start with a wrong value, the flag as the opposite of the expected one, so
        // a resolver that forgets to set either is caught.
        QString value = QStringLiteral("old");
        bool fromKey = !c.fromKey;
        QString error;
        try {
            if (c.supplier)
                imp->ResolvePurchasePriceSupplier(r.child(c.node), value, fromKey);
            else
                imp->ResolvePurchasePriceArticle(r.child(c.node), value, fromKey);
        } catch (const Exception &e) {
            error = e.message();
        }
        if (c.value) {
            EXPECT_EQ(error, QString());
            EXPECT_EQ(value, QString::fromUtf8(c.value));
            EXPECT_EQ(fromKey, c.fromKey);
        } else {
            EXPECT_EQ(error, QString::fromUtf8(c.error));
        }
    }
    // A key registered by the check but not yet imported has no number yet.
    EXPECT_EQ(imp->GetVismaArticleNo(QStringLiteral("A1")), QString());
    keytable::StoreVismaKeyValue(*imp->ValidSuppliers, QStringLiteral("L1"), QStringLiteral("L201"), QString());
    EXPECT_EQ(imp->GetVismaSupplierNo(QStringLiteral("l1")), QStringLiteral("L201"));
    // An unknown key raises, whereas the known key without a number above gave an empty string. A
    // caller must handle both outcomes.
    EXPECT_THROW(imp->GetVismaArticleNo(QStringLiteral("a9")), Exception);
    // Written out because the message is checked too. FAIL ends the test if nothing is raised.
    try {
        imp->GetVismaSupplierNo(QStringLiteral("l9"));
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Leverantörsnyckel l9 fanns ej i systemet"));
    }
}

TEST_F(Prices, HelperFindsAndAddsPurchasePrices)
{
    TImportPurchasePriceHelper helper;
    helper.SetAdkInkpriser(dm->AdkInkPris);
    TAdkDataSet &ds = *dm->AdkInkPris;
    // A quantity bracket beside the demo's base prices.
    ds.Append();
    // Fields 0 to 3 are article, supplier, quantity and price. The record shares article and
    // supplier with the demo's base price of 45, so the finds below must tell them apart by
    // quantity.
    ds.FieldByAdkIndex(0)->SetAsString(QStringLiteral("A100"));
    ds.FieldByAdkIndex(1)->SetAsString(QStringLiteral("L201"));
    ds.FieldByAdkIndex(2)->SetAsFloat(10);
    ds.FieldByAdkIndex(3)->SetAsFloat(41);
    ds.Post();

    struct Case {
        const char *article, *supplier;
        bool found;
        double price;
    } base[] = {
        {"a100", "l201", true, 45}, // letter case differs
        {"A100", "L202", false, 0}, // another supplier's price only
        {"A999", "L201", false, 0},
        {"A200", "L202", true, 980},
    };
    for (const Case &c : base) {
        SCOPED_TRACE(c.article);
        EXPECT_EQ(helper.FindBasePrice(QString::fromLatin1(c.article), QString::fromLatin1(c.supplier)), c.found);
        if (c.found) {
            EXPECT_DOUBLE_EQ(ds.FieldByAdkIndex(3)->AsFloat(), c.price);
            // Quantity 0 confirms that the base price was found and not the bracket of 10 added
            // above.
            EXPECT_DOUBLE_EQ(ds.FieldByAdkIndex(2)->AsFloat(), 0);
        }
    }
    EXPECT_TRUE(helper.FindStafflPrice(QStringLiteral("a100"), QStringLiteral("L201"), 10));
    EXPECT_DOUBLE_EQ(ds.FieldByAdkIndex(3)->AsFloat(), 41);
    // Quantities are not rounded before they are compared: a difference of 0.000000001 already
    // makes it another bracket.
    EXPECT_FALSE(helper.FindStafflPrice(QStringLiteral("A100"), QStringLiteral("L201"), 10.000000001));
    EXPECT_FALSE(helper.FindStafflPrice(QStringLiteral("A100"), QStringLiteral("L202"), 10));

    // The absence is checked first, so the find after the add can succeed only through the added
    // record.
    EXPECT_FALSE(helper.FindBasePrice(QStringLiteral("A400"), QStringLiteral("L201")));
    helper.AddPurchasePrice(QStringLiteral("A400"), QStringLiteral("L201"), 512.5, QStringLiteral("GN-TIM"));
    ASSERT_TRUE(helper.FindBasePrice(QStringLiteral("A400"), QStringLiteral("L201")));
    EXPECT_DOUBLE_EQ(ds.FieldByAdkIndex(3)->AsFloat(), 512.5);
    EXPECT_EQ(ds.FieldByAdkIndex(4)->AsString(), QStringLiteral("GN-TIM"));
    // A refused post leaves nothing half-made in the dataset.
    erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("FailNext"),
                         QStringLiteral("atInkopspriser,add,-1"));
    EXPECT_ANY_THROW(helper.AddPurchasePrice(QStringLiteral("A500"), QStringLiteral("L202"), 1, QString()));
    // The dataset must be back in browse state after the exception. A record left in the middle of
    // an insert would get in the way of the next find or add on this shared dataset.
    EXPECT_EQ(ds.State(), dsBrowse);
}

} // namespace
