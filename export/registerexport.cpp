// The register exports: customers (with their customer price lists),
// contacts, suppliers and price lists.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progresssink.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "export/exportcustomerpricelisthelper.h"
#include "export/exportrecord.h"
#include "export/fieldelements.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/field.h"
#include "platform/win/exception.h"

namespace {

// The settings pages offer one file for all (0) or one file per record (1).
bool knownMode(TProgressSink &progress, int mode)
{
    // Checked before the export document is made active, so the calling writer returns with no
    // document touched and no file saved. The failure is only reported, not thrown: mode 2 gives
    // "Filläge 2 stöds inte" and a normal return.
    if (mode == 0 || mode == 1)
        return true;
    progress.reportError(QStringLiteral("Filläge %1 stöds inte; inget exporterades").arg(mode), level::Error);
    return false;
}

// A new skeleton in place of the document's sections (one file per record).
void resetDocument(TDMExport &ex, xml::XmlDocument &document)
{
    // The root element itself stays and only its children go, so a document without a root simply
    // skips the loop. Callers must pass section members such as NodeCustomers after this call, not
    // hold a copy from before it, because the old sections are no longer in the document.
    xml::XmlNode root = document.documentElement();
    // Takes the first child again on each turn, since removing a node would break a walk along its
    // siblings.
    while (root && root.firstChild())
        root.removeChild(root.firstChild());
    ex.createDefaultNodes(document);
}

void writeFile(TDMExport &ex, const QString &name) { ex.saveExportFile(name); }

} // namespace

// Writes the row AdkKunder stands on, so the caller must have found the customer first, as
// ExportCustomers does with AdkNavFind.
void TDMExport::createCustomerNodes(xml::XmlDocument &document, xml::XmlNode parent)
{
    TAdkDataSet &customers = *Main()->AdkKunder;
    const QString number = customers.FieldByAdkIndex(0)->AsString();
    xml::XmlNode element = document.createElement(QStringLiteral("atKunder"));
    parent.appendChild(element);
    // Only the attribute goes through StripCharsInSet2; the queue entry and the messages below use
    // the number as it was read.
    element.setAttribute(QStringLiteral("key"), TMainDM::StripCharsInSet2(number));
    // The customer's price list is queued for the includes; one that cannot
    // be is reported, and the customer is written all the same.
    try {
        // Customer 1001 is queued as "Customer:1001". The entry is made whatever the settings say;
        // ExportCustomers decides afterwards whether the queue is used.
        CDSPrislistUrval->Append();
        CDSPrislistUrval->Fields(0)->SetAsString(QStringLiteral("Customer:") + number);
        CDSPrislistUrval->Post();
    } catch (const std::exception &e) {
        // Drops the row that Append opened, so that a half-made entry is not left pending when the
        // next customer is queued.
        CDSPrislistUrval->Cancel();
        reportLeftOut(*Progress(), QStringLiteral("Kundprislistan för kund ") + number, e);
    }
    MapFieldElements(*Main(), document, element, QStringLiteral("atKunder"), TAdkExportRecord(customers),
                     TFieldCreate::NamedFailure, TFieldText::LoggedRetry);
}

// Writes the row ADKKontakter stands on. The customer and supplier links become attributes only
// when they hold more than blanks, so a contact with neither carries just its own key. The
// trimming is for that test alone; the attribute gets the value untrimmed.
void TDMExport::createContactNodes(xml::XmlDocument &document, xml::XmlNode parent)
{
    TAdkDataSet &contacts = *Main()->ADKKontakter;
    xml::XmlNode element = document.createElement(QStringLiteral("atKontakter"));
    parent.appendChild(element);
    const QString customer = contacts.FieldByAdkIndex(3)->AsString();
    const QString supplier = contacts.FieldByAdkIndex(4)->AsString();
    if (!customer.trimmed().isEmpty())
        element.setAttribute(QStringLiteral("customerkey"), customer);
    if (!supplier.trimmed().isEmpty())
        element.setAttribute(QStringLiteral("supplierkey"), supplier);
    element.setAttribute(QStringLiteral("key"), contacts.FieldByAdkIndex(0)->AsString());
    MapFieldElements(*Main(), document, element, QStringLiteral("atKontakter"), TAdkExportRecord(contacts),
                     TFieldCreate::NamedFailure, TFieldText::DropElement);
}

