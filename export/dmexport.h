#pragma once
// The export module: selects ERP documents and registers, builds them as XML
// documents and names, writes and marks the files.
//
// It holds what every export kind shares: the export document and its kept
// section references, the selection (and collector) tables, the ERP
// datasets the selections read, the file names of each kind, and the marking
// of exported documents in the ERP. Main thread only; one export at a time.
#include "app/progressclient.h"
#include "export/exportdocument.h"
#include "export/exportjournal.h"
#include "export/exportspool.h"
#include "platform/win/datetime.h"
#include "platform/xml/xmlnode.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sql {
class TADOQuery;
}
class QIODevice;
class TAdkDataSet;
class TClientDataSet;
class TExportFiles;
class TIncrementalExports;
class TExportRecord;
class TMainDM;
struct TFileNameKind;
struct TDocumentKind;
struct TMarkingKind;
struct TSelectionKind;
class TProgressSink;

// A record that a builder could not collect for the file's includes (a
// customer, supplier, article or customer price list): it is missing from
// the file, so that is reported at error level, naming it.
void reportLeftOut(TProgressSink &progress, const QString &record, const std::exception &e);

class TDMExport : public QObject, public TProgressClient {
    Q_OBJECT
public:
    // main: the main data module whose company, settings and work folders
    // the export serves; null: the process's (MainDM) at each use.
    explicit TDMExport(TMainDM *main = nullptr, QObject *owner = nullptr);
    ~TDMExport() override;

    // The main data module served; raises "Huvudmodulen saknas" when there is none.
    TMainDM *Main() const;

    // ---- The export document (exportsections.cpp) ------------------------
    TExportDocument XMLDocument1;
    // The kept section references; valid from the skeleton that set them
    // until the next one.
    xml::XmlNode NodeFTGInfo, NodeArticles, NodeCustomers, NodeSuppliers, NodeOrders, NodeBest, NodeInvoices,
        NodeSupplierInvoices, NodePriceLists, NodeParcelArticles, NodePurchasePrices, NodeOffers, NodeAccounting,
        NodeProfitCentres, NodeProjects, NodeContacts, NodeCustom, NodeNestedKolli;
    // The sixteen section names in their order.
    static const QStringList &SectionNames();
    // A new root "vendrixport" with the sixteen sections, each kept in its
    // reference; the earlier root leaves the document.
    void createDefaultNodes(xml::XmlDocument &document);
    // The sections of the skeleton createDefaultNodes made emptied, when the
    // document still holds just that skeleton (its root and sections as
    // made, in their references, without attributes): the document is then
    // as createDefaultNodes leaves it. False, the document left as it is,
    // for any other.
    bool emptyDefaultNodes(xml::XmlDocument &document);
    // A new root "vendrixport" whose only child is "custom" (NodeCustom).
    void createCustomXmlDocument(xml::XmlDocument &document);
    // Releases the references of the sections that documents and registers
    // are written into.
    void clearSectionNodes();
    // The references of the sixteen sections, in their order.
    std::array<xml::XmlNode *, 16> sectionRefs();

    // ---- Price lists (pricelistnodes.cpp) --------------------------------
    // One "pricelist" of the price list AdkPrislistor stands on, with every
    // sales price of that list (the sales-price rows are read afresh).
    void createPriceListNodes(xml::XmlDocument &document, xml::XmlNode parent);

    // ---- Document nodes (documentnodes.cpp) -----------------------------
    // One document of the head dataset's current record under the section,
    // its customer or supplier and its articles added to the collectors.
    void createOrderNodes(xml::XmlDocument &document, xml::XmlNode section);
    void createOfferNodes(xml::XmlDocument &document, xml::XmlNode section);
    void createInvoiceNodes(xml::XmlDocument &document, xml::XmlNode section);
    void createBestNodes(xml::XmlDocument &document, xml::XmlNode section);
    void createSupplierInvoiceNodes(xml::XmlDocument &document, xml::XmlNode section);

