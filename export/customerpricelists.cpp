// Customer price lists: the ERP's price of every article for one customer,
// written as a price list of its own.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/settingvalue.h"
#include "erp/adkdatabase.h"
#include "erp/adkdataset.h"
#include "export/exportcustomerpricelisthelper.h"
#include "export/formextrapricelistdata.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/field.h"
#include "platform/win/convert.h"
#include "platform/win/exception.h"

// Starts out as the form's own dialog. An empty function is treated like a cancelled dialog.
std::function<bool(TClientDataSet &data)> TDMExport::AskExtraPriceListData = &TFormExtraPriceListData::Ask;

namespace {

// Reads the dataset's current record, so the result changes whenever the dataset is moved.
QString text(const TAdkDataSet &ds, int index) { return ds.FieldByAdkIndex(index)->AsString(); }

void addText(xml::XmlDocument &document, xml::XmlNode parent, const char *name, const QString &value)
{
    xml::XmlNode element = document.createElement(QString::fromLatin1(name));
    element.setText(value);
    parent.appendChild(element);
}

} // namespace

// Takes the article's fields from wherever ADKArtiklar stands, so the caller must have positioned
// it. The price is passed in because one article can get several rows with different prices.
void TDMExport::createCustomerPriceRowNodes(xml::XmlNode row, xml::XmlDocument &document, double price)
{
    const TAdkDataSet &articles = *Main()->ADKArtiklar;
    auto stripped = [&](int index) { return TMainDM::StripCharsInSet2(text(articles, index)); };
    addText(document, row, "PRICE_ARTICLE_NUMBER", stripped(0));
    addText(document, row, "PRICE_PRICE", win::FloatToStr(price));
    addText(document, row, "PRICE_ARTICLE_EAN", stripped(67));
    addText(document, row, "PRICE_ARTICLE_NAME", stripped(1));
    addText(document, row, "PRICE_ARTICLE_NAME_X", stripped(2));
    addText(document, row, "PRICE_ARTICLE_WEIGHT", stripped(17));
    addText(document, row, "PRICE_ARTICLE_VOLUME", stripped(18));
}

// All customers share the one articles collector. An exception for one customer leaves the loop,
// so the rows after it are not processed.
void TDMExport::createPriceListNodesForSelection(xml::XmlDocument &document, TClientDataSet &selection,
                                                 TClientDataSet &articles, int ask)
{
    for (selection.First(); !selection.Eof(); selection.Next())
        createCustomerPriceListNodes(document, selection.Fields(0)->AsString(), articles, ask);
}

