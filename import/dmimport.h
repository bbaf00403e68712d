#pragma once
// The import module: loads one XML file at a time, checks its keys against
// what the file defines, and writes its documents and register records into
// the ERP company through the table datasets of the main data module.
//
// Order of use (by a script): FindFiles lists the input files; per file
// LoadXML, the checks of the kinds in the file (registers before the
// documents that refer to them), the imports (again registers first), then
// the file is archived. Every step reports to the module's sink (Progress()).
#include "app/progressclient.h"
#include "app/progresssink.h"
#include "erp/adklib.h"
#include "import/documentkeystore.h"
#include "import/importmechanics.h"
#include "import/keyhelperdm.h"
#include "platform/xml/xmldocument.h"
#include "platform/xml/xmlrecordfile.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TAdkDataSet;
class TClientDataSet;

struct TAdkData;
class TMainDM;
namespace sql {
class TADOQuery;
}

// The rule runner of the plug-in host, as the imports that run a rule after
// each document use it. The program connects it to the plug-in module; a
// rule run it starts is part of the import run.
class IImportRuleRunner {
public:
    virtual ~IImportRuleRunner() = default;
    virtual void ClearRuleParams() = 0;
    virtual void AddRuleParam(const QString &key, const QString &value) = 0;
    virtual void RunRule(const QString &rulename) = 0;
};

class TDMImport : public QObject, public TProgressClient {
    Q_OBJECT
public:
    explicit TDMImport(QObject *owner = nullptr);
    ~TDMImport() override;

    // ---- Components -------------------------------------------------------
    xml::XmlDocument XMLDocument1;
    TClientDataSet *ValidCustomerKyes = nullptr; // (the name is spelled so)
    TClientDataSet *ValidArticleKeys = nullptr;
    TClientDataSet *ValidSuppliers = nullptr;
    TClientDataSet *ValidInvoiceKeys = nullptr;
    TClientDataSet *ValidOrderKeys = nullptr;
    TClientDataSet *ValidAgreementKeys = nullptr;
    TClientDataSet *ValidOfferKeys = nullptr;
    TClientDataSet *ImportedItems = nullptr;
    // The SQL search of every kind, on the company database of MainDM.
    sql::TADOQuery &qArtikelUrval() const;
    // Non-digits (the supplier-invoice import strips them) and the ';' list
    // splitter (the article search).
    const QRegularExpression regexNumericsOnly{QStringLiteral("\\D")};
    const QRegularExpression KeySplitter{QStringLiteral(";")};

    // The main data module and the known-key store used (the globals unless set).
    TMainDM *Main() const;
    void SetMain(TMainDM *main) { m_main = main; }
    TKeyHelperDM &KeyHelper() const;
    void SetKeyHelper(TKeyHelperDM *helper) { m_keyHelper = helper; }

    // ---- Script operations --------------------------------------------------
    // Empties the customer, article, invoice and supplier key tables and the
    // known-key store, then loads the file. A file that cannot be loaded is
    // reported "Fel vid inläsning av XML-fil: " + the parser's message at
    // level 2, leaves an empty document and gives false.
    // A loaded document whose document element holds a section with records
    // that no kind knows, or no section any kind knows, is reported at
    // level 2 and gives false too: nothing of it would be imported, or not
    // all of it. The sections an export writes for nothing to import
    // (companydata, parcels, accounts, profitcentres) are passed over at level 1.
    // The file's bytes as read are its identity as a delivery (the customer
    // payments are known by it), whatever its name.
    bool LoadXML(const QString &filename);
    // A file of at least this many bytes is not held whole: the document
    // keeps its sections without their records, and each walk of a section
    // reads the records from the file one at a time, freeing each once it is
    // done (xml::XmlRecordFile), so the memory does not grow with the file.
    // Below it (or when negative) the file is loaded whole.
    qint64 ReadRecordsFrom = qint64(2) << 20;
    // Appends one item (cut to 50 characters).
    void AddImportedItem(const QString &str);
    // A new list with every item in the order added; reading keeps them.
    QStringList getImportedItems() const;
    void clearImportedItems(const QString &str);
    // Fills files with the full paths of the regular files of the folder that
    // match the mask (hidden ones too, folders never), sorted by name ignoring
    // case. The folder is directory, or without one "obehandlade" of the work
    // area of IMPORT_EXPORT (0 export, other values import); -1 without a
    // directory raises. Links and other non-regular entries are reported at
    // level 3 and left, and so are files whose size or change time moved
    // during FindFilesSettleMs (still being written; they wait for the next run).
    void FindFiles(const QString &mask, QStringList &files, int IMPORT_EXPORT, const QString &directory);
    int FindFilesSettleMs = 1000;
    // Always a new, empty list.
    static QStringList GetExtraParams() { return {}; }