    // ---- Register records and packages (registernodes.cpp) -------------
    // For every row of selection, the ERP record whose key is its trimmed
    // first field (unknown keys are skipped), as an element tableName.
    void createRegisterNodes(xml::XmlNode parent, TClientDataSet &selection, const QString &tableName,
                             TAdkDataSet &table, bool showProgress);
    // Every local row of table (the company settings), as an element tableName.
    void createCompanyDataNodes(xml::XmlNode parent, const QString &tableName, TAdkDataSet &table, bool showProgress);
    // Appends the components of every package article of list (and of
    // their components) that list does not hold yet.
    void addPackageComponents(TClientDataSet &list);
    // One element per component record of every package article of list.
    void createPackageArticleNodes(xml::XmlNode parent, TClientDataSet &list, const QString &elementName,
                                   TAdkDataSet &packages, bool showProgress);

    // ---- Document export (documentexport.cpp) ---------------------------
    // The selection's documents into one file (file mode 0) or one file per
    // document (1), with the included registers, then marked. A document the
    // ERP does not have ends the run with a failure; files already written stay.
    void ExportOrders(TClientDataSet &selection);
    void ExportOffers(TClientDataSet &selection);
    void ExportInvoices(TClientDataSet &selection);
    void ExportBest(TClientDataSet &selection);
    void ExportSupplierInvoices(TClientDataSet &selection);
    // Saves the export document as a new file of that name, or, when a file
    // of that name is there already (still waiting to be fetched or sent),
    // under the name with a counter (TExportFiles); reports "Skriver fil :
    // [name]" and returns the name written. With a batch the file is durable
    // at the batch's sync, else before this returns.
    // content: what writes the file (by default the export document).
    QString saveExportFile(const QString &fileName, TExportFiles *batch = nullptr,
                           const std::function<bool(QIODevice &)> &content = {});
    // Reports the file written for wanted (and that its name was taken).
    void reportExportFile(const QString &wanted, const QString &written);

    // ---- Register exports (registerexport.cpp) --------------------------
    // The selected customers (with their customer price lists, the articles
    // of those lists and the company record when the settings say so), one
    // file for all (file mode 0) or one per customer (1). A customer the ERP
    // does not have ends the run; files already written stay.
    void ExportCustomers(TClientDataSet &selection);
    // The selected contacts, as the customers (company record only).
    void ExportContacts(TClientDataSet &selection);
    // Every selected supplier the ERP has, always into one file.
    void ExportSuppliers(TClientDataSet &selection);
    // The selected price lists: ERP sales price lists by code, customer price
    // lists for codes "Customer:" + customer number (never asking).
    void ExportPriceLists(TClientDataSet &selection);
    // The current record of AdkKunder as "atKunder"; its "Customer:" code is
    // queued in CDSPrislistUrval.
    void createCustomerNodes(xml::XmlDocument &document, xml::XmlNode parent);
    // The current record of ADKKontakter as "atKontakter".
    void createContactNodes(xml::XmlDocument &document, xml::XmlNode parent);

    // ---- Customer price lists (customerpricelists.cpp) -------------------
    // The price list of one customer (code: "Customer:" + number, or the
    // bare number), priced by the ERP for every article with a bar code,
    // into the pricelists section; the articles written are added to
    // articles. ask 1 asks for the running number and agreement reference
    // first (AskExtraPriceListData); a cancel raises "Ingen extrainformation angiven".
    void createCustomerPriceListNodes(xml::XmlDocument &document, const QString &code, TClientDataSet &articles,
                                      int ask);
    // The same for the first field of every row of selection.
    void createPriceListNodesForSelection(xml::XmlDocument &document, TClientDataSet &selection,
                                          TClientDataSet &articles, int ask);
    // The article elements of one customer price row, from ADKArtiklar.
    void createCustomerPriceRowNodes(xml::XmlNode row, xml::XmlDocument &document, double price);
    // Asks for the extra data of the current row of
    // CDSExportCustomerPricelistData; true for OK (tests replace it).
    static std::function<bool(TClientDataSet &data)> AskExtraPriceListData;

