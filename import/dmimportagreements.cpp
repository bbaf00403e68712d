// Agreements (recurring invoicing) of the loaded file into the ERP's
// agreement register: find or create each agreement, map head and rows
// through the constants table, and clear the end date in the ERP when the
// file gives an empty one.
#include "app/maindm.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "erp/adklib.h"
#include "import/dmimport.h"
#include "import/documentrows.h"
#include "import/keytable.h"
#include "import/purchasingrows.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"

namespace {

constexpr int kAgreementHeadAdkId = 74; // atAvtal
// Index of the end date in the agreement head. ImportAgreements catches this field in its mapping
// rule, and ClearAgreementEndDate writes to it.
constexpr int kEndDate = 95;

QString endDateFailText(const QString &number)
{
    return QStringLiteral("Misslyckades att ta bort slutdatum för avtal ") + number;
}

} // namespace

// Clears the date through an ERP record of its own, outside the AdkAvtal dataset. That record
// carries just the agreement number in field 0 and the empty date, and the number tells AdkUpdate
// which stored agreement to change, so the agreement must already be posted.
void TDMImport::ClearAgreementEndDate(const QString &number)
{
    double value = 0;
    // The number field is a double, so the text is converted first. Text that is no number throws
    // here, before an ERP record exists that would have to be freed.
    if (!TextToNumber(number.trimmed(), value))
        throw Exception(importframe::invalidValueText(QStringLiteral("AGREEMENT_HEAD_DOCUMENT_NUMBER"), number));
    TAdkData data = ::AdkCreateData(kAgreementHeadAdkId);
    if (!AdkDataAssigned(data))
        throw Exception(endDateFailText(number));
    ::AdkSetDouble(data, 0, value);
    ::AdkSetDate(data, kEndDate, 0); // 0: no date
    // The result is kept so that the record can be deleted before the check below. Throwing first
    // would leak it.
    const AdkErrorRec e = ::AdkUpdate(data);
    ::AdkDeleteStruct(data);
    if (e.lRc != 0)
        throw Exception(endDateFailText(number));
}

// An empty number on return means that neither the configured search nor the memory of earlier
// runs knows the key. The caller has to position the head dataset on the result itself.
void TDMImport::ImportAgreementsFindAgreement(const QString &key, QString &number)
{
    number.clear();
    TMainDM *m = Main();
    docrows::TDocumentSearch search;
    search.settings.prefs = m->CDSImportAgreementPrefs;
    search.settings.modeField = "SEARCH_AGREEMENT_MODE";
    search.settings.cdxField = "SEARCH_AGREEMENT_CDX";
    search.settings.sqlField = "SEARCH_AGREEMENT_SQL";
    search.settings.noModeText =
        QStringLiteral("Ingen urvalsmetod har satts för att hitta avtal. Kontrollera inställningarna");
    search.head = m->AdkAvtal;
    search.restoreSortOrder = asAvtalnr;
    search.query = &qArtikelUrval();
    number = docrows::FindDocumentNumber(search, key);
    // A key that is no agreement number names the agreement an earlier run created for it.
    if (number.isEmpty())
        number = rememberedDocument(QStringLiteral("agreement"), key, *m->AdkAvtal, asAvtalnr);
}

