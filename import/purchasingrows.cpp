#include "import/purchasingrows.h"

#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "import/dmimport.h"
#include "import/documentrows.h"
#include "import/importmechanics.h"

namespace purchasing {

namespace {
constexpr int kRowNumber = 31;
const QString kNoModeText =
    QStringLiteral("Ingen urvalsmetod har satts för att hitta dokumenten. Kontrollera inställningarna.");
} // namespace

QStringList TextRowNames()
{
    return {QStringLiteral("OOI_ROW_TYPE_OF_ROW"),
            QStringLiteral("OOI_ROW_TEXT"),
            QStringLiteral("OOI_ROW_AMOUNT_CURRENT_CURRENCY"),
            QStringLiteral("OOI_ROW_PROFIT_CENTRE"),
            QStringLiteral("OOI_ROW_PROJECT"),
            QStringLiteral("OOI_ROW_VAT_CODE"),
            QStringLiteral("OOI_ROW_PRINT"),
            QStringLiteral("OOI_ROW_PRINT2")};
}

QString FindByKey(TDMImport &m, const TKeySearch &search, const QString &key)
{
    importframe::TFinder finder;
    finder.mode = settingInt(search.prefs, "SEARCH_MODE", Missing::Throw{kNoModeText});
    finder.unknownModeText = search.unknownModeText;
    if (finder.mode == 0) {
        finder.dataset = search.head;
        finder.sortOrder = settingInt(search.prefs, "SEARCH_CDX", Missing::Throw{});
        finder.restoreSortOrder = search.restoreSortOrder;
        if (!docrows::KeyFitsSortOrder(*search.head, finder.sortOrder, key)) {
            search.head->SetAdkSortOrder(search.restoreSortOrder);
            return QString();
        }
    } else if (finder.mode == 1) {
        finder.sql = settingText(search.prefs, "SEARCH_SQL", Missing::Throw{});
        finder.noSqlText = search.noSqlText;
        finder.query = &m.qArtikelUrval();
        if (!finder.sql.trimmed().isEmpty())
            m.Progress()->reportError(QStringLiteral("Söker efter dokument med nyckel:") + key, level::Detail);
    }
    // The key goes to the SQL as a bound parameter; a failing search is an
    // error of the file, never a document that is missing.
    const importframe::TFindResult found = importframe::Find(finder, key.trimmed());
    return found.found ? found.number.trimmed() : QString();
}

void AppendRow(TDMImport &m, const QString &table, const xml::XmlNode &row, TAdkDataSet &rows, bool textRow)
{
    QList<TConstantsTable::Row> constants = m.ConstRows(table);
    if (textRow)
        constants = docrows::Only(constants, TextRowNames());
    rows.Append();
    importframe::TMapOptions options;
    options.rule = [&rows](int index, const xml::XmlNode &child) {
        // The ERP numbers the rows itself.
        if (index == kRowNumber)
            return true;
        importframe::RequireFits(rows, index, child.text(), 1, child.nodeName());
        return false;
    };
    importframe::MapElement(constants, row, rows, options);
    rows.Post();
}

void RequireKnownDocument(TDMImport &m, const QString &headTable, const xml::XmlNode &head, const QString &rowTable,
                          const xml::XmlNode &rows, const QStringList &ownRow, const QString &document)
{
    QStringList unknown;
    importframe::CollectUnknownElements(m.ConstRows(headTable), head, unknown,
                                        {QStringLiteral("OOI_HEAD_DOCUMENT_NUMBER")});
    const QList<TConstantsTable::Row> rowConstants = m.ConstRows(rowTable);
    importframe::ForEachChild(rows, [&](const xml::XmlNode &row, int) {
        importframe::CollectUnknownElements(rowConstants, row, unknown, ownRow);
        return true;
    });
    importframe::RefuseUnknownElements(unknown, *m.Progress(), document);
}

importframe::TMapOptions HeadMapOptions(TAdkDataSet &head, bool skipReadOnly, bool updating)
{
    importframe::TMapOptions options;
    options.skipReadOnly = skipReadOnly;
    options.rule = [&head, updating](int index, const xml::XmlNode &child) {
        if (updating && index == 0)
            return true;
        importframe::RequireFits(head, index, child.text(), 1, child.nodeName());
        return false;
    };
    return options;
}

bool FindNumber(TAdkDataSet &head, TAdkSortOrder order, const QString &number)
{
    if (number.trimmed().isEmpty())
        return false;
    head.SetAdkSortOrder(order);
    if (!docrows::KeyFitsSortOrder(head, order, number))
        return false;
    return head.AdkNavFind(number.trimmed(), true, true);
}

} // namespace purchasing
