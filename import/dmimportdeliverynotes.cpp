// Incoming delivery notes of the loaded file into the ERP: a note the search
// finds stays as it is; a new one is written with its supplier, the purchase
// order it delivers (when the same file's purchase-order import gave its
// number) and its rows.
#include "app/maindm.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "import/dmimport.h"
#include "import/importinkfshelper.h"
#include "import/purchasingrows.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"

namespace {
const QString kStoreKind = QStringLiteral("deliverynote");
} // namespace

bool TDMImport::ImportDeliveryNotes()
{
    TMainDM *m = Main();
    TAdkDataSet &head = *m->AdkInkFs;
    TClientDataSet *prefs = m->CDSImportInkFS;
    TProgressSink &progress = *Progress();
    TImportInkFsHelper helper(*this);

    importframe::TImportRun run;
    run.section = QStringLiteral("deliverynotes");
    run.title = QStringLiteral("Importerar följesedlar");
    run.phaseHeader = false;
    run.noRootText = QStringLiteral("Felaktigt XML dokument. Rootnoden är tom");
    run.missingSectionText = QStringLiteral("Inga följesedlar att importera");
    run.emptySectionText = run.missingSectionText;
    run.cancelOnError = {m->ADKInkFsRader, &head};

    DocumentKeyRun keys(*this);
    const bool walked = importframe::RunImport(progress, XMLDocument1, run, [&](const xml::XmlNode &node, int i) {
        progress.addEventItem(QStringLiteral("Följesedel - #") + QString::number(i + 1), false);
        const xml::XmlNode hd = node.firstChildElement(QStringLiteral("atInkFs"));
        if (hd.isNull())
            throw Exception(QStringLiteral("Felaktigt XML format. Följesedel saknar innehåll."));
        const QString key = TImportInkFsHelper::GetDocumentKey(hd);
        const QString supplierKey = TImportInkFsHelper::GetSupplierKey(hd);

        QString number;
        if (!key.isEmpty())
            number = helper.Find(key);
        // A key that is no note number names the note an earlier run created for it.
        if (number.isEmpty() && !key.isEmpty())
            number = rememberedDocument(kStoreKind, key, head, asInkommandefoljesedelNr);
        const bool found = purchasing::FindNumber(head, asInkommandefoljesedelNr, number);
        if (importframe::DecideExistence(found, settingInt(prefs, "ON_EXIST", Missing::Throw{}),
                                         settingInt(prefs, "ON_DOES_NOT_EXIST", Missing::Throw{}),
                                         QStringLiteral("Dokument existerar redan ") + number,
                                         QStringLiteral("Dokument existerar inte ") + number)
            == importframe::TExistDecision::Skip) {
            if (found)
                progress.reportError(QStringLiteral("Dokument existerar: %1 ... hoppar över").arg(number), level::Info);
            return;
        }

        QString supplierNumber;
        if (!supplierKey.isEmpty()) {
            if (!KeyHelper().FindKnownKey(supplierKey, TKnownKey_Supplier))
                throw Exception(
                    QStringLiteral("En länkad leverantör finns refererad (@supplierkey), men saknas i XML filen."));
            supplierNumber = KeyHelper().GetVismaValue(supplierKey, TKnownKey_Supplier);
            importframe::RequireSupplierNumber(supplierNumber, supplierKey, hd,
                                               QStringLiteral("DELIVERY_NOTE_SUPPLIER_NUMBER"));
        }

        if (found) {
            // A note that exists is not rewritten; the file still learns its number.
            AddVismaKeyAttribute(number, node);
            return;
        }
        // The purchase order the note delivers, when this file's purchase
        // orders were imported first: the note names it by its ERP number.
        const QString bestKey = TImportInkFsHelper::GetBookingKey(hd);
        if (!bestKey.isEmpty() && KeyHelper().FindKnownKey(bestKey, TKnownKey_Booking)) {
            const QString booking = KeyHelper().GetVismaValue(bestKey, TKnownKey_Booking);
            if (!booking.isEmpty())
                importframe::SetChildText(hd, QStringLiteral("DELIVERY_NOTE_PURCHASE_ORDER_NUMBER"), booking);
            else
                progress.reportError(
                    QStringLiteral(
                        "Beställningen med nyckel [%1] finns inte i Visma; följesedeln skrivs utan beställning")
                        .arg(win::escapedControls(bestKey)),
                    level::Info);
        }
        // The note's key is armed with what the file gave it, right before the write.
        helper.WriteNote = [&](TAdkDataSet &noteHead, TAdkDataSet &noteRows) {
            writeArmed(kStoreKind, key, &noteHead, &noteRows, [&] { noteHead.Post(); });
        };
        const int written = supplierNumber.isEmpty()
            ? helper.ImportDocument(XMLDocument1, node)
            : helper.ImportDocumentFromSupplier(XMLDocument1, node, supplierKey);
        number = QString::number(written);
        rememberDocument(kStoreKind, key, number);
        AddImportedItem(number);
        progress.reportError(QStringLiteral("Skapade följesedel : ") + number, level::Record);
        AddVismaKeyAttribute(number, node);
    });
    return keys.kept() && walked;
}
