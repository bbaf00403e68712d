#pragma once
// The mechanics every import kind shares: walking a section, the existence
// options, the finders (register search and SQL search), the field mapping
// through the constants table, reference resolution, the table
// precondition, and the run frame with its per-document and per-run
// handlers. A kind reads its settings with app/settingvalue.h.
#include "app/constantstable.h"
#include "erp/adktypes.h"
#include "platform/xml/xmlnode.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TAdkDataSet;
class TClientDataSet;
class TProgressSink;
namespace sql {
class TADOQuery;
class TParameters;
} // namespace sql
namespace xml {
class XmlDocument;
class XmlRecordFile;
} // namespace xml

namespace importframe {

// ---- Sections ----------------------------------------------------------

// The section element: the document element's first child element of that
// name; null when the document has no document element or no such child.
xml::XmlNode Section(const xml::XmlDocument &doc, const QString &name);
// Calls fn for every element child of the node (comments and stray text are
// passed over), with its index among all children; fn returns false to stop
// the walk.
void ForEachChild(const xml::XmlNode &parent, const std::function<bool(const xml::XmlNode &, int)> &fn);
// The same for every child, whatever its type.
void ForEachNode(const xml::XmlNode &parent, const std::function<bool(const xml::XmlNode &, int)> &fn);
// The node's child count, and its child of that index (null when there is
// none).
int ChildCount(const xml::XmlNode &parent);
xml::XmlNode ChildAt(const xml::XmlNode &parent, int index);
// The sections of a file read record by record (xml::XmlRecordFile): the
// walks above read their children from the file, one at a time, each
// freed once it is done. ChildAt reads ahead within the walk of the section
// that is under way: a child it gives is the one the walk gives later.
// The file is let go when the last owner lets it go.
void ReadSectionsFrom(const std::shared_ptr<xml::XmlRecordFile> &file);
// ForEachChild for a walk that only reads: a section read from its file
// gives each child in place, living only during its call (fn keeps no node
// and changes none).
void ReadEachChild(const xml::XmlNode &parent, const std::function<bool(const xml::XmlNode &, int)> &fn);
// The node's attribute, trimmed; empty when absent.
QString TrimmedAttribute(const xml::XmlNode &node, const QString &name);

// ---- Existence options ---------------------------------------------------

enum class TExistDecision { Proceed, Skip };
// found: onExist 0 proceeds, 1 skips, 2 raises existsMessage; not found:
// onDoesNotExist 0 proceeds, 1 skips, 2 raises doesNotExistMessage; any
// other value raises "Ogiltligt alternativ".
TExistDecision DecideExistence(bool found, int onExist, int onDoesNotExist, const QString &existsMessage,
                               const QString &doesNotExistMessage);
QString invalidOptionText();
// The line that tells the operator a document of the file was passed over
// (level 1): the ERP has it and the file did not change it, or (exists
// false) the ERP lacks it and the settings do not create it.
void ReportPassedOver(TProgressSink &progress, const QString &word, const QString &key, const QString &number,
                      bool exists = true);

// ---- Finders -------------------------------------------------------------

// How a kind searches the ERP for the record a file key stands for.
struct TFinder {
    int mode = 0; // 0 register search, 1 SQL search
    // Register search.
    TAdkDataSet *dataset = nullptr;
    // The caller uses only the result, not the dataset's position on the
    // record: the result of an earlier search for the same key may be given
    // again while the ERP reports the table unchanged (see Find).
    bool reusable = false;
    int sortOrder = 0;                        // SEARCH_<X>_CDX (signed 8-bit form allowed)
    TAdkSortOrder restoreSortOrder = asIngen; // the kind's fixed sort order afterwards
    // SQL search.
    QString sql;          // SEARCH_<X>_SQL (trimmed here)
    QString resultColumn; // empty: the first column
    QString noSqlText = QStringLiteral("Inget SQL uttryck satt");
    sql::TADOQuery *query = nullptr;
    // Fills the parameters from the record; by default the first parameter
    // gets the key (as an integer when its type is integer), the others null.
    std::function<void(sql::TParameters &, const QString &key)> fillParameters;
    // Modes other than 0 and 1: SQL search when this text is empty, else
    // this text followed by the mode is raised.
    QString unknownModeText;
};

struct TFindResult {
    bool found = false;
    QString number; // the ERP number when found
};

// Where a kind's settings table keeps its search: the mode (0 register
// search, 1 SQL search), the register's sort order and the SQL text.
struct TSearchSettings {
    TClientDataSet *prefs = nullptr;
    const char *modeField = "SEARCH_MODE";
    const char *cdxField = "SEARCH_CDX";
    const char *sqlField = "SEARCH_SQL";
    QString noModeText;   // raised when the mode cannot be read
    QString noCdxText;    // raised when the sort order cannot be read; empty: the field's own error
    QString emptyCdxText; // when set, raised for an empty sort-order setting before it is read
    // Raised, followed by the mode, for modes other than 0 and 1; empty:
    // any other mode is an SQL search.
    QString unknownModeText;
};

// The finder the settings choose: the mode, and the sort order of a register
// search or the SQL text of an SQL search (only the chosen search's setting
// is read), over the register (restoreSortOrder after a search) and the
// query. The kind sets what is its own (result column, parameters, reuse).
TFinder SettingsFinder(const TSearchSettings &settings, TAdkDataSet *dataset, TAdkSortOrder restoreSortOrder,
                       sql::TADOQuery *query);

// False when the register search in that sort order cannot match the key:
// the order's key field is a number and the key is no whole number (a file key
// such as "F-1" names no invoice number; the ERP would refuse the text), or
// a text longer than the key field.
bool KeyFitsSortOrder(TAdkDataSet &ds, int sortOrder, const QString &key);
// The ERP's own length of a text field of the dataset's table (a key's
// dataset field is wider, for searches); 0 when it has none.
int ErpTextLength(TAdkDataSet &ds, int index);

// Searches the record; a register search for a key that cannot be a value of
// its sort order's key field finds nothing. A reusable register search gives
// the result of the last search of the same table, sort order and key while
// the ERP's change count of the table is the same as then (no write of this
// process to the table, no commit of another connection, the same
// connection); without a change count it always searches. A failure of the search itself (an ERP or SQL error)
// is raised: it never counts as "not found". The key is bound as a
// parameter of the SQL search, never put into its text.
TFindResult Find(const TFinder &finder, const QString &key);
void DefaultParameters(sql::TParameters &params, const QString &key);

// ---- Field mapping -------------------------------------------------------

// The most rows the ERP holds in one document: a text that continues on
// rows of its own can fill no more.
inline constexpr int kMaxDocumentRows = 100000;

struct TMapOptions {
    // Pass over the fields the ERP marks read-only (the kinds that say so).
    bool skipReadOnly = false;
    // Text fields whose longer text the kind continues on rows of its own
    // (row texts): their limit is the field's size times kMaxDocumentRows.
    QList<int> continuedFields;
    // A kind's own rule for an index, given the child and its text (read
    // once for the check and the rule): returns true when it handled the
    // child (the default rule then does not run). It changes no child of the
    // source: the children are looked up before the first field is set.
    std::function<bool(int index, const xml::XmlNode &child, const QString &text)> rule;
    // When set, the child elements of the source that no row of the table
    // names (those CollectUnknownElements would list) are counted into it.
    int *unknownChildren = nullptr;
};

// Maps the children of source onto the current record of target: for each
// row whose index is an ADK field index of the target's table (0 to the
// field count - 1) and whose title names a child element of source, the
// child's text (untrimmed) becomes the field's text. Rows out of range,
// read-only fields (with skipReadOnly), absent children and indexes the
// dataset holds no field for are passed over. Every text is checked with
// RequireFits before the kind's rule or the field takes it, so nothing is
// cut or turned into '?'; a text a numeric or date field cannot read
// raises ConvertText's message.
void MapElement(const QList<TConstantsTable::Row> &rows, const xml::XmlNode &source, TAdkDataSet &target,
                const TMapOptions &options = {});
// The field indexes the last MapElement onto target set from the file (its
// default rule: what the kind's own rule handled is not among them).
std::vector<int> MappedFields(const TAdkDataSet &target);
// Sets them as a MapElement that set these fields would leave them (a
// mapping's values given to the target again).
void SetMappedFields(const TAdkDataSet &target, std::vector<int> fields);
// The checks of MapElement alone, writing nothing: a kind runs them over a
// whole document before the first write, so that a refused text leaves the
// ERP untouched.
void RequireElementFits(const QList<TConstantsTable::Row> &rows, const xml::XmlNode &source, TAdkDataSet &target,
                        const TMapOptions &options = {});
// Calls fn(index, child) for each child MapElement would map onto target,
// in its order, with no check and no field set: a later pass over a
// document whose texts were checked already.
void ForEachMappedChild(const QList<TConstantsTable::Row> &rows, const xml::XmlNode &source, TAdkDataSet &target,
                        const TMapOptions &options,
                        const std::function<void(int index, const xml::XmlNode &child)> &fn);

// The checks of a document before its first write: every child element of
// its head (but the document number, which the kind reads) and of each row
// node of its rows element (null: none) is one the constants table knows (each one unknown is reported at level 2 with
// the document's name, then the document is refused), and RequireElementFits holds for the head and for each row, the
// row text continued. Without checkTexts only the elements are checked: the texts of a document a mapping has
// taken whole onto the same datasets are known to fit.
void RequireDocumentFits(const QList<TConstantsTable::Row> &headRows, const xml::XmlNode &head, TAdkDataSet &headSet,
                         const QList<TConstantsTable::Row> &rowRows, const xml::XmlNode &rows, TAdkDataSet &rowSet,
                         int rowTextIndex, TProgressSink &progress, const QString &document, bool checkTexts = true);
// Adds to unknown (once each) the names of the child elements of node that
// no row of the constants table names and own does not list (the
// structural children and the elements a kind reads by itself).
void CollectUnknownElements(const QList<TConstantsTable::Row> &rows, const xml::XmlNode &node, QStringList &unknown,
                            const QStringList &own = {});
// Reports each unknown element at level 2 with the record's name, then
// refuses the record; nothing when unknown is empty.
void RefuseUnknownElements(const QStringList &unknown, TProgressSink &progress, const QString &document);
// Both for one node: a record whose child elements are not all known is refused.
void RequireKnownElements(const QList<TConstantsTable::Row> &rows, const xml::XmlNode &node, const QStringList &own,
                          TProgressSink &progress, const QString &document);
// Raises when a document would get more rows than the ERP holds.
void RequireRowCount(int rows);

// Raises "Texten är för lång för fältet <name> (<length> tecken, högst
// <limit>)" when the text is longer than the dataset's text field of that
// ADK index holds times pieces (the dataset would cut it without a word),
// and refuses characters outside Windows-1252 (the ERP would get '?'). The
// name is the element's when one is given, else the field's.
void RequireFits(TAdkDataSet &target, int index, const QString &text, int pieces = 1,
                 const QString &element = QString());
// The one text for a value a numeric or date field cannot read.
QString invalidValueText(const QString &field, const QString &value);
// The number of an element's text (def when the element is absent); a
// text that is no number raises invalidValueText.
double NodeFloat(const xml::XmlNode &node, double def);

// ---- References ----------------------------------------------------------

// Resolves the reference attribute of node through the key table: its
// trimmed text must have a row (ignoring case), else notFoundText is raised;
// the row's ERP number becomes the text of node's child fieldElement
// (created when missing). Returns the number; an absent attribute changes
// nothing and returns an empty text (found false).
QString ResolveReference(TClientDataSet &keyTable, const xml::XmlNode &node, const QString &attribute,
                         const QString &fieldElement, const QString &notFoundText, bool *present = nullptr);
// "Kunden med nyckel [<key>] finns inte i Visma": a customer of the file
// that the ERP does not hold.
QString customerNotInErpText(const QString &key);
// Resolves a reference to a customer of the file as ResolveReference does,
// and refuses a key whose row has no ERP number (customerNotInErpText): the
// check registered it, but the customer import neither found nor created the
// customer (noedit, or passed over by the existence settings), and the record
// would be written without its customer. The check cannot tell this yet: a
// customer the same file creates gets its number from the customer import,
// which the import script runs before the kinds that refer to customers.
// Nothing is written into node when the reference is refused.
QString ResolveCustomerReference(TClientDataSet &customerKeys, const xml::XmlNode &node, const QString &attribute,
                                 const QString &fieldElement, const QString &notFoundText, bool *present = nullptr);
// "Leverantören med nyckel [<key>] finns inte i Visma" and "Artikeln med
// nyckel [<key>] finns inte i Visma": a supplier or an article of the file
// that the ERP does not hold (only referred to, or passed over by the
// existence settings), as for customers.
QString supplierNotInErpText(const QString &key);
QString articleNotInErpText(const QString &key);
// As ResolveCustomerReference, for a reference to a supplier of the file.
QString ResolveSupplierReference(TClientDataSet &supplierKeys, const xml::XmlNode &node, const QString &attribute,
                                 const QString &fieldElement, const QString &notFoundText);
// The supplier number of a document whose head names its supplier by key:
// the key's ERP number; a key without one leaves the number the head's
// element carries itself, and a head without one refuses the document
// (supplierNotInErpText), which would be written without its supplier.
QString RequireSupplierNumber(const QString &number, const QString &key, const xml::XmlNode &head,
                              const QString &element);
// The customer of a document that requires one (order, offer, invoice,
// agreement): the head's customerkey resolved into fieldElement. A head
// without customerkey is reported at level 2 ("<document> saknar customerkey
// attribut") and gives false; a key that is unknown or names no customer of
// the ERP raises.
bool ResolveDocumentCustomer(TProgressSink &progress, TClientDataSet &customerKeys, const xml::XmlNode &head,
                             const QString &fieldElement, const QString &document);
// The same, the document's name made only for the report.
bool ResolveDocumentCustomer(TProgressSink &progress, TClientDataSet &customerKeys, const xml::XmlNode &head,
                             const QString &fieldElement, const std::function<QString()> &document);
// Sets the text of node's child element name, creating it when missing.
void SetChildText(const xml::XmlNode &node, const QString &name, const QString &text);

// ---- Table precondition --------------------------------------------------

// Raises "Tabellen <word> är inte öppen. " when the dataset is closed but
// its table exists for the connected edition, else "Tabellen <word> är inte
// tillgänglig för denna programversionen av Visma Administration/Förening.".
void RequireOpen(TAdkDataSet *dataset, const QString &word);
QString notAvailableText(const QString &word);

// ---- Run frame -----------------------------------------------------------

struct TImportRun {
    QString section;         // "customers"
    QString title;           // "Importerar kunder"
    int image = 0;           // header image
    bool phaseHeader = true; // false: the kinds that set no phase header
    // Reported at level 2, giving false, when the document has no document
    // element; empty: no report and true.
    QString noRootText;
    QString missingSectionText; // level 1; empty: no report
    QString emptySectionText;   // level 1; empty: no report
    // ON_ERROR_CONTINUE of the kinds that have it; -1 for the others.
    int errorContinue = -1;
    // Cancelled when a document fails (rows first, then head).
    std::vector<TAdkDataSet *> cancelOnError;
    // The key named by the error-continuation text.
    std::function<QString(const xml::XmlNode &)> documentKey;
};

// Runs one import over its section: the phase header and a nested event
// that is closed in every case; a missing or empty section reports its text
// and gives true. A failing document cancels the datasets and makes the
// result false; with errorContinue 1 "Ett fel uppstod för key [k]: e" is
// reported at level 2 and the next document follows, otherwise the run
// stops and its error is reported at level 2.
bool RunImport(TProgressSink &progress, const xml::XmlDocument &doc, const TImportRun &run,
               const std::function<void(const xml::XmlNode &, int)> &perDocument);
// Called by RunImport before the first document of a section is imported
// (what an earlier run left open is settled first); what it raises fails
// the section as a document's error would.
extern std::function<void()> BeforeDocuments;
// Called by RunImport after each document that went through.
extern std::function<void()> AfterDocument;
QString errorForKeyText(const QString &key, const QString &message);

// The message of the exception being handled (call inside a catch block).
QString CurrentExceptionMessage();

// ---- Register records ----------------------------------------------------

// The texts and settings of one register kind (customers, articles, ...).
struct TRegisterKind {
    TClientDataSet *keyTable = nullptr;
    QString noKeyText;         // "Fanns ingen nyckel på denna kund, ..."
    QString emptyKeyText;      // "Nyckeln för kunden är tom!" (empty: not checked)
    QString notRegisteredText; // "Kunde inte hitta kund med nyckel ["
    QString eventText;         // "Kund/nyckel : "
    int onExist = 0;
    int onDoesNotExist = 0;
    QString existsText;       // "Kund existerar redan "
    QString doesNotExistText; // "Kund existerar inte "
    // The kind's search: stores the ERP number in the key row on success.
    std::function<bool(const QString &key, const xml::XmlNode &node)> search;
    // The record an earlier run created for the key, asked also where the
    // option passes the search over ("autocreate"): the key's own record is
    // found, never created a second time.
    std::function<bool(const QString &key)> remembered;
};

enum class TRegisterAction { Skip, ResolveOnly, Write };
struct TRegisterStep {
    QString key;
    QString option; // lower-cased
    bool found = false;
    TRegisterAction action = TRegisterAction::Skip;
};

// Steps 1 to 6 of a register record: key, key row, option, search, event,
// existence options, "noedit". The kind writes the record when the action
// is Write.
TRegisterStep PrepareRegisterRecord(TProgressSink &progress, const TRegisterKind &kind, const xml::XmlNode &node);

// ---- Writing records -------------------------------------------------------

// Cancels a pending change of the dataset, in a catch that reports the
// document's own error: a cancel that fails is only logged (a warning).
void CancelQuietly(TAdkDataSet &ds);

// Mapping options that refuse a text the ERP field cannot hold (see
// RequireFits) before anything is posted: the dataset would cut it without
// a word.
TMapOptions FittingMapOptions(TAdkDataSet &ds, bool skipReadOnly);

// Turns the table's filter off when the scope ends (a null table is left
// alone).
struct TFilterOff {
    TClientDataSet *table = nullptr;
    ~TFilterOff();
};

// The option of a registered key, lower-cased. A key the key table has no
// row for raises notRegisteredText + key + "]bland registrerade nycklar".
QString RegisteredOption(TClientDataSet &keyTable, const QString &key, const QString &notRegisteredText);

// Puts the register dataset in edit on the record of the ERP number
// existing (searched in sortOrder; "Hittade inte nyckel <number>" when it
// is not there) and returns true; with no number it appends a record,
// reports "Lägger till " and returns false. emptyFirst drops the dataset's
// buffered rows before the search.
bool EditOrAppend(TProgressSink &progress, TAdkDataSet &ds, const QString &existing, TAdkSortOrder sortOrder,
                  bool emptyFirst = false);

} // namespace importframe
