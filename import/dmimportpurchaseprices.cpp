// Supplier purchase prices of the loaded file into the ERP purchase-price
// table: one base price per article and supplier, and quantity brackets.
// A bracket the ERP already holds is changed in place, so a refused write
// leaves the stored bracket as it was.
#include "app/maindm.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "foundation/xmlnodehelper.h"
#include "import/dmimport.h"
#include "import/importpurchasepricehelper.h"
#include "platform/win/exception.h"

namespace {

const QString kSupplierArticle = QStringLiteral("ARTICLE_PURCHASE_PRICE_SUPPLIER_ARTICLE_NUMBER");
const QString kPrice = QStringLiteral("ARTICLE_PURCHASE_PRICE_PRICE");
const QString kQuantity = QStringLiteral("ARTICLE_PURCHASE_PRICE_QUANTITY");
const QString kBrackets = QStringLiteral("pricebrackets");
const QString kBracket = QStringLiteral("pricebracket");

// Every element of a purchase price and its brackets is one the import reads
// (the price's supplier, article, price and supplier's article number; a
// bracket's quantity and price); else the price is refused before it is written.
void requireKnownPriceElements(const xml::XmlNode &price, TProgressSink &progress, const QString &record)
{
    // One list gathers the unknown names of the price and of its brackets, so a single refusal
    // covers them all.
    QStringList unknown;
    importframe::CollectUnknownElements({}, price, unknown,
                                        {QStringLiteral("ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER"),
                                         QStringLiteral("ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER"), kPrice,
                                         kSupplierArticle, kBrackets});
    importframe::ForEachChild(price.firstChildElement(kBrackets), [&](const xml::XmlNode &bracket, int) {
        // The import takes the brackets by their name in any letter case.
        if (bracket.nodeName().compare(kBracket, Qt::CaseInsensitive) == 0)
            importframe::CollectUnknownElements({}, bracket, unknown, {kQuantity, kPrice});
        else if (!unknown.contains(bracket.nodeName()))
            unknown << bracket.nodeName();
        return true;
    });
    importframe::RefuseUnknownElements(unknown, progress, record);
}

QString failedText(const QString &article, const QString &supplierArticle)
{
    return QStringLiteral("Misslyckades med artikel/lev %1 %2").arg(article, supplierArticle);
}

// Meant for use inside a catch block: it ends a half-made edit or append so that the dataset can
// take the next record, and swallows whatever the cancel throws.
void cancelQuietly(TAdkDataSet &ds)
{
    try {
        if (ds.Active())
            ds.Cancel();
    } catch (...) {
        // The write's own error is the one to report.
    }
}

} // namespace

