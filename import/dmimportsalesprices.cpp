// Price lists, base prices and quantity brackets of the loaded file into the
// ERP. Each row names its own price list (or takes the document's); base
// prices are written first, then the brackets. Stored brackets are changed
// in place, and with CLEAR_OLD_QTY_PRICES the brackets the file does not
// carry are removed only after the file's own are written.
#include "app/maindm.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "foundation/xmlnodehelper.h"
#include "import/dmimport.h"
#include "import/importsalespricehelper.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"

#include <QLocale>
#include <QSet>

namespace {

const QString kQuantity = QStringLiteral("PRICE_QUANTITY");
const QString kPrice = QStringLiteral("PRICE_PRICE");
// The elements a price row is read by (its list, article, quantity and price).
// The list's code, which the import reads itself (the list's key stands in for it).
const QString kListCode = QStringLiteral("CODE_OF_PRICE_LIST_CODE");
const QStringList kRowElements{QStringLiteral("PRICE_PRICE_LIST"), QStringLiteral("PRICE_ARTICLE_NUMBER"), kQuantity,
                               kPrice};

void cancelQuietly(TAdkDataSet &ds)
{
    try {
        if (ds.Active())
            ds.Cancel();
    } catch (...) {
        // The write's own error is the one to report.
    }
}

bool isRow(const xml::XmlNode &n)
{
    return n.isElement() && n.nodeName().compare(QLatin1String("row"), Qt::CaseInsensitive) == 0;
}

// An (article, price list) pair; the ERP's own spelling is kept.
QString pairKey(const QString &article, const QString &list) { return article + QChar(0) + list; }

} // namespace

void TDMImport::GetPricelistCode(const xml::XmlNode &pricelistHead, QString &code, bool &fromKey)
{
    code.clear();
    fromKey = false;
    if (const auto key = pricelistHead.attributeValue(QStringLiteral("key"))) {
        code = key->trimmed();
        fromKey = true;
    } else {
        const xml::XmlNode c = pricelistHead.firstChildElement(kListCode);
        if (!c.isNull() && !c.text().trimmed().isEmpty())
            code = c.text();
    }
    if (code.isEmpty())
        throw Exception(QStringLiteral(
            "Prislista::Prislisteinformation saknas. Har varken pricelistkey eller CODE_OF_PRICE_LIST_CODE "));
}

// One run of the sales-price import: the datasets and settings it writes
// with, and the steps of one price-list document.
struct TDMImport::SalesPriceImport {
    TDMImport &imp;
    TAdkDataSet &lists;
    TAdkDataSet &prices;
    TClientDataSet *prefs;
    TProgressSink &progress;
    TImportSalesPriceHelper helper;
    int clearOld = 0;

    bool findList(const QString &code);
    void check(const xml::XmlNode &doc, const xml::XmlNode &head, int i);
    bool writeList(const xml::XmlNode &head, QString &docCode);
    QString rowList(const xml::XmlNode &row, const QString &docCode);
    QString rowArticle(const xml::XmlNode &row);
    void writeBasePrices(const xml::XmlNode &rows, const QString &docCode);
    void writeBrackets(const xml::XmlNode &rows, const QString &docCode);
    void import(const xml::XmlNode &doc, int i);
};

// The price list exactly of that code: a find that lands on a neighbour is no find.
bool TDMImport::SalesPriceImport::findList(const QString &code)
{
    lists.EmptyDataSet();
    lists.SetAdkSortOrder(asPrislista);
    return !code.trimmed().isEmpty() && lists.AdkNavFind(code, false, true)
        && QString::compare(lists.FieldByAdkIndex(0)->AsString().trimmed(), code.trimmed(), Qt::CaseInsensitive) == 0;
}

