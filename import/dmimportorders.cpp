// The order and offer imports: each document of the section is found in the
// ERP by its key, written (head, rows, a second head pass), given its status
// marks and recorded as imported. Orders and offers share one walk; the kind
// descriptor holds what differs.
#include "app/maindm.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "import/dmimport.h"
#include "import/documentkeydata.h"
#include "import/documentrows.h"
#include "import/keytable.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/convert.h"
#include "platform/win/exception.h"

#include <QScopeGuard>
#include <QVariant>
#include <QSet>
#include <optional>
#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int kNumber = 0;
constexpr int kPrinted = 6;
constexpr int kVoided = 7;
constexpr int kDate1 = 8;
constexpr int kDate2 = 9;
constexpr int kDelivered = 10;
constexpr int kCustomerOrderNumber = 28;
// The delivery address: 21 to 26 and 114.
constexpr int kDeliveryFields[] = {21, 22, 23, 24, 25, 26, 114};
constexpr int kCurrency = 33;
constexpr int kRowQuantity1 = 2;
constexpr int kRowQuantity2 = 3;
constexpr int kRowText = 14;
constexpr int kRowType = 19;
constexpr int kRowNumber = 31;

const QString kArticleElement = QStringLiteral("OOI_ROW_ARTICLE_NUMBER");
const QString kTypeElement = QStringLiteral("OOI_ROW_TYPE_OF_ROW");
const QString kTextElement = QStringLiteral("OOI_ROW_TEXT");
const QString kRowNumberElement = QStringLiteral("OOI_ROW_ROWNUMBER");

// The only elements a text row takes.
bool textRowElement(const QString &name)
{
    static const QSet<QString> allowed{
        kTypeElement,
        kTextElement,
        QStringLiteral("OOI_ROW_AMOUNT_CURRENT_CURRENCY"),
        QStringLiteral("OOI_ROW_PROFIT_CENTRE"),
        QStringLiteral("OOI_ROW_PROJECT"),
        QStringLiteral("OOI_ROW_VAT_CODE"),
        QStringLiteral("OOI_ROW_PRINT"),
        QStringLiteral("OOI_ROW_PRINT2"),
    };
    return allowed.contains(name);
}

// true or false in any letter case, or a number (0 is false); else raises.
bool boolText(const QString &text)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    double value = 0;
    if (win::TryStrToFloat(t, value) || TDMImport::TextToNumber(t, value))
        return value != 0;
    throw win::EConvertError(QStringLiteral("'%1' är inte ett giltigt booleskt värde").arg(text));
}

