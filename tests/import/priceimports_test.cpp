// The purchase-price and sales-price imports against a simulated company
// (demo data: list A has A100 at 89 with a bracket 10 at 79, list B has
// A100 at 75; A100 costs 45 from L201).
#include "import/importpurchasepricehelper.h"
#include "import/importsalespricehelper.h"
#include "import/keytable.h"
#include "importfixture.h"

namespace {

// Runs the purchase-price and sales-price imports on small XML documents and reads back what the
// company's price tables then hold. A test loads a document, fills in the keys it refers to, sets
// options on the preference datasets, runs the import and compares both the stored prices and the
// lines collected in rec. Stored prices are looked up through the import helpers' own find
// methods, on the same datasets the tests read fields from. Within a test the company keeps what
// earlier imports wrote, so later steps build on earlier ones and their order matters.
class PriceImports : public importtest::ImportTest {
protected:
    // The stored sales price, -1 when there is none.
    double sp(const char *list, const char *article, double qty)
    {
        // A find that succeeds leaves the shared dataset on the matching record, which is why the
        // price can be read from field 3 straight afterwards. Quantity 0 stands for the base price
        // and goes to its own find method; another quantity asks for that exact bracket.
        TImportSalesPriceHelper h;
        h.SetAdkPriser(dm->AdkForsaljningspriser);
        const QString a = QString::fromLatin1(article), l = QString::fromLatin1(list);
        const bool found = qty == 0 ? h.FindBasePrice(a, l) : h.FindStafflPrice(a, l, qty);
        return found ? dm->AdkForsaljningspriser->FieldByAdkIndex(3)->AsFloat() : -1;
    }
    // The purchase counterpart of sp, keyed by article and supplier. A record stored without a
    // price gives 0 and a missing record gives -1, so a caller can tell the two apart.
    double pp(const char *article, const char *supplier, double qty)
    {
        TImportPurchasePriceHelper h;
        h.SetAdkInkpriser(dm->AdkInkPris);
        const QString a = QString::fromLatin1(article), s = QString::fromLatin1(supplier);
        const bool found = qty == 0 ? h.FindBasePrice(a, s) : h.FindStafflPrice(a, s, qty);
        return found ? dm->AdkInkPris->FieldByAdkIndex(3)->AsFloat() : -1;
    }
    // Arms the simulator to refuse an operation, given as table, operation and a number, such as
    // "atInkopspriser,update,-1". The operation must match what the import will really do: a
    // record that does not exist yet is added, so an armed update would pass it by. One refusal
    // uses the setting up, so a second one has to be armed again.
    void failNext(const char *what)
    {
        erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("FailNext"),
                             QString::fromLatin1(what));
    }
    // A null argument leaves its element out altogether instead of writing an empty one. That
    // matters for the quantity, where an absent element and "1" lead to different records, and for
    // the list, which a row may leave to the head of its document.
    static QByteArray salesRow(const char *article, const char *qty, const char *price, const char *list = nullptr)
    {
        QByteArray r = "<row><PRICE_ARTICLE_NUMBER>" + QByteArray(article) + "</PRICE_ARTICLE_NUMBER>";
        if (list)
            r += "<PRICE_PRICE_LIST>" + QByteArray(list) + "</PRICE_PRICE_LIST>";
        if (qty)
            r += "<PRICE_QUANTITY>" + QByteArray(qty) + "</PRICE_QUANTITY>";
        if (price)
            r += "<PRICE_PRICE>" + QByteArray(price) + "</PRICE_PRICE>";
        return r + "</row>";
    }
};

// ---- Purchase prices --------------------------------------------------------

