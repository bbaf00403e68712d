#pragma once
// What the purchase-order, delivery-note and supplier-invoice imports share:
// the search of a document by file key, and writing one row of the file as
// a new row of the document.
#include "erp/adktypes.h"
#include "import/documentrows.h"
#include "import/importmechanics.h"
#include "platform/xml/xmlnode.h"

#include <QString>
#include <QStringList>

class TAdkDataSet;
class TClientDataSet;
class TDMImport;

namespace purchasing {

// The search of a purchase document by file key (docrows::FindDocumentNumber)
// through the kind's SEARCH_MODE, SEARCH_CDX and SEARCH_SQL settings, an SQL
// search announced in the run's report. The kind adds its texts for an SQL
// search without SQL and for an unknown mode.
docrows::TDocumentSearch KeySearch(TDMImport &m, TClientDataSet *prefs, TAdkDataSet *head,
                                   TAdkSortOrder restoreSortOrder);

// Appends a row to rows and maps the row node onto it through the constants
// of table: a text row takes only the text-row fields; the row number stays
// the ERP's; a text longer than its field is refused. Posts the row.
void AppendRow(TDMImport &m, const QString &table, const xml::XmlNode &row, TAdkDataSet &rows, bool textRow);

// The mapping options of a head: texts that do not fit are refused, and a
// head being updated keeps its ERP number (ADK field 0) whatever the file says.
// Refuses a document whose head or rows hold an element the constants
// tables of headTable and rowTable do not know (ownRow: the row elements
// the kind reads by itself), each one reported at level 2 with the
// document's name. The head's document number is always known.
void RequireKnownDocument(TDMImport &m, const QString &headTable, const xml::XmlNode &head, const QString &rowTable,
                          const xml::XmlNode &rows, const QStringList &ownRow, const QString &document);

importframe::TMapOptions HeadMapOptions(TAdkDataSet &head, bool skipReadOnly, bool updating);

// Positions the head dataset on the record numbered number (its sort order
// as set); false when there is none or the number cannot be one.
bool FindNumber(TAdkDataSet &head, TAdkSortOrder order, const QString &number);

} // namespace purchasing
