// The document exports: orders, offers, invoices, purchase orders and
// supplier invoices into one file for the selection or one file per
// document, with the registers they refer to, then marked in the ERP.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progresssink.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "foundation/exceptiontext.h"
#include "export/exportfiles.h"
#include "export/exportjournal.h"
#include "export/exportspool.h"
#include "export/incrementalexports.h"
#include "export/filenamekind.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/field.h"
#include "platform/win/exception.h"



#include <optional>
#include <vector>

struct TDocumentKind {
    enum class Includes { Sales, Purchase, SupplierInvoice };
    TClientDataSet *(*settings)();
    const char *modeField;
    const char *partnerSwitch; // Boolean
    const char *articleSwitch; // Boolean; null: none
    const char *companySwitch; // Boolean or integer 1; null: none
    TAdkDataSet *(*head)();
    bool trimNumber;
    bool progressSteps;
    const char *reportText; // per document, followed by the number
    const char *notFound;   // followed by the number
    void (TDMExport::*builder)(xml::XmlDocument &, xml::XmlNode);
    xml::XmlNode TDMExport::*section;
    Includes includes;
    QString (*fileName)(TDMExport &, int rowIndex);
    void (TDMExport::*marking)(TClientDataSet &, int); // null: none
    bool invoiceReports;
    // What the builder reads besides the mapped fields of its head and row
    // tables (ADK indexes); the file name's own fields come from nameKind.
    const char *headTable;
    const char *rowTable;
    std::vector<int> headFields;
    std::vector<int> rowFields;
    const TFileNameKind &(*nameKind)();
    const char *lookupKind; // its change-time lookup and journal kind
};