    // ---- Checks ---------------------------------------------------------------
    bool CheckAgreements();
    bool CheckArticles();
    bool CheckBest();
    bool CheckContacts();
    bool CheckCustomerPayments();
    bool CheckCustomers();
    bool CheckDeliveryNotes();
    bool CheckInvoices();
    bool CheckManualDeliveryIn();
    bool CheckManualDeliveryOut();
    bool CheckOffers();
    bool CheckOrders();
    bool CheckProjects();
    bool CheckPurchasePrices();
    bool CheckSalesPrices();
    bool CheckSupplierInvoices();
    bool CheckSuppliers();
    // Not offered to scripts.
    bool CheckAuxillary() { return true; }
    bool CheckInventory();

    // ---- Document imports -----------------------------------------------------
    // Customer invoices (section invoices), agreements (section agreements)
    // and customer payments (section customerpayments).
    bool ImportInvoices();
    bool ImportAgreements();
    bool ImportCustomerPayments();
    // Set the printed mark of an invoice, and clear the end date of an
    // agreement, straight through the ERP (no find: the number addresses it).
    static void SetInvoicePrinted(const QString &number, bool printed);
    static void ClearAgreementEndDate(const QString &number);

    // ---- Services of the import kinds ---------------------------------------
    // Adds the attribute vismakey with the value to the node.
    void AddVismaKeyAttribute(const QString &value, const xml::XmlNode &node);
    // The head's child OOI_HEAD_DOCUMENT_NUMBER, else its attribute key,
    // else empty; trimmed, the same in the checks and the imports.
    static QString GetOrderDocumentKey(const xml::XmlNode &head);
    // Waits total ms in steps of step ms, processing pending events between
    // the steps. No second run can start meanwhile: the run guard is held.
    void WaitProcessingMessages(int total, int step);
    std::function<void(int ms)> Sleeper;   // QThread::msleep unless replaced
    std::function<void()> ProcessMessages; // QCoreApplication::processEvents unless replaced

    void StoreVismaKeyValue(TClientDataSet &table, const QString &key, const QString &value, const QString &keyType);
    // True when the whole text is a plain decimal number with '.' as the
    // decimal separator (any locale); TextToNumber converts such a text by
    // the same rule.
    static bool IsNumberText(const QString &text);
    static bool TextToNumber(const QString &text, double &value);

    // The rows of the constants table for one element name.
    QList<TConstantsTable::Row> ConstRows(const QString &table) const;
    // Maps an element onto the current record of the dataset through the
    // constants table; the constants table's filter is off afterwards.
    void MapNode(const QString &table, const xml::XmlNode &source, TAdkDataSet &target,
                 const importframe::TMapOptions &options = {});

    // ---- Register imports ---------------------------------------------------
    bool ImportCustomers();
    bool ImportSuppliers();
    bool ImportContacts();
    bool ImportArticles();
    bool ImportAuxillary();
    // The searches: true when found, the ERP number then stored with the key.
    bool ImportCustomersFindCustomer(const QString &key, const xml::XmlNode &node);
    bool ImportSuppliersFindSupplier(const QString &key, const xml::XmlNode &node);
    bool ImportContactsFindContact(const QString &key, const xml::XmlNode &node);
    bool ImportArticlesFindArticle(const QString &key, const xml::XmlNode &node);
    // The writers, on the key row the import positioned. WriteCustomer raises
    // its failures; the others report them and give false.
    void WriteCustomer(const xml::XmlNode &node, int index);
    bool WriteSupplier(const xml::XmlNode &node);
    bool WriteArticle(const xml::XmlNode &node, int index);
    // Gives false when a translation was refused.
    bool ImportArticleLanguages(const xml::XmlNode &node);
    bool WriteAuxRecord(const QString &table, const QString &key, const xml::XmlNode &node, int index);
    bool supplier_found = false;

