// Customer payments of the loaded file into the ERP's payment register, each
// booked against an invoice: one of the same file (through its key) or one
// the search finds in the ERP. A payment is always registered as new, so a
// file imported twice books its payments twice.
#include "app/maindm.h"
#include "erp/adkdataset.h"
#include "import/dmimport.h"
#include "import/documentrows.h"
#include "import/keytable.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"

void TDMImport::ImportCustomerPaymentsFindInvoice(const QString &key, QString &number)
{
    number.clear();
    TMainDM *m = Main();
    number = docrows::FindDocumentNumber(
        docrows::InvoiceSearch(m->CDSImportCustomerPaymentsPrefs, m->ADKFakturor, &qArtikelUrval()), key);
}

bool TDMImport::ImportCustomerPayments()
{
    TMainDM *m = Main();
    TAdkDataSet &payments = *m->ADKKundinbetalningar;
    TClientDataSet *prefs = m->CDSImportCustomerPaymentsPrefs;
    TProgressSink &progress = *Progress();
    const int onDoesNotExist = importframe::SettingIntOrZero(progress, prefs, "ON_INVOICE_DOES_NOT_EXIST");
    const int onErrorContinue = importframe::SettingIntOrZero(progress, prefs, "ON_ERROR_CONTINUE");
    bool ok = true;

    importframe::TImportRun run;
    run.section = QStringLiteral("customerpayments");
    run.title = QStringLiteral("Importerar kundinbetalningar");
    run.image = 5;
    run.emptySectionText = QStringLiteral("Inga kundinbetalningar att importera");
    run.cancelOnError = {&payments};

    const bool walked = importframe::RunImport(progress, XMLDocument1, run, [&](const xml::XmlNode &node, int i) {
        QString invoiceNumber;
        QString keyText;
        progress.addEventItem(QStringLiteral("Kundinbetalning - #") + QString::number(i + 1), false);
        // Validation: its failures end the run, whatever ON_ERROR_CONTINUE says.
        if (const auto invoiceKey = node.attributeValue(QStringLiteral("invoiceKey"))) {
            keyText = invoiceKey->trimmed();
            if (keyText.isEmpty())
                throw Exception(QStringLiteral("DataError: invoiceKey får inte vara tom"));
            bool registered = false;
            invoiceNumber = keytable::VismaValue(*ValidInvoiceKeys, keyText, &registered);
            if (!registered)
                throw Exception(QStringLiteral("Nyckeln fanns ej i systemet [%1]").arg(keyText));
            if (invoiceNumber.trimmed().isEmpty()) {
                if (onDoesNotExist == 0)
                    throw Exception(QStringLiteral("Inget värde på fakturanyckeln"));
                if (onDoesNotExist == 1) {
                    progress.reportError(
                        QStringLiteral("Fakturan finns inte i spcs [%1], hoppar över ...").arg(invoiceNumber),
                        level::Warning);
                    return;
                }
            }
        } else if (const auto key = node.attributeValue(QStringLiteral("key"))) {
            keyText = key->trimmed();
            ImportCustomerPaymentsFindInvoice(keyText, invoiceNumber);
            if (invoiceNumber.trimmed().isEmpty()) {
                if (onDoesNotExist == 0)
                    throw Exception(QStringLiteral("Inget värde på fakturanyckeln: [%1]").arg(keyText));
                if (onDoesNotExist == 1) {
                    progress.reportError(
                        QStringLiteral("Fakturan finns inte i spcs [%1], key=[%2]").arg(invoiceNumber, keyText),
                        level::Warning);
                    return;
                }
            }
        }
        if (!invoiceNumber.isEmpty())
            importframe::SetChildText(node, QStringLiteral("CUSTOMERPAYMENT_INVOICE_NUMBER"), invoiceNumber);

        // Writing: its failures follow ON_ERROR_CONTINUE.
        try {
            importframe::RequireKnownElements(ConstRows(QStringLiteral("atKundInbetalningar")), node, {}, progress,
                                              QStringLiteral("Kundinbetalning - #") + QString::number(i + 1));
            payments.Append();
            MapNode(QStringLiteral("atKundInbetalningar"), node, payments, {true, {}, {}});
            payments.Post();
            payments.RefreshAdkRow();
            AddImportedItem(payments.FieldByAdkIndex(0)->AsString());
            progress.reportError(QStringLiteral("Skapade inbetalning för faktura : ") + invoiceNumber, level::Record);
            AddVismaKeyAttribute(invoiceNumber, node);
        } catch (...) {
            const QString text = importframe::errorForKeyText(keyText, importframe::CurrentExceptionMessage());
            // The payment's own error is the one to report.
            importframe::CancelQuietly(payments);
            ok = false;
            if (onErrorContinue == 0)
                throw Exception(text);
            if (onErrorContinue == 1)
                progress.reportError(text, level::Error);
        }
    });
    return walked && ok;
}
