// Purchase orders of the loaded file into the ERP's purchase-order register:
// each purchase order is found by its file key (or its number), written with
// its supplier and rows, and its ERP number kept for the key so that the
// delivery notes of the same file can name it.
#include "app/maindm.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "import/dmimport.h"
#include "import/documentrows.h"
#include "import/keytable.h"
#include "import/purchasingrows.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"

namespace {

const QString kHead = QStringLiteral("atBestallningar");
const QString kRows = QStringLiteral("atBestallningrader");
const QString kSupplierElement = QStringLiteral("BOOKING_SUPPLIER_NUMBER");
const QString kTextElement = QStringLiteral("OOI_ROW_TEXT");
const QString kStoreKind = QStringLiteral("best");

docrows::TDocumentSearch bestSearch(TDMImport &imp, TMainDM *m)
{
    docrows::TDocumentSearch s = purchasing::KeySearch(imp, m->CDSImportBestPrefs, m->ADKBest, asBestallningNr);
    s.noSqlText = QStringLiteral("Inget SQL uttryck satt");
    s.settings.unknownModeText = QStringLiteral("Unimplemented searchmode for ImportBookingFindBooking: ");
    return s;
}

} // namespace

QString TDMImport::ImportBookingFindBooking(const QString &key)
{
    const QString number = docrows::FindDocumentNumber(bestSearch(*this, Main()), key);
    // A key that is no purchase-order number names the one an earlier run created for it.
    return number.isEmpty() ? rememberedDocument(kStoreKind, key, *Main()->ADKBest, asBestallningNr) : number;
}

bool TDMImport::ImportBest()
{
    TMainDM *m = Main();
    TAdkDataSet &head = *m->ADKBest;
    TAdkDataSet &rows = *m->ADKBestRader;
    TClientDataSet *prefs = m->CDSImportBestPrefs;
    TProgressSink &progress = *Progress();

    importframe::TImportRun run;
    run.section = QStringLiteral("bests");
    run.title = QStringLiteral("Importerar beställningar");
    run.image = 5;
    run.emptySectionText = QStringLiteral("Inga beställningar att importera");
    run.cancelOnError = {&rows, &head};

    DocumentKeyRun keys(*this);
    const bool walked = importframe::RunImport(progress, XMLDocument1, run, [&](const xml::XmlNode &node, int i) {
        progress.addEventItem(QStringLiteral("Beställning - #") + QString::number(i + 1), false);
        const xml::XmlNode hd = node.firstChildElement(kHead);
        if (hd.isNull())
            throw Exception(QStringLiteral("Felaktigt XML format saknar huvud"));
        const xml::XmlNode rowsNode = node.firstChildElement(QStringLiteral("rows"));

        // A file key names the purchase order through the search alone; only
        // a head without one is taken by its number.
        const QString key = importframe::TrimmedAttribute(hd, QStringLiteral("key"));
        QString number;
        if (!key.isEmpty()) {
            // The number goes back to the key whatever happens next: the key
            // must be one the check registered.
            if (!KeyHelper().FindKnownKey(key, TKnownKey_Booking))
                throw Exception(keytable::notFoundText(key));
            number = ImportBookingFindBooking(key);
        } else {
            number = hd.firstChildElement(QStringLiteral("BOOKING_DOCUMENT_NUMBER")).text();
        }

        if (hd.hasAttribute(QStringLiteral("supplierkey"))) {
            bool found = false;
            const QString supplierKey = importframe::TrimmedAttribute(hd, QStringLiteral("supplierkey"));
            const QString supplier = keytable::VismaValue(*ValidSuppliers, supplierKey, &found);
            if (!found)
                throw Exception(QStringLiteral("Leverantörsnyckeln fanns ej i systemet"));
            // A supplier number the head carries itself stays.
            importframe::RequireSupplierNumber(supplier, supplierKey, hd, kSupplierElement);
            if (hd.firstChildElement(kSupplierElement).isNull())
                importframe::SetChildText(hd, kSupplierElement, supplier);
        }

        const bool found = purchasing::FindNumber(head, asBestallningNr, number);
        if (found && !key.isEmpty())
            KeyHelper().SetKnowVismaKeyValue(key, number.trimmed(), TKnownKey_Booking);
        if (importframe::DecideExistence(found, settingInt(prefs, "ON_BEST_EXIST", Missing::Throw{}),
                                         settingInt(prefs, "ON_BEST_DOES_NOT_EXIST", Missing::Throw{}),
                                         QStringLiteral("Beställning existerar redan ") + number,
                                         QStringLiteral("Beställning existerar inte ") + number)
            == importframe::TExistDecision::Skip) {
            importframe::ReportPassedOver(*Progress(), QStringLiteral("Beställning"), key, number, found);
            return;
        }

        purchasing::RequireKnownDocument(*this, kHead, hd, kRows, rowsNode, {},
                                         QStringLiteral("Beställning - #") + QString::number(i + 1));
        // From here on a failure cancels rows and head (the run frame).
        const int rowsManagement = settingInt(prefs, "BEST_ROWS_MANAGEMENT", Missing::Throw{});
        const bool ignoreEmptyText = settingBool(prefs, "IGNORE_EMPTY_TEXTROWS", Missing::Throw{});
        const bool editing = found && docrows::SameNumber(head.FieldByAdkIndex(0)->AsString(), number);
        if (editing)
            head.Edit();
        else
            head.Append();
        // The old rows leave with the same write as the new ones arrive, so a
        // refused write keeps the purchase order as it was.
        if (editing && rowsManagement == 2)
            docrows::DeleteAllRows(head, rows);
        MapNode(kHead, hd, head, purchasing::HeadMapOptions(head, false, editing));

        if (!rowsNode.isNull() && !(editing && rowsManagement == 0)) {
            importframe::ForEachChild(rowsNode, [&](const xml::XmlNode &row, int) {
                docrows::ResolveRowArticle(*ValidArticleKeys, row);
                const bool textRow = docrows::PrepareRowType(row);
                if (!textRow && ignoreEmptyText) {
                    const xml::XmlNode text = row.firstChildElement(kTextElement);
                    if (!text.isNull() && text.text().isEmpty())
                        xml::XmlNode(row).removeChild(text);
                }
                purchasing::AppendRow(*this, kRows, row, rows, textRow);
                return true;
            });
        }

        if (editing)
            head.Post();
        else
            writeArmed(kStoreKind, key, &head, &rows, [&] { head.Post(); });
        head.RefreshAdkRow();
        number = head.FieldByAdkIndex(0)->AsString();
        if (!editing)
            rememberDocument(kStoreKind, key, number, &head);
        if (!key.isEmpty())
            KeyHelper().SetKnowVismaKeyValue(key, number, TKnownKey_Booking);
        AddImportedItem(number);
        progress.reportError(QStringLiteral("Skapade beställning : ") + number, level::Record);
        AddVismaKeyAttribute(number, node);
    });
    return keys.kept() && walked;
}