    // ---- Articles (articleexport.cpp) ----------------------------------
    // The selected articles into one file, with the sales prices of the
    // price lists, purchase prices (switch > 0, only with price lists),
    // translations (switch > 0), package rows and accounting codes (by the
    // settings). includeQuantityPrices is accepted and not read.
    void ExportArticles(TClientDataSet &selection, const QStringList *pricelists, int includeQuantityPrices,
                        int includeSupplierPrices, int includeTranslations);
    // No price lists; translations by INCLUDE_ARTICLE_TRANSLATIONS.
    void ExportArticles(TClientDataSet &selection);
    // Every local row of table as an element tableName with key = field 0.
    void createAccountingCodeNodes(xml::XmlNode parent, const QString &tableName, TAdkDataSet &table,
                                   bool showProgress);

    // ---- Account plan (accountplanexport.cpp) ----------------------------
    // The accounts and profit centres of a booking year and every project
    // into one file. An empty year means the year that contains the present
    // moment; none such is reported ("Inget bokföringsår för dagens datum")
    // and writes nothing.
    void writeAccountPlan(const QString &year);
    // Booking years, accounts and profit centres (on the main data module's
    // company); made on first use, opened by the account-plan export.
    TAdkDataSet *ADKBokfAar();
    TAdkDataSet *ADKKonto();
    TAdkDataSet *ADKProfitCentres();

    // ---- Script-facing operations (registerfacade.cpp) -------------------
    // Each opens its section in the progress window, fills the kind's
    // selection (from its settings or from the list) and runs the writer.
    // Failures are reported at error level and end the operation quietly.
    // A null list counts as an empty one.
    void ExportCustomers();
    void ExportCustomersFromList(const QStringList *items);
    void ExportContacts();
    void ExportContactsFromList(const QStringList *items);
    void ExportSuppliers();
    void ExportPriceLists();
    void ExportPriceLists(const QStringList *items);
    // Writes only when MAX_ITEMS is 0 (else the selection is left in CDSArtikelUrval).
    void ExportArticles();
    // The list forms always run the writer, even for an empty list.
    void ExportArticlesFromList(const QStringList *items);
    void ExportArticlesFromList(const QStringList *items, const QStringList *pricelists, int includeQuantityPrices,
                                int includeSupplierPrices);
    void ExportArticlesFromList(const QStringList *items, const QStringList *pricelists, int includeQuantityPrices,
                                int includeSupplierPrices, int includeTranslations);
    void ExportAccountPlan(const QString &year);

    // ---- Selection and collector tables (exportselections.cpp) ----------
    TClientDataSet *CDSOrderUrval = nullptr;
    TClientDataSet *CDSOffertUrval = nullptr;
    TClientDataSet *CDSFakturaUrval = nullptr;
    TClientDataSet *CDSLevFakturaUrval = nullptr;
    TClientDataSet *CDSBestUrval = nullptr;
    TClientDataSet *CDSKundUrval = nullptr;
    TClientDataSet *CDSLeverantorUrval = nullptr;
    TClientDataSet *CDSKontaktUrval = nullptr;
    TClientDataSet *CDSArtikelUrval = nullptr;
    TClientDataSet *CDSPrislistUrval = nullptr;
    TClientDataSet *CDSTimeStampUrval = nullptr;
    // The ERP datasets the all-records selections read (on the main data
    // module's company); made on first use.
    TAdkDataSet *AdkOrderUrval();
    TAdkDataSet *AdkOffertUrval();
    TAdkDataSet *AdkFakturaUrval();
    TAdkDataSet *ADKLevFakturaUrval();
    TAdkDataSet *AdkTmp();