// Each price is resolved to ERP numbers, its base price is updated or added according to the two
// settings, and then its brackets are written. The ignorefailures flag covers only errors raised
// while writing to the ERP; unknown elements, unresolved keys, values that do not fit, refusals by
// setting and a zero bracket quantity throw regardless.
bool TDMImport::ImportPurchasePrices2(bool ignorefailures)
{
    TMainDM *m = Main();
    TAdkDataSet &ds = *m->AdkInkPris;
    TClientDataSet *prefs = m->CDSImportPurchasePrices;
    TProgressSink &progress = *Progress();
    TImportPurchasePriceHelper helper;
    // The helper searches the same dataset that is written below, so a successful find leaves the
    // row to edit as the current one. Nothing may move the dataset between a find and its Edit.
    helper.SetAdkInkpriser(&ds);

    importframe::TImportRun run;
    run.section = QStringLiteral("purchaseprices");
    run.title = QStringLiteral("Importerar inköpspriser");
    run.image = 5;
    run.emptySectionText = QStringLiteral("Inga inköpspriser att importera");
    run.cancelOnError = {&ds};

    return importframe::RunImport(progress, XMLDocument1, run, [&](const xml::XmlNode &group, int) {
        // Counts prices rather than child nodes: with a comment followed by two prices, the prices
        // are reported as #1 and #2 although their child indexes are 1 and 2.
        int n = 0;
        for (int j = 0; j < group.childCount(); ++j) {
            const xml::XmlNode node = group.child(j);
            if (node.isNull() || node.isComment())
                continue;
            ++n;
            progress.addEventItem(QStringLiteral("Inköpspris - #") + QString::number(n), false);
            // Comments were skipped above, so what ends up here is other content between the
            // prices, such as stray text, and it stops the import.
            if (!node.isElement())
                throw Exception(QStringLiteral("Felaktigt XML format: saknar information"));
            requireKnownPriceElements(node, progress, QStringLiteral("Inköpspris - #") + QString::number(n));

            QString supplier;
            QString article;
            bool fromKey = false;
            ResolvePurchasePriceSupplier(node, supplier, fromKey);
            if (fromKey)
                supplier = GetVismaSupplierNo(supplier);
            ResolvePurchasePriceArticle(node, article, fromKey);
            // The second call has overwritten fromKey, so it now speaks of the article alone. One
            // price may name its supplier by key and its article by plain number.
            if (fromKey) {
                // A key whose article the ERP does not hold (only referred to) refuses the price.
                const QString key = article;
                article = GetVismaArticleNo(key);
                if (article.trimmed().isEmpty())
                    throw Exception(importframe::articleNotInErpText(key));
            }
            // Field indexes used throughout: 0 article, 1 supplier, 2 bracket quantity, 3 price, 4
            // the supplier's article number.
            importframe::RequireFits(ds, 0, article);
            importframe::RequireFits(ds, 1, supplier);

            const int onExist = settingInt(prefs, "ON_PP_EXIST", Missing::Throw{});
            const int onDoesNotExist = settingInt(prefs, "ON_PP_DOES_NOT_EXIST", Missing::Throw{});
            const xml::XmlNode supartNode = node.firstChildElement(kSupplierArticle);
            const xml::XmlNode priceNode = node.firstChildElement(kPrice);
            QString supart;

            if (helper.FindBasePrice(article, supplier)) {
                // Setting 1 leaves the stored price alone and passes over its brackets too, 2
                // refuses the record, and any other value goes on to the update.
                if (onExist == 1)
                    continue;
                if (onExist == 2)
                    throw Exception(QStringLiteral("Inköpspris finns readan"));
                progress.reportError(QStringLiteral("Ändrar artikel: ") + article, level::Detail);
                // The stored supplier article number and price serve as defaults, so an update
                // that leaves out one of these elements keeps what the ERP has. Both are read from
                // the row that FindBasePrice found.
                supart = GetNodeText(supartNode, ds.FieldByAdkIndex(4)->AsString());
                const double price = importframe::NodeFloat(priceNode, ds.FieldByAdkIndex(3)->AsFloat());
                importframe::RequireFits(ds, 4, supart);
                try {
                    ds.Edit();
                    ds.FieldByAdkIndex(0)->SetAsString(article);
                    ds.FieldByAdkIndex(1)->SetAsString(supplier);
                    ds.FieldByAdkIndex(3)->SetAsFloat(price);
                    ds.FieldByAdkIndex(4)->SetAsString(supart);
                    ds.Post();
                } catch (...) {
                    // The text is fetched before the cancel, while the failed write is still the
                    // exception being handled.
                    const QString message = importframe::CurrentExceptionMessage();
                    cancelQuietly(ds);
                    if (!ignorefailures)
                        throw Exception(QStringLiteral("Misslyckades ändra artikel: ") + article + QStringLiteral(", ")
                                        + message);
                    progress.reportError(failedText(article, supart), level::Error);
                    // Leaves the whole price, so no brackets are written when their base price
                    // could not be changed.
                    continue;
                }
            } else {
                if (onDoesNotExist == 1)
                    continue;
                if (onDoesNotExist == 2)
                    throw Exception(QStringLiteral("Grundpris finns inte"));
                // Read before the setting is tested because the bracket loop also uses it in its
                // failure text.
                supart = GetNodeText(supartNode, QString());
                // Only 0 adds a base price. After 1 and 2 have been dealt with, any other value
                // writes none and goes straight to the brackets.
                if (onDoesNotExist == 0) {
                    progress.reportError(QStringLiteral("Lägger till artikel: ") + article, level::Detail);
                    // There is no stored row to fall back on here, so a missing price element
                    // gives 0, unlike in the update above.
                    const double price = importframe::NodeFloat(priceNode, 0);
                    importframe::RequireFits(ds, 4, supart);
                    try {
                        helper.AddPurchasePrice(article, supplier, price, supart);
                    } catch (...) {
                        const QString message = importframe::CurrentExceptionMessage();
                        cancelQuietly(ds);
                        if (!ignorefailures)
                            throw Exception(QStringLiteral("Misslyckades att ändra artikel: ") + article
                                            + QStringLiteral(", ") + message);
                        progress.reportError(failedText(article, supart), level::Error);
                        continue;
                    }
                }
            }

            const xml::XmlNode brackets = node.firstChildElement(QStringLiteral("pricebrackets"));
            if (brackets.isNull())
                continue;
            TNestedEvent bracketEvent(progress, QStringLiteral("Importerar stafflingar"));
            for (int k = 0; k < brackets.childCount(); ++k) {
                const xml::XmlNode b = brackets.child(k);
                if (b.isNull() || !b.isElement()
                    || b.nodeName().compare(QLatin1String("pricebracket"), Qt::CaseInsensitive) != 0)
                    continue;
                const double quantity = importframe::NodeFloat(b.firstChildElement(kQuantity), 0);
                // A missing quantity element reads as 0 and is refused as well. The check stands
                // outside the try, so ignorefailures does not soften it, and brackets posted
                // earlier in the loop have already been written.
                if (quantity == 0)
                    throw Exception(QStringLiteral("Ogiltligt antal för staffling"));
                const double price = importframe::NodeFloat(b.firstChildElement(kPrice), 0);
                try {
                    // A bracket is identified by article, supplier and quantity together, so a
                    // match needs only its price changed. If the ERP holds quantity 10 and the
                    // file gives 10 and 50, the first is edited in place and the second appended.
                    if (helper.FindStafflPrice(article, supplier, quantity)) {
                        progress.reportError(article, level::Detail);
                        ds.Edit();
                        ds.FieldByAdkIndex(3)->SetAsFloat(price);
                        ds.Post();
                    } else {
                        ds.Append();
                        progress.reportError(article, level::Detail);
                        ds.FieldByAdkIndex(0)->SetAsString(article);
                        ds.FieldByAdkIndex(1)->SetAsString(supplier);
                        ds.FieldByAdkIndex(3)->SetAsFloat(price);
                        ds.FieldByAdkIndex(2)->SetAsFloat(quantity);
                        ds.Post();
                    }
                } catch (...) {
                    const QString message = importframe::CurrentExceptionMessage();
                    cancelQuietly(ds);
                    if (!ignorefailures)
                        throw Exception(QStringLiteral("Misslyckades att spara till Administration: ") + message);
                    // Unlike a failed base price, a failed bracket does not end the record: the
                    // loop carries on with the next bracket.
                    progress.reportError(failedText(article, supart), level::Error);
                }
            }
        }
    });
}