    // ---- Price keys ---------------------------------------------------------
    QString GetVismaArticleNo(const QString &key);
    QString GetVismaSupplierNo(const QString &key);
    void ResolvePurchasePriceSupplier(const xml::XmlNode &node, QString &value, bool &fromKey);
    void ResolvePurchasePriceArticle(const xml::XmlNode &node, QString &value, bool &fromKey);
    // The sales-price resolvers of the sales-price check.
    void RegisterPricelistKey(const xml::XmlNode &pricelistHead, QString &code);
    void ResolveSalesPriceArticle(const xml::XmlNode &row, QString &value, bool &fromKey);
    QString ResolveSalesPricePricelist(const xml::XmlNode &row);

    // ---- Price imports --------------------------------------------------------
    // Purchase prices (section purchaseprices): with ignorefailures a base
    // price or bracket the ERP refuses is reported and passed over.
    bool ImportPurchasePrices2(bool ignorefailures);
    bool ImportPurchasePrices() { return ImportPurchasePrices2(false); }
    // Price lists, base prices and quantity brackets (section pricelists).
    bool ImportSalesPrices();
    // The head's key attribute (fromKey true), else its CODE_OF_PRICE_LIST_CODE.
    void GetPricelistCode(const xml::XmlNode &pricelistHead, QString &code, bool &fromKey);

    // ---- Order and offer status marks ---------------------------------------
    void SetOrderNotDone(const QString &docno);
    void SetOrderPrinted(const QString &docno);
    void ClearOrderPrinted(const QString &docno);
    void SetOrderFlag7(const QString &docno);
    void SetOrderDelivered(const QString &docno);
    void SetOrderDeliveredByOption(const QString &docno);
    void SetOrderPicklistPrinted(const QString &docno);
    void SetOfferPrinted(const QString &docno);
    void ClearOfferPrinted(const QString &docno);
    // Puts the printed mark back on an order or offer this import cleared it on.
    void RestoreDocumentPrinted(bool offer, const QString &docno);

    // ---- Orders and offers ---------------------------------------------------
    bool ImportOrders();
    bool ImportOffers();
    // Writes the file's row quantities and partner order numbers into the
    // matching ERP orders and marks them delivered; false when any order failed.
    bool CustomImportOrderAvstamning();
    // Deletes every row of the order held in the structure and writes it back.
    void ClearOrderRows(double ordnr, const TAdkData &pntr);
    // The rule run after each imported order (ON_IMPORT_RUN_RULE).
    IImportRuleRunner *RuleRunner = nullptr;

    // ---- Purchasing: purchase orders, delivery notes, supplier invoices -------
    // Purchase orders (section bests); a written or found purchase order with
    // a file key leaves its ERP number in the known-key store.
    bool ImportBest();
    // The ERP number of the purchase order the file key stands for; empty
    // when none is found.
    QString ImportBookingFindBooking(const QString &key);
    // Incoming delivery notes (section deliverynotes); notes found in the ERP
    // are left unchanged.
    bool ImportDeliveryNotes();
    // Supplier invoices (section supplierinvoices), optionally with the
    // purchase-order row of each row guessed from its article.
    bool ImportSupplierInvoices();

    // ---- Projects, manual stock deliveries and inventory counts -------------
    bool ImportProjects();
    bool ImportManualDeliveryIn();
    bool ImportManualDeliveryOut();
    // The ERP number of the manual delivery the key names; empty when none.
    QString ImportManualDeliveryInFind(const QString &key, const xml::XmlNode &node);
    QString ImportManualDeliveryOutFind(const QString &key, const xml::XmlNode &node);
    // Writes the counts of section inventory onto the articles' rows of the
    // ERP's inventory-count table. Not offered to scripts.
    bool ImportInventory();
    // One variant of the manual-delivery import (dmimportmanualdeliveries.cpp).
    struct ManualDeliveryKind;

    // ---- Time-reporting customers ---------------------------------------------
    bool TID_CheckCustomers();
    bool TID_ImportCustomers();