    // By the kind's settings: "SQL", "Intervall" (not built) or all records.
    void getSelectionOrders(TClientDataSet &aDataSet);
    void getSelectionOffers(TClientDataSet &aDataSet);
    void getSelectionInvoices(TClientDataSet &aDataSet, const QString &startvalue);
    void getSelectionSupplierInvoices(TClientDataSet &aDataSet);
    void getSelectionBest(TClientDataSet &aDataSet);
    void getSelectionCustomers(TClientDataSet &aDataSet);
    void getSelectionSuppliers(TClientDataSet &aDataSet);
    void getSelectionContacts(TClientDataSet &aDataSet);
    void getSelectionArticles(TClientDataSet &aDataSet);
    void getSelectionPriceLists(TClientDataSet &aDataSet);
    // The next invoice start value from EXPORT_START_QUERY; empty when none.
    QString getSelectionStartInvoices();
    // The first column of every row of sql; a parameter "startvalue" gets
    // the start value (an empty one binds the smallest value, so that a
    // first run selects from the beginning).
    void selectBySQL(TClientDataSet &aDataSet, const QString &sqlText, const QString &startValue);
    void selectAllOrders(TClientDataSet &aDataSet);
    void selectAllOffers(TClientDataSet &aDataSet);
    void selectAllInvoices(TClientDataSet &aDataSet);
    void selectAllSupplierInvoices(TClientDataSet &aDataSet);
    void selectAllBest(TClientDataSet &aDataSet);
    void selectAllCustomers(TClientDataSet &aDataSet);
    void selectAllSuppliers(TClientDataSet &aDataSet);
    void selectAllContacts(TClientDataSet &aDataSet);
    void selectAllArticles(TClientDataSet &aDataSet);
    void selectAllPriceLists(TClientDataSet &aDataSet);
    // Makes list sorted and free of duplicates (ignoring case) and adds the
    // trimmed first field of every record of the dataset.
    static void fillArticleList(QStringList &list, TClientDataSet &dataSet);

    // ---- File names (exportfilenames.cpp) ---------------------------------
    // Each: the full name of the next file of the kind, from the template
    // of its settings and the current record of its ERP dataset. A name
    // with a running-number placeholder advances that counter.
    QString generateOrderFilename(int count = 0);
    QString generateOfferFilename(int count = 0);
    QString generateInvoiceFilename();
    QString generateSupplierInvoiceFilename();
    QString generateBestFilename(int count = 0);
    QString generateCustomerFilename();
    QString generateContactsFilename();
    QString generateSupplierFilename();
    QString generateArticleFilename();
    QString generateAccountingYearFile();
    QString generatePricelistFilename();
    // For the current query definition of CDSExportSQLPrefs.
    QString generateSQLFileName();
    static QString generateGenericFilename() { return QStringLiteral("export.txt"); }
    // The schema file "schema/vendrixport.xsd" where the settings lookup
    // finds it; raises "Kunde inte hitta schemafil: %s" when it is missing.
    QString getSchemaFile() const;
    // The name of one kind's file from its settings and a source record
    // (null for kinds without ERP values).
    QString buildFileName(const TFileNameKind &kind, const TExportRecord *record);
    // The refusal of a template that names a folder (name) and no file in it.
    static QString folderNameText(const char *templateField, const QString &name);
    // The clock of "$exportdatum" (tests freeze it).
    static std::function<TDateTime()> Clock;
    // A value put into a file name: path separators, ".." and control
    // characters removed, so that ERP data never chooses a folder.
    static QString fileNameValue(const QString &value);

    // ---- Marking (exportmarking.cpp) ---------------------------------------
    // Sets the kind's printed flags in the ERP: flag 1 the selection's
    // current document only, any other flag every document of the selection.
    // Failures are reported, never raised (except a failing ERP search).
    void onPrintOrder(TClientDataSet &selection, int flag);
    void onPrintOffer(TClientDataSet &selection, int flag);
    void onSaveInvoice(TClientDataSet &selection, int flag);
    void onPrintBest(TClientDataSet &selection, int flag);
    // Whether that marking operation sets anything with the present settings.
    bool marksOnExport(void (TDMExport::*marking)(TClientDataSet &, int)) const;

    // ---- The export's journal (exportsettle.cpp) ---------------------------
    // Finishes what a killed or failed export run left in the journal: marks
    // the documents whose files are found placed (the intent recorded so, or
    // the name holding the recorded size and hash; a missing document, or
    // one whose kind no longer marks, counts as done), lists those of an
    // incremental export in the timestamp store, and forgets them. A
    // document whose marking is refused again stays for the next run. The
    // documents whose temporary files are still there never took their
    // names: they are forgotten and selected again. Where neither is found
    // nothing tells whether the file took its name: its documents are named
    // at error level and stay open. Runs before every selection and
    // change-time lookup. False (reported at error level) when it could not
    // be settled whole: nothing may be written in the rest of the run then,
    // and its later calls in the run say nothing more.
    bool settleJournal();
    // Whether a settle of this run failed (and was said).
    bool settleFailedThisRun() const;
    // The invoices' start value was stored: the documents written by a
    // selection that continued from it are done with.
    void startValueStored();

