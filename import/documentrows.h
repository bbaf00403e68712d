#pragma once
// What the document imports share: the search of a document by file key,
// positioning a head on the number a search gave (checked exactly), the
// article keys, row types and text-row fields of the file's rows, and
// replacing the rows of a head.
#include "app/constantstable.h"
#include "erp/adktypes.h"
#include "import/importmechanics.h"
#include "platform/xml/xmlnode.h"

#include <QList>
#include <QString>
#include <QStringList>

class TAdkDataSet;
class TClientDataSet;
class TProgressSink;
namespace sql {
class TADOQuery;
}

namespace docrows {

// Two ERP numbers are the same when their texts are, or when both are
// numbers of the same value ("1001" and "1001.0").
bool SameNumber(const QString &a, const QString &b);
// (importmechanics.h)
using importframe::KeyFitsSortOrder;
// Positions the head on the record with that number; a find that lands on
// a neighbour counts as not found.
bool PositionExactly(TAdkDataSet &head, const QString &number);
// The row's artkey (known key: its ERP number, else the attribute's own
// text), trimmed, into the row's OOI_ROW_ARTICLE_NUMBER when not empty. A
// known key without an ERP number raises: the row would have no article.
void ResolveRowArticle(TClientDataSet &articleKeys, const xml::XmlNode &row);
// True for a text row (OOI_ROW_TYPE_OF_ROW exactly "T"); an empty row type
// element is removed from the row so that it is not mapped.
bool PrepareRowType(const xml::XmlNode &row);
// The constants rows without those whose titles are in names (ignoring case).
QList<TConstantsTable::Row> Without(const QList<TConstantsTable::Row> &rows, const QStringList &names);
// Only the rows whose titles are in names (exactly).
QList<TConstantsTable::Row> Only(const QList<TConstantsTable::Row> &rows, const QStringList &names);
// Deletes every row of the positioned head in the datasets (the head is in
// edit afterwards); the ERP keeps them until the head is posted.
void DeleteAllRows(TAdkDataSet &head, TAdkDataSet &rows);
// Sets the row's field 0 to null when it reads as empty.
void NullEmptyArticle(TAdkDataSet &rows);
// Whether a kind's text rows carry an account number of their own.
enum class TextRowAccount { Mapped, NotMapped };
// The fields a text row may carry, no other field being written on a text
// row: the row type, text, amount, profit centre, project, VAT code and the
// two print flags, and the account number where the kind maps it (invoices
// and agreements; the purchase documents do not).
QStringList TextRowNames(TextRowAccount account);

// How a document kind finds the ERP number a file key stands for: the
// kind's settings name the search mode (0 register search, 1 SQL search),
// the register sort order and the SQL text.
struct TDocumentSearch {
    importframe::TSearchSettings settings;
    TAdkDataSet *head = nullptr; // the register searched
    TAdkSortOrder restoreSortOrder = asIngen;
    sql::TADOQuery *query = nullptr;
    QString noSqlText; // raised by an SQL search without SQL; empty: the finder's own
    // When set, an SQL search is announced there (level Detail): the text
    // followed by the key.
    TProgressSink *progress = nullptr;
    QString searchingText;
};
// The ERP number found for the key, trimmed; empty when none is found. A
// key that cannot be a value of the register's sort-order field (a text for
// a number field) finds nothing and leaves the register in its kind's sort
// order, as a search does. A search that fails raises.
QString FindDocumentNumber(const TDocumentSearch &search, const QString &key);
// The search of the invoice register by the SEARCH_INVOICE_* settings of a
// kind's settings table (the invoice and the customer-payment imports).
TDocumentSearch InvoiceSearch(TClientDataSet *prefs, TAdkDataSet *invoices, sql::TADOQuery *query);
// The head's key: its key attribute, else the text of its numberElement
// child, trimmed.
QString HeadKey(const xml::XmlNode &head, const QString &numberElement);

} // namespace docrows