// The first row of the rows dataset whose field holds the text (ignoring case).
bool locateRow(TAdkDataSet &rows, int adkIndex, const QString &text)
{
    for (rows.First(); !rows.Eof(); rows.Next()) {
        if (rows.FieldByAdkIndex(adkIndex)->AsString().trimmed().compare(text, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

namespace {

// A kind's settings as one run reads them: each setting is read from its
// table once per run; a setting that cannot be read raises every time, as
// the table's own read does.
class RunSettings {
public:
    explicit RunSettings(TClientDataSet *prefs = nullptr) : m_prefs(prefs) {}
    int integer(const char *field, const QString &failText = QString()) const
    {
        return memo(m_ints, field, [&] { return settingInt(m_prefs, field, Missing::Throw{failText}); });
    }
    bool boolean(const char *field) const
    {
        return memo(m_bools, field, [&] { return settingBool(m_prefs, field, Missing::Throw{}); });
    }
    QString text(const char *field) const
    {
        return memo(m_texts, field, [&] { return settingText(m_prefs, field, Missing::Throw{}); });
    }

private:
    template <typename T, typename Read>
    static T memo(std::vector<std::pair<QByteArray, T>> &values, const char *field, Read read)
    {
        for (const auto &[name, value] : values)
            if (name == field)
                return value;
        T value = read();
        values.emplace_back(QByteArray(field), value);
        return value;
    }
    TClientDataSet *m_prefs;
    mutable std::vector<std::pair<QByteArray, int>> m_ints;
    mutable std::vector<std::pair<QByteArray, bool>> m_bools;
    mutable std::vector<std::pair<QByteArray, QString>> m_texts;
};

} // namespace

struct TDMImport::DocumentKind {
    bool offer = false;
    TAdkDataSet *head = nullptr;
    TAdkDataSet *rows = nullptr;
    TAdkSortOrder numberOrder = asIngen;
    TClientDataSet *prefs = nullptr;
    const char *onExist = nullptr;
    const char *onDoesNotExist = nullptr;
    const char *rowsManagement = nullptr;
    const char *searchMode = nullptr;
    const char *searchCdx = nullptr;
    const char *searchSql = nullptr;
    QString section, headElement, headTable, rowTable;
    QString title, emptyText, eventText, noCustomerKeyText, word;
    QString noModeText, searchingText, unknownModeText;
    QString createdText;
    QString storeKind; // the kind's name in the document keys kept across runs
    RunSettings settings;
};

namespace {

// Everything the order import needs to know of its kind, its finder included.
TDMImport::DocumentKind orderKind(TMainDM *main)
{
    TDMImport::DocumentKind kind;
    kind.head = main->AdkOrder;
    kind.rows = main->AdkOrderRader;
    kind.numberOrder = asOrderNr;
    kind.prefs = main->CDSImportOrderPrefs;
    kind.settings = RunSettings(kind.prefs);
    kind.onExist = "ON_ORDER_EXIST";
    kind.onDoesNotExist = "ON_ORDER_DOES_NOT_EXIST";
    kind.rowsManagement = "ORDER_ROWS_MANAGEMENT";
    kind.searchMode = "SEARCH_ORDER_MODE";
    kind.searchCdx = "SEARCH_ORDER_CDX";
    kind.searchSql = "SEARCH_ORDER_SQL";
    kind.section = QStringLiteral("orders");
    kind.headElement = QStringLiteral("atOrder");
    kind.headTable = QStringLiteral("atOrder");
    kind.rowTable = QStringLiteral("atOrderRader");
    kind.title = QStringLiteral("Importerar order");
    kind.emptyText = QStringLiteral("Inga order att importera");
    kind.eventText = QStringLiteral("Order - #");
    kind.noCustomerKeyText = QStringLiteral("Order #");
    kind.word = QStringLiteral("order");
    kind.noModeText = QStringLiteral("Ingen urvalsmetod har satts för att hitta order. Kontrollera inställningarna.");
    kind.searchingText = QStringLiteral("Söker efter order med nyckel:");
    kind.unknownModeText = QStringLiteral("Unimplemented searchmode for ImportOrdersFindOrder: ");
    kind.createdText = QStringLiteral("Skapade order : ");
    kind.storeKind = QStringLiteral("order");
    return kind;
}

// The same for offers.
TDMImport::DocumentKind offerKind(TMainDM *main)
{
    TDMImport::DocumentKind kind;
    kind.offer = true;
    kind.head = main->AdkOffert;
    kind.rows = main->AdkOffertRader;
    kind.numberOrder = asOffertNr;
    kind.prefs = main->CDSImportOffersPrefs;
    kind.settings = RunSettings(kind.prefs);
    kind.onExist = "ON_EXIST";
    kind.onDoesNotExist = "ON_DOES_NOT_EXIST";
    kind.rowsManagement = "ROWS_MANAGEMENT";
    kind.searchMode = "SEARCH_MODE";
    kind.searchCdx = "SEARCH_CDX";
    kind.searchSql = "SEARCH_SQL";
    kind.section = QStringLiteral("offers");
    kind.headElement = QStringLiteral("atOffert");
    kind.headTable = QStringLiteral("atOffert");
    kind.rowTable = QStringLiteral("atOffertRader");
    kind.title = QStringLiteral("Importerar offert");
    kind.emptyText = QStringLiteral("Inga offert att importera");
    kind.eventText = QStringLiteral("Offer - #");
    kind.noCustomerKeyText = QStringLiteral("Offert #");
    kind.word = QStringLiteral("offert");
    kind.noModeText = QStringLiteral("Ingen urvalsmetod har satts för att hitta offert. Kontrollera inställningarna.");
    kind.searchingText = QStringLiteral("Söker efter offert med nyckel:");
    kind.unknownModeText = QStringLiteral("Unimplemented searchmode for ImportOffersFindOffers: ");
    kind.createdText = QStringLiteral("Skapade offert : ");
    kind.storeKind = QStringLiteral("offer");
    return kind;
}

} // namespace

// ---- Finders ----------------------------------------------------------------

QString TDMImport::findDocument(const DocumentKind &kind, const QString &key)
{
    importframe::TFinder finder;
    finder.mode = kind.settings.integer(kind.searchMode, kind.noModeText);
    finder.unknownModeText = kind.unknownModeText;
    if (finder.mode == 1) {
        finder.sql = kind.settings.text(kind.searchSql);
        finder.query = &qArtikelUrval();
        if (!finder.sql.trimmed().isEmpty())
            Progress()->reportError(kind.searchingText + key, level::Detail);
    } else if (finder.mode == 0) {
        finder.dataset = kind.head;
        finder.sortOrder = kind.settings.integer(kind.searchCdx);
        finder.restoreSortOrder = kind.numberOrder;
        // A key that cannot be a value of the sort order (a web shop's
        // "webb-5001" against the numeric order number) names the document
        // only in the file: its ERP number is the one this run stored for it,
        // else the document is new.
        if (!docrows::KeyFitsSortOrder(*kind.head, finder.sortOrder, key)) {
            const QString number = keytable::VismaValue(*(kind.offer ? ValidOfferKeys : ValidOrderKeys), key).trimmed();
            return number.isEmpty() ? rememberedDocument(kind.storeKind, key, *kind.head, kind.numberOrder) : number;
        }
        // A search by number for a number above every document's finds none.
        if ((finder.sortOrder & 0xFF) == kind.numberOrder
            && keyAboveHighest(kind.storeKind, key, *kind.head, kind.numberOrder))
            return rememberedDocument(kind.storeKind, key, *kind.head, kind.numberOrder);
    }
    // A search that fails is an error of the file, never a document that is missing.
    const importframe::TFindResult found = importframe::Find(finder, key);
    // A document an earlier run created for the key is found as well.
    return found.found ? found.number : rememberedDocument(kind.storeKind, key, *kind.head, kind.numberOrder);
}

QString TDMImport::ImportOrdersFindOrder(const QString &key, const xml::XmlNode &)
{
    return findDocument(orderKind(Main()), key);
}

QString TDMImport::ImportOffersFindOffers(const QString &key, const xml::XmlNode &)
{
    return findDocument(offerKind(Main()), key);
}

// ---- The imports ----------------------------------------------------------------

bool TDMImport::ImportOrders() { return importDocuments(orderKind(Main())); }

bool TDMImport::ImportOffers() { return importDocuments(offerKind(Main())); }

bool TDMImport::importDocuments(const DocumentKind &kind)
{
    importframe::TImportRun run;
    run.section = kind.section;
    run.title = kind.title;
    run.image = 5;
    run.emptySectionText = kind.emptyText;
    run.cancelOnError = {kind.rows, kind.head};
    bool documentsOk = true;
    DocumentKeyRun keys(*this);
    // The file names its documents' keys: a new one each is reserved at once.
    m_upcoming = {kind.storeKind, [this, &kind] {
                      // Gathered on loading, when the file is read record by record
                      // (taken: a second import of the section walks it).
                      if (m_sectionKeys.contains(kind.section))
                          return m_sectionKeys.take(kind.section);
                      QStringList out;
                      importframe::ReadEachChild(
                          importframe::Section(XMLDocument1, kind.section), [&](const xml::XmlNode &node, int) {
                              out << GetOrderDocumentKey(node.firstChildElement(kind.headElement));
                              return true;
                          });
                      return out;
                  }};
    const auto upcomingGone = qScopeGuard([this] {
        m_upcoming = {};
        m_prearmed.clear();
        m_prearmedTo = 0;
    });
    const bool ok = importframe::RunImport(*Progress(), XMLDocument1, run, [&](const xml::XmlNode &node, int index) {
        if (index >= m_prearmedTo)
            prearmDocuments(kind, index);
        importDocument(kind, node, index, documentsOk);
    });
    // The head's record was read back in part: it does not outlive the run.
    if (kind.head->Active()) {
        importframe::CancelQuietly(*kind.head);
        kind.head->EmptyDataSet();
    }
    return keys.kept() && ok && documentsOk;
}

// What one order or offer carries from step to step while it is written.
struct TDMImport::DocumentWork {
    xml::XmlNode node, headNode, rowsNode;
    int index = 0;
    QString word;   // "Order" or "Offert"
    QString key;    // the document key of the file
    QString number; // the ERP number: found, then the one posted
    bool exists = false;
    bool editing = false;
    int rowsManagement = 0;
    bool ignoreEmptyText = false;
    bool unprinted = false; // the import cleared the printed mark to change it
    bool printedRequested = false;
    bool voidedRequested = false;
    bool deliveredRequested = false;
    int rowCount = 0;                  // rows of the file written (continuations not counted)
    bool rehearsal = false;            // mapped for its intent only: nothing is said or written
    MappedDocument *capture = nullptr; // the rehearsal keeps what it maps here
    QString prearmedId;                // the document's place among the intents recorded ahead
};

namespace {

// The fields assigned in a record being inserted, with their values.
using FieldValues = TClientDataSet::TAssignedValues;

} // namespace

// What a new document's mapping gave its head and rows.
struct TDMImport::MappedDocument {
    using Values = FieldValues;
    struct Row {
        bool fileRow = true; // false: a continuation of the row before it
        Values values;
    };
    int index = -1; // the document's place in its section
    MappingInputs inputs;
    Values head;
    std::vector<int> headMapped; // MappedFields of the head
    std::vector<Row> rows;
    int rowCount = 0;
    bool printedRequested = false, voidedRequested = false, deliveredRequested = false;
    bool complete = true; // false: a row edited an earlier one, which is not kept
    // What the mapping saw of the children: those no row of the constants
    // names, and the file's rows it mapped out of those it was given.
    int unknownChildren = 0;
    int rowsGiven = 0, rowsMapped = 0;
    // Every child of the head and of each row has a name the constants know:
    // the document has no element to refuse.
    bool childrenKnown() const { return unknownChildren == 0 && rowsMapped == rowsGiven; }
};

void TDMImport::importDocument(const DocumentKind &kind, const xml::XmlNode &node, int index, bool &result)
{
    TProgressSink &progress = *Progress();
    DocumentWork doc;
    doc.node = node;
    doc.index = index;
    doc.word = kind.offer ? QStringLiteral("Offert") : QStringLiteral("Order");

    progress.addEventItem(kind.eventText + QString::number(index + 1), false);
    // Each document starts from an empty head dataset: the records earlier
    // documents found or wrote are in the ERP, and keeping them here only
    // grows the dataset by a record of every field per document.
    kind.head->EmptyDataSet();
    doc.headNode = node.firstChildElement(kind.headElement);
    if (doc.headNode.isNull())
        throw Exception(doc.word + QStringLiteral(" #") + QString::number(index) + QStringLiteral(" saknar huvud ")
                        + kind.headElement);
    doc.rowsNode = node.firstChildElement(QStringLiteral("rows"));
    doc.key = GetOrderDocumentKey(doc.headNode);
    // Every text of the document fits the ERP before anything of it is
    // written: a rehearsal that mapped it whole onto the same fields checked
    // each one as it mapped it, and found each child's name among the
    // constants or left the children to this walk.
    const MappedDocument *rehearsed = prearmedMapping(kind, doc);
    if (!rehearsed || !rehearsed->childrenKnown())
        importframe::RequireDocumentFits(ConstRows(kind.headTable), doc.headNode, *kind.head,
                                         ConstRows(kind.rowTable), doc.rowsNode, *kind.rows, kRowText, progress,
                                         kind.eventText + QString::number(index + 1), !rehearsed);
    if (!doc.key.isEmpty())
        doc.number = findDocument(kind, doc.key);
    // Written by a run that ended before its marks and rule: they follow now.
    QString ruleStarted;
    if (!doc.key.isEmpty() && takeUnfinished(kind.storeKind, doc.key, &ruleStarted)) {
        if (!finishDocument(kind, doc, ruleStarted))
            result = false;
        return;
    }

    if (!resolveDocumentCustomer(kind, doc)) {
        result = false;
        return;
    }
    if (!decideDocumentExistence(kind, doc))
        return;

    // From here on a failure cancels rows and head (the run frame) and ends the file.
    doc.rowsManagement = kind.settings.integer(kind.rowsManagement);
    doc.ignoreEmptyText = kind.settings.boolean("IGNORE_EMPTY_TEXTROWS");
    writeDocument(kind, doc);
    progress.reportError(kind.createdText + doc.number, level::Record);
    // The record line stays in the window; the log gets the number the file's key now has in the ERP.
    progress.reportError(
        QStringLiteral("%1nummer i Visma: %2%3")
            .arg(doc.word, doc.number, doc.key.isEmpty() ? QString() : QStringLiteral(" (nyckel [%1])").arg(doc.key)),
        level::Info);
    if (!kind.offer)
        runDocumentRule(kind, doc);
    if (!doc.editing)
        documentDone(kind.storeKind, doc.key);
    AddVismaKeyAttribute(doc.number, node);
}

void TDMImport::prearmDocuments(const DocumentKind &kind, int from)
{
    // Enough records that one sync is a small share of their writes, few
    // enough that what waits for it stays small.
    constexpr int kAhead = 256;
    m_prearmedTo = from + kAhead;
    if (m_keyRun.depth == 0)
        return;
    // Only a key that no search of the ERP can find (a web shop's key
    // against the numeric number order, or a number above every
    // document's) names a record by the store alone: claimed, its record is
    // new. Anything the walk would find otherwise is left to the record's
    // own intent.
    bool checkCustomer = false;
    int cdx = 0;
    DocumentWork doc;
    doc.rehearsal = true;
    try {
        if (kind.settings.integer(kind.searchMode, kind.noModeText) != 0)
            return;
        cdx = kind.settings.integer(kind.searchCdx);
        checkCustomer = kind.offer || kind.settings.integer("CHECK_CUSTOMER_ON_IMPORT") == 1;
        doc.rowsManagement = kind.settings.integer(kind.rowsManagement);
        doc.ignoreEmptyText = kind.settings.boolean("IGNORE_EMPTY_TEXTROWS");
    } catch (...) {
        // The record's own walk reports what cannot be read.
        return;
    }
    TDocumentKeyStore &store = documentKeys();
    const QString company = documentCompany();
    // The section's keys are not claimed yet: the first records' intents
    // go into the claim's own commit.
    const bool claiming = m_upcoming.keys && m_upcoming.kind == kind.storeKind;
    const xml::XmlNode section = importframe::Section(XMLDocument1, kind.section);
    TAdkDataSet &head = *kind.head;
    TClientDataSet &fileKeys = *(kind.offer ? ValidOfferKeys : ValidOrderKeys);
    std::optional<QString> highest;
    QHash<QString, Prearmed> fields; // by normal key
    QHash<QString, QString> intents; // the same, encoded
    const int end = std::min(importframe::ChildCount(section), from + kAhead);
    for (int i = from; i < end; ++i) {
        const xml::XmlNode node = importframe::ChildAt(section, i);
        if (node.isNull() || !node.isElement())
            continue;
        doc.node = node;
        doc.headNode = node.firstChildElement(kind.headElement);
        doc.rowsNode = node.firstChildElement(QStringLiteral("rows"));
        if (doc.headNode.isNull())
            continue;
        doc.key = GetOrderDocumentKey(doc.headNode);
        const QString normal = TDocumentKeyStore::normalKey(doc.key);
        if (normal.isEmpty() || intents.contains(normal) || (!claiming && !store.claimed(company, kind.storeKind, doc.key))
            || !keytable::VismaValue(fileKeys, doc.key).trimmed().isEmpty())
            continue;
        try {
            if (!highest)
                highest = QString::number(highestNumber(kind.storeKind, head, kind.numberOrder));
            // A key the search could find is new only as a number above
            // every document's (as the walk itself decides it once more).
            if (docrows::KeyFitsSortOrder(head, cdx, doc.key)) {
                bool number = false;
                const qint64 n = doc.key.trimmed().toLongLong(&number);
                if ((cdx & 0xFF) != kind.numberOrder || !number || n <= highest->toLongLong())
                    continue;
            }
            if (checkCustomer) {
                // As the record's own walk resolves it; one it refuses has no intent.
                bool present = false;
                importframe::ResolveCustomerReference(*ValidCustomerKyes, doc.headNode, QStringLiteral("customerkey"),
                                                      QStringLiteral("OOI_HEAD_CUSTOMER_NUMBER"),
                                                      QStringLiteral("Nyckeln fanns ej i systemet"), &present);
                if (!present)
                    continue;
            }
            auto mapped = std::make_shared<MappedDocument>();
            mapped->index = i;
            mapped->inputs = mappingInputs(kind);
            doc.capture = mapped.get();
            doc.printedRequested = doc.voidedRequested = doc.deliveredRequested = false;
            head.EmptyDataSet();
            head.Append();
            mapDocumentHead(kind, doc);
            mapped->head = head.AssignedValues();
            mapped->headMapped = importframe::MappedFields(head);
            importDocumentRows(kind, doc);
            mapped->rowCount = doc.rowCount;
            mapped->printedRequested = doc.printedRequested;
            mapped->voidedRequested = doc.voidedRequested;
            mapped->deliveredRequested = doc.deliveredRequested;
            const keydata::EntryData data = armedData(*highest, &head, kind.rows);
            intents.insert(normal, keydata::encode(data));
            fields.insert(normal, {*highest, data, mapped->complete ? mapped : nullptr});
        } catch (...) {
            // What fails here fails again in the record's own walk, which says it.
        }
        doc.capture = nullptr;
        importframe::CancelQuietly(*kind.rows);
        importframe::CancelQuietly(head);
        head.EmptyDataSet();
    }
    if (claiming)
        claimUpcoming(kind.storeKind, intents);
    bool armed = false;
    for (auto it = intents.cbegin(); it != intents.cend(); ++it) {
        // A key with an entry already was not claimed: its record is looked at by itself.
        if (!store.claimed(company, kind.storeKind, it.key()))
            continue;
        if (!claiming)
            store.armClaimed(company, kind.storeKind, it.key(), it.value());
        m_prearmed.insert(kind.storeKind + QLatin1Char('\t') + it.key(), fields.value(it.key()));
        armed = true;
    }
    if (armed)
        store.syncIntents();
}

TDMImport::MappingInputs TDMImport::mappingInputs(const DocumentKind &kind) const
{
    return {ValidCustomerKyes->DataVersion(), ValidArticleKeys->DataVersion(), Main()->CDSTables->DataVersion(),
            kind.head->FieldsVersion(),       kind.rows->FieldsVersion(),      m_rulesRun};
}

const TDMImport::MappedDocument *TDMImport::prearmedMapping(const DocumentKind &kind, DocumentWork &doc)
{
    if (doc.key.isEmpty() || m_prearmed.isEmpty())
        return nullptr;
    if (doc.prearmedId.isEmpty())
        doc.prearmedId = kind.storeKind + QLatin1Char('\t') + TDocumentKeyStore::normalKey(doc.key);
    const auto it = m_prearmed.find(doc.prearmedId);
    if (it == m_prearmed.end() || !it->mapped)
        return nullptr;
    // Another document of the same key, or a mapping that would read
    // something else now (a key table that got a number since, a rule).
    if (it->mapped->index != doc.index || !(it->mapped->inputs == mappingInputs(kind))) {
        it->mapped.reset();
        return nullptr;
    }
    return it->mapped.get();
}

bool TDMImport::takePrearmedMapping(const DocumentKind &kind, DocumentWork &doc)
{
    if (doc.editing)
        return false;
    const MappedDocument *found = prearmedMapping(kind, doc);
    if (!found)
        return false;
    const MappedDocument &mapped = *found;
    TAdkDataSet &head = *kind.head;
    TAdkDataSet &rows = *kind.rows;
    head.AssignValues(mapped.head);
    importframe::SetMappedFields(head, mapped.headMapped);
    for (const MappedDocument::Row &row : mapped.rows) {
        if (row.fileRow)
            Progress()->reportError(QStringLiteral("Lägger till rad."), level::Detail);
        rows.Append();
        rows.AssignValues(row.values);
        rows.Post();
    }
    doc.rowCount = mapped.rowCount;
    doc.printedRequested = mapped.printedRequested;
    doc.voidedRequested = mapped.voidedRequested;
    doc.deliveredRequested = mapped.deliveredRequested;
    m_prearmed[doc.prearmedId].mappedAgain = true;
    return true;
}

bool TDMImport::finishDocument(const DocumentKind &kind, DocumentWork &doc, const QString &ruleStarted)
{
    TAdkDataSet &head = *kind.head;
    head.SetAdkSortOrder(kind.numberOrder);
    if (!head.AdkNavFind(doc.number, true, true))
        throw Exception(QStringLiteral("Hittade inte %1 igen %2").arg(kind.word, doc.number));
    // What the file asks of the marks, read without writing the head again.
    head.Edit();
    mapDocumentHead(kind, doc);
    head.Cancel();
    writeDeliveryFields(kind, doc);
    markDocument(kind, doc);
    AddImportedItem(doc.number);
    AddVismaKeyAttribute(doc.number, doc.node);
    // A rule that started may have done its work at its peers: nothing here
    // tells, so it is not run again and the key stays open.
    if (!kind.offer && !ruleStarted.isEmpty()) {
        Progress()->reportError(
            QStringLiteral("%1 %2 (nyckel [%3]): efterbehandlingen med regeln %4 startade i en import som avbröts "
                           "och det går inte att avgöra om den blev klar. Kontrollera regelns resultat; kör regeln "
                           "själv om det behövs och markera nyckeln klar i %5 (se \"The key store\" i "
                           "docs/import-format.md); filen lämnas")
                .arg(doc.word, doc.number, doc.key, ruleStarted, documentKeys().fileName()),
            level::Error);
        return false;
    }
    Progress()->reportError(
        QStringLiteral("%1 %2 (nyckel [%3]) skrevs av en tidigare import som avbröts; dess markeringar "
                       "och efterbehandling görs nu")
            .arg(doc.word, doc.number, doc.key),
        level::Info);
    if (!kind.offer)
        runDocumentRule(kind, doc);
    documentDone(kind.storeKind, doc.key);
    return true;
}

// Writes head, rows and marks. A printed document is un-printed to be
// changed; when the change fails it is printed again, so a refused file
// leaves the document as it found it.
void TDMImport::writeDocument(const DocumentKind &kind, DocumentWork &doc)
{
    try {
        openDocumentRecord(kind, doc);
        if (!takePrearmedMapping(kind, doc)) {
            mapDocumentHead(kind, doc);
            if (doc.editing && doc.rowsManagement == 2)
                removeDocumentRows(kind);
            importDocumentRows(kind, doc);
        }
        postDocument(kind, doc);
        writeDeliveryFields(kind, doc);
        markDocument(kind, doc);
    } catch (...) {
        if (!doc.unprinted)
            throw;
        importframe::CancelQuietly(*kind.rows);
        importframe::CancelQuietly(*kind.head);
        try {
            RestoreDocumentPrinted(kind.offer, doc.number);
        } catch (...) {
            Progress()->reportError(importframe::CurrentExceptionMessage(), level::Error);
        }
        throw;
    }
}

bool TDMImport::resolveDocumentCustomer(const DocumentKind &kind, const DocumentWork &doc)
{
    if (!kind.offer && kind.settings.integer("CHECK_CUSTOMER_ON_IMPORT") != 1)
        return true;
    return importframe::ResolveDocumentCustomer(*Progress(), *ValidCustomerKyes, doc.headNode,
                                                QStringLiteral("OOI_HEAD_CUSTOMER_NUMBER"),
                                                [&] { return kind.noCustomerKeyText + QString::number(doc.index); });
}

bool TDMImport::decideDocumentExistence(const DocumentKind &kind, DocumentWork &doc)
{
    TAdkDataSet &head = *kind.head;
    head.SetAdkSortOrder(kind.numberOrder);
    doc.exists = !doc.number.isEmpty() && head.AdkNavFind(doc.number, true, true);
    const int onExist = kind.settings.integer(kind.onExist);
    const int onDoesNotExist = kind.settings.integer(kind.onDoesNotExist);
    // The text of the case that raises; none is made for the others.
    const bool raises = (doc.exists ? onExist : onDoesNotExist) == 2;
    if (importframe::DecideExistence(
            doc.exists, onExist, onDoesNotExist,
            raises && doc.exists ? doc.word + QStringLiteral(" existerar redan ") + doc.number : QString(),
            raises && !doc.exists ? doc.word + QStringLiteral(" existerar inte ") + doc.key : QString())
        == importframe::TExistDecision::Proceed)
        return true;
    if (doc.exists) {
        Progress()->reportError(QStringLiteral("Hittade ") + kind.word + doc.number + QStringLiteral(", hoppar över."),
                                level::Detail);
        importframe::ReportPassedOver(*Progress(), doc.word, doc.key, doc.number);
    } else
        Progress()->reportError(QStringLiteral("Hittade ingen ") + kind.word + QStringLiteral(", hoppar över."),
                                level::Detail);
    return false;
}

void TDMImport::openDocumentRecord(const DocumentKind &kind, DocumentWork &doc)
{
    TAdkDataSet &head = *kind.head;
    doc.editing = doc.exists && head.FieldByAdkIndex(kNumber)->AsString() == doc.number;
    if (!doc.editing) {
        head.Append();
        return;
    }
    if (head.FieldByAdkIndex(kPrinted)->AsBoolean()) {
        if (kind.offer)
            ClearOfferPrinted(doc.number);
        else
            ClearOrderPrinted(doc.number);
        doc.unprinted = true;
        head.SetAdkSortOrder(kind.numberOrder);
        if (!head.AdkNavFind(doc.number, true, true))
            throw Exception(QStringLiteral("Hittade inte %1 igen %2").arg(kind.word, doc.number));
    }
    head.Edit();
}

void TDMImport::mapDocumentHead(const DocumentKind &kind, DocumentWork &doc)
{
    TAdkDataSet &head = *kind.head;
    importframe::TMapOptions headRules;
    headRules.rule = [&](int adkIndex, const xml::XmlNode &, const QString &text) {
        if (!kind.offer && (adkIndex == kPrinted || adkIndex == kVoided || adkIndex == kDelivered)) {
            const bool value = boolText(text);
            if (adkIndex == kPrinted)
                doc.printedRequested = value;
            else if (adkIndex == kVoided)
                doc.voidedRequested = value;
            else
                doc.deliveredRequested = value;
            return true;
        }
        if (adkIndex == kDate1 || adkIndex == kDate2) {
            head.FieldByAdkIndex(adkIndex)->SetAsDateTime(win::StrToDate(text));
            return true;
        }
        if (adkIndex == kCurrency)
            return text.trimmed().isEmpty();
        return false;
    };
    if (doc.capture)
        headRules.unknownChildren = &doc.capture->unknownChildren;
    MapNode(kind.headTable, doc.headNode, head, headRules);
}

void TDMImport::removeDocumentRows(const DocumentKind &kind)
{
    // Replacing the rows: the old rows leave the head's structure here and
    // the ERP sees the change only with the head's post, together with the
    // new rows, so a refused write keeps the old rows.
    TAdkDataSet &rows = *kind.rows;
    Progress()->reportError(QStringLiteral("Tar bort rader"), level::Detail);
    int removed = 0;
    while (rows.RecordCount() > 0) {
        rows.First();
        rows.DeleteChildRow();
        ++removed;
    }
    Progress()->reportError(QStringLiteral("Rader borta (%1 st)").arg(removed), level::Detail);
}

// The rows' rule with what it keeps between rows: made once per document.
struct TDMImport::RowMapping {
    importframe::TMapOptions rules;
    TField *text = nullptr;
    int textSize = 0;
    bool textRow = false; // the row being mapped is a text row
    QString remainder;    // what the row's text leaves for continuation rows
};

void TDMImport::importDocumentRows(const DocumentKind &kind, DocumentWork &doc)
{
    doc.rowCount = 0;
    if (doc.rowsNode.isNull() || (doc.editing && doc.rowsManagement == 0))
        return;
    TAdkDataSet &rows = *kind.rows;
    RowMapping mapping;
    mapping.text = rows.FieldByAdkIndex(kRowText);
    mapping.textSize = mapping.text->Size();
    mapping.rules.continuedFields = {kRowText};
    mapping.rules.rule = [&kind, &rows, &mapping](int adkIndex, const xml::XmlNode &child, const QString &text) {
        if (mapping.textRow && !textRowElement(child.nodeName()))
            return true;
        // The ERP keeps the row numbers.
        if (adkIndex == kRowNumber)
            return true;
        if (adkIndex == kRowText) {
            mapping.text->SetAsString(text.left(mapping.textSize));
            mapping.remainder = text.length() > mapping.textSize ? text.mid(mapping.textSize) : QString();
            return true;
        }
        if (kind.offer && (adkIndex == kRowQuantity1 || adkIndex == kRowQuantity2)) {
            rows.FieldByAdkIndex(adkIndex)->SetAsFloat(win::StrToFloat(text));
            return true;
        }
        // Every other field converts the text by its own type.
        return false;
    };
    if (doc.capture)
        mapping.rules.unknownChildren = &doc.capture->unknownChildren;
    importframe::ForEachChild(doc.rowsNode, [&](const xml::XmlNode &row, int) {
        if (doc.capture)
            ++doc.capture->rowsGiven;
        importDocumentRow(kind, doc, row, mapping);
        return true;
    });
}

void TDMImport::importDocumentRow(const DocumentKind &kind, DocumentWork &doc, const xml::XmlNode &row,
                                  RowMapping &mapping)
{
    TAdkDataSet &rows = *kind.rows;
    TProgressSink &progress = *Progress();
    // The article: the key's ERP number, else the key itself.
    docrows::ResolveRowArticle(*ValidArticleKeys, row);
    // The row's type and text elements, found in one walk of its children.
    static const xml::XmlNameSet typeAndText(QStringList{kTypeElement, kTextElement});
    xml::XmlNameSet::Found found;
    typeAndText.firstChildElements(row, found);
    xml::XmlNode typeNode, textNode;
    for (const auto &[name, node] : found)
        (name == 0 ? typeNode : textNode) = node;
    const QString type = typeNode.isNull() ? QString() : typeNode.text();
    const bool textRow = type == QLatin1String("T");
    if (!typeNode.isNull() && type.isEmpty())
        xml::XmlNode(row).removeChild(typeNode);
    if (!textRow && doc.ignoreEmptyText && !textNode.isNull() && textNode.text().isEmpty())
        xml::XmlNode(row).removeChild(textNode);

    bool matched = false;
    if (doc.rowsManagement == 3) {
        const QString article = row.firstChildElement(kArticleElement).text().trimmed();
        matched = !article.isEmpty() && locateRow(rows, 0, article);
    } else if (doc.rowsManagement == 4 && !kind.offer) {
        const QString rowNumber = row.firstChildElement(kRowNumberElement).text().trimmed();
        matched = !rowNumber.isEmpty() && locateRow(rows, kRowNumber, rowNumber);
    }
    if (matched) {
        if (!doc.rehearsal)
            progress.reportError(QStringLiteral("Ändrar rad."), level::Detail);
        if (doc.capture)
            doc.capture->complete = false;
        rows.Edit();
    } else {
        if (!doc.rehearsal)
            progress.reportError(QStringLiteral("Lägger till rad."), level::Detail);
        rows.Append();
    }

    mapping.textRow = textRow;
    mapping.remainder.clear();
    if (doc.capture)
        ++doc.capture->rowsMapped;
    MapNode(kind.rowTable, row, rows, mapping.rules);
    ++doc.rowCount;
    // A rehearsal's new rows are only read back (the evidence, a later row
    // of the file that edits one) before they go: stored without a post.
    const auto store = [&] {
        if (doc.rehearsal && rows.State() == dsInsert)
            rows.StoreInsertedQuietly();
        else
            rows.Post();
    };
    if (doc.capture)
        doc.capture->rows.push_back({true, rows.AssignedValues()});
    store();
    // A text longer than the field continues on text rows of its own.
    const int textSize = mapping.textSize;
    for (QString remainder = std::exchange(mapping.remainder, QString()); !remainder.isEmpty();) {
        rows.Append();
        mapping.text->SetAsString(remainder.left(textSize));
        remainder.remove(0, textSize);
        rows.FieldByAdkIndex(kRowType)->SetAsString(QStringLiteral("T"));
        if (doc.capture)
            doc.capture->rows.push_back({false, rows.AssignedValues()});
        store();
    }
}

void TDMImport::postDocument(const DocumentKind &kind, DocumentWork &doc)
{
    TAdkDataSet &head = *kind.head;
    TAdkDataSet &rows = *kind.rows;
    // The head writes itself with its rows in one ERP write.
    importframe::RequireRowCount(rows.RecordCount());
    if (doc.editing)
        head.Post();
    else
        writeArmed(kind.storeKind, doc.key, &head, &rows, [&] { head.Post(); });
    // What the steps after the write read of the record: its number and row
    // count, the delivery fields the ERP filled from the customer, and the
    // customer's order number for the rule.
    std::vector<int> readBack{kNumber, head.GetRowCountFieldIndex(), kCustomerOrderNumber};
    readBack.insert(readBack.end(), std::begin(kDeliveryFields), std::end(kDeliveryFields));
    head.RefreshAdkFields(readBack);
    doc.number = head.FieldByAdkIndex(kNumber)->AsString();
    AddImportedItem(doc.number);
    TClientDataSet &keys = *(kind.offer ? ValidOfferKeys : ValidOrderKeys);
    if (!doc.key.isEmpty() && keytable::Locate(keys, doc.key))
        keytable::StoreVismaKeyValue(keys, doc.key, doc.number, QString());
    if (!doc.editing)
        rememberDocument(kind.storeKind, doc.key, doc.number, &head, false);
    // The ERP's own row count of the record just written (no second read).
    const TField *countField = head.FindFieldByAdkIndex(head.GetRowCountFieldIndex());
    const int erpRows = countField ? countField->AsInteger() : rows.RecordCount();
    if (erpRows != doc.rowCount)
        Progress()->reportError(QStringLiteral("Antalet rader stämmer inte %1 / %2").arg(doc.rowCount).arg(erpRows),
                                level::Detail);
}

void TDMImport::writeDeliveryFields(const DocumentKind &kind, const DocumentWork &doc)
{
    // Second head pass: the delivery address, once the ERP has filled it
    // from the customer. A pass that would change nothing writes nothing.
    TAdkDataSet &head = *kind.head;
    // The head's texts were checked by its mapping.
    QList<QPair<TField *, QString>> deliveryFields;
    const auto delivery = [&](int adkIndex, const xml::XmlNode &child) {
        if (std::find(std::begin(kDeliveryFields), std::end(kDeliveryFields), adkIndex) == std::end(kDeliveryFields))
            return;
        TField *field = head.FindFieldByAdkIndex(adkIndex);
        if (!field)
            return;
        QString text = child.text();
        if (field->AsString() != text)
            deliveryFields.append({field, std::move(text)});
    };
    importframe::ForEachMappedChild(ConstRows(kind.headTable), doc.headNode, head, {}, delivery);
    if (deliveryFields.isEmpty())
        return;
    try {
        head.Edit();
        for (const auto &[field, text] : deliveryFields)
            field->SetAsString(text);
        head.Post();
    } catch (...) {
        const QString message = importframe::CurrentExceptionMessage();
        head.Cancel();
        throw Exception(message);
    }
}

void TDMImport::markDocument(const DocumentKind &kind, const DocumentWork &doc)
{
    const QString &number = doc.number;
    if (kind.offer) {
        if (kind.settings.boolean("ON_IMPORT_SET_PRINTED"))
            SetOfferPrinted(number);
        return;
    }
    if (kind.settings.boolean("ON_IMPORT_SET_NOT_DONE") && !doc.voidedRequested)
        SetOrderNotDone(number);
    if (kind.settings.integer("ON_IMPORT_SET_PICKLIST") == 1)
        SetOrderPicklistPrinted(number);
    if ((doc.printedRequested || kind.settings.boolean("ON_IMPORT_SET_PRINTED")) && !doc.voidedRequested)
        SetOrderPrinted(number);
    if (doc.deliveredRequested)
        SetOrderDelivered(number);
    else if (doc.voidedRequested)
        SetOrderFlag7(number);
    else if (kind.settings.boolean("ON_IMPORT_SET_DELIVERED"))
        SetOrderDeliveredByOption(number);
}

void TDMImport::runDocumentRule(const DocumentKind &kind, const DocumentWork &doc)
{
    const QString rule = kind.settings.text("ON_IMPORT_RUN_RULE").trimmed();
    if (rule.isEmpty())
        return;
    TAdkDataSet &head = *kind.head;
    Progress()->reportError(QStringLiteral("Kör efterbehandlingsplugin"), level::Detail);
    if (!RuleRunner)
        throw Exception(QStringLiteral("Ingen regelkörning är ansluten för regeln ") + rule);
    // The rule's effects are at its peers, out of reach of the next run: a
    // new order's entry names the rule before it runs. Another run waiting
    // for this order's key sees its number while the rule runs.
    if (!doc.editing)
        stepStarting(kind.storeKind, doc.key, doc.number, head, rule);
    flushDocumentKeys();
    RuleRunner->ClearRuleParams();
    RuleRunner->AddRuleParam(QStringLiteral("ADK_OOI_HEAD_CUSTOMER_ORDER_NUMBER"),
                             head.FieldByAdkIndex(kCustomerOrderNumber)->AsString());
    RuleRunner->AddRuleParam(QStringLiteral("ADK_OOI_HEAD_DOCUMENT_NUMBER"), head.FieldByAdkIndex(kNumber)->AsString());
    ++m_rulesRun;
    RuleRunner->RunRule(rule);
    m_ruleRan = true;
}
