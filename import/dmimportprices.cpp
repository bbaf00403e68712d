// Price keys: the article, supplier and price-list keys of price records
// turned into ERP numbers, or read from plain child elements.
#include "import/dmimport.h"
#include "import/keytable.h"
#include "platform/win/exception.h"

namespace {

// The attribute (a file key, trimmed, which must be known) or else the
// child element (its text as written, when it is not blank).
void resolve(const xml::XmlNode &node, const QString &attribute, const std::function<bool(const QString &)> &known,
             const QString &unknownText, const QString &child, const QString &missingText, QString &value,
             bool &fromKey)
{
    // Both outputs are reset on entry because callers reuse their variables: ImportPurchasePrices2
    // passes the same fromKey for the supplier and then for the article, and a true left from the
    // first call must not mark the second value as a key.
    value.clear();
    fromKey = false;
    // The presence of the attribute decides, not its content. A blank attribute is trimmed to an
    // empty key and looked up like any other, so the child element is not consulted as a fallback.
    if (const auto key = node.attributeValue(attribute)) {
        value = key->trimmed();
        if (!known(value))
            throw Exception(unknownText.arg(value));
        fromKey = true;
        return;
    }
    const xml::XmlNode c = node.firstChildElement(child);
    if (!c.isNull() && !c.text().trimmed().isEmpty())
        value = c.text();
    // Still empty here means that there was no attribute and that the child element was absent or
    // blank.
    if (value.trimmed().isEmpty())
        throw Exception(missingText);
}

} // namespace

// Throws only when the key is not in the table. A key that is known but has no ERP number comes
// back as an empty string, so the caller has to test for that, as ImportPurchasePrices2 does.
QString TDMImport::GetVismaArticleNo(const QString &key)
{
    bool found = false;
    const QString number = keytable::VismaValue(*ValidArticleKeys, key, &found);
    if (!found)
        throw Exception(QStringLiteral("Artikelnyckeln fanns ej i systemet [%1]").arg(key));
    return number;
}

QString TDMImport::GetVismaSupplierNo(const QString &key)
{
    bool found = false;
    const QString number = keytable::VismaValue(*ValidSuppliers, key, &found);
    if (!found)
        throw Exception(QStringLiteral("Leverantörsnyckel %1 fanns ej i systemet").arg(key));
    // A supplier of the file that the ERP does not hold (passed over).
    if (number.trimmed().isEmpty())
        throw Exception(importframe::supplierNotInErpText(key.trimmed()));
    return number;
}

// When fromKey comes back true, value is still the file's key and has to go through
// GetVismaSupplierNo; when false, it is the supplier number as the file wrote it.
void TDMImport::ResolvePurchasePriceSupplier(const xml::XmlNode &node, QString &value, bool &fromKey)
{
    resolve(
        node, QStringLiteral("supplierkey"), [this](const QString &k) { return keytable::Locate(*ValidSuppliers, k); },
        QStringLiteral("Leverantörsnyckel %1 finns inte bland definierade leverantörer."),
        QStringLiteral("ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER"),
        QStringLiteral("Leverantör saknas. Har varken supplierkey eller ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER "),
        value, fromKey);
}

void TDMImport::ResolvePurchasePriceArticle(const xml::XmlNode &node, QString &value, bool &fromKey)
{
    resolve(
        node, QStringLiteral("articlekey"), [this](const QString &k) { return keytable::Locate(*ValidArticleKeys, k); },
        QStringLiteral("Artikelnyckel %1 finns inte bland definierade artiklar."),
        QStringLiteral("ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER"),
        QStringLiteral("Artikelnyckel kunde inte identifieras. Har varken articlekey eller "
                       "ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER "),
        value, fromKey);
}

// Makes the code known so that a later pricelistkey lookup in ResolveSalesPricePricelist can find
// it; the heads therefore have to be registered before the price rows that refer to them.
void TDMImport::RegisterPricelistKey(const xml::XmlNode &pricelistHead, QString &code)
{
    bool fromKey = false;
    // GetPricelistCode reports where the code came from, but the code is registered the same way
    // in both cases.
    GetPricelistCode(pricelistHead, code, fromKey);
    KeyHelper().AddKnownKey(TKnownKey_Pricelist, code, QStringLiteral("edit"));
}

void TDMImport::ResolveSalesPriceArticle(const xml::XmlNode &row, QString &value, bool &fromKey)
{
    resolve(
        row, QStringLiteral("articlekey"), [this](const QString &k) { return keytable::Locate(*ValidArticleKeys, k); },
        QStringLiteral("Artikelnyckel %1 finns inte bland definierade artiklar."),
        QStringLiteral("PRICE_ARTICLE_NUMBER"),
        QStringLiteral("Prislista::Produktnyckel saknas. Har varken articleKey eller PRICE_ARTICLE_NUMBER "), value,
        fromKey);
}

// Returns either a known key or a plain code, and the caller is not told which. That works because
// a plain code is registered below as a key that maps to itself: a row naming "A" in
// PRICE_PRICE_LIST leaves key "A" with ERP number "A".
QString TDMImport::ResolveSalesPricePricelist(const xml::XmlNode &row)
{
    QString value;
    bool fromKey = false;
    resolve(
        row, QStringLiteral("pricelistkey"),
        [this](const QString &k) { return KeyHelper().FindKnownKey(k, TKnownKey_Pricelist); },
        QStringLiteral("Nyckel %1 finns inte bland definierade prislistor."), QStringLiteral("PRICE_PRICE_LIST"),
        QStringLiteral(
            "Artikelpris::Saknar hänvisning till prislista. Har varken pricelistkey eller PRICE_PRICE_LIST "),
        value, fromKey);
    if (!fromKey) {
        // A price list named by its code is its own ERP number.
        KeyHelper().AddKnownKey(TKnownKey_Pricelist, value, QStringLiteral("edit"));
        KeyHelper().SetKnowVismaKeyValue(value, value, TKnownKey_Pricelist);
    }
    return value;
}