    // One row of the checks' frame table (dmimportchecks.cpp).
    struct CheckFrame;
    // The settings and texts of one document import (dmimportorders.cpp).
    struct DocumentKind;
    // The steps of the invoice and the sales-price imports (their own files).
    struct InvoiceImport;
    struct SalesPriceImport;

private:
    bool knownSections();
    QStringList m_fileItems; // the items added since the last LoadXML
    // The loaded file's identity: the SHA-256 (hex) of its bytes as read,
    // whatever its name; empty when no file is loaded. A customer payment
    // belongs to the delivery it came in.
    QString m_fileIdentity;
    // The document keys of a file read record by record, by section (the
    // first of its name), gathered as the file was read through on loading.
    QHash<QString, QStringList> m_sectionKeys;
    // The loaded file when it is read record by record (ReadRecordsFrom).
    std::shared_ptr<xml::XmlRecordFile> m_records;
    bool runCheck(const CheckFrame &frame);
    QString findManualDelivery(const ManualDeliveryKind &kind, const QString &key);
    bool importManualDeliveries(const ManualDeliveryKind &kind);
    QString ImportOrdersFindOrder(const QString &key, const xml::XmlNode &head);
    QString ImportOffersFindOffers(const QString &key, const xml::XmlNode &head);
    QString findDocument(const DocumentKind &kind, const QString &key);
    bool importDocuments(const DocumentKind &kind);
    void importDocument(const DocumentKind &kind, const xml::XmlNode &node, int index, bool &result);
    // The steps of one order or offer, in the order importDocument takes them.
    struct DocumentWork;
    struct MappedDocument; // what a new document's mapping gave its head and rows
    bool resolveDocumentCustomer(const DocumentKind &kind, const DocumentWork &doc); // false: no customerkey
    bool decideDocumentExistence(const DocumentKind &kind, DocumentWork &doc);       // false: skipped
    void openDocumentRecord(const DocumentKind &kind, DocumentWork &doc);
    void mapDocumentHead(const DocumentKind &kind, DocumentWork &doc);
    void removeDocumentRows(const DocumentKind &kind);
    void importDocumentRows(const DocumentKind &kind, DocumentWork &doc);
    struct RowMapping; // the rows' rule, made once per document
    void importDocumentRow(const DocumentKind &kind, DocumentWork &doc, const xml::XmlNode &row, RowMapping &mapping);
    void postDocument(const DocumentKind &kind, DocumentWork &doc);
    void writeDeliveryFields(const DocumentKind &kind, const DocumentWork &doc);
    void markDocument(const DocumentKind &kind, const DocumentWork &doc);
    void writeDocument(const DocumentKind &kind, DocumentWork &doc);
    void runDocumentRule(const DocumentKind &kind, const DocumentWork &doc);
    // The marks and rule of an order an earlier run wrote and left unfinished;
    // false (reported) when its rule may have run already: it is not run twice.
    bool finishDocument(const DocumentKind &kind, DocumentWork &doc, const QString &ruleStarted);
    // Records, ahead of their writes, the intents of the section's next
    // new documents from index on (mapped as their write will map them,
    // without a word on the progress), and makes them durable with one sync:
    // their writes then need none of their own.
    void prearmDocuments(const DocumentKind &kind, int index);
    int m_prearmedTo = 0; // the index the last prearmDocuments reached
    // Gives a new document the values its rehearsal mapped, when nothing
    // that mapping read has changed since; false: it is mapped afresh.
    bool takePrearmedMapping(const DocumentKind &kind, DocumentWork &doc);
    // The rehearsal's mapping of the document when it still holds (as
    // takePrearmedMapping takes it); null: none, or one gone stale.
    const MappedDocument *prearmedMapping(const DocumentKind &kind, DocumentWork &doc);
    // What a new document's mapping reads besides its own nodes: the key
    // tables its references resolve by, the constants table and the
    // datasets' fields. A rule may change anything: one that ran since a
    // mapping makes it stale as well.
    struct MappingInputs {
        quint64 customers = 0, articles = 0, constants = 0, headFields = 0, rowFields = 0;
        int rules = 0;
        bool operator==(const MappingInputs &) const = default;
    };
    MappingInputs mappingInputs(const DocumentKind &kind) const;
    int m_rulesRun = 0; // the rules the import ran: any may have changed what a mapping reads
    // The finders of the document imports: the ERP number, empty when not found.
    void ImportInvoicesFindInvoice(const QString &key, QString &number);
    void ImportAgreementsFindAgreement(const QString &key, QString &number);
    void ImportCustomerPaymentsFindInvoice(const QString &key, QString &number);
    // The ERP number that an earlier run created for the file key of a
    // record of that kind ("order", "offer", "invoice", "agreement", "best",
    // "deliverynote", "contact", "customer", "supplier", "article") in this
    // company; empty when there is none, and the key is then reserved for
    // this run, which is about to create the record. It lets a record named
    // only by a key that is no ERP number be found when its file is
    // delivered again. A number whose record is gone, or is no longer the one
    // the key created (another customer's order under a reused number), is
    // none. A run that died while it created the record is resolved against
    // the ERP first; a key another live run is creating is waited for.
    QString rememberedDocument(const QString &kind, const QString &key, TAdkDataSet &head, int numberOrder);
    // Called right before the record of a reserved key is written: what
    // the file gave the record (the head's fields the mapping set, the rows'
    // article, quantity, price and text) is kept as the intent, so that a
    // run that dies during the write is settled by the next one from that
    // evidence. head null: the record is written by other means; rows null:
    // it has none.
    void armDocument(const QString &kind, const QString &key, const TAdkDataSet *head, const TAdkDataSet *rows);
    // What an armed entry keeps of the record: everything the file gave it,
    // and the highest number of its kind before its write.
    static QList<std::pair<QString, QString>> armedData(const QString &highest, const TAdkDataSet *head,
                                                        const TAdkDataSet *rows);
    // The section's upcoming keys of the kind are claimed now, when they
    // have not been (armed: the intents known already, by normal key).
    void claimUpcoming(const QString &kind, const QHash<QString, QString> &armed = {});
    // Intents recorded ahead of their records (kind, tab, key).
    struct Prearmed {
        QString highest;
        QList<std::pair<QString, QString>> data; // as armedData gives it
        // The mapping the intent was made from, for the record's write to
        // take instead of mapping again; null: the write maps it itself.
        std::shared_ptr<const MappedDocument> mapped;
        bool mappedAgain = false; // the write took that mapping: the record is the intent's
    };
    QHash<QString, Prearmed> m_prearmed;
    // Arms the key and runs the ERP write; a write the ERP refused (it
    // raised) leaves no intent open: the key is free again at once.
    void writeArmed(const QString &kind, const QString &key, const TAdkDataSet *head, const TAdkDataSet *rows,
                    const std::function<void()> &write);
    // The key store's record of a register's key alone, without the ERP
    // search (the "autocreate" option): true, with the number in the key
    // table, when an earlier run created the key's record.
    bool rememberedRegister(const QString &kind, const QString &key, TAdkDataSet &ds, int numberOrder,
                            TClientDataSet &keys);
    // Settles what runs that died left open in the company's key store,
    // before anything is written: an intent is found written (its record
    // has everything the file gave it and no other key has it), found not
    // written, or reported (level 2) when the ERP cannot tell.
    void settleOpenIntents();
    // Keeps the ERP number of a record created for a file key for later
    // runs (a key that is the number itself needs no entry); raises when the
    // store cannot be written. head: the written record, for what tells it
    // apart later. finished false: steps of the record remain, and
    // documentDone() ends them.
    void rememberDocument(const QString &kind, const QString &key, const QString &number, TAdkDataSet *head = nullptr,
                          bool finished = true);
    void documentDone(const QString &kind, const QString &key);
    // Before a written record's after-step that cannot be taken back (the
    // order's rule): its entry, still written, names the rule, durably, so
    // that a run that dies during it leaves that known.
    void stepStarting(const QString &kind, const QString &key, const QString &number, const TAdkDataSet &head,
                      const QString &rule);
    // True once for a key whose record an earlier run wrote without all of
    // its later steps: the caller finishes them (or reports it). ruleStarted:
    // the after-order rule that run recorded it was about to run (empty: it
    // had not started).
    bool takeUnfinished(const QString &kind, const QString &key, QString *ruleStarted = nullptr);
    // What an interrupted run's record of a key says when its later steps
    // cannot be redone from the file; the entry stays open.
    QString unfinishedText(const QString &key, const QString &number) const;
    TDocumentKeyStore &documentKeys();
    // company: the company the store was named for.
    QString documentKeysFile(bool *inCompany, QString *company = nullptr);
    bool documentKeysPresent();
    // The store when it is there (a store missing is not made), with the
    // company it was named for: documentKeysPresent and documentKeys in one.
    TDocumentKeyStore *presentDocumentKeys(QString *company);
    TDocumentKeyStore &documentKeysAt(const QString &file, bool inCompany, const QString &company);
    // Commits what the key store holds back (before a long step), or only
    // a reservation left open.
    void flushDocumentKeys(bool reservationOnly = false);
    // isDir: whether the company's folder is one (the store lies in it then).
    QString documentCompany(bool *isDir = nullptr);
    // One run of many documents: the key store and the company are looked
    // up once, and the store is synced once, when the run ends, instead of
    // after each document. Runs may nest; the outermost one syncs.
    class DocumentKeyRun {
    public:
        explicit DocumentKeyRun(TDMImport &imp) : m_imp(imp), m_outer(imp.m_keyRun.depth++ == 0) {}
        // Reports a failed sync when finish() was not called.
        ~DocumentKeyRun();
        // Ends the run: the error text of the store's sync, empty when it held.
        QString finish();
        // Ends the run: false when the store's sync failed, which is
        // reported. A file counts as imported only once its keys are kept.
        bool kept();
        DocumentKeyRun(const DocumentKeyRun &) = delete;
        DocumentKeyRun &operator=(const DocumentKeyRun &) = delete;

