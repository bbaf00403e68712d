// The article import (with the supplier's article number as a purchase
// price and the article's names in other languages) and the import of
// records of a named ERP table.
#include "app/maindm.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "erp/adkext.h"
#include "import/dmimport.h"
#include "import/importpurchasepricehelper.h"
#include "import/keytable.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoquery.h"
#include "platform/win/exception.h"

using namespace importframe;

namespace {

// A missing child and an empty one both give an empty string, so callers cannot tell them apart.
QString childText(const xml::XmlNode &node, const QString &name)
{
    const xml::XmlNode c = node.firstChildElement(name);
    return c.isNull() ? QString() : c.text().trimmed();
}

// A supplier's article number holds at most this many characters.
constexpr int kSupplierArticleSize = 16;

} // namespace

// The working values of one article-name translation.
struct TVendrixLanguageR {
    // Shared by the translations of one article: filled before the loop over the languages, while
    // the code and the two names are overwritten for each language.
    QString artnr;
    QString Code;
    QString Ben1;
    QString Ben2;
    bool ClearBen1 = false;
    bool ClearBen2 = false;
};

// ---- Articles --------------------------------------------------------------

bool TDMImport::ImportArticlesFindArticle(const QString &key, const xml::XmlNode &)
{
    // Only a bool is returned. The number that was found reaches WriteArticle and
    // ImportArticleLanguages through ValidArticleKeys, where it is stored under the key.
    TSearchSettings settings;
    settings.prefs = Main()->CDSImportArticlesPrefs;
    settings.modeField = "SEARCH_ARTICLE_MODE";
    settings.cdxField = "SEARCH_ARTICLE_CDX";
    settings.sqlField = "SEARCH_ARTICLE_SQL";
    settings.noModeText =
        QStringLiteral("Ingen inställning har gjorts för sökmetod vid artikelimport. Kontrollera inställningarna");
    TFinder f = SettingsFinder(settings, Main()->ADKArtiklar, asArtikelnr, &qArtikelUrval());
    if (f.mode == 0) {
        // Only the number is used: the writer finds the record again.
        f.reusable = true;
    } else {
        f.resultColumn = QStringLiteral("artnr");
        // Piece i of the key (split at ';') goes to parameter i, as text.
        f.fillParameters = [this](sql::TParameters &params, const QString &k) {
            // With two parameters, the key "A;B" puts "A" in the first and "B" in the second. The
            // loop stops at the shorter of the two lists, so extra pieces are ignored and extra
            // parameters are left as they were.
            const QStringList pieces = k.split(KeySplitter);
            for (int i = 0; i < params.Count() && i < pieces.size(); ++i)
                params[i].Value = pieces[i];
        };
    }
    const TFindResult r = Find(f, key);
    // A key the search cannot find may name an article an earlier import created for it.
    const QString number =
        r.found ? r.number : rememberedDocument(QStringLiteral("article"), key, *f.dataset, asArtikelnr);
    // Stored only when there is a number, so a failed search does not overwrite the key's entry
    // with an empty value.
    if (!number.isEmpty())
        StoreVismaKeyValue(*ValidArticleKeys, key, number, QString());
    return !number.isEmpty();
}

