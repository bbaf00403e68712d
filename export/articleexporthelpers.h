#pragma once
// The article data the article export adds beside the article records:
// sales prices per price list, purchase prices per supplier with quantity
// brackets, and article names in other languages. Collectors read them from
// the ERP once per distinct article; writers put them into the document.
#include "platform/xml/xmlnode.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

class TAdkDataSet;

struct TArticlePrice {
    QString PriceList;
    double Price = 0;
    double Quantity = 0;
};

struct TPurchasePrice {
    QString Supplier;
    double Price = 0;
    double Quantity = 0;
    QString SupplierArtNo;
};

struct TArticleLanguage {
    QString Artno;
    QString Language;
    QString Name;
    QString NameX;
};

// Article number (case-sensitive) to the article's prices in one price list.
using TArticlePriceCollection = std::map<QString, std::vector<TArticlePrice>>;
using TPurchasePriceList = std::vector<TPurchasePrice>;
using TArticleLanguageList = std::vector<TArticleLanguage>;

class TArticlePriceExportHelper {
public:
    TAdkDataSet *Saleprices = nullptr;
    TAdkDataSet *Purchaseprices = nullptr;

    // One entry per article of the list, empty when the article has no
    // price in the price list (codes compared ignoring letter case).
    TArticlePriceCollection GetPriceForArticles(const QStringList &articles, const QString &priceList);
    // Every purchase price of the article; none when the ERP has no row.
    std::optional<TPurchasePriceList> GetSupplierPricesForArticle(const QString &article);
};

class TArtExportHelper_Language {
public:
    TAdkDataSet *Languages = nullptr;

    // The article's names in other languages, only those of languages when
    // given (upper-case codes); none when the ERP has no row for the article.
    std::optional<TArticleLanguageList> GetTranslationsForArticle(const QString &article,
                                                                  const QStringList *languages = nullptr);
};

struct TExportXMLPriceListHelper {
    // Appends "rows" to the pricelist element, one "row" per price, the
    // articles in ordinal order.
    static void CreateNodesFor(xml::XmlNode pricelist, const TArticlePriceCollection &prices);
};

struct TExportXMLPurchasePriceHelper {
    // Sorts the prices (supplier descending ignoring case, then quantity
    // ascending) and writes one "supplierarticle" per base price with its
    // brackets in "pricebrackets". A supplier without a base price still gets
    // its own "supplierarticle" (without quantity and price) for its brackets.
    static void CreateNodesFor(xml::XmlNode element, const QString &article, TPurchasePriceList &prices);
    // The five purchase-price elements of one price (supplier numbers only
    // when not blank); withPrice false leaves out quantity and price.
    static void CreateSupplierArticleNode(xml::XmlNode parent, const QString &article, const TPurchasePrice &price,
                                          bool withPrice = true);
};

struct TExportXMLArticleLanguagesHelper {
    // One "language" per translation; raises "basenode is nil." without the element.
    static void CreateNodesFor(xml::XmlNode languages, const TArticleLanguageList *translations);
    static void CreateLanguageNode(xml::XmlNode parent, const TArticleLanguage &translation);
};

// The "pricelist" and "atInkopspriser" elements of a section by their key
// attribute: the first whose key equals the code ignoring letter case, or a
// new one appended. They raise when the section is missing.
xml::XmlNode FindPriceListNode(xml::XmlNode section, const QString &code);
xml::XmlNode AddPriceListNode(xml::XmlNode section, const QString &code);
xml::XmlNode FindPurchasePriceNode(xml::XmlNode section, const QString &article);
xml::XmlNode AddPurchasePriceNode(xml::XmlNode section, const QString &article);
