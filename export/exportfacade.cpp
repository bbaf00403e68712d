// The export operations the scripts call: one progress section per kind,
// the kind's selection (from its settings or from the script's list of
// keys), then the kind's writer. A failure is reported at error level under
// the section and the script goes on with its next step; a journal that
// could not be settled stops the export sections of the rest of the run.
#include "export/dmexport.h"

#include <QScopeGuard>

#include "app/maindm.h"
#include "app/progresssink.h"
#include "app/settingvalue.h"
#include "export/exportspool.h"
#include "foundation/exceptiontext.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/convert.h"

namespace {

// The fetch of orders and offers: its own line and the phase header.
void fetchPhase(TProgressSink &progress, const QString &text, int image)
{
    progress.addEventItem(text, false);
    progress.nextEvent(text, image);
    progress.setEventCount(0);
}

} // namespace

void TDMExport::runSection(const QString &section, const std::function<void()> &body)
{
    TProgressSink &progress = *Progress();
    TNestedEvent nested(progress, section);
    const int errorsBefore = progress.errorCount();
    try {
        // Before anything is selected: what a killed or failed run left. A
        // journal that could not be settled stops this section and every
        // later one of the run before they write (said once a run).
        const bool saidBefore = settleFailedThisRun();
        if (!settleJournal()) {
            if (!saidBefore)
                progress.reportError(QStringLiteral("Exporten avbryts: exportens journal kunde inte slutföras"),
                                     level::Error);
            FLastDate = 0;
            return;
        }
        body();
    } catch (const ESpoolFailed &e) {
        reportSpoolFailure(progress, e);
        FLastDate = 0;
    } catch (const ELedgerFailure &e) {
        // The same failure of the ledger is said once a run.
        if (!e.repeated())
            progress.reportError(messageOf(e), level::Error);
        FLastDate = 0;
    } catch (...) {
        progress.reportError(messageOf(std::current_exception()), level::Error);
    }
    // An incremental script saves the last change time after its export;
    // after a failed export there is none, so its stored time stays. The
    // documents the export made durable are listed beside that time already
    // (settleJournal, exportDocuments): the next run takes only the others.
    if (progress.errorCount() != errorsBefore)
        FLastDate = 0;
}

void TDMExport::runFromList(const QString &section, TClientDataSet &selection, const QStringList *items,
                            const QString &emptyWarning, const std::function<void()> &writer)
{
    runSection(section, [&] {
        Progress()->addEventItem(QStringLiteral("Använder egendefinerat urval"), false);
        selection.EmptyDataSet();
        if (items) {
            TField *key = selection.Fields(0);
            const bool number = key->DataType() == ftFloat;
            for (const QString &item : *items) {
                selection.Append();
                try {
                    if (number)
                        key->SetAsFloat(win::StrToFloat(item.trimmed()));
                    else
                        key->SetAsString(item);
                    selection.Post();
                } catch (...) {
                    selection.Cancel();
                    throw;
                }
            }
        }
        selection.First();
        // The article list goes to its writer even when it is empty.
        if (!emptyWarning.isEmpty() && selection.IsEmpty()) {
            Progress()->reportError(emptyWarning, level::Warning);
            return;
        }
        writer();
    });
}

// ---- Documents ------------------------------------------------------------

void TDMExport::ExportOrders()
{
    runSection(QStringLiteral("Exporterar order"), [this] {
        CDSOrderUrval->EmptyDataSet();
        fetchPhase(*Progress(), QStringLiteral("Hämtar order"), 5);
        getSelectionOrders(*CDSOrderUrval);
        ExportOrders(*CDSOrderUrval);
    });
}

void TDMExport::ExportOrdersFromList(const QStringList *items)
{
    runFromList(QStringLiteral("Exporterar order"), *CDSOrderUrval, items, QStringLiteral("Inga order att exportera"),
                [this] { ExportOrders(*CDSOrderUrval); });
}

void TDMExport::ExportOffers()
{
    runSection(QStringLiteral("Exporterar offerter"), [this] {
        CDSOffertUrval->EmptyDataSet();
        fetchPhase(*Progress(), QStringLiteral("Hämtar offerter"), 14);
        getSelectionOffers(*CDSOffertUrval);
        ExportOffers(*CDSOffertUrval);
    });
}

void TDMExport::ExportOffersFromList(const QStringList *items)
{
    runFromList(QStringLiteral("Exporterar offerter"), *CDSOffertUrval, items,
                QStringLiteral("Inga offerter att exportera"), [this] { ExportOffers(*CDSOffertUrval); });
}

void TDMExport::ExportInvoices()
{
    runSection(QStringLiteral("Exporterar fakturor"), [this] {
        TClientDataSet *prefs = Main()->CDSExportInvoicesPrefs;
        CDSFakturaUrval->EmptyDataSet();
        // Taken before the selection: the state of the ERP the export starts from.
        const QString next = getSelectionStartInvoices();
        getSelectionInvoices(*CDSFakturaUrval, settingText(prefs, "EXPORT_START_VALUE", Missing::Default{}));
        const int errorsBefore = Progress()->errorCount();
        // Continued from the stored value: each invoice written stays in the
        // journal until the value has moved past it, so that a run that dies
        // before it stores the value does not write it again.
        m_continuesFromStart = !next.isEmpty();
        {
            const auto reset = qScopeGuard([this] { m_continuesFromStart = false; });
            ExportInvoices(*CDSFakturaUrval);
        }
        // The start value only moves past invoices that were all written.
        if (next.isEmpty() || Progress()->errorCount() != errorsBefore)
            return;
        if (prefs->IsEmpty())
            prefs->Append();
        else
            prefs->Edit();
        prefs->FieldByName(QStringLiteral("EXPORT_START_VALUE"))->SetAsString(next);
        prefs->Post();
        Main()->saveSettings();
        startValueStored();
    });
}

void TDMExport::ExportInvoicesFromList(const QStringList *items)
{
    runFromList(QStringLiteral("Exporterar fakturor"), *CDSFakturaUrval, items,
                QStringLiteral("Inga fakturor att exportera"), [this] { ExportInvoices(*CDSFakturaUrval); });
}

void TDMExport::ExportSupplierInvoices()
{
    runSection(QStringLiteral("Exporterar leverantörsfakturor"), [this] {
        CDSLevFakturaUrval->EmptyDataSet();
        getSelectionSupplierInvoices(*CDSLevFakturaUrval);
        ExportSupplierInvoices(*CDSLevFakturaUrval);
    });
}

void TDMExport::ExportSupplierInvoicesFromList(const QStringList *items)
{
    runFromList(QStringLiteral("Exporterar leverantörsfakturor"), *CDSLevFakturaUrval, items,
                QStringLiteral("Inga leverantörsfakturor att exportera"),
                [this] { ExportSupplierInvoices(*CDSLevFakturaUrval); });
}

void TDMExport::ExportBest()
{
    runSection(QStringLiteral("Exporterar beställningar"), [this] {
        CDSBestUrval->EmptyDataSet();
        getSelectionBest(*CDSBestUrval);
        ExportBest(*CDSBestUrval);
    });
}

void TDMExport::ExportBestFromList(const QStringList *items)
{
    runFromList(QStringLiteral("Exporterar beställningar"), *CDSBestUrval, items,
                QStringLiteral("Inga beställningar kan exporteras"), [this] { ExportBest(*CDSBestUrval); });
}