// Errors are reported and turned into false, so the caller can go on with the article's
// translations. The supplier's article number is handled after the article is posted: if that part
// fails, the result is false although the article itself is stored.
bool TDMImport::WriteArticle(const xml::XmlNode &node, int)
{
    TMainDM *main = Main();
    TAdkDataSet &ds = *main->ADKArtiklar;
    const QString key = node.attribute(QStringLiteral("key"));
    const TFilterOff off{main->CDSTables};
    try {
        // An empty value means that the key has no ERP number yet, and the article is then
        // created. The lookup in ImportArticles must therefore have run first.
        const QString existing = keytable::VismaValue(*ValidArticleKeys, key);
        // Only a new article needs this check. An existing one keeps its own number, and the
        // number in the file is dropped below.
        if (existing.isEmpty())
            RequireNumberFree(ds, asArtikelnr, node.firstChildElement(QStringLiteral("ARTICLE_NUMBER")).text(), key,
                              QStringLiteral("Artikel"), QStringLiteral("SEARCH_ARTICLE"));
        const bool editing = EditOrAppend(*Progress(), ds, existing, asArtikelnr);
        if (editing) {
            // An existing article keeps its number.
            const xml::XmlNode number = node.firstChildElement(QStringLiteral("ARTICLE_NUMBER"));
            // The copy of the node is a handle to the same element and only gets round the const.
            // The child is removed from the loaded document itself, before MapNode reads it.
            if (!number.isNull())
                xml::XmlNode(node).removeChild(number);
        }
        // Taken out of the element so that MapNode does not write it. The handle keeps the removed
        // child readable, and its value is applied after the mapping.
        const xml::XmlNode inactive = node.firstChildElement(QStringLiteral("ARTICLE_INACTIVE"));
        if (!inactive.isNull())
            xml::XmlNode(node).removeChild(inactive);
        MapNode(QStringLiteral("atArtiklar"), node, ds, FittingMapOptions(ds, true));
        try {
            if (!inactive.isNull()) {
                // Checked after MapNode so that a webshop flag set by this same file counts too.
                // An article with that flag keeps its stored inactive value.
                if (ds.FieldByAdkIndex(71)->AsBoolean()) {
                    Progress()->reportError(QStringLiteral("Hoppar över inaktiv eftersom webshop är satt på produkten"),
                                            level::Detail);
                } else if (!inactive.text().trimmed().isEmpty()) {
                    // An empty flag in the file leaves field 76 unchanged.
                    ds.FieldByAdkIndex(76)->SetAsString(inactive.text().trimmed());
                }
            }
            // Only a new article is armed under its key, since an existing one already has a
            // number to be found by. rememberDocument below follows the same distinction.
            if (editing)
                ds.Post();
            else
                writeArmed(QStringLiteral("article"), key, &ds, nullptr, [&] { ds.Post(); });
        } catch (...) {
            // The text is fetched before the cleanup and thrown on as a new exception. The outer
            // catch then reports it together with the key and turns it into false.
            const QString message = CurrentExceptionMessage();
            CancelQuietly(ds);
            Progress()->reportError(QStringLiteral("Misslyckades spara produkt: ") + key, level::Error);
            throw Exception(message);
        }
        // Brings in what the ERP stored, so that field 0 holds the article's final number, also
        // for a new article.
        ds.RefreshAdkRow();
        const QString number = ds.FieldByAdkIndex(0)->AsString();
        if (!editing)
            rememberDocument(QStringLiteral("article"), key, number, &ds);
        AddImportedItem(number);
        // ImportArticleLanguages reads the number from here. For a new article this is the first
        // time the key gets one.
        StoreVismaKeyValue(*ValidArticleKeys, key, number, QString());
        Progress()->reportError(QStringLiteral("VISMA Artikel [") + number + QStringLiteral("]"), level::Record);
        AddVismaKeyAttribute(number, node);

        const xml::XmlNode supNode = node.firstChildElement(QStringLiteral("SUPPLIER_ARTICLE_NUMBER"));
        // The supplier's article number is optional, and without it the article is complete.
        if (supNode.isNull())
            return true;
        const QString supartnr = supNode.text();
        if (supartnr.isEmpty()) {
            // No purchase-price row for an empty supplier's article number.
            Progress()->reportError(QStringLiteral("Levartnr angivet men är tomt!"), level::Warning);
            return true;
        }
        // Sixteen characters pass and seventeen throw. The message spells out the limit, so it has
        // to change together with the constant.
        if (supartnr.size() > kSupplierArticleSize)
            throw Exception(QStringLiteral("Levartnr > 16 tecken!"));
        // Read from the refreshed article, so a main supplier set by this file is used as well.
        const QString mainSupplier = ds.FieldByAdkIndex(19)->AsString();
        TAdkDataSet &prices = *main->AdkInkPris;
        try {
            if (mainSupplier.trimmed().isEmpty())
                throw Exception(QStringLiteral("Artikeln har ingen huvudleverantör"));
            // The row of the article and its main supplier among the base prices.
            TImportPurchasePriceHelper helper;
            helper.SetAdkInkpriser(&prices);
            // FindBasePrice leaves the dataset on the row it finds, and Edit relies on that
            // position.
            if (helper.FindBasePrice(number, mainSupplier)) {
                prices.Edit();
            } else {
                // A new row needs the article and the supplier that identify it, and starts with 0
                // in field 2. An existing row keeps these fields, and only its supplier's article
                // number changes.
                prices.Append();
                prices.FieldByAdkIndex(0)->SetAsString(number);
                prices.FieldByAdkIndex(1)->SetAsString(mainSupplier);
                prices.FieldByAdkIndex(2)->SetAsFloat(0);
            }
            prices.FieldByAdkIndex(4)->SetAsString(supartnr);
            prices.Post();
        } catch (...) {
            const QString message = CurrentExceptionMessage();
            // The outer catch cancels only the article dataset, so an open price row has to be
            // cancelled here.
            CancelQuietly(prices);
            throw Exception(QStringLiteral("Kunde inte lägga till levartnr: %1, %2").arg(supartnr, message));
        }
        return true;
    } catch (...) {
        Progress()->reportError(errorForKeyText(key, CurrentExceptionMessage()), level::Error);
        // Covers failures before the inner try, such as in MapNode, where the article is still
        // open for editing.
        CancelQuietly(ds);
        return false;
    }
}