TEST_F(PriceImports, PurchasePricesByKeyUpdateAddAndBrackets)
{
    // The first element names its supplier and article by key and the second by number, so both
    // ways are covered in one run. The two brackets are spelt pricebracket and PriceBracket, and
    // both must be read.
    ASSERT_TRUE(
        load("<r><purchaseprices><g>"
             "<p supplierkey='s1' articlekey='a1'><ARTICLE_PURCHASE_PRICE_PRICE>44</ARTICLE_PURCHASE_PRICE_PRICE>"
             "<pricebrackets><pricebracket><ARTICLE_PURCHASE_PRICE_QUANTITY>10</ARTICLE_PURCHASE_PRICE_QUANTITY>"
             "<ARTICLE_PURCHASE_PRICE_PRICE>40</ARTICLE_PURCHASE_PRICE_PRICE></pricebracket>"
             "<PriceBracket><ARTICLE_PURCHASE_PRICE_QUANTITY>50</ARTICLE_PURCHASE_PRICE_QUANTITY>"
             "<ARTICLE_PURCHASE_PRICE_PRICE>38</ARTICLE_PURCHASE_PRICE_PRICE></PriceBracket></pricebrackets></p>"
             "<!-- c --><p><ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>L202</ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>"
             "<ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER>A400</ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER></p>"
             "</g></purchaseprices></r>"));
    // Register makes a key known and StoreVismaKeyValue gives it its number. Both are needed: a
    // key that is only registered yields an empty number, and the import could not reach A100 from
    // L201.
    keytable::Register(*imp->ValidSuppliers, QStringLiteral("s1"), QString());
    keytable::StoreVismaKeyValue(*imp->ValidSuppliers, QStringLiteral("s1"), QStringLiteral("L201"), QString());
    keytable::Register(*imp->ValidArticleKeys, QStringLiteral("a1"), QString());
    keytable::StoreVismaKeyValue(*imp->ValidArticleKeys, QStringLiteral("a1"), QStringLiteral("A100"), QString());

    ASSERT_TRUE(imp->ImportPurchasePrices()) << rec.dump().toStdString();
    EXPECT_DOUBLE_EQ(pp("A100", "L201", 0), 44);
    EXPECT_DOUBLE_EQ(pp("A100", "L201", 10), 40);
    EXPECT_DOUBLE_EQ(pp("A100", "L201", 50), 38);
    EXPECT_DOUBLE_EQ(pp("A400", "L202", 0), 0); // added without a price
    // The wording tells the two paths apart: A100 from L201 had a base price of 45 and is changed,
    // while A400 from L202 had none and is added.
    EXPECT_TRUE(rec.has(QStringLiteral("Ändrar artikel: A100"), level::Detail));
    EXPECT_TRUE(rec.has(QStringLiteral("Lägger till artikel: A400"), level::Detail));
    // The XML comment between the two elements takes no number here, so the second price is #2 and
    // not #3.
    EXPECT_TRUE(rec.events.contains(QStringLiteral("Inköpspris - #2")));

    // Again with new prices and no base price: the stored one stays, the
    // bracket is changed in place, not doubled.
    ASSERT_TRUE(load(
        "<r><purchaseprices><g><p><ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>L201</ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>"
        "<ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER>A100</ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER>"
        "<pricebrackets><pricebracket><ARTICLE_PURCHASE_PRICE_QUANTITY>10</ARTICLE_PURCHASE_PRICE_QUANTITY>"
        "<ARTICLE_PURCHASE_PRICE_PRICE>39</ARTICLE_PURCHASE_PRICE_PRICE></pricebracket></pricebrackets></p>"
        "</g></purchaseprices></r>"));
    ASSERT_TRUE(imp->ImportPurchasePrices()) << rec.dump().toStdString();
    EXPECT_DOUBLE_EQ(pp("A100", "L201", 0), 44);
    EXPECT_DOUBLE_EQ(pp("A100", "L201", 10), 39);
    // Bracket 50 is absent from the second file and still stays, because the purchase import does
    // not remove brackets that a file leaves out.
    EXPECT_DOUBLE_EQ(pp("A100", "L201", 50), 38);
    // Looking bracket 10 up again would stop at one match and hide a duplicate, so the records are
    // counted instead.
    int tens = 0;
    TAdkDataSet &ds = *dm->AdkInkPris;
    // This order keeps the records of one article together, which lets the walk below end at the
    // first record of another article.
    ds.SetAdkSortOrder(asInkopspriserArtNrStaffling);
    // The article is tested before the first record is counted too, so a find that lands on
    // another article adds nothing. Each record with quantity 10 adds one, whatever its supplier.
    for (bool on = ds.AdkNavFind(QStringLiteral("A100"), true, true);
         on && ds.FieldByAdkIndex(0)->AsString() == QLatin1String("A100"); on = ds.AdkNavNext(true))
        tens += ds.FieldByAdkIndex(2)->AsFloat() == 10;
    EXPECT_EQ(tens, 1);
}