    // ---- Export operations the scripts call (exportfacade.cpp) ----------
    // Each opens its section in the progress window, fills the kind's
    // selection and hands it to the kind's writer. A failure is reported at
    // error level under the section and ends the operation; it is not raised.
    // A list (null: none given) replaces the selection by its keys in order.
    void ExportOrders();
    void ExportOrdersFromList(const QStringList *items);
    void ExportOffers();
    void ExportOffersFromList(const QStringList *items);
    void ExportInvoices();
    void ExportInvoicesFromList(const QStringList *items);
    void ExportSupplierInvoices();
    void ExportSupplierInvoicesFromList(const QStringList *items);
    void ExportBest();
    void ExportBestFromList(const QStringList *items);
    // (The register, article and account-plan operations: registerfacade.cpp.)
    // Runs body under a nested progress section that is always closed again;
    // a failure is reported at error level, and an error reported on the
    // way sets the last change time to 0.
    void runSection(const QString &section, const std::function<void()> &body);

    // ---- Change-time selections (exporttimestamps.cpp) ------------------
    // Appends to items the keys of the kind's records changed after
    // startfrom (query: a statement of the caller's own returning key and
    // change time, or empty for the kind's default); GetLastTimeStamp then
    // gives the latest change time found (startfrom when none was later).
    // Failures are reported and raised; items is then unchanged. An export
    // operation that reports an error sets the last change time to 0, so a
    // script does not store a time past records that were not written.
    void GetArticlesByTimeStamp(QStringList &items, TDateTime startfrom, const QString &query);
    void GetCustomersByTimeStamp(QStringList &items, TDateTime startfrom, const QString &query);
    void GetOrdersByTimeStamp(QStringList &items, TDateTime startfrom, const QString &query);
    void GetInvoicesByTimeStamp(QStringList &items, TDateTime startfrom, const QString &query);
    void GetSupplierInvoicesByTimeStamp(QStringList &items, TDateTime startfrom, const QString &query);
    TDateTime GetLastTimeStamp() const { return FLastDate; }
    // What the lookups and markings of this run leave for the timestamp store.
    TIncrementalExports &Incremental() { return *m_incremental; }
    // Fill aDataSet (CDSTimeStampUrval) with key and change time.
    void getSelectionArticlesByTimeStamp(TClientDataSet &aDataSet, TDateTime startvalue, const QString &query);
    void getSelectionCustomersByTimeStamp(TClientDataSet &aDataSet, TDateTime startvalue, const QString &query);
    void getSelectionOrdersByTimeStamp(TClientDataSet &aDataSet, TDateTime startvalue, const QString &query);
    void getSelectionOffersByTimeStamp(TClientDataSet &aDataSet, TDateTime startvalue, const QString &query);
    void getSelectionInvoicesByTimeStamp(TClientDataSet &aDataSet, TDateTime startvalue, const QString &query);
    void getSelectionSupplierInvoicesByTimeStamp(TClientDataSet &aDataSet, TDateTime startvalue, const QString &query);
    void selectByTimeStamp(TClientDataSet &aDataSet, const QString &statement, TDateTime startvalue);

