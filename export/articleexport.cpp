// The article export: article records with their sales prices, purchase
// prices, names in other languages, package rows and accounting codes.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progresssink.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "export/articleexporthelpers.h"
#include "export/exportrecord.h"
#include "export/fieldelements.h"
#include "foundation/exceptiontext.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/field.h"

#include <QScopeGuard>
#include <QSet>
#include <map>

namespace {

// Runs work; a failure is reported with the article being handled first.
template <typename Work>
void reportingArticle(TProgressSink &progress, const char *what, const QString &article, bool withMessage, Work &&work)
{
    // The failure is passed on with its original type after the report, so the export stops at the
    // first article that fails. Something not derived from std::exception goes through unreported.
    try {
        work();
    } catch (const std::exception &e) {
        QString line = QString::fromLatin1(what) + article;
        if (withMessage)
            line += QLatin1Char(' ') + messageOf(e);
        progress.reportError(line, level::Error);
        throw;
    }
}

} // namespace

// Writes one element per local row of table, whatever put it there, so the caller must have left
// only the wanted rows in it. tableName is both the element name and the name of the field map.
void TDMExport::createAccountingCodeNodes(xml::XmlNode parent, const QString &tableName, TAdkDataSet &table,
                                          bool showProgress)
{
    xml::XmlDocument &document = XMLDocument1.Document();
    const QList<TConstantsTable::Row> map = Main()->constRows(tableName);
    const TAdkExportRecord record(table);
    // The count is set before the walk, so that each StepIt stands for one row of the total.
    if (showProgress)
        Progress()->setEventCount(table.RecordCount());
    for (table.First(); !table.Eof(); table.Next()) {
        if (showProgress)
            Progress()->StepIt();
        xml::XmlNode element = parent.addChild(tableName);
        element.setAttribute(QStringLiteral("key"), table.FieldByAdkIndex(0)->AsString());
        MapFieldElements(document, element, tableName, map, record, TFieldCreate::ByParent, TFieldText::LoggedRetry);
    }
}

void TDMExport::ExportArticles(TClientDataSet &selection)
{
    // A null price list pointer turns off sales prices and with them supplier prices, so this form
    // exports articles with just the extras that the stored settings ask for.
    ExportArticles(selection, nullptr, 0, 0,
                   settingInt(Main()->CDSExportArticlesPrefs, "INCLUDE_ARTICLE_TRANSLATIONS", Missing::Default{}));
}