// Mode 0 builds one skeleton before the loop and saves once after it; mode 1 starts a new skeleton
// and saves for each customer. Three customers thus give one save with three atKunder elements, or
// three saves with one each. With an empty selection mode 0 still saves a document without
// customers, while mode 1 saves nothing.
void TDMExport::ExportCustomers(TClientDataSet &selection)
{
    TClientDataSet *prefs = Main()->CDSExportCustomersPrefs;
    const int mode = settingInt(prefs, "FILE_MANAGEMENT_TYPE", Missing::Default{});
    const bool priceLists = settingInt(prefs, "INCLUDES_PRICE_LIST", Missing::Default{}) == 1;
    const bool articles = settingInt(prefs, "INCLUDES_ART_INFO", Missing::Default{}) == 1;
    const bool company = settingInt(prefs, "INCLUDES_FTG_INFO", Missing::Default{}) == 1;
    const int ask = settingInt(prefs, "INCLUDES_PRICELIST_META_DATA", Missing::Default{});
    if (!knownMode(*Progress(), mode))
        return;

    TActiveExportDocument active(XMLDocument1);
    xml::XmlDocument &document = XMLDocument1.Document();
    TAdkDataSet &customers = *Main()->AdkKunder;
    // Both queues are members shared with the other exports, so what an earlier run left in them
    // would otherwise be exported along with these customers.
    CDSPrislistUrval->EmptyDataSet();
    CDSArtikelUrval->EmptyDataSet();
    selection.First();
    customers.SetAdkSortOrder(asKundnr);

    // Must run after createCustomerNodes, which fills the price-list queue read here. In mode 1 it
    // closes every customer's document, in mode 0 the single one.
    auto includesAndFile = [&] {
        // The article records depend on the price lists: CDSArtikelUrval was emptied earlier and
        // is handed to the price-list step before it is read as a selection. INCLUDES_ART_INFO
        // therefore has no effect unless INCLUDES_PRICE_LIST is 1 as well.
        if (priceLists) {
            createPriceListNodesForSelection(document, *CDSPrislistUrval, *CDSArtikelUrval, ask);
            if (articles)
                createRegisterNodes(NodeArticles, *CDSArtikelUrval, QStringLiteral("atArtiklar"), *Main()->ADKArtiklar,
                                    true);
        }
        // No progress is shown for the company record, so the count set for the customers is not
        // replaced by that of the settings table.
        if (company)
            createCompanyDataNodes(NodeFTGInfo, QStringLiteral("atInstallningar"), *Main()->AdkPrm, false);
        writeFile(*this, generateCustomerFilename());
    };

    if (mode == 0)
        createDefaultNodes(document);
    const int count = selection.RecordCount();
    Progress()->setEventCount(count);
    Progress()->reportError(QStringLiteral("Exporterar kunder %1").arg(count), level::Info);
    for (selection.First(); !selection.Eof(); selection.Next()) {
        Progress()->StepIt();
        const QString key = selection.Fields(0)->AsString().trimmed();
        // A missing customer ends the whole export. If the third of five is missing, mode 1 has
        // already saved two documents, while mode 0 has saved none, because its only save comes
        // after the loop.
        if (!customers.AdkNavFind(key, true, true))
            throw Exception(QStringLiteral("Kunde inte hitta kund: ") + key);
        if (mode == 1) {
            resetDocument(*this, document);
            // Without emptying the queues here, the second customer's file would also get the
            // first one's price list and articles.
            CDSPrislistUrval->EmptyDataSet();
            CDSArtikelUrval->EmptyDataSet();
        }
        createCustomerNodes(document, NodeCustomers);
        if (mode == 1)
            includesAndFile();
    }
    if (mode == 0)
        includesAndFile();
}