// Writes each agreement in a fixed order: customer check, lookup, decision, element check, head,
// rows, post, and then the bookkeeping that needs the final number.
bool TDMImport::ImportAgreements()
{
    TMainDM *m = Main();
    TAdkDataSet &head = *m->AdkAvtal;
    TAdkDataSet &rows = *m->AdkAvtalRader;
    TClientDataSet *prefs = m->CDSImportAgreementPrefs;
    TProgressSink &progress = *Progress();
    bool ok = true;

    importframe::TImportRun run;
    run.section = QStringLiteral("agreements");
    run.title = QStringLiteral("Importerar avtal");
    run.image = 5;
    run.emptySectionText = QStringLiteral("Inga avtal att importera");
    // An exception can leave an open edit or append in either dataset, so both are handed over for
    // cancelling.
    run.cancelOnError = {&rows, &head};

    DocumentKeyRun keys(*this);
    const bool walked = importframe::RunImport(progress, XMLDocument1, run, [&](const xml::XmlNode &node, int i) {
        // Declared inside the callback so that one agreement's empty end date cannot carry over to
        // the next.
        bool clearEndDate = false;
        progress.addEventItem(QStringLiteral("Avtal - #") + QString::number(i + 1), false);
        const xml::XmlNode hd = node.firstChildElement(QStringLiteral("atAvtal"));
        const xml::XmlNode rowsNode = node.firstChildElement(QStringLiteral("rows"));
        if (hd.isNull())
            throw Exception(QStringLiteral("Avtal #") + QString::number(i) + QStringLiteral(" saknar taggen atAvtal"));
        // Done before the datasets are touched. An unresolved customer ends this agreement alone,
        // but makes the whole import return false.
        if (!importframe::ResolveDocumentCustomer(progress, *ValidCustomerKyes, hd,
                                                  QStringLiteral("AGREEMENT_HEAD_CUSTOMER_NUMBER"),
                                                  QStringLiteral("Avtal #") + QString::number(i))) {
            ok = false;
            return;
        }

        const int onExist = settingInt(prefs, "ON_AGREEMENT_EXIST", Missing::Throw{});
        const int onDoesNotExist = settingInt(prefs, "ON_AGREEMENT_DOES_NOT_EXIST", Missing::Throw{});
        const int rowsManagement = settingInt(prefs, "AGREEMENT_ROWS_MANAGEMENT", Missing::Throw{});

        const QString key = docrows::HeadKey(hd, QStringLiteral("AGREEMENT_HEAD_DOCUMENT_NUMBER"));
        QString number;
        // An agreement without a number is not searched for. It counts as not existing, so
        // ON_AGREEMENT_DOES_NOT_EXIST decides what happens to it.
        if (!key.isEmpty())
            ImportAgreementsFindAgreement(key, number);
        // A number that lands on another agreement is not found.
        const bool found = !number.isEmpty() && docrows::PositionExactly(head, number);
        if (importframe::DecideExistence(found, onExist, onDoesNotExist,
                                         QStringLiteral("Avtal existerar redan ") + number,
                                         QStringLiteral("Avtal existerar inte ") + key)
            == importframe::TExistDecision::Skip) {
            if (found) {
                progress.reportError(QStringLiteral("Hoppar över avtal : ") + number, level::Record);
                importframe::ReportPassedOver(progress, QStringLiteral("Avtal"), key, number);
            }
            return;
        }

        // Comes before Edit and Append, so a document that is refused leaves no half-filled head
        // behind.
        purchasing::RequireKnownDocument(*this, QStringLiteral("atAvtal"), hd, QStringLiteral("atAvtalRader"), rowsNode,
                                         {}, QStringLiteral("Avtal - #") + QString::number(i + 1));
        if (found)
            head.Edit();
        else
            head.Append();
        const QList<TConstantsTable::Row> headRows =
            docrows::Without(ConstRows(QStringLiteral("atAvtal")), {QStringLiteral("OOI_HEAD_DOCUMENT_PRINTED")});
        importframe::TMapOptions headOptions;
        headOptions.skipReadOnly = true;
        // Returning true takes the element out of the normal mapping. Field 95 with empty text
        // sets the flag and is left for ClearAgreementEndDate, while field 95 with a date returns
        // false and is mapped like the other fields.
        headOptions.rule = [&](int index, const xml::XmlNode &child, const QString &) {
            if (index == kEndDate && child.text().isEmpty()) {
                clearEndDate = true;
                return true;
            }
            return false;
        };
        importframe::MapElement(headRows, hd, head, headOptions);

        // The old rows go with the same post as the new ones.
        if (found && rowsManagement == 2)
            docrows::DeleteAllRows(head, rows);

        // A new agreement gets its rows whatever the setting says. For an existing one, 0 leaves
        // the stored rows alone, 2 has just deleted them so that the file's rows replace them, and
        // other values add the file's rows to those already there.
        if (!(found && rowsManagement == 0) && !rowsNode.isNull()) {
            const QList<TConstantsTable::Row> rowRows = ConstRows(QStringLiteral("atAvtalRader"));
            const QList<TConstantsTable::Row> textRows =
                docrows::Only(rowRows, docrows::TextRowNames(docrows::TextRowAccount::Mapped));
            importframe::ForEachChild(rowsNode, [&](const xml::XmlNode &row, int) {
                // Text between the elements is no row. Returning true moves on to the next child.
                if (!row.isElement())
                    return true;
                docrows::ResolveRowArticle(*ValidArticleKeys, row);
                rows.Append();
                const bool textRow = docrows::PrepareRowType(row);
                // Text rows are mapped with the reduced set of columns, other rows with the full
                // one.
                importframe::MapElement(textRow ? textRows : rowRows, row, rows);
                docrows::NullEmptyArticle(rows);
                rows.Post();
                return true;
            });
        }

        // Only a new agreement goes through writeArmed, rememberDocument and documentDone, which
        // share the same kind and key. An existing agreement can be found again by its number.
        if (found)
            head.Post();
        else
            writeArmed(QStringLiteral("agreement"), key, &head, &rows, [&] { head.Post(); });
        // The number is read back from the posted head. A new agreement has no usable number
        // before this, and the steps below depend on it.
        head.RefreshAdkRow();
        number = head.FieldByAdkIndex(0)->AsString();
        if (!found)
            rememberDocument(QStringLiteral("agreement"), key, number, &head, false);
        // Needs the stored agreement's number. It runs before the agreement is listed as imported,
        // so a failure here throws before success is reported.
        if (clearEndDate)
            ClearAgreementEndDate(number);
        AddImportedItem(number);
        progress.reportError((found ? QStringLiteral("Ändrade avtal : ") : QStringLiteral("Skapade avtal : ")) + number,
                             level::Record);
        AddVismaKeyAttribute(number, node);
        if (!key.isEmpty() && keytable::Locate(*ValidAgreementKeys, key))
            keytable::StoreVismaKeyValue(*ValidAgreementKeys, key, number, QString());
        // Comes last, so an exception in one of the steps above leaves the document not marked as
        // done.
        if (!found)
            documentDone(QStringLiteral("agreement"), key);
    });
    return keys.kept() && walked && ok;
}
