// The operations scripts start the register, article and account-plan
// exports with: a section in the progress window, the selection, the writer.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progresssink.h"
#include "app/settingvalue.h"
#include "foundation/exceptiontext.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/field.h"

namespace {

// Runs work under a nested progress section that is always closed again;
// a failure is reported at error level and goes no further.
template <typename Work>
void inSection(const char *section, Work &&work)
{
    DMExport->runSection(QString::fromUtf8(section), work);
}

// The list's items, in order, as the selection's keys. distinct: a key
// already held is not added again (the customer selection refuses
// duplicates; the others keep every item).
void fillFromList(TProgressSink &progress, TClientDataSet &selection, const QStringList *items, bool distinct = false)
{
    progress.addEventItem(QStringLiteral("Använder egendefinerat urval"), false);
    selection.EmptyDataSet();
    if (!items)
        return;
    TField *key = selection.Fields(0);
    for (const QString &item : *items) {
        if (distinct && selection.Locate(key->FieldName(), item))
            continue;
        selection.Append();
        key->SetAsString(item);
        selection.Post();
    }
}

// Runs the writer unless the selection is empty, which is warned about.
template <typename Writer>
void writeListed(TProgressSink &progress, TClientDataSet &selection, const char *emptyWarning, Writer &&writer)
{
    selection.First();
    if (selection.IsEmpty()) {
        progress.reportError(QString::fromUtf8(emptyWarning), level::Warning);
        return;
    }
    writer();
}

} // namespace

void TDMExport::ExportCustomers()
{
    inSection("Exporterar kunder", [&] {
        CDSKundUrval->EmptyDataSet();
        getSelectionCustomers(*CDSKundUrval);
        ExportCustomers(*CDSKundUrval);
    });
}

void TDMExport::ExportCustomersFromList(const QStringList *items)
{
    inSection("Exporterar kunder", [&] {
        fillFromList(*Progress(), *CDSKundUrval, items, true);
        writeListed(*Progress(), *CDSKundUrval, "Inga kunder att exportera", [&] { ExportCustomers(*CDSKundUrval); });
    });
}

void TDMExport::ExportContacts()
{
    inSection("Exporterar kontakter", [&] {
        CDSKontaktUrval->EmptyDataSet();
        getSelectionContacts(*CDSKontaktUrval);
        ExportContacts(*CDSKontaktUrval);
    });
}

void TDMExport::ExportContactsFromList(const QStringList *items)
{
    inSection("Exporterar kontakter", [&] {
        fillFromList(*Progress(), *CDSKontaktUrval, items);
        writeListed(*Progress(), *CDSKontaktUrval, "Inga kontakter att exportera",
                    [&] { ExportContacts(*CDSKontaktUrval); });
    });
}

void TDMExport::ExportSuppliers()
{
    inSection("Exporterar leverantörer", [&] {
        CDSLeverantorUrval->EmptyDataSet();
        getSelectionSuppliers(*CDSLeverantorUrval);
        ExportSuppliers(*CDSLeverantorUrval);
    });
}

void TDMExport::ExportPriceLists()
{
    inSection("Exporterar prislistor", [&] {
        CDSPrislistUrval->EmptyDataSet();
        Progress()->addEventItem(QStringLiteral("Hämtar prislistor"), false);
        getSelectionPriceLists(*CDSPrislistUrval);
        ExportPriceLists(*CDSPrislistUrval);
    });
}

void TDMExport::ExportPriceLists(const QStringList *items)
{
    inSection("Exporterar prislistor", [&] {
        fillFromList(*Progress(), *CDSPrislistUrval, items);
        writeListed(*Progress(), *CDSPrislistUrval, "Inga prislistor att exportera",
                    [&] { ExportPriceLists(*CDSPrislistUrval); });
    });
}

void TDMExport::ExportArticles()
{
    inSection("Exporterar artiklar", [&] {
        CDSArtikelUrval->EmptyDataSet();
        getSelectionArticles(*CDSArtikelUrval);
        // A positive MAX_ITEMS leaves the selection for a script that
        // exports it in portions through the list forms.
        if (settingInt(Main()->CDSExportArticlesPrefs, "MAX_ITEMS", Missing::Default{}) == 0)
            ExportArticles(*CDSArtikelUrval);
    });
}

void TDMExport::ExportArticlesFromList(const QStringList *items, const QStringList *pricelists,
                                       int includeQuantityPrices, int includeSupplierPrices, int includeTranslations)
{
    inSection("Exporterar artiklar", [&] {
        fillFromList(*Progress(), *CDSArtikelUrval, items);
        CDSArtikelUrval->First();
        ExportArticles(*CDSArtikelUrval, pricelists, includeQuantityPrices, includeSupplierPrices, includeTranslations);
    });
}

void TDMExport::ExportArticlesFromList(const QStringList *items, const QStringList *pricelists,
                                       int includeQuantityPrices, int includeSupplierPrices)
{
    ExportArticlesFromList(
        items, pricelists, includeQuantityPrices, includeSupplierPrices,
        settingInt(Main()->CDSExportArticlesPrefs, "INCLUDE_ARTICLE_TRANSLATIONS", Missing::Default{}));
}

void TDMExport::ExportArticlesFromList(const QStringList *items) { ExportArticlesFromList(items, nullptr, 0, 0); }

void TDMExport::ExportAccountPlan(const QString &year)
{
    inSection("Exporterar kontoplan", [&] { writeAccountPlan(year); });
}