namespace {

bool switchOn(TClientDataSet *table, const char *name)
{
    if (!name || !table || !table->Active())
        return false;
    TField *f = table->FindField(QString::fromLatin1(name));
    if (!f || f->IsNull())
        return false;
    return f->DataType() == ftBoolean ? f->AsBoolean() : f->AsInteger() == 1;
}

const TDocumentKind kOrders{
    [] { return MainDM->CDSExportOrderPrefs; }, "ORDER_FILE_MANAGEMENT_TYPE", "ORDER_INCLUDES_CUSTOMERS",
    "ORDER_INCLUDES_ARTICLES", "INCLUDES_FTG_INFO", [] { return MainDM->AdkOrder; }, true, true,
    "Exporterar order ", "Kunde inte hitta order", &TDMExport::createOrderNodes, &TDMExport::NodeOrders,
    TDocumentKind::Includes::Sales, [](TDMExport &e, int i) { return e.generateOrderFilename(i); },
    &TDMExport::onPrintOrder, false, "atOrder", "atOrderRader", {0, 14, 52, 53, 54, 55, 56, 57, 58, 99},
    {0, 9, 16, 19}, &TFileNameKind::Order, "orders"};

const TDocumentKind kOffers{
    [] { return MainDM->CDSExportOfferPrefs; }, "FILE_MANAGEMENT_TYPE", "INCLUDES_CUSTOMERS", "INCLUDES_ARTICLES",
    "INCLUDES_FTG_INFO", [] { return MainDM->AdkOffert; }, true, true, "Exporterar offert ",
    "Kunde inte hitta offert", &TDMExport::createOfferNodes, &TDMExport::NodeOffers, TDocumentKind::Includes::Sales,
    [](TDMExport &e, int i) { return e.generateOfferFilename(i); }, &TDMExport::onPrintOffer, false, "atOffert",
    "atOffertRader", {0, 14}, {0, 19}, &TFileNameKind::Offer, "offers"};

const TDocumentKind kInvoices{
    [] { return MainDM->CDSExportInvoicesPrefs; }, "INVOICE_FILE_MANAGEMENT_TYPE", "INVOICE_INCLUDES_CUSTOMERS",
    "INVOICE_INCLUDES_ARTICLES", "INCLUDES_FTG_INFO", [] { return MainDM->ADKFakturor; }, true, false,
    "Exporterar faktura ", "Kunde inte hitta faktura: ", &TDMExport::createInvoiceNodes, &TDMExport::NodeInvoices,
    TDocumentKind::Includes::Sales, [](TDMExport &e, int) { return e.generateInvoiceFilename(); },
    &TDMExport::onSaveInvoice, true, "atFakturor", "atFakturaRader", {14, 52, 53, 54, 55, 56, 57, 58, 99},
    {0, 9, 16, 19}, &TFileNameKind::Invoice, "invoices"};

const TDocumentKind kBest{
    [] { return MainDM->CDSExportBestPrefs; }, "BEST_FILE_MANAGEMENT_TYPE", "BEST_INCLUDES_CUSTOMERS",
    "BEST_INCLUDES_ARTICLES", "BEST_INCLUDES_FTG_INFO", [] { return MainDM->ADKBest; }, false, true,
    "Exporterar beställning ", "Kunde inte hitta beställning ", &TDMExport::createBestNodes, &TDMExport::NodeBest,
    TDocumentKind::Includes::Purchase, [](TDMExport &e, int i) { return e.generateBestFilename(i); },
    &TDMExport::onPrintBest, false, "atBestallningar", "atBestallningrader", {1}, {0, 19}, &TFileNameKind::Best, "best"};

const TDocumentKind kSupplierInvoices{
    [] { return MainDM->CDSExportSupplierInvoicePrefs; }, "SUPINV_FILE_MANAGEMENT_TYPE", "SUPINV_INCLUDES_SUPPLIERS",
    nullptr, nullptr, [] { return MainDM->ADKLevFakturor; }, false, false, nullptr,
    "Kunde inte hitta leverantörsfaktura ", &TDMExport::createSupplierInvoiceNodes, &TDMExport::NodeSupplierInvoices,
    TDocumentKind::Includes::SupplierInvoice, [](TDMExport &e, int) { return e.generateSupplierInvoiceFilename(); },
    nullptr, false, "atLevFakturor", "atLevFakturaRader", {1}, {}, &TFileNameKind::SupplierInvoice, "supplierinvoices"};

// The fields a document's builder reads: the mapped fields of the table,
// the builder's own and those of the file name.
std::vector<int> readFields(const char *table, std::vector<int> fields, const TFileNameKind *names)
{
    for (const TConstantsTable::Row &row : MainDM->constRows(QString::fromLatin1(table)))
        fields.push_back(row.constValue);
    if (names)
        for (const TFileNameKind::Placeholder &p : names->placeholders)
            if (p.adkIndex >= 0)
                fields.push_back(p.adkIndex);
    return fields;
}

// The head and rows of the documents read with the fields the builder
// reads only, while it lives; at its end the datasets hold whole records.
class TDocumentReading {
public:
    TDocumentReading(const TDocumentKind &kind, TAdkDataSet &head)
        : m_head(head, readFields(kind.headTable, kind.headFields, &kind.nameKind()))
    {
        if (TAdkDataSet *rows = head.ChildTable())
            m_rows.emplace(*rows, readFields(kind.rowTable, kind.rowFields, nullptr));
    }
    void end()
    {
        m_head.end();
        if (m_rows)
            m_rows->end();
    }
    // For a marking, which finds each document again itself.
    void discard()
    {
        m_head.discard();
        if (m_rows)
            m_rows->discard();
    }

private:
    TAdkDataSet::PartialReadScope m_head;
    std::optional<TAdkDataSet::PartialReadScope> m_rows;
};

// Files written one per document are made durable together, this many at a
// time, before their documents are marked. Each is recorded in the export's
// journal as soon as it is in place, so a run killed before the marking
// costs nothing: the next run marks what the journal holds.
constexpr std::size_t kMarkBatch = 1000;

// One file for the whole selection without the whole selection in memory:
// each document, once built, is spooled as the lines it has in its section
// and dropped from the document (TExportSpool).
class TDocumentSpool {
public:
    // Moves what the section holds into the spool.
    void take(xml::XmlDocument &document, xml::XmlNode section)
    {
        // The section is a child of the root: its children stand at depth 2.
        for (xml::XmlNode child = section.firstChild(); child; child = child.nextSibling())
            m_spool.append(document, child, 2);
        while (section.firstChild())
            section.removeChild(section.firstChild());
    }