// Every element of the document is one the import reads, and the texts the
// file gives for the list and its prices fit the ERP, before the list is
// written (a key stands for a number the ERP holds).
void TDMImport::SalesPriceImport::check(const xml::XmlNode &doc, const xml::XmlNode &head, int i)
{
    QStringList unknown;
    importframe::CollectUnknownElements({}, doc, unknown, {QStringLiteral("atPrislistor"), QStringLiteral("rows")});
    if (!head.isNull())
        importframe::CollectUnknownElements(imp.ConstRows(QStringLiteral("atPrislistor")), head, unknown, {kListCode});
    importframe::ForEachChild(doc.firstChildElement(QStringLiteral("rows")), [&](const xml::XmlNode &row, int) {
        importframe::CollectUnknownElements({}, row, unknown, kRowElements);
        return true;
    });
    importframe::RefuseUnknownElements(unknown, progress,
                                       QStringLiteral("Försäljningsprislista - #") + QString::number(i + 1));
    if (!head.isNull())
        importframe::RequireElementFits(imp.ConstRows(QStringLiteral("atPrislistor")), head, lists, {true, {}, {}});
    importframe::ForEachChild(doc.firstChildElement(QStringLiteral("rows")), [&](const xml::XmlNode &row, int) {
        importframe::RequireFits(prices, 0, row.firstChildElement(QStringLiteral("PRICE_PRICE_LIST")).text());
        QString value;
        bool fromKey = false;
        imp.ResolveSalesPriceArticle(row, value, fromKey);
        if (!fromKey)
            importframe::RequireFits(prices, 1, value);
        return true;
    });
}

// Creates or changes the document's price list by the settings and keeps
// its code for the list's key; false when the settings skip the document.
bool TDMImport::SalesPriceImport::writeList(const xml::XmlNode &head, QString &docCode)
{
    const int onExist = settingInt(prefs, "ON_SPLIST_EXIST", Missing::Throw{});
    const int onDoesNotExist = settingInt(prefs, "ON_SPLIST_DOES_NOT_EXIST", Missing::Throw{});
    bool fromKey = false;
    QString code;
    imp.GetPricelistCode(head, code, fromKey);
    // A key names the list through the known-key store once created.
    QString lookup = code;
    if (fromKey && imp.KeyHelper().FindKnownKey(code, TKnownKey_Pricelist))
        lookup = imp.KeyHelper().GetVismaValue(code, TKnownKey_Pricelist);
    else if (fromKey)
        lookup.clear();
    const bool found = findList(lookup.isEmpty() ? code : lookup);
    importframe::TMapOptions options;
    options.skipReadOnly = true;
    try {
        if (!found) {
            if (onDoesNotExist == 1)
                return false;
            if (onDoesNotExist == 2)
                throw Exception(QStringLiteral("Prislista saknas: ") + code);
            lists.Append();
            imp.MapNode(QStringLiteral("atPrislistor"), head, lists, options);
            lists.Post();
            docCode = lists.FieldByAdkIndex(0)->AsString();
            progress.reportError(QStringLiteral("Skapade prislista: ") + docCode, level::Info);
            if (fromKey) {
                imp.KeyHelper().AddKnownKey(TKnownKey_Pricelist, code, QStringLiteral("edit"));
                imp.KeyHelper().SetKnowVismaKeyValue(code, docCode, TKnownKey_Pricelist);
            } else {
                imp.KeyHelper().AddKnownKey(TKnownKey_Pricelist, docCode, QStringLiteral("edit"));
                imp.KeyHelper().SetKnowVismaKeyValue(docCode, docCode, TKnownKey_Pricelist);
            }
        } else {
            const QString erpCode = lists.FieldByAdkIndex(0)->AsString();
            if (onExist == 1)
                return false;
            if (onExist == 2)
                throw Exception(QStringLiteral("Prislista finns redan: ") + code);
            if (!findList(erpCode))
                throw Exception(QStringLiteral("Misslyckades att hitta prislista: ") + code);
            progress.reportError(QStringLiteral("Ändrar prislista: ") + code, level::Info);
            lists.Edit();
            imp.MapNode(QStringLiteral("atPrislistor"), head, lists, options);
            lists.Post();
            docCode = lists.FieldByAdkIndex(0)->AsString();
            if (fromKey) {
                imp.KeyHelper().AddKnownKey(TKnownKey_Pricelist, code, QStringLiteral("edit"));
                imp.KeyHelper().SetKnowVismaKeyValue(code, docCode, TKnownKey_Pricelist);
            }
        }
    } catch (...) {
        const QString message = importframe::CurrentExceptionMessage();
        cancelQuietly(lists);
        throw Exception(message);
    }
    return true;
}