    // ---- Named SQL queries (exportsql.cpp) -------------------------------
    // The result of the query definition of that name as one XML file
    // (fileName empty: the definition's file-name template). Failures are
    // reported at error level; nothing is raised and no file is written.
    void ExportSQL(const QString &queryName, const QString &fileName);
    // The query once per key (its first parameter), all results in one file.
    void ExportSQLFromList(const QString &queryName, const QString &fileName, const QStringList *items);
    // Runs the definition's statement (or the text): rows and milliseconds.
    // Failures are raised with the database's message; the company
    // connection is closed afterwards.
    void TestSQL(const QString &queryName, int &reccount, int &ms);
    void TestSQLText(const QString &query, int &reccount, int &ms);
    // Appends the first column of every row of query to items.
    void GetDocumentsBySQL(QStringList &items, const QString &query);
    // The open query's result as "metadata" and "rows" under NodeCustom;
    // with a spool the rows go into it as they are read (the part returned
    // belongs inside "rows"), so that the result need not fit in memory.
    TExportSpool::Part CreateNodesForQuery(xml::XmlDocument &document, const QString &queryName, sql::TADOQuery &query,
                                           TExportSpool *spool = nullptr);
    // Opens the company database connection when an earlier step closed it.
    void ensureCompanyConnection() const;
    // Runs body with the company connection reading only: an export never
    // changes the company through SQL. A statement (of the settings or of a
    // script) that would write is refused, and body's failure then says so.
    void readingOnly(const std::function<void()> &body) const;

private:
    TMainDM *m_main = nullptr;
    // The main data module served, or null when there is none.
    TMainDM *mainOrNull() const;
    void createSelectionTables();
    TAdkDataSet *ownDataSet(std::unique_ptr<TAdkDataSet> &slot, const char *name, int table, int sortOrder);
    void selectByKind(const TSelectionKind &kind, TClientDataSet &aDataSet, const QString &startValue);
    void selectAll(const TSelectionKind &kind, TClientDataSet &aDataSet);
    void mark(const TMarkingKind &kind, TClientDataSet &selection, int flag);
    struct TMarkOutcome {
        enum State { Off, Marked, Missing, Refused } state = Off;
        qint64 after = -1;  // the change second the marking gave it; -1: unknown
        qint64 before = -1; // the change second it had before
    };
    // Marks the document of that number; a refusal is reported at error level.
    TMarkOutcome markKey(const TMarkingKind &kind, const QString &key);
    // The same by the kind of its change-time lookup ("orders", ...); Off
    // for a kind that is never marked.
    TMarkOutcome markDocument(const QString &lookupKind, const QString &key);
    std::unique_ptr<TExportJournal> openJournal() const;
    // Lists the journal's documents of incremental exports in the timestamp
    // store; false (reported) when the store could not be written.
    bool listInStore(const QList<TExportJournal::Entry> &done);
    // The numbers of that kind's documents the journal still holds (their
    // marking refused, or waiting for the start value): written already,
    // they are not exported again. The value: only the start value is left.
    QHash<QString, bool> journalPending(const QString &lookupKind);
    // Whether the document's marking flags are all set already; its change
    // second then (-1: none). Nothing when the kind sets no flag.
    std::optional<qint64> markingFound(const QString &lookupKind, const QString &key);
    // The invoice selection continues from the stored start value.
    bool m_continuesFromStart = false;
    QSet<QString> m_settleTried; // journal markings tried by this module already
    // The run (IntentLedger::runNumber) whose settle failed.
    std::optional<quint64> m_settleFailedRun;
    bool settleJournalNow();
    void reportUndecided(const QList<TExportJournal::Entry> &undecided, const QHash<QString, QString> &why);
    void exportDocuments(const TDocumentKind &kind, TClientDataSet &selection);
    class TDocumentRun; // one run of exportDocuments (documentexport.cpp)
    void includeRegisters(const TDocumentKind &kind, bool announce);

    std::vector<std::unique_ptr<TClientDataSet>> m_tables;
    std::unique_ptr<TAdkDataSet> m_orderUrval, m_offertUrval, m_fakturaUrval, m_levFakturaUrval, m_tmp;
    std::unique_ptr<TAdkDataSet> m_bokfAar, m_konto, m_profitCentres;
    TAdkDataSet *m_fetching = nullptr; // the dataset the fetch counter reports on
    // The export work folder for new files while a document export runs
    // (empty otherwise: looked up for each name).
    QString m_runWorkFolder;
    // Set while the files are written behind the run: a name that is a
    // folder is refused where its file is written (folderNameText with the
    // template's field, the last one kept here), not looked up twice.
    bool m_foldersRefusedOnWrite = false;
    const char *m_nameTemplateField = nullptr;
    TDateTime FLastDate = 0; // of the last completed change-time lookup
    std::unique_ptr<TIncrementalExports> m_incremental;

    void sqlExport(const QString &queryName, const QString &fileName, const QStringList *items, bool fromList);
    void runFromList(const QString &section, TClientDataSet &selection, const QStringList *items,
                     const QString &emptyWarning, const std::function<void()> &writer);
};

extern TDMExport *DMExport;