// Works in three stages: find the customer and settle the list's key, write the head, then walk
// the whole article register and price each article for this customer. The shared ERP datasets are
// repositioned on the way, so a caller cannot rely on where they stood before.
void TDMExport::createCustomerPriceListNodes(xml::XmlDocument &document, const QString &code, TClientDataSet &articles,
                                             int ask)
{
    // Starts as the code itself, which covers a bare customer number without the "Customer:"
    // prefix.
    QString customer = code;
    CustomerOfPriceListCode(code, customer);
    QString key = QStringLiteral("Customer:") + customer;
    QString agreement;

    TAdkDataSet &customers = *Main()->AdkKunder;
    customers.SetAdkSortOrder(asKundnr);
    // The record found here must stay current: the currency (field 37) and the price list code
    // (field 43) are read from it further down.
    if (!customers.AdkNavFind(customer, true, true))
        throw Exception(QStringLiteral("Kunde inte hitta kund: %1").arg(customer));

    // With any other value of ask, the key stays "Customer:" plus the number and the agreement
    // reference stays empty.
    if (ask == 1) {
        const QString ean = text(customers, 68);
        const QString name = text(customers, 1);
        TAdkDataSet &company = *Main()->AdkPrm;
        // The first company record is fetched only when none is loaded yet.
        if (company.IsEmpty())
            company.AdkNavFirst(false);
        TExportCustomerPricelistHelper helper(*Main()->CDSExportCustomerPricelistData);
        // The stored extra data is looked up by the customer's field 68, not by the customer
        // number.
        if (!helper.FindCustomerInDataSet(ean))
            helper.CreateCustomerInDataSet(ean, name, text(company, 29));
        else
            helper.UpdateSerial(name);
        // Raised before anything is saved or added to the document, so a cancel leaves the XML as
        // it was.
        if (!AskExtraPriceListData || !AskExtraPriceListData(helper.DataSet()))
            throw Exception(QStringLiteral("Ingen extrainformation angiven"));
        Main()->saveCustomerPricelistData();
        // Read after the dialog, so that the key and agreement reference carry what the user
        // entered there.
        key = helper.Serial();
        agreement = helper.AvtRef();
    }

    xml::XmlNode pricelist = document.createElement(QStringLiteral("pricelist"));
    // NodePriceLists must already refer to a section of this same document.
    NodePriceLists.appendChild(pricelist);
    xml::XmlNode head = document.createElement(QStringLiteral("atPrislistor"));
    // The attributes carry the raw key and number, while the child elements get them through
    // StripCharsInSet2.
    head.setAttribute(QStringLiteral("key"), key);
    head.setAttribute(QStringLiteral("customerkey"), customer);
    addText(document, head, "CODE_OF_PRICE_LIST_CODE", TMainDM::StripCharsInSet2(key));
    addText(document, head, "CODE_OF_PRICE_LIST_TEXT", TMainDM::StripCharsInSet2(customer));
    addText(document, head, "CODE_OF_PRICE_LIST_CURRENCY_CODE", TMainDM::StripCharsInSet2(text(customers, 37)));
    addText(document, head, "CODE_OF_PRICE_LIST_INCLUDING_VAT", QStringLiteral("False"));
    addText(document, head, "CODE_OF_PRICELIST_AGREEMENT_REFERENCE", TMainDM::StripCharsInSet2(agreement));
    pricelist.appendChild(head);
    xml::XmlNode rows = document.createElement(QStringLiteral("rows"));
    pricelist.appendChild(rows);

    const QString listCode = text(customers, 43);
    const bool excludeZero = settingBool(Main()->CDSExportPricelistsPrefs, "EXCLUDE_ZERO_PRICE", Missing::Default{});
    TAdkDatabase &db = *Main()->AdkDBSRC;
    TAdkDataSet &all = *Main()->ADKArtiklar;
    TAdkDataSet &lists = *Main()->AdkPrislistor;
    TAdkDataSet &prices = *Main()->AdkForsaljningspriser;
    all.SetAdkSortOrder(asArtikelnr);
    // Emptied first, so the loop below walks a freshly fetched register and not rows left by an
    // earlier use.
    all.EmptyDataSet();
    all.FetchAllNow(false);

    // Must be called while the article loop stands on the article concerned, since
    // createCustomerPriceRowNodes reads that same dataset.
    auto priceRow = [&](double price, const QString &quantity, bool base) {
        xml::XmlNode row = document.createElement(QStringLiteral("row"));
        addText(document, row, "PRICE_PRICE_LIST", QStringLiteral("Customer") + listCode);
        createCustomerPriceRowNodes(row, document, price);
        addText(document, row, "PRICE_QUANTITY", quantity);
        addText(document, row, "PRICE_BASE", base ? QStringLiteral("True") : QStringLiteral("False"));
        rows.appendChild(row);
    };

    bool listFound = false;
    for (all.First(); !all.Eof(); all.Next()) {
        const QString article = text(all, 0);
        // The price for quantity 1 becomes the article's base row.
        const double price = db.AdkCheckPrice(customer, article, 1, acCustomer, false, true, true);
        // Skipping here also leaves out the article's quantity rows and keeps it out of the
        // collector.
        if (excludeZero && price == 0)
            continue;
        if (text(all, 67).trimmed().isEmpty())
            continue;
        // Letter case is ignored, so "ab1" is not added when "AB1" is already there, even if an
        // earlier customer's list added it.
        if (!articles.Locate(QStringLiteral("artnr"), article, TLocateOptions(loCaseInsensitive))) {
            articles.Append();
            articles.FieldByName(QStringLiteral("artnr"))->SetAsString(article);
            articles.Post();
        }
        priceRow(price, QStringLiteral("1"), true);

        // The customer's list must exist; it is looked up once, at the first
        // article written, rather than again for every article.
        if (!listFound && !lists.AdkNavFind(listCode, false, true))
            throw Exception(QStringLiteral("Prislistan existerar inte"));
        listFound = true;
        prices.SetAdkSortOrder(asForsaljningspriserArtNr);
        prices.EmptyDataSet(); // one article's rows at a time
        // Relies on the sort order by article number: the search lands on the article's first row,
        // and the walk ends at the first row with another number. This comparison does respect
        // letter case.
        for (bool more = prices.AdkNavFind(article, true, true); more && text(prices, 1) == article;
             more = prices.AdkNavNext(true)) {
            // Only rows of the customer's own list count, and those with field 4 set are passed
            // over.
            if (text(prices, 0) != listCode || prices.FieldByAdkIndex(4)->AsBoolean())
                continue;
            const double quantity = prices.FieldByAdkIndex(2)->AsFloat();
            // The sales price row supplies only the quantity; the price is asked from the ERP
            // again for this customer. A row with quantity 10 priced at 89.5 gives PRICE_QUANTITY
            // 10 and PRICE_BASE False.
            const double quantityPrice = db.AdkCheckPrice(customer, article, quantity, acCustomer, false, true, true);
            // Quantity rows belong to lists that leave zero prices out.
            if (excludeZero && quantityPrice > 0)
                priceRow(quantityPrice, win::FloatToStr(quantity), false);
        }
    }
}
