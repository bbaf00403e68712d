/*
 * Prepares the search for purchasing documents, checks and maps their XML, and finds a document by
 * its number. Heads and rows are both mapped by importframe under a rule asked per field: true
 * leaves the field out, false lets the mapping go on once the text is known to fit.
 */
#include "import/purchasingrows.h"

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

// The result points at prefs, head and the query and progress of m without owning them, so all
// must outlive the search.
docrows::TDocumentSearch KeySearch(TDMImport &m, TClientDataSet *prefs, TAdkDataSet *head,
                                   TAdkSortOrder restoreSortOrder)
{
    docrows::TDocumentSearch search;
    search.settings.prefs = prefs;
    search.settings.noModeText = kNoModeText;
    search.head = head;
    search.restoreSortOrder = restoreSortOrder;
    search.query = &m.qArtikelUrval();
    search.progress = m.Progress();
    search.searchingText = QStringLiteral("Söker efter dokument med nyckel:");
    return search;
}

void AppendRow(TDMImport &m, const QString &table, const xml::XmlNode &row, TAdkDataSet &rows, bool textRow)
{
    QList<TConstantsTable::Row> constants = m.ConstRows(table);
    // A text row is mapped from a narrowed list of constants, a full row from the table's whole
    // list.
    if (textRow)
        constants = docrows::Only(constants, docrows::TextRowNames(docrows::TextRowAccount::NotMapped));
    rows.Append();
    importframe::TMapOptions options;
    options.rule = [&rows](int index, const xml::XmlNode &child, const QString &) {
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
    // One list gathers the unknown names of the head and of its rows before anything is refused,
    // so a single refusal covers the whole document.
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

// The rule keeps a reference to head, so the options must not be used after the dataset is gone.
importframe::TMapOptions HeadMapOptions(TAdkDataSet &head, bool skipReadOnly, bool updating)
{
    importframe::TMapOptions options;
    options.skipReadOnly = skipReadOnly;
    options.rule = [&head, updating](int index, const xml::XmlNode &child, const QString &) {
        // On an update the field with index 0 keeps the value the document already has; a new
        // document gets it from the file.
        if (updating && index == 0)
            return true;
        importframe::RequireFits(head, index, child.text(), 1, child.nodeName());
        return false;
    };
    return options;
}

bool FindNumber(TAdkDataSet &head, TAdkSortOrder order, const QString &number)
{
    // A number of nothing but spaces ends here, before the sort order changes; past this point the
    // new order stays, even when the answer is false.
    if (number.trimmed().isEmpty())
        return false;
    head.SetAdkSortOrder(order);
    if (!docrows::KeyFitsSortOrder(head, order, number))
        return false;
    return head.AdkNavFind(number.trimmed(), true, true);
}

} // namespace purchasing