// A400 has no base price from L201 at the start, and the options are tried in the order 1, 3, 2 to
// keep it that way. Neither 1 nor 3 stores a base price, so option 2 still meets a missing one.
// Option 0 comes last and finally adds it.
TEST_F(PriceImports, PurchasePriceOptionsAndRefusals)
{
    const QByteArray file =
        "<r><purchaseprices><g><p><ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>L201</ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>"
        "<ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER>A400</ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER>"
        "<ARTICLE_PURCHASE_PRICE_PRICE>7</ARTICLE_PURCHASE_PRICE_PRICE>"
        "<pricebrackets><pricebracket><ARTICLE_PURCHASE_PRICE_QUANTITY>5</ARTICLE_PURCHASE_PRICE_QUANTITY>"
        "<ARTICLE_PURCHASE_PRICE_PRICE>6</ARTICLE_PURCHASE_PRICE_PRICE></pricebracket></pricebrackets></p>"
        "</g></purchaseprices></r>";
    // No base price: 1 skips the element, 3 writes its brackets only, 2 fails.
    set(dm->CDSImportPurchasePrices, "ON_PP_DOES_NOT_EXIST", 1);
    // The document is loaded once and imported again under each option, so a difference in the
    // outcome comes from the option or from what the earlier runs stored.
    ASSERT_TRUE(load(file));
    EXPECT_TRUE(imp->ImportPurchasePrices());
    // Skipping covers the brackets as well: the quantity 5 in the file is not stored.
    EXPECT_EQ(pp("A400", "L201", 5), -1);
    set(dm->CDSImportPurchasePrices, "ON_PP_DOES_NOT_EXIST", 3);
    EXPECT_TRUE(imp->ImportPurchasePrices());
    // The bracket now exists without a base price beside it. The refusal further down depends on
    // this state.
    EXPECT_EQ(pp("A400", "L201", 0), -1);
    EXPECT_DOUBLE_EQ(pp("A400", "L201", 5), 6);
    set(dm->CDSImportPurchasePrices, "ON_PP_DOES_NOT_EXIST", 2);
    rec.clear();
    EXPECT_FALSE(imp->ImportPurchasePrices());
    EXPECT_TRUE(rec.has(QStringLiteral("Grundpris finns inte"), level::Error));

    // A refused bracket: reported and passed over with ignorefailures, the
    // end of the run without; the stored bracket stays as it was.
    set(dm->CDSImportPurchasePrices, "ON_PP_DOES_NOT_EXIST", 0);
    // The base price 7 is still missing and is added in this run, while bracket 5 was stored under
    // option 3 and is updated. The armed update therefore hits the bracket and lets the base price
    // through, as the 7 below confirms.
    failNext("atInkopspriser,update,-1");
    rec.clear();
    EXPECT_TRUE(imp->ImportPurchasePrices2(true)) << rec.dump().toStdString();
    EXPECT_TRUE(rec.has(QStringLiteral("Misslyckades med artikel/lev A400 "), level::Error))
        << rec.dump().toStdString();
    EXPECT_DOUBLE_EQ(pp("A400", "L201", 0), 7);
    EXPECT_DOUBLE_EQ(pp("A400", "L201", 5), 6);
    // The previous run used up the refusal, so it is armed again. Without ignorefailures the same
    // kind of refusal now makes the import return false.
    failNext("atInkopspriser,update,-1");
    rec.clear();
    EXPECT_FALSE(imp->ImportPurchasePrices());
    // Asserted, not just expected, because lines.back() on the next line needs a line to exist.
    // The count also shows that a single refusal is reported once.
    ASSERT_EQ(rec.count(level::Error), 1) << rec.dump().toStdString();
    // Only the start of the text is compared, which leaves open what the import puts after the
    // comma.
    EXPECT_TRUE(rec.lines.back().text.startsWith(QStringLiteral("Misslyckades ändra artikel: A400, ")))
        << rec.dump().toStdString();

    // Found: 1 skips the element with its brackets, 2 fails.
    set(dm->CDSImportPurchasePrices, "ON_PP_EXIST", 1);
    // The prices change from 6 to 1 and from 7 to 2 so that a write would show. The replacement
    // works on a copy, and the angle brackets in the pattern limit it to an element's whole text.
    ASSERT_TRUE(load(QByteArray(file).replace(">6<", ">1<").replace(">7<", ">2<")));
    EXPECT_TRUE(imp->ImportPurchasePrices());
    EXPECT_DOUBLE_EQ(pp("A400", "L201", 0), 7);
    EXPECT_DOUBLE_EQ(pp("A400", "L201", 5), 6);
    set(dm->CDSImportPurchasePrices, "ON_PP_EXIST", 2);
    rec.clear();
    EXPECT_FALSE(imp->ImportPurchasePrices());
    EXPECT_TRUE(rec.has(QStringLiteral("Inköpspris finns readan"), level::Error));
}

