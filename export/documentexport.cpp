// The document exports: orders, offers, invoices, purchase orders and
// supplier invoices into one file for the selection or one file per
// document, with the registers they refer to, then marked in the ERP.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progresssink.h"
#include "erp/adkdataset.h"
#include "foundation/exceptiontext.h"
#include "export/exportfiles.h"
#include "export/filenamekind.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/field.h"
#include "platform/win/exception.h"


#include <QDir>
#include <QTemporaryFile>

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

int intSetting(TClientDataSet *table, const char *name)
{
    if (!table || !table->Active())
        return 0;
    TField *f = table->FindField(QString::fromLatin1(name));
    return f && !f->IsNull() ? f->AsInteger() : 0;
}

const TDocumentKind kOrders{
    [] { return MainDM->CDSExportOrderPrefs; }, "ORDER_FILE_MANAGEMENT_TYPE", "ORDER_INCLUDES_CUSTOMERS",
    "ORDER_INCLUDES_ARTICLES", "INCLUDES_FTG_INFO", [] { return MainDM->AdkOrder; }, true, true,
    "Exporterar order ", "Kunde inte hitta order", &TDMExport::createOrderNodes, &TDMExport::NodeOrders,
    TDocumentKind::Includes::Sales, [](TDMExport &e, int i) { return e.generateOrderFilename(i); },
    &TDMExport::onPrintOrder, false, "atOrder", "atOrderRader", {0, 14, 52, 53, 54, 55, 56, 57, 58, 99},
    {0, 9, 16, 19}, &TFileNameKind::Order};

const TDocumentKind kOffers{
    [] { return MainDM->CDSExportOfferPrefs; }, "FILE_MANAGEMENT_TYPE", "INCLUDES_CUSTOMERS", "INCLUDES_ARTICLES",
    "INCLUDES_FTG_INFO", [] { return MainDM->AdkOffert; }, true, true, "Exporterar offert ",
    "Kunde inte hitta offert", &TDMExport::createOfferNodes, &TDMExport::NodeOffers, TDocumentKind::Includes::Sales,
    [](TDMExport &e, int i) { return e.generateOfferFilename(i); }, &TDMExport::onPrintOffer, false, "atOffert",
    "atOffertRader", {0, 14}, {0, 19}, &TFileNameKind::Offer};

const TDocumentKind kInvoices{
    [] { return MainDM->CDSExportInvoicesPrefs; }, "INVOICE_FILE_MANAGEMENT_TYPE", "INVOICE_INCLUDES_CUSTOMERS",
    "INVOICE_INCLUDES_ARTICLES", "INCLUDES_FTG_INFO", [] { return MainDM->ADKFakturor; }, true, false,
    "Exporterar faktura ", "Kunde inte hitta faktura: ", &TDMExport::createInvoiceNodes, &TDMExport::NodeInvoices,
    TDocumentKind::Includes::Sales, [](TDMExport &e, int) { return e.generateInvoiceFilename(); },
    &TDMExport::onSaveInvoice, true, "atFakturor", "atFakturaRader", {14, 52, 53, 54, 55, 56, 57, 58, 99},
    {0, 9, 16, 19}, &TFileNameKind::Invoice};

const TDocumentKind kBest{
    [] { return MainDM->CDSExportBestPrefs; }, "BEST_FILE_MANAGEMENT_TYPE", "BEST_INCLUDES_CUSTOMERS",
    "BEST_INCLUDES_ARTICLES", "BEST_INCLUDES_FTG_INFO", [] { return MainDM->ADKBest; }, false, true,
    "Exporterar beställning ", "Kunde inte hitta beställning ", &TDMExport::createBestNodes, &TDMExport::NodeBest,
    TDocumentKind::Includes::Purchase, [](TDMExport &e, int i) { return e.generateBestFilename(i); },
    &TDMExport::onPrintBest, false, "atBestallningar", "atBestallningrader", {1}, {0, 19}, &TFileNameKind::Best};

const TDocumentKind kSupplierInvoices{
    [] { return MainDM->CDSExportSupplierInvoicePrefs; }, "SUPINV_FILE_MANAGEMENT_TYPE", "SUPINV_INCLUDES_SUPPLIERS",
    nullptr, nullptr, [] { return MainDM->ADKLevFakturor; }, false, false, nullptr,
    "Kunde inte hitta leverantörsfaktura ", &TDMExport::createSupplierInvoiceNodes, &TDMExport::NodeSupplierInvoices,
    TDocumentKind::Includes::SupplierInvoice, [](TDMExport &e, int) { return e.generateSupplierInvoiceFilename(); },
    nullptr, false, "atLevFakturor", "atLevFakturaRader", {1}, {}, &TFileNameKind::SupplierInvoice};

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

// Files written one per document before their documents are marked: the
// most a killed run leaves written and unmarked (exported again next time).
constexpr std::size_t kMarkBatch = 1000;

