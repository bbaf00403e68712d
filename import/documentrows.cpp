/*
 * Finds which ERP document a file key stands for and prepares the file's rows for mapping onto it.
 * FindDocumentNumber turns the settings into a finder and returns a number, which PositionExactly
 * can then put the head on, with SameNumber confirming the hit. The row helpers change the XML row
 * itself, so they have to run before its elements are mapped to fields. Failures are raised as
 * exceptions, while an empty string or false means nothing was found.
 */
#include "import/documentrows.h"

#include "app/progresssink.h"
#include "erp/adkdataset.h"
#include "import/importmechanics.h"
#include "import/keytable.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"

#include <QRegularExpression>
#include <algorithm>

namespace docrows {

bool SameNumber(const QString &a, const QString &b)
{
    const QString x = a.trimmed();
    const QString y = b.trimmed();
    // Equal texts settle it at once, except that two blank texts are not a number and so never
    // match.
    if (x == y)
        return !x.isEmpty();
    // Two whole numbers of different texts differ unless leading zeros tell them apart.
    const auto digits = [](const QString &t) {
        return !t.isEmpty() && t.size() < 16
            && std::all_of(t.begin(), t.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    // Pure digit texts of up to 15 characters are compared as text, so "007" equals "7" and "1001"
    // differs from "1002" without going through a double.
    if (digits(x) && digits(y)) {
        const auto significant = [](const QString &t) {
            // The loop stops before the last character, so "000" is reduced to "0" and not to an
            // empty text.
            qsizetype i = 0;
            while (i + 1 < t.size() && t[i] == u'0')
                ++i;
            return QStringView(t).mid(i);
        };
        return significant(x) == significant(y);
    }
    bool okX = false;
    bool okY = false;
    const double dx = x.toDouble(&okX);
    const double dy = y.toDouble(&okY);
    // Both texts must parse completely: "12.50" equals "12.5", but "A1" and "A01" stay different.
    return okX && okY && dx == dy;
}

bool PositionExactly(TAdkDataSet &head, const QString &number)
{
    if (number.trimmed().isEmpty())
        return false;
    // No sort order is set here, so the find runs in the one the head already has.
    if (!head.AdkNavFind(number, false, true))
        return false;
    return SameNumber(head.FieldByAdkIndex(0)->AsString(), number);
}

void ResolveRowArticle(TClientDataSet &articleKeys, const xml::XmlNode &row)
{
    const std::optional<QString> key = row.attributeValue(QStringLiteral("artkey"));
    if (!key)
        return;
    // Trimmed as the check trimmed it when it registered the key.
    bool found = false;
    QString value = keytable::VismaValue(articleKeys, key->trimmed(), &found);
    // A key of the file that names no ERP article (one only referred to,
    // never created) gives the row no article: the row is refused.
    if (found && value.trimmed().isEmpty())
        throw Exception(importframe::articleNotInErpText(key->trimmed()));
    // An unregistered key is taken as the article number itself: artkey " 1001 " gives "1001". If
    // the result is blank, an article element already in the row stays as it was.
    if (!found)
        value = *key;
    value = value.trimmed();
    if (!value.isEmpty())
        importframe::SetChildText(row, QStringLiteral("OOI_ROW_ARTICLE_NUMBER"), value);
}

bool PrepareRowType(const xml::XmlNode &row)
{
    const xml::XmlNode type = row.firstChildElement(QStringLiteral("OOI_ROW_TYPE_OF_ROW"));
    if (type.isNull())
        return false;
    const QString text = type.text();
    if (text == QLatin1String("T"))
        return true;
    // The copied handle refers to the same node, so the removal shows in the caller's row. A
    // lower-case "t" is neither removed nor counted as a text row.
    if (text.isEmpty())
        xml::XmlNode(row).removeChild(type);
    return false;
}

QList<TConstantsTable::Row> Without(const QList<TConstantsTable::Row> &rows, const QStringList &names)
{
    QList<TConstantsTable::Row> out;
    for (const TConstantsTable::Row &r : rows) {
        // Case matters differently in the two filters: for the name "OOI_ROW_TEXT", a title
        // "ooi_row_text" is dropped here but is not kept by Only. Both preserve the order of the
        // rows and any duplicates.
        if (!names.contains(r.constTitle, Qt::CaseInsensitive))
            out << r;
    }
    return out;
}

QList<TConstantsTable::Row> Only(const QList<TConstantsTable::Row> &rows, const QStringList &names)
{
    QList<TConstantsTable::Row> out;
    for (const TConstantsTable::Row &r : rows) {
        if (names.contains(r.constTitle, Qt::CaseSensitive))
            out << r;
    }
    return out;
}

void DeleteAllRows(TAdkDataSet &head, TAdkDataSet &rows)
{
    rows.First();
    head.Edit();
    // There is no Next call: the loop relies on each delete leaving the cursor on a remaining row
    // or at the end.
    while (!rows.Eof() && rows.RecordCount() > 0)
        rows.DeleteChildRow();
}

void NullEmptyArticle(TAdkDataSet &rows)
{
    // The text is not trimmed, so an article of blanks keeps its value.
    TField *article = rows.FieldByAdkIndex(0);
    if (article->AsString().isEmpty())
        article->Clear();
}

QStringList TextRowNames(TextRowAccount account)
{
    QStringList names = {QStringLiteral("OOI_ROW_TYPE_OF_ROW"),
                         QStringLiteral("OOI_ROW_TEXT"),
                         QStringLiteral("OOI_ROW_AMOUNT_CURRENT_CURRENCY"),
                         QStringLiteral("OOI_ROW_PROFIT_CENTRE"),
                         QStringLiteral("OOI_ROW_PROJECT"),
                         QStringLiteral("OOI_ROW_VAT_CODE")};
    if (account == TextRowAccount::Mapped)
        names << QStringLiteral("OOI_ROW_ACCOUNT_NUMBER");
    names << QStringLiteral("OOI_ROW_PRINT") << QStringLiteral("OOI_ROW_PRINT2");
    return names;
}

QString FindDocumentNumber(const TDocumentSearch &search, const QString &key)
{
    importframe::TFinder f =
        importframe::SettingsFinder(search.settings, search.head, search.restoreSortOrder, search.query);
    if (!search.noSqlText.isEmpty())
        f.noSqlText = search.noSqlText;
    // Find makes the same check but returns without touching the sort order, so the mismatch is
    // handled here to leave the register in its usual order. A key such as "kontakt-55" on a
    // numeric field ends here. In mode 0 the head must be set, as it is dereferenced before Find
    // can test it.
    if (f.mode == 0 && !KeyFitsSortOrder(*f.dataset, f.sortOrder, key)) {
        if (search.restoreSortOrder != asIngen && f.dataset->AdkSortOrder() != search.restoreSortOrder)
            f.dataset->SetAdkSortOrder(search.restoreSortOrder);
        return QString();
    }
    // A blank SQL text is not announced, because Find raises for it instead of searching.
    if (f.mode == 1 && search.progress && !f.sql.trimmed().isEmpty())
        search.progress->reportError(search.searchingText + key, level::Detail);
    // The key goes to the SQL as a bound parameter; a failing search is an
    // error of the file, never a document that is missing.
    const importframe::TFindResult r = importframe::Find(f, key);
    return r.found ? r.number.trimmed() : QString();
}

TDocumentSearch InvoiceSearch(TClientDataSet *prefs, TAdkDataSet *invoices, sql::TADOQuery *query)
{
    // unknownModeText stays empty, which makes the finder treat every mode other than 0 as an SQL
    // search: mode 2 reads SEARCH_INVOICE_SQL and runs it just as mode 1 does.
    TDocumentSearch search;
    search.settings.prefs = prefs;
    search.settings.modeField = "SEARCH_INVOICE_MODE";
    search.settings.cdxField = "SEARCH_INVOICE_CDX";
    search.settings.sqlField = "SEARCH_INVOICE_SQL";
    search.settings.noModeText =
        QStringLiteral("Ingen urvalsmetod har satts för att hitta fakturor. Kontrollera inställningarna");
    search.head = invoices;
    search.restoreSortOrder = asFakturaNr;
    search.query = query;
    return search;
}

QString HeadKey(const xml::XmlNode &head, const QString &numberElement)
{
    // A key attribute that is present but blank still wins and gives an empty key; the number
    // element is read only when the attribute is absent.
    if (const auto attr = head.attributeValue(QStringLiteral("key")))
        return attr->trimmed();
    return head.firstChildElement(numberElement).text().trimmed();
}

} // namespace docrows