    private:
        TDMImport &m_imp;
        bool m_outer;
        bool m_done = false;
    };
    struct {
        int depth = 0;
        TDocumentKeyStore *store = nullptr; // the run's store, once used
        QString company;                    // the run's company, once asked
        QString keysFile;                   // the run's store file, once asked
        bool keysInCompany = false;
    } m_keyRun;
    // Keys this process reserved (kind, tab, key) and the highest number of
    // their kind when they were, until their record is remembered.
    QHash<QString, QString> m_reservedKeys;
    // The keys of the section's records that are still to come, reserved
    // together at the first record that needs a reservation of the kind.
    struct {
        QString kind;
        std::function<QStringList()> keys;
    } m_upcoming;
    // The unfinished keys (kind and key as compared), each with the rule its
    // run had started (empty: none).
    QHash<QString, QString> m_unfinishedKeys;
    // The damaged journals the settle has reported for the file (once each).
    QSet<QString> m_damageSaid;
    bool m_ruleRan = false; // the document's rule ran: its end is committed with its done state
    // The highest number made of digits only of each register kind, as far
    // as this run has followed it.
    QHash<QString, qint64> m_highestNumbers;
    // The highest number of each document kind of a company (company, tab,
    // kind) as this process last knew it.
    struct HighestDocument {
        qint64 number = 0;
        TAdkChangeCount seen; // the table's change count when nothing lay above it
        // The count just before this process wrote `number`: the next read of
        // the count that finds one more proves that write the only one since.
        TAdkChangeCount written;
    };
    QHash<QString, HighestDocument> m_highestDocuments;
    // The table's change count for a kind's highest number (company, tab,
    // kind). Each read settles this process's write before it: one more
    // than `written`, and `number` is the highest at that count.
    bool readCount(const QString &id, int table, TAdkChangeCount &now);
    // The table's change count just before this process's last write of a
    // new record (company, tab, kind).
    struct LastCount {
        QString id;
        TAdkChangeCount count;
    };
    LastCount m_lastWrite;
    // The count the last look at a highest number read (company, tab, kind).
    LastCount m_lastCount;
    // The key of a document kind's highest number: (company, tab, kind).
    QString highestId(const QString &kind);
    bool highestHolds(const QString &id, TAdkDataSet &head, TAdkChangeCount *now);
    void releaseReservations();
    qint64 highestNumber(const QString &kind, TAdkDataSet &head, TAdkSortOrder order);
    // True when the key is a number above the highest document number of
    // the kind and no document lies above that (one search of the ERP):
    // the key names no document, and the next highestNumber needs no search.
    bool keyAboveHighest(const QString &kind, const QString &key, TAdkDataSet &head, TAdkSortOrder order);
    QString m_highestChecked; // (company, tab, kind) whose highest number was just looked at

public:
    // A register record about to be created under the number the file gives
    // it: raises when that number is taken by a record the key's search did
    // not find, naming the settings that would find it (setting: the kind's
    // settings prefix, "SEARCH_CUSTOMER").
    void RequireNumberFree(TAdkDataSet &ds, TAdkSortOrder order, const QString &number, const QString &key,
                           const QString &word, const QString &setting);

private:
    void unfinished(const QString &kind, const QString &key, const QString &number, const QString &data);
    // Settles an armed entry of a run that died: empty when settled (the
    // entry is then written or gone), else the text that says why not.
    // later: a live run may have written the record; nothing was settled.
    QString settleIntent(const QString &kind, const QString &key, const TDocumentKeyStore::Entry &entry,
                         TAdkDataSet &head, TAdkSortOrder order, bool *later = nullptr);

    std::unique_ptr<TClientDataSet> m_keyTables[7];
    std::unique_ptr<TClientDataSet> m_importedItems;
    std::unique_ptr<sql::TADOQuery> m_query;
    std::unique_ptr<TDocumentKeyStore> m_documentKeys;
    TMainDM *m_main = nullptr;
    TKeyHelperDM *m_keyHelper = nullptr;
    int sak = -1; // read by no import operation
};

extern TDMImport *DMImport;