// Follows the same two modes as ExportCustomers, but the company record is the only include, so
// nothing has to be queued while the contacts are written.
void TDMExport::ExportContacts(TClientDataSet &selection)
{
    TClientDataSet *prefs = Main()->CDSExportContactsPrefs;
    const int mode = settingInt(prefs, "FILE_MANAGEMENT_TYPE", Missing::Default{});
    const bool company = settingInt(prefs, "INCLUDES_FTG_INFO", Missing::Default{}) == 1;
    if (!knownMode(*Progress(), mode))
        return;

    TActiveExportDocument active(XMLDocument1);
    xml::XmlDocument &document = XMLDocument1.Document();
    TAdkDataSet &contacts = *Main()->ADKKontakter;
    CDSPrislistUrval->EmptyDataSet();
    CDSArtikelUrval->EmptyDataSet();
    contacts.SetAdkSortOrder(asKontaktID);

    auto includesAndFile = [&] {
        if (company)
            createCompanyDataNodes(NodeFTGInfo, QStringLiteral("atInstallningar"), *Main()->AdkPrm, false);
        writeFile(*this, generateContactsFilename());
    };

    if (mode == 0)
        createDefaultNodes(document);
    const int count = selection.RecordCount();
    Progress()->setEventCount(count);
    Progress()->reportError(QStringLiteral("Exporterar kontakter %1").arg(count), level::Info);
    for (selection.First(); !selection.Eof(); selection.Next()) {
        Progress()->StepIt();
        const QString key = selection.Fields(0)->AsString().trimmed();
        // Also places the table on the contact that createContactNodes reads; an unknown id stops
        // the export before the current document is saved.
        if (!contacts.AdkNavFind(key, true, true))
            throw Exception(QStringLiteral("Kunde inte hitta kontakt med id: ") + key);
        if (mode == 1)
            resetDocument(*this, document);
        createContactNodes(document, NodeContacts);
        if (mode == 1)
            includesAndFile();
    }
    if (mode == 0)
        includesAndFile();
}

// Has no file mode: the suppliers share one document. A supplier that cannot be found is passed
// over by createRegisterNodes instead of ending the export, and the file is saved even if no
// supplier was written.
void TDMExport::ExportSuppliers(TClientDataSet &selection)
{
    TActiveExportDocument active(XMLDocument1);
    xml::XmlDocument &document = XMLDocument1.Document();
    createDefaultNodes(document);
    createRegisterNodes(NodeSuppliers, selection, QStringLiteral("atLeverantorer"), *Main()->ADKLeverantorer, true);
    writeFile(*this, generateSupplierFilename());
}

void TDMExport::ExportPriceLists(TClientDataSet &selection)
{
    const int mode = settingInt(Main()->CDSExportPricelistsPrefs, "FILE_MANAGEMENT_TYPE", Missing::Default{});
    if (!knownMode(*Progress(), mode))
        return;

    // CDSPrislistUrval must not be emptied here as the customer and contact writers do, because
    // the callers in the facade pass that very dataset as the selection.
    TActiveExportDocument active(XMLDocument1);
    xml::XmlDocument &document = XMLDocument1.Document();
    TAdkDataSet &lists = *Main()->AdkPrislistor;
    if (mode == 0)
        createDefaultNodes(document);
    Progress()->setEventCount(selection.RecordCount());
    TField *codeField = selection.FieldByName(QStringLiteral("prisl"));
    for (selection.First(); !selection.Eof(); selection.Next()) {
        const QString code = codeField->AsString().trimmed();
        Progress()->reportError(QStringLiteral("Exporterar prislista ") + code, level::Info);
        Progress()->StepIt();
        QString customer;
        // A code that names a customer's list fills customer and skips the search in
        // AdkPrislistor. For any other code the search is needed for more than the check:
        // createPriceListNodes takes its head and its code from the row found here.
        const bool customerList = CustomerOfPriceListCode(code, customer);
        if (!customerList && !lists.AdkNavFind(code, true, true))
            throw Exception(QStringLiteral("Kunde inte hitta prislista") + code);
        if (mode == 1)
            resetDocument(*this, document);
        if (customerList)
            createCustomerPriceListNodes(document, customer, *CDSArtikelUrval, 0);
        else
            createPriceListNodes(document, NodePriceLists);
        if (mode == 1)
            writeFile(*this, generatePricelistFilename());
    }
    if (mode == 0)
        writeFile(*this, generatePricelistFilename());
}