// Updates or adds one row per article and language. A translation that fails is reported and makes
// the result false, but the remaining ones are still tried. Failing to open the table throws
// instead.
bool TDMImport::ImportArticleLanguages(const xml::XmlNode &node)
{
    if (node.isNull())
        return true;
    const xml::XmlNode languages = node.firstChildElement(QStringLiteral("languages"));
    // Nothing to translate counts as success.
    if (languages.isNull() || languages.childCount() == 0)
        return true;
    TAdkDataSet &ds = *Main()->AdkArtikelSprak;
    if (!ds.Active() && !ds.MakeOpen())
        throw Exception(QStringLiteral("Kunde inte öppna ") + ds.Name());
    bool result = true;
    TVendrixLanguageR r;
    r.artnr = keytable::VismaValue(*ValidArticleKeys, node.attribute(QStringLiteral("key"))).toUpper();
    ForEachChild(languages, [&](const xml::XmlNode &lang, int) {
        r.Code = childText(lang, QStringLiteral("CODE_OF_ARTICLE_NAME_LANGUAGE_CODE"));
        r.Ben1 = childText(lang, QStringLiteral("CODE_OF_ARTICLE_NAME_NAME"));
        r.Ben2 = childText(lang, QStringLiteral("CODE_OF_ARTICLE_NAME_NAME2"));
        try {
            if (r.Code.isEmpty())
                throw Exception(QStringLiteral("Ingen språkkod satt"));
            const QString key = node.attribute(QStringLiteral("key")).trimmed();
            // Second attempt, with the key trimmed: a key written with spaces around it may be
            // registered without them. An empty key skips this and ends in the missing number
            // error below.
            if (r.artnr.trimmed().isEmpty() && !key.isEmpty()) {
                bool found = false;
                r.artnr = keytable::VismaValue(*ValidArticleKeys, key, &found);
                if (!found)
                    throw Exception(QStringLiteral("Ingen nyckel kunde hittas"));
            }
            // A name without its article would be a row of no article.
            if (r.artnr.trimmed().isEmpty())
                throw Exception(QStringLiteral("Artikeln saknar artikelnummer"));
            bool match = false;
            // The search lands on a row of the article, and the walk goes on while field 1 still
            // holds the same article. If article 100 has rows for SV and EN and the file brings
            // DE, both rows are passed, the first row of the next article breaks the loop, and a
            // new row is added. This relies on an article's rows lying together in the sort order.
            if (ds.AdkNavFind(r.artnr, true, true)) {
                do {
                    if (ds.FieldByAdkIndex(1)->AsString().compare(r.artnr, Qt::CaseInsensitive) != 0)
                        break;
                    if (ds.FieldByAdkIndex(0)->AsString().compare(r.Code, Qt::CaseInsensitive) == 0) {
                        match = true;
                        // Leaves the dataset on the matching row, which Edit below depends on.
                        break;
                    }
                } while (ds.AdkNavNext(true));
            }
            if (match) {
                ds.Edit();
            } else {
                ds.Append();
                // Language and article identify the row and are set only when it is created. Both
                // are stored in upper case, and the search above therefore ignores case.
                ds.FieldByAdkIndex(0)->SetAsString(r.Code.toUpper());
                ds.FieldByAdkIndex(1)->SetAsString(r.artnr.toUpper());
            }
            // An empty name never clears a stored one.
            if (!r.Ben1.isEmpty())
                ds.FieldByAdkIndex(2)->SetAsString(r.Ben1);
            if (!r.Ben2.isEmpty())
                ds.FieldByAdkIndex(3)->SetAsString(r.Ben2);
            ds.Post();
        } catch (...) {
            const QString message = CurrentExceptionMessage();
            // Closes the failed row so that the next language can start its own edit or append.
            CancelQuietly(ds);
            Progress()->reportError(QStringLiteral("[%1]").arg(message), level::Error);
            result = false;
        }
        return true;
    });
    return result;
}