// The row's price list (its own reference, else the document's), the same in both passes.
QString TDMImport::SalesPriceImport::rowList(const xml::XmlNode &row, const QString &docCode)
{
    QString code = docCode;
    const bool names = row.hasAttribute(QStringLiteral("pricelistkey"))
        || !row.firstChildElement(QStringLiteral("PRICE_PRICE_LIST")).text().trimmed().isEmpty();
    if (names || code.isEmpty()) {
        code = imp.ResolveSalesPricePricelist(row);
        if (row.hasAttribute(QStringLiteral("pricelistkey")))
            code = imp.KeyHelper().GetVismaValue(code, TKnownKey_Pricelist);
    }
    if (code.trimmed().isEmpty())
        throw Exception(QStringLiteral("Prislistan för posten är tom, eller saknas i Administration"));
    importframe::RequireFits(prices, 0, code);
    return code;
}

// The row's ERP article number, the same in both passes.
QString TDMImport::SalesPriceImport::rowArticle(const xml::XmlNode &row)
{
    QString value;
    bool fromKey = false;
    imp.ResolveSalesPriceArticle(row, value, fromKey);
    const QString article = fromKey ? imp.GetVismaArticleNo(value) : value;
    if (article.trimmed().isEmpty())
        throw Exception(QStringLiteral("Saknar visma artikelnr för nyckel ") + value);
    importframe::RequireFits(prices, 1, article);
    return article;
}

// The base prices (rows of quantity 1 or less) by the settings.
void TDMImport::SalesPriceImport::writeBasePrices(const xml::XmlNode &rows, const QString &docCode)
{
    const int onExist = settingInt(prefs, "ON_SP_EXIST", Missing::Throw{});
    const int onDoesNotExist = settingInt(prefs, "ON_SP_DOES_NOT_EXIST", Missing::Throw{});
    for (int j = 0; j < rows.childCount(); ++j) {
        const xml::XmlNode row = rows.child(j);
        if (row.isNull() || row.isComment())
            continue;
        const QString code = rowList(row, docCode);
        const QString article = rowArticle(row);
        const double quantity = importframe::NodeFloat(row.firstChildElement(kQuantity), 0);
        if (quantity > 1)
            continue;
        if (helper.FindBasePrice(article, code)) {
            if (onExist == 1)
                continue;
            if (onExist == 2)
                throw Exception(QStringLiteral("Försäljningspris finns redan"));
            progress.reportError(QStringLiteral("Ändrar grundpris för artikel: ") + article, level::Detail);
            const double price =
                importframe::NodeFloat(row.firstChildElement(kPrice), prices.FieldByAdkIndex(3)->AsFloat());
            try {
                helper.UpdateSalesPrice(article, code, price);
            } catch (...) {
                throw Exception(QStringLiteral("Misslyckades ändra grundpris för artikel: ") + article
                                + QStringLiteral(", ") + importframe::CurrentExceptionMessage());
            }
        } else if (onDoesNotExist == 0) {
            progress.reportError(QStringLiteral("Lägger till artikelpris: ") + article, level::Detail);
            const double price = importframe::NodeFloat(row.firstChildElement(kPrice), 0);
            try {
                helper.AddSalesPrice(article, code, price);
            } catch (...) {
                cancelQuietly(prices);
                progress.reportError(QStringLiteral("Misslyckades att skapa pris för artikel: ") + article,
                                     level::Error);
            }
        } else if (onDoesNotExist == 2) {
            throw Exception(QStringLiteral("Grundpris finns inte"));
        }
    }
}