// One file for the whole selection without the whole selection in memory:
// each document, once built, is written to a spool file as the lines it
// has in its section and dropped from the document; the export file is the
// document with the spooled text in the section. The bytes are those the
// whole document would have been saved as.
class TDocumentSpool {
public:
    TDocumentSpool()
    {
        m_file.setFileTemplate(QDir::tempPath() + QStringLiteral("/kvl-export-XXXXXX.spool"));
    }

    // Moves what the section holds into the spool.
    void take(xml::XmlDocument &document, xml::XmlNode section)
    {
        if (!section.firstChild())
            return;
        if (!m_file.isOpen() && !m_file.open())
            throw Exception(QStringLiteral("Kunde inte skapa en temporär fil: %1").arg(m_file.errorString()));
        // The section is a child of the root: its children stand at depth 2.
        for (xml::XmlNode child = section.firstChild(); child; child = child.nextSibling())
            if (!document.writeNodeTo(m_file, child, 2))
                throw Exception(QStringLiteral("Kunde inte skriva den temporära filen: %1").arg(m_file.errorString()));
        while (section.firstChild())
            section.removeChild(section.firstChild());
    }

    // The document with the spooled text in the (now empty) section.
    bool writeTo(QIODevice &out, xml::XmlDocument &document, xml::XmlNode section)
    {
        if (!m_file.isOpen() || m_file.size() == 0)
            return document.writeTo(out);
        const QString markName = QStringLiteral("kvl-spool-mark");
        section.appendChild(document.createElement(markName));
        const QByteArray bytes = document.saveToBytes();
        section.removeChild(section.firstChild());
        const QByteArray mark = "\t\t<" + markName.toUtf8() + "/>\n";
        const qsizetype at = bytes.indexOf(mark);
        if (at < 0 || out.write(bytes.constData(), at) != at || !m_file.flush() || !m_file.seek(0))
            return false;
        QByteArray chunk;
        while (!(chunk = m_file.read(1 << 20)).isEmpty())
            if (out.write(chunk) != chunk.size())
                return false;
        const qsizetype rest = bytes.size() - at - mark.size();
        return out.write(bytes.constData() + at + mark.size(), rest) == rest;
    }

private:
    QTemporaryFile m_file;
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
                                  const std::function<bool(QIODevice &)> &content)
{
    TExportFiles once;
    const QString written = (batch ? *batch : once).write(
        fileName,
        content ? content : [this](QIODevice &file) { return XMLDocument1.Document().writeTo(file); },
        batch == nullptr);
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
    auto writeFile = [&](int rowIndex, bool announce) {
        if (announce)
            progressSink().reportError(QStringLiteral("Skapar filnamn"), level::Info);
        QString name = kind.fileName(*this, rowIndex);
        if (&kind == &kBest && mode == 0) {
            name = name.trimmed();
            if (name.isEmpty())
                throw Exception(QStringLiteral("Filnamnet för beställning är tomt, kontrollera inställningarna"));
        }
        if (mode == 1)
            saveExportFile(name, &batch);
        else
            saveExportFile(name, nullptr, [&](QIODevice &file) { return spool->writeTo(file, document, section); });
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
    std::vector<TBookmark> unmarked; // rows whose files wait for the batch's sync
    auto markWritten = [&] {
        batch.sync();
        if (unmarked.empty())
            return;
        if (reading) {
            reading->discard();
            reading.reset();
        }
        const bool atEnd = selection.Eof();
        const TBookmark here = atEnd ? TBookmark() : selection.GetBookmark();
        for (const TBookmark &row : unmarked) {
            selection.GotoBookmark(row);
            (this->*kind.marking)(selection, 1);
        }
        const QString stored = selection.FieldByName(QStringLiteral("doknr"))->AsString();
        discarded = kind.trimNumber ? stored.trimmed() : stored;
        unmarked.clear();
        if (atEnd) {
            selection.Last();
            selection.Next();
        } else {
            selection.GotoBookmark(here);
        }
    };
    int rowIndex = -1;
    try {
        for (; !selection.Eof(); selection.Next()) {
            ++rowIndex;
            const QString stored = selection.FieldByName(QStringLiteral("doknr"))->AsString();
            const QString nr = kind.trimNumber ? stored.trimmed() : stored;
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
                writeFile(rowIndex, kind.invoiceReports);
                if (marking)
                    unmarked.push_back(selection.GetBookmark());
                if (unmarked.size() >= kMarkBatch)
                    markWritten();
            }
        }
        markWritten();
    } catch (...) {
        // The documents whose files were written stay marked; when their
        // files cannot be made durable they stay unmarked.
        try {
            markWritten();
        } catch (const std::exception &e) {
            progressSink().reportError(messageOf(e), level::Error);
        }
        throw;
    }
    if (reading)
        reading->end();
    // The last document stays in the datasets, whole, as after any read
    // (a marking with nothing to mark did not find it again).
    if (!discarded.isEmpty() && head.IsEmpty())
        head.AdkNavFind(discarded, true, true);
    if (mode == 0) {
        includeRegisters(kind, false);
        writeFile(rowIndex, false);
        if (kind.marking)
            (this->*kind.marking)(selection, 0);
    }
}