// For each article: look up the key, decide, check the whole element, write the article, then
// write its translations. The checks come first so that an element that is refused has not been
// partly stored.
bool TDMImport::ImportArticles()
{
    TClientDataSet *prefs = Main()->CDSImportArticlesPrefs;
    bool result = true;
    TImportRun run;
    run.section = QStringLiteral("articles");
    run.title = QStringLiteral("Importerar artiklar");
    run.image = 9;
    run.missingSectionText = QStringLiteral("Ingen artikel i denna fil");
    run.emptySectionText = QStringLiteral("Inga artiklar att importera");
    run.cancelOnError = {Main()->ADKArtiklar};
    DocumentKeyRun keys(*this);
    const bool ran = RunImport(*Progress(), XMLDocument1, run, [&](const xml::XmlNode &node, int index) {
        // The article key is used as written (no trimming, an empty key allowed).
        const std::optional<QString> attr = node.attributeValue(QStringLiteral("key"));
        // Only a missing attribute is an error here. An empty key passes on to RegisteredOption.
        if (!attr)
            throw Exception(
                QStringLiteral("Fanns ingen nyckel på denna artikel, omöjligt scenario om ingen modifierat trädet"));
        const QString key = *attr;
        // The option registered for the key steers the rest: "autocreate" replaces the configured
        // search with the memory of earlier runs, and "noedit" keeps the article itself from being
        // written.
        const QString option =
            RegisteredOption(*ValidArticleKeys, key, QStringLiteral("Kunde inte hitta artikel med nyckel ["));
        const bool found = option == QLatin1String("autocreate")
            ? rememberedRegister(QStringLiteral("article"), key, *Main()->ADKArtiklar, asArtikelnr, *ValidArticleKeys)
            : ImportArticlesFindArticle(key, node);
        const TExistDecision decision = DecideExistence(
            found, settingInt(prefs, "ON_ARTICLE_EXIST", Missing::Throw{}),
            settingInt(prefs, "ON_ARTICLE_DOES_NOT_EXIST", Missing::Throw{}),
            QStringLiteral("Artikel existerar redan ") + key, QStringLiteral("Artikel existerar inte ") + key);
        // An article written from the file names only fields the ERP knows; its
        // translations, the supplier's article number and the inactive flag
        // are read by the import itself.
        if (decision == TExistDecision::Proceed && option != QLatin1String("noedit"))
            RequireKnownElements(ConstRows(QStringLiteral("atArtiklar")), node,
                                 {QStringLiteral("languages"), QStringLiteral("SUPPLIER_ARTICLE_NUMBER"),
                                  QStringLiteral("ARTICLE_INACTIVE")},
                                 *Progress(), QStringLiteral("Artikel [%1]").arg(key));
        // The names in other languages fit the ERP before the article is written.
        const xml::XmlNode languages = node.firstChildElement(QStringLiteral("languages"));
        // A text that does not fit throws here, while the article is still unwritten. Fields 0, 2
        // and 3 are the ones ImportArticleLanguages fills from the file; field 1 is the article
        // number and does not come from the language element.
        if (languages.childCount() > 0) {
            TAdkDataSet &names = *Main()->AdkArtikelSprak;
            if (!names.Active() && !names.MakeOpen())
                throw Exception(QStringLiteral("Kunde inte öppna ") + names.Name());
            ForEachChild(languages, [&](const xml::XmlNode &lang, int) {
                RequireFits(names, 0, childText(lang, QStringLiteral("CODE_OF_ARTICLE_NAME_LANGUAGE_CODE")));
                RequireFits(names, 2, childText(lang, QStringLiteral("CODE_OF_ARTICLE_NAME_NAME")));
                RequireFits(names, 3, childText(lang, QStringLiteral("CODE_OF_ARTICLE_NAME_NAME2")));
                return true;
            });
        }
        // With a skip decision or "noedit" the article is left alone, but its translations are
        // still handled below.
        if (decision == TExistDecision::Proceed && option != QLatin1String("noedit") && !WriteArticle(node, index))
            result = false;
        // Must follow WriteArticle, which stores a new article's number under the key that the
        // translations are looked up by.
        if (!ImportArticleLanguages(node))
            result = false;
    });
    return keys.kept() && ran && result;
}

// ---- Records of a named table ----------------------------------------------