TEST_F(PriceImports, PurchasePriceFormatFaults)
{
    // The first case uses a key that was not registered; the second has a bracket with a price but
    // no quantity.
    struct Case {
        const char *element;
        const char *error;
    } cases[] = {
        {"<p articlekey='x'><ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>L201</ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER></p>",
         "Artikelnyckel x finns inte bland definierade artiklar."},
        {"<p><ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>L201</ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>"
         "<ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER>A100</ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER>"
         "<pricebrackets><pricebracket><ARTICLE_PURCHASE_PRICE_PRICE>1</ARTICLE_PURCHASE_PRICE_PRICE></pricebracket></"
         "pricebrackets></p>",
         "Ogiltligt antal för staffling"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        ASSERT_TRUE(load(QByteArray("<r><purchaseprices><g>") + c.element + "</g></purchaseprices></r>"));
        rec.clear();
        // Failures are ignored here and the import must still return false: ignorefailures passes
        // over a write the company refuses, not a fault in the document.
        EXPECT_FALSE(imp->ImportPurchasePrices2(true));
        EXPECT_TRUE(rec.has(QString::fromUtf8(c.error), level::Error)) << rec.dump().toStdString();
    }
    // An empty section counts as success and leaves just an information line.
    ASSERT_TRUE(load("<r><purchaseprices/></r>"));
    rec.clear();
    EXPECT_TRUE(imp->ImportPurchasePrices());
    EXPECT_TRUE(rec.has(QStringLiteral("Inga inköpspriser att importera"), level::Info));
}

// An element that no price import reads (a misspelt name, a section of
// another name) is reported with the record and refuses it before anything
// of it is written.
TEST_F(PriceImports, AnElementThePriceImportsDoNotReadRefusesThePrice)
{
    // Complete and valid on its own, so the element added in a case is the one reason for the
    // refusal.
    const QByteArray purchase = "<ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>L201</ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>"
                                "<ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER>A100</ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER>"
                                "<ARTICLE_PURCHASE_PRICE_PRICE>44</ARTICLE_PURCHASE_PRICE_PRICE>";
    const QByteArray listA = "<atPrislistor><CODE_OF_PRICE_LIST_CODE>A</CODE_OF_PRICE_LIST_CODE></atPrislistor>";
    // The sales cases put the unknown element in a row, in the list head and beside the rows. The
    // purchase cases put it in the price, inside a bracket and in place of a bracket. Together
    // they cover each level at which a record is read.
    struct Case {
        bool sales;
        QByteArray file;
        const char *line;
    } cases[] = {
        {true,
         "<d>" + listA
             + "<rows><row><PRICE_ARTICLE_NUMBER>A100</PRICE_ARTICLE_NUMBER><PRICE_PRISE>1</PRICE_PRISE></row></rows></"
               "d>",
         "Okänt element <PRICE_PRISE> i Försäljningsprislista - #1"},
        {true,
         "<d><atPrislistor><CODE_OF_PRICE_LIST_CODE>A</CODE_OF_PRICE_LIST_CODE><LIST_TEXT>x</LIST_TEXT></"
         "atPrislistor><rows>"
             + salesRow("A100", nullptr, "1") + "</rows></d>",
         "Okänt element <LIST_TEXT> i Försäljningsprislista - #1"},
        {true,
         "<d>" + listA + "<rader>" + salesRow("A100", nullptr, "1") + "</rader><rows>" + salesRow("A100", nullptr, "1")
             + "</rows></d>",
         "Okänt element <rader> i Försäljningsprislista - #1"},
        {false, "<p>" + purchase + "<ARTICLE_PURCHASE_PRICE_PRIS>40</ARTICLE_PURCHASE_PRICE_PRIS></p>",
         "Okänt element <ARTICLE_PURCHASE_PRICE_PRIS> i Inköpspris - #1"},
        {false,
         "<p>" + purchase
             + "<pricebrackets><pricebracket><ARTICLE_PURCHASE_PRICE_QTY>10</ARTICLE_PURCHASE_PRICE_QTY>"
               "<ARTICLE_PURCHASE_PRICE_PRICE>40</ARTICLE_PURCHASE_PRICE_PRICE></pricebracket></pricebrackets></p>",
         "Okänt element <ARTICLE_PURCHASE_PRICE_QTY> i Inköpspris - #1"},
        {false,
         "<p>" + purchase
             + "<pricebrackets><bracket><ARTICLE_PURCHASE_PRICE_QUANTITY>10</ARTICLE_PURCHASE_PRICE_QUANTITY>"
               "</bracket></pricebrackets></p>",
         "Okänt element <bracket> i Inköpspris - #1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The two sections nest differently: purchase prices have a group element between the
        // section and the record, price lists do not.
        ASSERT_TRUE(load(c.sales ? "<r><pricelists>" + c.file + "</pricelists></r>"
                                 : "<r><purchaseprices><g>" + c.file + "</g></purchaseprices></r>"));
        rec.clear();
        EXPECT_FALSE(c.sales ? imp->ImportSalesPrices() : imp->ImportPurchasePrices());
        EXPECT_TRUE(rec.has(QString::fromUtf8(c.line), level::Error)) << rec.dump().toStdString();
        // Nothing of the record was written.
        EXPECT_DOUBLE_EQ(sp("A", "A100", 0), 89);
        // The files offer 44 here and 1 for the sales price, so the demo's 45 and 89 can remain
        // only if nothing was written. The cases share one company, so a price that slipped
        // through would fail the later ones too.
        EXPECT_DOUBLE_EQ(pp("A100", "L201", 0), 45);
        EXPECT_EQ(pp("A100", "L201", 10), -1);
    }
}

// ---- Sales prices -------------------------------------------------------------

TEST_F(PriceImports, SalesBasePricesAndBracketsByQuantity)
{
    // Quantity absent: base only; 1: base and bracket 1; 10: bracket only.
    ASSERT_TRUE(
        load("<r><pricelists><d><atPrislistor><CODE_OF_PRICE_LIST_CODE>A</CODE_OF_PRICE_LIST_CODE></atPrislistor><rows>"
             + salesRow("A100", nullptr, "88") + salesRow("A200", "1", "1400") + salesRow("A300", "10", "50")
             + salesRow("A400", nullptr, nullptr) + "</rows></d></pricelists></r>"));
    ASSERT_TRUE(imp->ImportSalesPrices()) << rec.dump().toStdString();
    EXPECT_DOUBLE_EQ(sp("A", "A100", 0), 88);
    EXPECT_DOUBLE_EQ(sp("A", "A100", 10), 79); // not touched: CLEAR_OLD_QTY_PRICES 0
    EXPECT_DOUBLE_EQ(sp("A", "A200", 0), 1400);
    // One row with quantity 1 gives two records, the base price above and this bracket, both at
    // 1400.
    EXPECT_DOUBLE_EQ(sp("A", "A200", 1), 1400);
    // The row for A300 has quantity 10, so it adds a bracket at 50 and leaves the base price at
    // 59.
    EXPECT_DOUBLE_EQ(sp("A", "A300", 0), 59);
    EXPECT_DOUBLE_EQ(sp("A", "A300", 10), 50);
    EXPECT_DOUBLE_EQ(sp("A", "A400", 0), 950); // no price: kept
    EXPECT_DOUBLE_EQ(sp("B", "A100", 0), 75);
    EXPECT_TRUE(rec.has(QStringLiteral("Ändrar prislista: A"), level::Info));
}

TEST_F(PriceImports, SalesRowsUseTheirOwnListAndKeys)
{
    // No head: each row names its own list, in both passes, and keys are
    // resolved in the bracket pass too.
    ASSERT_TRUE(load(
        "<r><pricelists><d><rows>" + salesRow("A100", nullptr, "70", "B")
        + "<row articlekey='k1' pricelistkey='pb'><PRICE_QUANTITY>5</PRICE_QUANTITY><PRICE_PRICE>71</PRICE_PRICE></row>"
        + salesRow("A300", nullptr, "58", "A") + "</rows></d></pricelists></r>"));
    // Article keys live in a table held by imp, while price list keys go through the separate key
    // helper, so the row with k1 and pb needs both set up. It then means bracket 5 of A100 in list
    // B.
    keytable::Register(*imp->ValidArticleKeys, QStringLiteral("k1"), QString());
    keytable::StoreVismaKeyValue(*imp->ValidArticleKeys, QStringLiteral("k1"), QStringLiteral("A100"), QString());
    keys->AddKnownKey(TKnownKey_Pricelist, QStringLiteral("pb"), QStringLiteral("edit"));
    keys->SetKnowVismaKeyValue(QStringLiteral("pb"), QStringLiteral("B"), TKnownKey_Pricelist);
    // Only the pointer is handed over. The fixture's keys object remains the owner and must live
    // as long as imp uses it.
    imp->SetKeyHelper(keys.get());
    ASSERT_TRUE(imp->ImportSalesPrices()) << rec.dump().toStdString();
    EXPECT_DOUBLE_EQ(sp("B", "A100", 0), 70);
    EXPECT_DOUBLE_EQ(sp("B", "A100", 5), 71);
    EXPECT_DOUBLE_EQ(sp("A", "A300", 0), 58);
    // A300 is priced for list A in the last row, and A100 for list B in the first. The untouched
    // prices here and below show that a row's list does not leak into its neighbours.
    EXPECT_DOUBLE_EQ(sp("B", "A300", 0), 52);
    EXPECT_DOUBLE_EQ(sp("A", "A100", 0), 89);
}

TEST_F(PriceImports, SalesClearOldBracketsAfterWriting)
{
    // List A: A100 has bracket 10 (79); list B gets a bracket 20 first.
    ASSERT_TRUE(load("<r><pricelists><d><rows>" + salesRow("A100", "20", "60", "B") + "</rows></d></pricelists></r>"));
    // Bracket 20 in list B is there to be left alone later, when the clearing runs for the same
    // article in list A.
    ASSERT_TRUE(imp->ImportSalesPrices()) << rec.dump().toStdString();
    ASSERT_DOUBLE_EQ(sp("B", "A100", 20), 60);

    const QByteArray file =
        "<r><pricelists><d><atPrislistor><CODE_OF_PRICE_LIST_CODE>A</CODE_OF_PRICE_LIST_CODE></atPrislistor><rows>"
        + salesRow("A100", "50", "70") + "</rows></d></pricelists></r>";
    // 0: the old bracket stays beside the new one.
    ASSERT_TRUE(load(file));
    ASSERT_TRUE(imp->ImportSalesPrices()) << rec.dump().toStdString();
    EXPECT_DOUBLE_EQ(sp("A", "A100", 10), 79);
    EXPECT_DOUBLE_EQ(sp("A", "A100", 50), 70);

    // 1, with the bracket write refused: nothing is removed, old price kept.
    set(dm->CDSImportSalesPrices, "CLEAR_OLD_QTY_PRICES", 1);
    // Bracket 50 already exists at 70, so writing 65 is an update and meets the armed refusal. The
    // new price differs from the stored one, which makes a kept 70 distinguishable from a written
    // value.
    ASSERT_TRUE(load(QByteArray(file).replace(">70<", ">65<")));
    failNext("atForsaljningspriser,update,-1");
    rec.clear();
    // Unlike the plain purchase import, this one returns true after a refused write: it reports
    // the article and list and goes on.
    EXPECT_TRUE(imp->ImportSalesPrices());
    EXPECT_TRUE(rec.has(QStringLiteral("Misslyckades med artikel/prislista A100 A"), level::Error))
        << rec.dump().toStdString();
    EXPECT_DOUBLE_EQ(sp("A", "A100", 50), 70);
    EXPECT_DOUBLE_EQ(sp("A", "A100", 10), 79);

    // 1: the brackets the file does not carry go, after the file's are
    // written; the base price and the other list's bracket stay.
    ASSERT_TRUE(imp->ImportSalesPrices()) << rec.dump().toStdString();
    // The refusal is spent, so the same loaded document now goes through: 50 changes from 70 to
    // 65, and bracket 10 is removed because the file has no such row.
    EXPECT_DOUBLE_EQ(sp("A", "A100", 50), 65);
    EXPECT_EQ(sp("A", "A100", 10), -1);
    EXPECT_DOUBLE_EQ(sp("A", "A100", 0), 89);
    EXPECT_DOUBLE_EQ(sp("B", "A100", 20), 60);
    // A500 is in the same list but not in the file, so its bracket stays: clearing is limited to
    // articles the file prices.
    EXPECT_DOUBLE_EQ(sp("A", "A500", 100), 10.9);
}

TEST_F(PriceImports, SalesPriceListHeadAndFaults)
{
    // A new list by key: created, and its key serves a later document.
    addConstants({QStringLiteral("atPrislistor;Kod;0;CODE_OF_PRICE_LIST_CODE"),
                  QStringLiteral("atPrislistor;Ben;1;PRICE_LIST_NAME")});
    // The first document holds just a head with a key, the second just a row that refers to it.
    // The row can be placed only if creating list C also recorded C under that key.
    ASSERT_TRUE(load("<r><pricelists><d><atPrislistor key='nyk'><CODE_OF_PRICE_LIST_CODE>C</CODE_OF_PRICE_LIST_CODE>"
                     "<PRICE_LIST_NAME>Kampanj</PRICE_LIST_NAME></atPrislistor></d>"
                     "<d><rows><row "
                     "pricelistkey='nyk'><PRICE_ARTICLE_NUMBER>A100</PRICE_ARTICLE_NUMBER><PRICE_PRICE>66</"
                     "PRICE_PRICE></row></rows></d>"
                     "</pricelists></r>"));
    // The key is made known without a number. The import has to supply it, in contrast to the key
    // pb in the row test, which got its number beforehand.
    keys->AddKnownKey(TKnownKey_Pricelist, QStringLiteral("nyk"), QStringLiteral("edit"));
    imp->SetKeyHelper(keys.get());
    ASSERT_TRUE(imp->ImportSalesPrices()) << rec.dump().toStdString();
    EXPECT_TRUE(rec.has(QStringLiteral("Skapade prislista: C"), level::Info)) << rec.dump().toStdString();
    EXPECT_DOUBLE_EQ(sp("C", "A100", 0), 66);

    // The last two cases set their option to 0 and fail because of the document itself: one row
    // names no list at all, the other uses an unregistered article key.
    struct Case {
        const char *prefs;
        int value;
        QByteArray doc;
        const char *error;
    } cases[] = {
        {"ON_SPLIST_DOES_NOT_EXIST", 2,
         "<d><atPrislistor><CODE_OF_PRICE_LIST_CODE>Z</CODE_OF_PRICE_LIST_CODE></atPrislistor></d>",
         "Prislista saknas: Z"},
        // The find is exact: "A" is no find of "AA".
        {"ON_SPLIST_DOES_NOT_EXIST", 2,
         "<d><atPrislistor><CODE_OF_PRICE_LIST_CODE>AA</CODE_OF_PRICE_LIST_CODE></atPrislistor></d>",
         "Prislista saknas: AA"},
        {"ON_SPLIST_EXIST", 2,
         "<d><atPrislistor><CODE_OF_PRICE_LIST_CODE>B</CODE_OF_PRICE_LIST_CODE></atPrislistor></d>",
         "Prislista finns redan: B"},
        {"ON_SP_EXIST", 2, "<d><rows>" + salesRow("A100", nullptr, "1", "A") + "</rows></d>",
         "Försäljningspris finns redan"},
        {"ON_SP_DOES_NOT_EXIST", 2, "<d><rows>" + salesRow("A400", nullptr, "1", "B") + "</rows></d>",
         "Grundpris finns inte"},
        {"ON_SP_EXIST", 0, "<d><rows>" + salesRow("A100", nullptr, "1") + "</rows></d>",
         "Artikelpris::Saknar hänvisning till prislista. Har varken pricelistkey eller PRICE_PRICE_LIST "},
        {"ON_SP_EXIST", 0, "<d><rows><row articlekey='zz'><PRICE_PRICE_LIST>A</PRICE_PRICE_LIST></row></rows></d>",
         "Artikelnyckel zz finns inte bland definierade artiklar."},
    };
    // Each option goes back to 0 at the end of its round, so a case is judged under its own option
    // and not under one left from the case before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        set(dm->CDSImportSalesPrices, c.prefs, c.value);
        ASSERT_TRUE(load("<r><pricelists>" + c.doc + "</pricelists></r>"));
        rec.clear();
        EXPECT_FALSE(imp->ImportSalesPrices());
        EXPECT_TRUE(rec.has(QString::fromUtf8(c.error), level::Error)) << rec.dump().toStdString();
        set(dm->CDSImportSalesPrices, c.prefs, 0);
    }

    // Text the ERP cannot store refuses the list before it or its prices are written.
    for (const QByteArray &doc :
         {QByteArray("<d><atPrislistor><CODE_OF_PRICE_LIST_CODE>D</CODE_OF_PRICE_LIST_CODE>"
                     "<PRICE_LIST_NAME>\xC5\x81\xC3\xB3"
                     "d\xC5\xBA</PRICE_LIST_NAME></atPrislistor></d>"),
          QByteArray("<d><atPrislistor><CODE_OF_PRICE_LIST_CODE>D</CODE_OF_PRICE_LIST_CODE></atPrislistor><rows>")
              + salesRow("A100\xE7\x94\xB0", nullptr, "1", "D") + "</rows></d>"}) {
        // In the second document the head is valid and the unstorable text is in a row, yet list D
        // must not appear either. The rows therefore have to be checked before the head is
        // written.
        ASSERT_TRUE(load("<r><pricelists>" + doc + "</pricelists></r>"));
        rec.clear();
        EXPECT_FALSE(imp->ImportSalesPrices());
        EXPECT_TRUE(rec.dump().contains(QStringLiteral("innehåller tecken som Visma inte kan lagra")))
            << rec.dump().toStdString();
        // Emptied first so that rows left over from the import cannot answer the find.
        dm->AdkPrislistor->EmptyDataSet();
        dm->AdkPrislistor->SetAdkSortOrder(asPrislista);
        // A successful find is not enough, since it may stand on another list. The code is
        // compared as well, and D counts as present only if both hold.
        EXPECT_FALSE(dm->AdkPrislistor->AdkNavFind(QStringLiteral("D"), false, true)
                     && dm->AdkPrislistor->FieldByAdkIndex(0)->AsString() == QLatin1String("D"));
    }
}

} // namespace