    // The document with the spooled text in the (now empty) section.
    bool writeTo(QIODevice &out, xml::XmlDocument &document, xml::XmlNode section)
    {
        return m_spool.writeTo(out, document, {{section, 0, m_spool.size()}});
    }

private:
    TExportSpool m_spool;
};

} // namespace

void TDMExport::ExportOrders(TClientDataSet &selection) { exportDocuments(kOrders, selection); }
void TDMExport::ExportOffers(TClientDataSet &selection) { exportDocuments(kOffers, selection); }
void TDMExport::ExportInvoices(TClientDataSet &selection) { exportDocuments(kInvoices, selection); }
void TDMExport::ExportBest(TClientDataSet &selection) { exportDocuments(kBest, selection); }
void TDMExport::ExportSupplierInvoices(TClientDataSet &selection) { exportDocuments(kSupplierInvoices, selection); }

void TDMExport::includeRegisters(const TDocumentKind &kind, bool announce)
{
    TClientDataSet *settings = kind.settings();
    auto say = [announce](const char *text) {
        if (announce)
            progressSink().reportError(QString::fromUtf8(text), level::Info);
    };
    auto company = [&] {
        if (switchOn(settings, kind.companySwitch)) {
            say("FTG-Info");
            createCompanyDataNodes(NodeFTGInfo, QStringLiteral("atInstallningar"), *MainDM->AdkPrm, false);
        }
    };
    auto articles = [&] {
        if (!switchOn(settings, kind.articleSwitch))
            return;
        const bool packages = switchOn(MainDM->CDSExportArticlesPrefs, "INCLUDE_PACKAGE_ARTICLES");
        if (packages)
            addPackageComponents(*CDSArtikelUrval);
        say("Hämtar artiklar");
        createRegisterNodes(NodeArticles, *CDSArtikelUrval, QStringLiteral("atArtiklar"), *MainDM->ADKArtiklar, true);
        if (packages)
            createPackageArticleNodes(NodeParcelArticles, *CDSArtikelUrval, QStringLiteral("atPaketArtiklar"),
                                      *MainDM->AdkPaketArtiklar, true);
    };
    auto suppliers = [&](bool progress) {
        if (switchOn(settings, kind.partnerSwitch))
            createRegisterNodes(NodeSuppliers, *CDSLeverantorUrval, QStringLiteral("atLeverantorer"),
                                *MainDM->ADKLeverantorer, progress);
    };
    switch (kind.includes) {
    case TDocumentKind::Includes::Sales:
        if (switchOn(settings, kind.partnerSwitch)) {
            say("Hämtar kunder");
            createRegisterNodes(NodeCustomers, *CDSKundUrval, QStringLiteral("atKunder"), *MainDM->AdkKunder, false);
        }
        articles();
        company();
        break;
    case TDocumentKind::Includes::Purchase:
        company();
        suppliers(false);
        articles();
        break;
    case TDocumentKind::Includes::SupplierInvoice:
        suppliers(true);
        break;
    }
}

QString TDMExport::saveExportFile(const QString &fileName, TExportFiles *batch,
                                  const std::function<bool(QIODevice &)> &content,
                                  const std::function<void(const QString &)> &inPlace)
{
    TExportFiles once;
    const QString written = (batch ? *batch : once).write(
        fileName,
        content ? content : [this](QIODevice &file) { return XMLDocument1.Document().writeTo(file); },
        batch == nullptr);
    if (inPlace)
        inPlace(written);
    if (written != fileName)
        progressSink().reportError(QStringLiteral("Filen %1 finns redan och ersätts inte; skriver %2").arg(fileName, written), level::Info);
    progressSink().reportFilename(QStringLiteral("Skriver fil : [") + written + QLatin1Char(']'), level::Info, written);
    return written;
}

