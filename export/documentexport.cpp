// The document exports: orders, offers, invoices, purchase orders and
// supplier invoices into one file for the selection or one file per
// document, with the registers they refer to, then marked in the ERP.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progressform.h"
#include "erp/adkdataset.h"
#include "export/filenamekind.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/field.h"
#include "platform/win/exception.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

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

void report(const QString &text, int code)
{
    if (ProgressForm)
        ProgressForm->reportError(text, code);
}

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
            report(QString::fromUtf8(text), 1);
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

void TDMExport::saveExportFile(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!QDir().mkpath(info.absolutePath()))
        throw Exception(QStringLiteral("Kunde inte skapa mappen %1").arg(info.absolutePath()));
    // Written beside the old file under a temporary name and renamed over it
    // when complete, so a reader never meets half a file.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || !XMLDocument1.Document().writeTo(file) || !file.commit())
        throw Exception(QStringLiteral("Kunde inte skriva filen %1: %2").arg(fileName, file.errorString()));
}

void TDMExport::exportDocuments(const TDocumentKind &kind, TClientDataSet &selection)
{
    TClientDataSet *settings = kind.settings();
    const int mode = intSetting(settings, kind.modeField);
    if (mode != 0 && mode != 1) {
        // The settings pages offer batches of a number of documents; no
        // export writes them, so the run is refused rather than doing nothing.
        report(QStringLiteral("Filläge %1 (\"I batcher om # poster\") stöds inte; inget exporterades").arg(mode), 2);
        return;
    }
    TAdkDataSet &head = *kind.head();
    if (&kind == &kBest && !head.Active())
        head.MakeOpen();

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
    auto writeFile = [&](int rowIndex, bool announce) {
        if (announce)
            report(QStringLiteral("Skapar filnamn"), 1);
        QString name = kind.fileName(*this, rowIndex);
        if (&kind == &kBest && mode == 0) {
            name = name.trimmed();
            if (name.isEmpty())
                throw Exception(QStringLiteral("Filnamnet för beställning är tomt, kontrollera inställningarna"));
        }
        if (ProgressForm)
            ProgressForm->reportFilename(QStringLiteral("Skriver fil : [") + name + QLatin1Char(']'), 1, name);
        saveExportFile(name);
    };

    emptyCollectors();
    selection.First();
    if (mode == 0)
        createDefaultNodes(document);
    if (kind.progressSteps && ProgressForm)
        ProgressForm->setEventCount(selection.RecordCount());
    // The documents are read with the fields the builder needs; a marking
    // and the end of the run see whole records.
    std::optional<TDocumentReading> reading;
    QString discarded; // the last document whose partly read rows were dropped
    int rowIndex = -1;
    for (; !selection.Eof(); selection.Next()) {
        ++rowIndex;
        const QString stored = selection.FieldByName(QStringLiteral("doknr"))->AsString();
        const QString nr = kind.trimNumber ? stored.trimmed() : stored;
        if (kind.invoiceReports)
            report(QStringLiteral("Hämtar fakturor"), 1);
        if (kind.reportText)
            report(QString::fromUtf8(kind.reportText) + nr, 1);
        else if (ProgressForm)
            ProgressForm->addEventItem(QStringLiteral("Behandlar leverantörsfaktura[") + nr + QLatin1Char(']'), false);
        if (kind.progressSteps && ProgressForm)
            ProgressForm->StepIt();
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
        if (mode == 1) {
            includeRegisters(kind, kind.invoiceReports);
            writeFile(rowIndex, kind.invoiceReports);
            if (kind.marking) {
                reading->discard();
                reading.reset();
                (this->*kind.marking)(selection, 1);
                discarded = nr;
            }
        }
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
