/*
 * Reads article prices and translations from the ERP tables and writes them as XML nodes. Each
 * reader sets a sort order, searches the article and walks on while the row still carries that
 * article number, gathering plain lists; the writers work from those lists and do not touch the
 * tables. The caller must set the helper's dataset pointer first, since the readers dereference it
 * at once. The find and add functions for keyed nodes work as a pair: find first, add when nothing
 * comes back. Article numbers and keys are compared without regard to letter case.
 */
#include "export/articleexporthelpers.h"

#include "erp/adkdataset.h"
#include "platform/xml/xmldocument.h"
#include "platform/dataset/field.h"
#include "platform/win/convert.h"
#include "platform/win/exception.h"

#include <algorithm>

namespace {

QString text(const TAdkDataSet &ds, int index) { return ds.FieldByAdkIndex(index)->AsString(); }

double number(const TAdkDataSet &ds, int index) { return ds.FieldByAdkIndex(index)->AsFloat(); }

// Searches the article; the local rows are a cache, kept to the rows of one
// article so that a large export does not hold the table many times over.
bool findArticle(TAdkDataSet &ds, const QString &article)
{
    ds.EmptyDataSet();
    return ds.AdkNavFind(article, true, true);
}

bool sameText(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

void addText(xml::XmlNode parent, const char *name, const QString &value)
{
    parent.addChild(QString::fromLatin1(name)).setText(value);
}

// Returns the first match, or an empty node that tests false when there is none. A missing section
// is an error instead, raised with the given text.
xml::XmlNode findByKey(xml::XmlNode section, const QString &key, const char *missing)
{
    if (!section)
        throw Exception(QString::fromLatin1(missing));
    for (xml::XmlNode n = section.firstChild(); n; n = n.nextSibling()) {
        if (n.isElement() && n.hasAttribute(QStringLiteral("key")) && sameText(n.attribute(QStringLiteral("key")), key))
            return n;
    }
    return {};
}

// A new child element of the section carrying the key.
xml::XmlNode addByKey(xml::XmlNode section, const char *name, const QString &key, const char *missing)
{
    if (!section)
        throw Exception(QString::fromLatin1(missing));
    xml::XmlNode element = section.addChild(QString::fromLatin1(name));
    element.setAttribute(QStringLiteral("key"), key);
    return element;
}

} // namespace

TArticlePriceCollection TArticlePriceExportHelper::GetPriceForArticles(const QStringList &articles,
                                                                       const QString &priceList)
{
    TArticlePriceCollection out;
    // Gives every article an entry, so one without a price in the list is present with an empty
    // vector.
    for (const QString &a : articles)
        out[a];
    TAdkDataSet &ds = *Saleprices;
    // The order must be set before the search: the walk relies on the rows of one article
    // following each other and stops at the first row of another.
    ds.SetAdkSortOrder(asForsaljningspriserArtNr);
    for (const QString &a : articles) {
        std::vector<TArticlePrice> &prices = out[a];
        // For article A1 and list P, rows A1/P, A1/Q, A1/P, A2/P yield the first and third; A2
        // ends the walk. Rows of other lists are stepped over and do not stop it.
        for (bool more = findArticle(ds, a); more && sameText(text(ds, 1), a); more = ds.AdkNavNext(true)) {
            if (sameText(text(ds, 0), priceList))
                prices.push_back({text(ds, 0), number(ds, 3), number(ds, 2)});
        }
    }
    return out;
}

std::optional<TPurchasePriceList> TArticlePriceExportHelper::GetSupplierPricesForArticle(const QString &article)
{
    TAdkDataSet &ds = *Purchaseprices;
    ds.SetAdkSortOrder(asInkopspriserArtnrAlla);
    if (!findArticle(ds, article))
        return std::nullopt;
    TPurchasePriceList out;
    // The number is tested before the first row is taken too, because a search can land on a
    // different article; the result is then an empty list, not a missing one.
    for (bool more = true; more && text(ds, 0).toUpper() == article.toUpper(); more = ds.AdkNavNext(true))
        out.push_back({text(ds, 1), number(ds, 3), number(ds, 2), text(ds, 4)});
    return out;
}

std::optional<TArticleLanguageList> TArtExportHelper_Language::GetTranslationsForArticle(const QString &article,
                                                                                         const QStringList *languages)
{
    TAdkDataSet &ds = *Languages;
    ds.SetAdkSortOrder(asArtikelbenamningNr);
    if (!findArticle(ds, article))
        return std::nullopt;
    TArticleLanguageList out;
    for (bool more = true; more && sameText(text(ds, 1), article); more = ds.AdkNavNext(true)) {
        // The list must hold its codes in upper case, as only the row's code is converted. Null
        // takes all languages.
        if (languages && !languages->contains(text(ds, 0).toUpper()))
            continue;
        out.push_back({text(ds, 1), text(ds, 0), text(ds, 2), text(ds, 3)});
    }
    return out;
}

void TExportXMLPriceListHelper::CreateNodesFor(xml::XmlNode pricelist, const TArticlePriceCollection &prices)
{
    // The rows element is created even if no article has a price, which the article export avoids
    // by leaving such lists out.
    xml::XmlNode rows = pricelist.addChild(QStringLiteral("rows"));
    // std::map keeps its keys in ordinal (code-unit) order.
    for (const auto &[article, list] : prices) {
        for (const TArticlePrice &p : list) {
            xml::XmlNode row = rows.addChild(QStringLiteral("row"));
            addText(row, "PRICE_ARTICLE_NUMBER", article);
            addText(row, "PRICE_QUANTITY", win::FloatToStr(p.Quantity));
            addText(row, "PRICE_PRICE", win::FloatToStr(p.Price));
            addText(row, "PRICE_PRICE_LIST", p.PriceList);
        }
    }
}

void TExportXMLPurchasePriceHelper::CreateSupplierArticleNode(xml::XmlNode parent, const QString &article,
                                                              const TPurchasePrice &price, bool withPrice)
{
    addText(parent, "ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER", article);
    // Blank supplier details are left out rather than written as empty elements.
    if (!price.Supplier.trimmed().isEmpty())
        addText(parent, "ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER", price.Supplier);
    if (!price.SupplierArtNo.trimmed().isEmpty())
        addText(parent, "ARTICLE_PURCHASE_PRICE_SUPPLIER_ARTICLE_NUMBER", price.SupplierArtNo);
    // Without a price the node only says which article and supplier it stands for.
    if (!withPrice)
        return;
    addText(parent, "ARTICLE_PURCHASE_PRICE_QUANTITY", win::FloatToStr(price.Quantity));
    addText(parent, "ARTICLE_PURCHASE_PRICE_PRICE", win::FloatToStr(price.Price));
}

void TExportXMLPurchasePriceHelper::CreateNodesFor(xml::XmlNode element, const QString &article,
                                                   TPurchasePriceList &prices)
{
    // Suppliers descending (letter case ignored), each supplier's prices by
    // ascending quantity, so its base price (quantity 0) comes first.
    std::stable_sort(prices.begin(), prices.end(), [](const TPurchasePrice &a, const TPurchasePrice &b) {
        const int c = b.Supplier.compare(a.Supplier, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.Quantity < b.Quantity;
    });
    xml::XmlNode brackets;
    const TPurchasePrice *group = nullptr; // the supplier the current brackets belong to
    // Sorted rows B 0, B 10, A 5: B 0 opens an element with its price; B 10 becomes a bracket in
    // it; A 5 changes supplier, so it opens an element without a price and is then written as a
    // bracket there.
    for (const TPurchasePrice &p : prices) {
        const bool newSupplier = !group || !sameText(group->Supplier, p.Supplier);
        if (p.Quantity <= 0 || newSupplier) {
            // A base price opens the supplier's element; brackets of a
            // supplier without one get an element of their own rather than
            // landing under another supplier.
            xml::XmlNode supplierArticle = element.addChild(QStringLiteral("supplierarticle"));
            CreateSupplierArticleNode(supplierArticle, article, p, p.Quantity <= 0);
            brackets = supplierArticle.addChild(QStringLiteral("pricebrackets"));
            // Points into prices, which is not changed during the loop, so it stays valid.
            group = &p;
            // A base price is fully written by now and must not appear as a bracket as well.
            if (p.Quantity <= 0)
                continue;
        }
        xml::XmlNode bracket = brackets.addChild(QStringLiteral("pricebracket"));
        CreateSupplierArticleNode(bracket, article, p);
    }
}

void TExportXMLArticleLanguagesHelper::CreateLanguageNode(xml::XmlNode parent, const TArticleLanguage &translation)
{
    addText(parent, "CODE_OF_ARTICLE_NAME_LANGUAGE_CODE", translation.Language);
    addText(parent, "CODE_OF_ARTICLE_NAME_NAME", translation.Name);
    addText(parent, "CODE_OF_ARTICLE_NAME_NAME2", translation.NameX);
}

void TExportXMLArticleLanguagesHelper::CreateNodesFor(xml::XmlNode languages, const TArticleLanguageList *translations)
{
    // Checked first, so a null node raises even when there is nothing to write.
    if (!languages)
        throw Exception(QStringLiteral("basenode is nil."));
    if (!translations)
        return;
    for (const TArticleLanguage &t : *translations) {
        xml::XmlNode language = languages.ownerDocument().createElement(QStringLiteral("language"));
        CreateLanguageNode(language, t);
        language.setAttribute(QStringLiteral("key"), t.Language);
        languages.appendChild(language);
    }
}

xml::XmlNode FindPriceListNode(xml::XmlNode section, const QString &code)
{
    return findByKey(section, code, "No base node pricelistsnode");
}

xml::XmlNode AddPriceListNode(xml::XmlNode section, const QString &code)
{
    xml::XmlNode pricelist = addByKey(section, "pricelist", code, "No base node pricelistsnode");
    pricelist.addChild(QStringLiteral("atPrislistor")).setAttribute(QStringLiteral("key"), code);
    return pricelist;
}

xml::XmlNode FindPurchasePriceNode(xml::XmlNode section, const QString &article)
{
    return findByKey(section, article, "No base node purchaseprices");
}

xml::XmlNode AddPurchasePriceNode(xml::XmlNode section, const QString &article)
{
    return addByKey(section, "atInkopspriser", article, "No base node purchaseprices");
}