// The quantity brackets: each is changed in place or added; with
// CLEAR_OLD_QTY_PRICES the brackets the file does not carry are removed
// afterwards, except for pairs whose write failed.
void TDMImport::SalesPriceImport::writeBrackets(const xml::XmlNode &rows, const QString &docCode)
{
    TNestedEvent bracketEvent(progress, QStringLiteral("Importerar stafflingar"));
    // The brackets the file carries, per article and list, and the pairs
    // whose write failed (their old brackets are kept).
    QSet<QString> carried;
    QSet<QString> failed;
    QList<QPair<QString, QString>> pairs;
    {
        TNestedEvent addEvent(progress, QStringLiteral("Lägger till \"nya\" stafflingar"));
        for (int j = 0; j < rows.childCount(); ++j) {
            const xml::XmlNode row = rows.child(j);
            if (row.isNull() || !isRow(row))
                continue;
            const QString code = rowList(row, docCode);
            const QString article = rowArticle(row);
            const QString pair = pairKey(article, code);
            if (!carried.contains(pair)) {
                carried.insert(pair);
                pairs.push_back({article, code});
            }
            const double quantity = importframe::NodeFloat(row.firstChildElement(kQuantity), 0);
            if (quantity == 0)
                continue;
            carried.insert(pair + QChar(0) + QString::number(quantity, 'g', 17));
            const double price = importframe::NodeFloat(row.firstChildElement(kPrice), 0);
            try {
                progress.reportError(QStringLiteral("%1, %2").arg(article, QLocale().toString(quantity, 'f', 2)),
                                     level::Detail);
                if (helper.FindStafflPrice(article, code, quantity))
                    helper.UpdateSalesPrice2(article, code, price, quantity);
                else
                    helper.AddSalesPrice2(article, code, price, quantity);
            } catch (...) {
                cancelQuietly(prices);
                failed.insert(pair);
                progress.reportError(QStringLiteral("Misslyckades med artikel/prislista %1 %2").arg(article, code),
                                     level::Error);
            }
        }
    }
    if (clearOld != 1)
        return;
    TNestedEvent clearEvent(progress, QStringLiteral("Tar bort gamla stafflingar"));
    // Collected first, deleted afterwards: the navigation is not disturbed by the deletions.
    QList<TImportSalesPriceHelper::TData> old;
    for (const auto &p : pairs) {
        if (failed.contains(pairKey(p.first, p.second)))
            continue;
        for (const auto &d : helper.Brackets(p.first, p.second))
            if (!carried.contains(pairKey(p.first, p.second) + QChar(0) + QString::number(d.Quantity, 'g', 17)))
                old.push_back(d);
    }
    for (const auto &d : old)
        helper.DeleteSalesPrice(d.ArticleNo, d.Pricelist, d.Quantity);
}

void TDMImport::SalesPriceImport::import(const xml::XmlNode &doc, int i)
{
    progress.addEventItem(QStringLiteral("Försäljningsprislista - #") + QString::number(i + 1), false);
    QString docCode;
    const xml::XmlNode head = doc.firstChildElement(QStringLiteral("atPrislistor"));
    check(doc, head, i);
    if (!head.isNull() && !writeList(head, docCode))
        return;
    const xml::XmlNode rows = doc.firstChildElement(QStringLiteral("rows"));
    if (rows.isNull())
        return;
    writeBasePrices(rows, docCode);
    writeBrackets(rows, docCode);
}

bool TDMImport::ImportSalesPrices()
{
    TMainDM *m = Main();
    SalesPriceImport run{*this, *m->AdkPrislistor, *m->AdkForsaljningspriser, m->CDSImportSalesPrices, *Progress(), {}};
    run.helper.SetAdkPriser(&run.prices);
    run.clearOld = settingInt(run.prefs, "CLEAR_OLD_QTY_PRICES", Missing::Throw{});

    importframe::TImportRun frame;
    frame.section = QStringLiteral("pricelists");
    frame.title = QStringLiteral("Importerar försäljningspriser");
    frame.image = 13;
    frame.emptySectionText = QStringLiteral("Inga försäljningspriser att importera");
    frame.cancelOnError = {&run.lists};

    return importframe::RunImport(run.progress, XMLDocument1, frame,
                                  [&](const xml::XmlNode &doc, int i) { run.import(doc, i); });
}