void TDMExport::ExportArticles(TClientDataSet &selection, const QStringList *pricelists, int includeQuantityPrices,
                               int includeSupplierPrices, int includeTranslations)
{
    (void)includeQuantityPrices; // the lists' own prices are written, brackets included
    const bool packages = settingBool(Main()->CDSExportArticlesPrefs, "INCLUDE_PACKAGE_ARTICLES", Missing::Default{});
    const bool accountingCodes =
        settingInt(Main()->CDSExportArticlesPrefs, "INCLUDE_ACCOUNTING_CODES", Missing::Default{}) == 1;

    TActiveExportDocument active(XMLDocument1);
    xml::XmlDocument &document = XMLDocument1.Document();
    createDefaultNodes(document);

    // Must run before the article list is filled, so that articles it adds to the selection also
    // get prices, translations and accounting codes.
    if (packages) {
        Progress()->reportError(QStringLiteral("Letar upp strukturartiklar."), level::Info);
        addPackageComponents(selection);
    }
    QStringList articles;
    fillArticleList(articles, selection);

    const bool withPrices = pricelists && !pricelists->isEmpty();
    if (withPrices) {
        Progress()->reportError(QStringLiteral("Hämtar priser för artiklar."), level::Info);
        TArticlePriceExportHelper helper;
        helper.Saleprices = Main()->AdkForsaljningspriser;
        std::map<QString, TArticlePriceCollection> answers;
        // Asks for every list before writing nodes. Each answer has an entry for every article,
        // with an empty vector where no price was found.
        for (const QString &code : *pricelists)
            answers[code] = helper.GetPriceForArticles(articles, code);
        for (const QString &code : *pricelists) {
            const TArticlePriceCollection &answer = answers.at(code);
            // A list without a price for any of the articles is left out.
            const bool anyPrice =
                std::any_of(answer.begin(), answer.end(), [](const auto &entry) { return !entry.second.empty(); });
            // An empty() test on the answer would not do, as articles without prices are keys in
            // it too.
            if (!anyPrice)
                continue;
            xml::XmlNode pricelist = FindPriceListNode(NodePriceLists, code);
            if (!pricelist)
                pricelist = AddPriceListNode(NodePriceLists, code);
            TExportXMLPriceListHelper::CreateNodesFor(pricelist, answer);
        }
    }

    // Supplier prices are fetched only together with sales price lists.
    if (withPrices && includeSupplierPrices > 0) {
        Progress()->reportError(QStringLiteral("Hämtar leverantörspriser för artiklar."), level::Info);
        TArticlePriceExportHelper helper;
        helper.Purchaseprices = Main()->AdkInkPris;
        // No value means the article was not found; an empty list means the search landed on a row
        // of another article. The first is skipped below, the second is caught by the check for
        // children.
        std::map<QString, std::optional<TPurchasePriceList>> answers;
        for (const QString &article : articles)
            reportingArticle(*Progress(), "Failed to export price for article ", article, false,
                             [&] { answers[article] = helper.GetSupplierPricesForArticle(article); });
        for (const QString &article : articles) {
            // Not const, as CreateNodesFor sorts the list in place.
            std::optional<TPurchasePriceList> &answer = answers[article];
            if (!answer)
                continue;
            reportingArticle(*Progress(), "Failed to export price for article ", article, false, [&] {
                xml::XmlNode element = FindPurchasePriceNode(NodePurchasePrices, article);
                if (!element)
                    element = AddPurchasePriceNode(NodePurchasePrices, article);
                TExportXMLPurchasePriceHelper::CreateNodesFor(element, article, *answer);
                // An empty price list adds no children, so the element just created is taken out
                // again.
                if (!element.firstChild())
                    NodePurchasePrices.removeChild(element);
            });
        }
    }

    // Keys are trimmed and in upper case, and the lookup near the end must form them in the same
    // way: " ab1 " is stored as AB1. An article whose search fails gets an entry with no value.
    std::map<QString, std::optional<TArticleLanguageList>> translations;
    if (includeTranslations > 0) {
        Progress()->reportError(QStringLiteral("Hämtar benämningar på andra språk."), level::Info);
        TAdkDataSet &names = *Main()->AdkArtikelSprak;
        TArtExportHelper_Language helper;
        helper.Languages = &names;
        // Set up before MakeOpen, so the table is closed also when opening it or a search throws.
        const auto close = qScopeGuard([&names] { names.Close(); });
        names.MakeOpen();
        for (const QString &article : articles)
            reportingArticle(*Progress(), "Failed to export language for article ", article, true, [&] {
                translations[article.trimmed().toUpper()] = helper.GetTranslationsForArticle(article);
            });
    }

    Progress()->reportError(QStringLiteral("Populerar artikelinformation."), level::Info);
    // The local article rows are then this run's articles, fresh from the
    // ERP, which the accounting codes are read from.
    Main()->ADKArtiklar->EmptyDataSet();
    createRegisterNodes(NodeArticles, selection, QStringLiteral("atArtiklar"), *Main()->ADKArtiklar, true);

    if (packages) {
        Progress()->reportError(QStringLiteral("Populerar strukturartiklar ."), level::Info);
        createPackageArticleNodes(NodeParcelArticles, selection, QStringLiteral("atPaketArtiklar"),
                                  *Main()->AdkPaketArtiklar, true);
    }

    if (accountingCodes) {
        Progress()->reportError(QStringLiteral("Hämtar artikelkonteringar."), level::Info);
        // The codes of the exported articles only: a search for an article
        // the ERP does not have may have brought a neighbour into the local
        // rows. An article without a code has nothing to look up.
        QSet<QString> exported;
        for (const QString &a : articles)
            exported.insert(a.toUpper());
        QStringList codes;
        TAdkDataSet &all = *Main()->ADKArtiklar;
        for (all.First(); !all.Eof(); all.Next()) {
            // Field 0 is the article number, field 5 its accounting code.
            const QString code = all.FieldByAdkIndex(5)->AsString();
            if (code.trimmed().isEmpty() || !exported.contains(all.FieldByAdkIndex(0)->AsString().toUpper()))
                continue;
            // Keeps the codes sorted and free of duplicates, ignoring letter case; the first
            // spelling met stays. B, a, b gives a, B: for b the search stops at B, which compares
            // equal, so nothing is inserted.
            auto at = std::lower_bound(codes.begin(), codes.end(), code, [](const QString &a, const QString &b) {
                return a.compare(b, Qt::CaseInsensitive) < 0;
            });
            if (at == codes.end() || at->compare(code, Qt::CaseInsensitive) != 0)
                codes.insert(at, code);
        }
        if (!codes.isEmpty()) {
            TAdkDataSet &accounts = *Main()->AdkArtikelKontering;
            // A search that misses still brings its neighbour into the local
            // rows, so the codes found are read again on their own.
            QStringList found;
            accounts.EmptyDataSet();
            for (const QString &code : codes) {
                if (accounts.AdkNavFind(code, true, true))
                    found << code;
                else
                    Progress()->reportError(QStringLiteral("Saknade konteringskod : %1").arg(code), level::Error);
            }
            // Drops the rows of the first pass, neighbours included, since every local row is
            // written as an accounting code below.
            accounts.EmptyDataSet();
            for (const QString &code : found)
                accounts.AdkNavFind(code, true, true);
            // Appended to the document's root only when there are codes to look up, so the section
            // is absent otherwise.
            xml::XmlNode element = document.createElement(QStringLiteral("accountingcodes"));
            document.documentElement().appendChild(element);
            createAccountingCodeNodes(element, QStringLiteral("atArtikelkonto"), accounts, true);
        }
    }

    if (includeTranslations > 0) {
        Progress()->reportError(QStringLiteral("Lägger till översättningar till resultatet."), level::Info);
        if (!translations.empty()) {
            // Works on the article records already in the document, so the article step must have
            // run. Other nodes are passed over.
            for (xml::XmlNode record = NodeArticles.firstChild(); record; record = record.nextSibling()) {
                if (!record.isElement() || record.nodeName() != QLatin1String("atArtiklar"))
                    continue;
                // Each article record gets this element, even when it stays empty for want of a
                // translation.
                xml::XmlNode languages = record.addChild(QStringLiteral("languages"));
                // Without an article-number element the record's key names the article.
                const xml::XmlNode number = record.firstChildElement(QStringLiteral("ARTICLE_NUMBER"));
                const QString key =
                    (number ? number.text() : record.attribute(QStringLiteral("key"))).toUpper().trimmed();
                // Both tests below are needed: the article may have no entry, or an entry without
                // a value.
                const auto it = translations.find(key);
                if (it != translations.end() && it->second)
                    TExportXMLArticleLanguagesHelper::CreateNodesFor(languages, &*it->second);
            }
        }
    }

    // Saving comes last, so nothing is saved when one of the steps above throws.
    const QString name = generateArticleFilename();
    saveExportFile(name);
}