void TDMExport::exportDocuments(const TDocumentKind &kind, TClientDataSet &selection)
{
    TClientDataSet *settings = kind.settings();
    const int mode = intSetting(settings, kind.modeField);
    if (mode != 0 && mode != 1) {
        // The settings pages offer batches of a number of documents; no
        // export writes them, so the run is refused rather than doing nothing.
        progressSink().reportError(QStringLiteral("Filläge %1 (\"I batcher om # poster\") stöds inte; inget exporterades").arg(mode), level::Error);
        return;
    }
    TAdkDataSet &head = *kind.head();
    if (&kind == &kBest && !head.Active())
        head.MakeOpen();

    // What an earlier run left is finished first; its documents that still
    // wait for their marking went out already and are not written again.
    settleJournal();
    const QString lookupKind = QString::fromLatin1(kind.lookupKind);
    const QSet<QString> pending = journalPending(lookupKind);
    std::unique_ptr<TExportJournal> journal = openJournal();

    // The settings do not change while the run writes its files.
    m_runWorkFolder = MainDM->getWorkFolder(0, QStringLiteral("obehandlade"));
    struct ForgetWorkFolder {
        QString &folder;
        ~ForgetWorkFolder() { folder.clear(); }
    } forgetWorkFolder{m_runWorkFolder};
    TActiveExportDocument active(XMLDocument1);
    xml::XmlDocument &document = XMLDocument1.Document();
    const bool purchase = kind.includes != TDocumentKind::Includes::Sales;
    auto emptyCollectors = [&] {
        if (purchase)
            CDSLeverantorUrval->EmptyDataSet();
        else
            CDSKundUrval->EmptyDataSet();
        if (kind.includes != TDocumentKind::Includes::SupplierInvoice)
            CDSArtikelUrval->EmptyDataSet();
    };
    xml::XmlNode section = this->*kind.section;
    std::optional<TDocumentSpool> spool;
    const bool marking = kind.marking && marksOnExport(kind.marking);
    // One file per document: the files are written without waiting on each,
    // made durable together, and only then are their documents marked.
    TExportFiles batch;
    auto writeFile = [&](int rowIndex, bool announce, const std::function<void(const QString &)> &inPlace) {
        if (announce)
            progressSink().reportError(QStringLiteral("Skapar filnamn"), level::Info);
        QString name = kind.fileName(*this, rowIndex);
        if (&kind == &kBest && mode == 0) {
            name = name.trimmed();
            if (name.isEmpty())
                throw Exception(QStringLiteral("Filnamnet för beställning är tomt, kontrollera inställningarna"));
        }
        if (mode == 1)
            return saveExportFile(name, &batch, {}, inPlace);
        return saveExportFile(name, nullptr, [&](QIODevice &file) { return spool->writeTo(file, document, section); },
                              inPlace);
    };

    emptyCollectors();
    selection.First();
    if (mode == 0) {
        createDefaultNodes(document);
        section = this->*kind.section;
        spool.emplace();
    }
    if (kind.progressSteps)
        progressSink().setEventCount(selection.RecordCount());
    // The documents are read with the fields the builder needs; a marking
    // and the end of the run see whole records.
    std::optional<TDocumentReading> reading;
    QString discarded; // the last document whose partly read rows were dropped
    // The documents whose files are in place and that the run is not done
    // with: each is in the journal from the moment its file is in place,
    // until it is marked and, for an incremental export, listed in the store.
    QList<TExportJournal::Entry> written;
    auto record = [&](const QString &key, const QString &file) {
        TExportJournal::Entry e;
        e.kind = lookupKind;
        e.key = key;
        e.file = file;
        m_incremental->returnedFrom(lookupKind, key, e.store, e.storeAt, e.changed);
        if (!marking && e.store.isEmpty())
            return; // nothing to finish for it
        journal->written(e);
        written.append(e);
    };
    auto markWritten = [&] {
        batch.sync();
        if (written.isEmpty())
            return;
        journal->sync();
        QList<TExportJournal::Entry> refused;
        if (marking) {
            if (reading) {
                reading->discard();
                reading.reset();
            }
            for (TExportJournal::Entry &e : written) {
                const TMarkOutcome outcome = markDocument(lookupKind, e.key);
                if (outcome.state == TMarkOutcome::Marked) {
                    e.marked = true;
                    // Changed by someone else since the lookup: the store
                    // cannot list it at the marking's change time.
                    e.after = outcome.before == e.changed ? outcome.after : -1;
                    journal->marked(e.kind, e.key, e.after);
                    m_settleTried.remove(e.kind + QLatin1Char('\n') + e.key);
                } else if (outcome.state == TMarkOutcome::Refused) {
                    refused.append(e);
                    m_settleTried.insert(e.kind + QLatin1Char('\n') + e.key);
                }
            }
            discarded = kind.trimNumber ? written.last().key.trimmed() : written.last().key;
        }
        // Listed in the store, the documents are done (a refused marking
        // waits in the journal for the next run); a store that cannot be
        // written leaves them all for the next run.
        auto id = [](const TExportJournal::Entry &e) { return e.kind + QLatin1Char('\n') + e.key; };
        QSet<QString> done;
        if (listInStore(written))
            for (const TExportJournal::Entry &e : std::as_const(written))
                done.insert(id(e));
        for (const TExportJournal::Entry &e : std::as_const(refused))
            done.remove(id(e));
        QList<TExportJournal::Entry> keep = journal->entries();
        keep.removeIf([&](const TExportJournal::Entry &e) { return done.contains(id(e)); });
        journal->rewrite(keep);
        written.clear();
    };
    int rowIndex = -1;
    try {
        for (; !selection.Eof(); selection.Next()) {
            ++rowIndex;
            const QString stored = selection.FieldByName(QStringLiteral("doknr"))->AsString();
            const QString nr = kind.trimNumber ? stored.trimmed() : stored;
            if (pending.contains(stored.trimmed())) {
                progressSink().reportError(
                    QStringLiteral("%1 är redan exporterad och väntar på sin markering; exporteras inte igen").arg(nr),
                    level::Warning);
                continue;
            }
            if (kind.invoiceReports)
                progressSink().reportError(QStringLiteral("Hämtar fakturor"), level::Info);
            if (kind.reportText)
                progressSink().reportError(QString::fromUtf8(kind.reportText) + nr, level::Info);
            else
                progressSink().addEventItem(QStringLiteral("Behandlar leverantörsfaktura[") + nr + QLatin1Char(']'),
                                            false);
            if (kind.progressSteps)
                progressSink().StepIt();
            // Only the document being written is kept locally: a large
            // selection must not pile up every record it read.
            head.EmptyDataSet();
            if (!reading)
                reading.emplace(kind, head);
            if (!head.AdkNavFind(nr, true, true))
                throw Exception(QString::fromUtf8(kind.notFound) + nr);
            if (mode == 1) {
                xml::XmlNode root = document.documentElement();
                while (root && root.firstChild())
                    root.removeChild(root.firstChild());
                createDefaultNodes(document);
                emptyCollectors();
            }
            (this->*kind.builder)(document, this->*kind.section);
            if (mode == 0)
                spool->take(document, section);
            if (mode == 1) {
                includeRegisters(kind, kind.invoiceReports);
                // Recorded the moment the file is in place: a kill after it
                // costs nothing.
                writeFile(rowIndex, kind.invoiceReports, [&](const QString &file) { record(stored, file); });
                if (std::size_t(written.size()) >= kMarkBatch)
                    markWritten();
            }
        }
        markWritten();
    } catch (...) {
        // The documents whose files were written stay marked; when their
        // files cannot be made durable they stay unmarked, and the journal
        // has them for the next run.
        try {
            markWritten();
        } catch (const std::exception &e) {
            progressSink().reportError(messageOf(e), level::Error);
        }
        throw;
    }
    if (reading) {
        reading->end();
        reading.reset();
    }
    // The last document stays in the datasets, whole, as after any read
    // (a marking with nothing to mark did not find it again).
    if (!discarded.isEmpty() && head.IsEmpty())
        head.AdkNavFind(discarded, true, true);
    if (mode == 0) {
        includeRegisters(kind, false);
        writeFile(rowIndex, false, [&](const QString &file) {
            for (selection.First(); !selection.Eof(); selection.Next()) {
                const QString stored = selection.FieldByName(QStringLiteral("doknr"))->AsString();
                if (!pending.contains(stored.trimmed()))
                    record(stored, file);
            }
        });
        markWritten();
    }
}
