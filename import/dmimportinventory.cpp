// Inventory counts of the loaded file onto the ERP's inventory-count table:
// each record names its article by key or number; the article's count row
// is found and the record's count fields are written onto it.
#include "app/maindm.h"
#include "erp/adkdataset.h"
#include "import/dmimport.h"
#include "import/keytable.h"
#include "platform/win/exception.h"

using namespace importframe;

namespace {

const QString kArticleElement = QStringLiteral("INVENTORY_ARTICLE_NUMBER");

} // namespace

bool TDMImport::ImportInventory()
{
    TAdkDataSet &ds = *Main()->AdkInventering;
    TProgressSink &progress = *Progress();

    TImportRun run;
    run.section = QStringLiteral("inventory");
    run.title = QStringLiteral("Importerar inventeringsunderlag");
    run.image = 9;
    run.missingSectionText = QStringLiteral("Ingen artikel i denna fil");
    run.emptySectionText = QStringLiteral("Inget inventeringsunderlag att importera");
    run.cancelOnError = {&ds};

    return RunImport(progress, XMLDocument1, run, [&](const xml::XmlNode &node, int) {
        if (!node.isElement())
            return;
        QString article;
        if (const auto key = node.attributeValue(QStringLiteral("key"))) {
            const QString k = key->trimmed();
            bool known = false;
            article = keytable::VismaValue(*ValidArticleKeys, k, &known);
            if (!known)
                throw Exception(QStringLiteral("Kunde inte hitta artikel med nyckel [") + k
                                + QStringLiteral("]bland registrerade nycklar"));
        } else {
            const xml::XmlNode c = node.firstChildElement(kArticleElement);
            if (c.isNull())
                throw Exception(QStringLiteral("Neither articleKey or INVENTORY_ARTICLE_NUMBER"));
            article = c.text();
        }
        article = article.trimmed();
        if (article.isEmpty())
            throw Exception(QStringLiteral("Neither articleKey or INVENTORY_ARTICLE_NUMBER or empty"));

        if (!ds.Active() && !ds.MakeOpen())
            throw Exception(QStringLiteral("Kunde inte öppna ") + ds.Name());
        ds.SetAdkSortOrder(asInventeringArtikelnr);
        // A find that lands on a neighbouring article is no count row of ours.
        if (!ds.AdkNavFind(article, true, true)
            || ds.FieldByAdkIndex(0)->AsString().trimmed().compare(article, Qt::CaseInsensitive) != 0)
            throw Exception(QStringLiteral("Artikel fanns inte i inventeringsunderlaget:%1").arg(article));

        RequireKnownElements(ConstRows(QStringLiteral("atInventering")), node, {}, progress,
                             QStringLiteral("Inventering [%1]").arg(article));
        ds.Edit();
        TMapOptions options;
        options.skipReadOnly = true;
        options.rule = [&](int index, const xml::XmlNode &child, const QString &) {
            // The row stays the article's: its number is never rewritten.
            if (index == 0)
                return true;
            RequireFits(ds, index, child.text(), 1, child.nodeName());
            return false;
        };
        MapNode(QStringLiteral("atInventering"), node, ds, options);
        ds.Post();
        progress.reportError(QStringLiteral("Inventerat: ") + article, level::Record);
    });
}