bool TDMImport::WriteAuxRecord(const QString &table, const QString &key, const xml::XmlNode &node, int)
{
    // Expects ADKAux to be set to the table and open already, which ImportAuxillary does before
    // each call.
    TMainDM *main = Main();
    TAdkDataSet &ds = *main->ADKAux;
    const TFilterOff off{main->CDSTables};
    try {
        // A file may write only the tables the constants table maps.
        if (ds.AdkTable() == atIngen || ConstRows(table).isEmpty())
            throw Exception(QStringLiteral("Tabellen %1 får inte importeras").arg(table));
        // Runs before Edit and Append, so an element with unknown fields leaves no record open.
        RequireKnownElements(ConstRows(table), node, {}, *Progress(),
                             table + QStringLiteral(" [") + key + QLatin1Char(']'));
        // An empty key is not searched for, so such a record is added as new.
        if (!key.isEmpty() && ds.AdkNavFind(key, true, true)) {
            ds.Edit();
            Progress()->reportError(QStringLiteral("Ändrar ") + table + QStringLiteral("/") + key, level::Detail);
        } else {
            ds.Append();
            Progress()->reportError(QStringLiteral("Lägger till ") + table + QStringLiteral("/") + key, level::Detail);
        }
        MapNode(table, node, ds, FittingMapOptions(ds, true));
        ds.Post();
        // Refreshed before the key is read, so that a value set by the ERP during the post is the
        // one reported.
        ds.RefreshAdkRow();
        // The key of the table's sort order: what a later record's key is searched in.
        const QString value = ds.FieldByAdkIndex(ds.AdkKeyField())->AsString();
        AddImportedItem(value);
        Progress()->reportError(QStringLiteral("VISMA AuxNyckel [") + value + QStringLiteral("]"), level::Record);
        AddVismaKeyAttribute(value, node);
        return true;
    } catch (...) {
        const QString message = CurrentExceptionMessage();
        // The same dataset serves the next record, perhaps after a switch to another table, so no
        // edit may stay open.
        CancelQuietly(ds);
        Progress()->reportError(errorForKeyText(key, message), level::Error);
        return false;
    }
}

// The element's name selects the ERP table, and one shared dataset is switched between tables as
// the file goes along. A record that fails makes the result false without stopping the ones after
// it.
bool TDMImport::ImportAuxillary()
{
    // Built on the first call and kept for later ones.
    static const TADkExt tables;
    TAdkDataSet &ds = *Main()->ADKAux;
    bool result = true;
    TImportRun run;
    run.section = QStringLiteral("aux");
    run.title = QStringLiteral("Importerar övriga register");
    run.image = 9;
    run.missingSectionText = QStringLiteral("Ingen information i denna fil");
    run.emptySectionText = QStringLiteral("Inga övriga att importera");
    const bool ran = RunImport(*Progress(), XMLDocument1, run, [&](const xml::XmlNode &node, int index) {
        const QString name = node.nodeName();
        // Elements without the prefix are passed over and do not affect the result. A name that
        // has the prefix but matches no table is reported below and makes the import return false.
        if (!name.startsWith(QLatin1String("at")))
            return;
        TAdkTable table = atIngen;
        try {
            table = tables.getAdkTableForName(name);
            if (table != atIngen) {
                // Consecutive records of one table share the open dataset. It is closed only when
                // the table changes, before the new one is set.
                if (ds.AdkTable() != table) {
                    ds.Close();
                    ds.SetAdkTable(table);
                }
                if (!ds.Active() && !ds.MakeOpen())
                    throw Exception(QStringLiteral("Kunde inte öppna ") + name);
            }
        } catch (...) {
            throw Exception(QStringLiteral("Kunde inte öppna tabell :  (") + name + QStringLiteral(")"));
        }
        if (table == atIngen) {
            Progress()->reportError(QStringLiteral("Tabellen %1 får inte importeras").arg(name), level::Error);
            result = false;
            return;
        }
        QString key;
        // An attribute that is present wins even when it is empty, and the record is then added as
        // new. Without the attribute, the text of the first child serves as the key, so the order
        // of the children matters in such a file.
        if (const std::optional<QString> attr = node.attributeValue(QStringLiteral("key"))) {
            key = *attr;
        } else {
            const xml::XmlNode first = node.firstChild();
            if (first.isNull())
                throw Exception(QStringLiteral("Ingen nyckel och inget defaultbarn: ") + name + QStringLiteral(" (")
                                + QString::number(index) + QStringLiteral(")"));
            key = first.text();
        }
        if (!WriteAuxRecord(name, key, node, index))
            result = false;
    });
    return ran && result;
}
