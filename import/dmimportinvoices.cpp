// Customer invoices of the loaded file into the ERP's invoice register: find
// or create each invoice, map head and rows through the constants table,
// split long row texts onto text rows, and after saving write the due date
// and row dates once more and mark the invoice printed.
#include "app/maindm.h"
#include "erp/adkdataset.h"
#include "erp/adklib.h"
#include "import/dmimport.h"
#include "import/documentrows.h"
#include "import/keytable.h"
#include "import/updatehelper.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"

namespace {

constexpr int kInvoiceHeadAdkId = 6; // atFakturor
constexpr int kPrinted = 6;
constexpr int kInvoiceDate = 8;
constexpr int kDueDate = 9;
constexpr int kRowQuantity = 2;
constexpr int kRowOrdered = 3;
constexpr int kRowText = 14;
constexpr int kRowType = 19;
constexpr int kRowDate3 = 26;

const QString kDate1 = QStringLiteral("OOI_HEAD_DOCUMENT_DATE1");
const QString kDate2 = QStringLiteral("OOI_HEAD_DOCUMENT_DATE2");
const QString kPrintedElement = QStringLiteral("OOI_HEAD_DOCUMENT_PRINTED");
const QString kRowDate3Element = QStringLiteral("OOI_ROW_DATE3");

QString notInRegisterText(const QString &number)
{
    return QStringLiteral("\"Hittad faktura\" %1 finns inte i faktura registret. Dubbelkolla SQL uttryck för att leta fakturor.")
        .arg(number);
}

double toNumber(const QString &text, const QString &field)
{
    double value = 0;
    if (!TDMImport::TextToNumber(text.trimmed(), value))
        throw Exception(importframe::invalidValueText(field, text));
    return value;
}

// A date element: a number is a date serial (days since 30 December 1899),
// anything else goes to the field as text.
void writeDate(TField &field, const QString &text)
{
    double serial = 0;
    if (TDMImport::TextToNumber(text, serial))
        field.SetAsDateTime(serial);
    else
        field.SetAsString(text);
}

// The first piece of a row text that fits the field: at most size
// characters, never cutting a character outside the basic plane in two.
QString piece(const QString &text, int size)
{
    if (text.size() <= size)
        return text;
    int n = size;
    if (n > 1 && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

} // namespace

void TDMImport::SetInvoicePrinted(const QString &number, bool printed)
{
    const double value = toNumber(number, QStringLiteral("OOI_HEAD_DOCUMENT_NUMBER"));
    TAdkData data = ::AdkCreateData(kInvoiceHeadAdkId);
    if (!AdkDataAssigned(data))
        throw Exception(QStringLiteral("Misslyckades att sätta utskriven för faktura ") + number);
    ::AdkSetDouble(data, 0, value);
    ::AdkSetBool(data, kPrinted, printed);
    const AdkErrorRec e = ::AdkUpdate(data);
    ::AdkDeleteStruct(data);
    if (e.lRc != 0)
        throw Exception(QStringLiteral("Misslyckades att sätta utskriven för faktura ") + number);
}

void TDMImport::ImportInvoicesFindInvoice(const QString &key, QString &number)
{
    number.clear();
    TMainDM *m = Main();
    number = docrows::FindDocumentNumber(docrows::InvoiceSearch(m->CDSImportInvoicesPrefs, m->ADKFakturor, &qArtikelUrval()), key);
}

bool TDMImport::ImportInvoices()
{
    TMainDM *m = Main();
    TAdkDataSet &head = *m->ADKFakturor;
    TAdkDataSet &rows = *m->AdkFakturaRader;
    TClientDataSet *prefs = m->CDSImportInvoicesPrefs;
    TProgressSink &progress = *Progress();
    bool ok = true;

    importframe::TImportRun run;
    run.section = QStringLiteral("invoices");
    run.title = QStringLiteral("Importerar fakturor");
    run.image = 5;
    run.emptySectionText = QStringLiteral("Inga fakturor att importera");
    run.cancelOnError = {&rows, &head};

    const bool walked = importframe::RunImport(progress, XMLDocument1, run, [&](const xml::XmlNode &node, int i) {
        TUpdateHelper helper;
        progress.addEventItem(QStringLiteral("Faktura - #") + QString::number(i + 1), false);
        const xml::XmlNode hd = node.firstChildElement(QStringLiteral("atFakturor"));
        const xml::XmlNode rowsNode = node.firstChildElement(QStringLiteral("rows"));
        if (hd.isNull())
            throw Exception(QStringLiteral("Faktura #") + QString::number(i) + QStringLiteral(" saknar taggen atFakturor"));
        if (!hd.hasAttribute(QStringLiteral("customerkey"))) {
            progress.reportError(QStringLiteral("Faktura #") + QString::number(i)
                                     + QStringLiteral(" saknar customerkey attribut"),
                                 level::Error);
            ok = false;
            return;
        }
        importframe::ResolveReference(*ValidCustomerKyes, hd, QStringLiteral("customerkey"),
                                      QStringLiteral("OOI_HEAD_CUSTOMER_NUMBER"),
                                      QStringLiteral("Nyckeln fanns ej i systemet"));
        // Every text of the invoice fits the ERP before anything of it is written.
        importframe::RequireDocumentFits(ConstRows(QStringLiteral("atFakturor")), hd, head, ConstRows(QStringLiteral("atFakturaRader")),
                                         rowsNode, rows, kRowText, progress, QStringLiteral("Faktura - #") + QString::number(i + 1));

        const int onExist = importframe::SettingInt(prefs, "ON_INVOICE_EXIST");
        const int onDoesNotExist = importframe::SettingInt(prefs, "ON_INVOICE_DOES_NOT_EXIST");
        const int rowsManagement = importframe::SettingInt(prefs, "INVOICE_ROWS_MANAGEMENT");
        const int setPrinted = importframe::SettingInt(prefs, "ON_IMPORT_SET_PRINTED");
        const int ignoresPrinted = importframe::SettingInt(prefs, "UPDATE_IGNORES_PRINTED");

        const QString key = docrows::HeadKey(hd, QStringLiteral("OOI_HEAD_DOCUMENT_NUMBER"));
        QString number;
        if (!key.isEmpty())
            ImportInvoicesFindInvoice(key, number);
        // A number the search gave that is not in the register (an SQL
        // search may give any text) is not found: no neighbour is written.
        bool found = !number.isEmpty() && docrows::PositionExactly(head, number);
        if (found) {
            if (ignoresPrinted == 1 && head.FieldByAdkIndex(kPrinted)->AsBoolean()) {
                progress.reportError(QStringLiteral("Hoppar över faktura : ") + number + QStringLiteral(", redan fakturerad"),
                                     level::Record);
                return;
            }
        }
        if (importframe::DecideExistence(found, onExist, onDoesNotExist, QStringLiteral("Faktura existerar redan ") + number,
                                         QStringLiteral("Faktura existerar inte "))
            == importframe::TExistDecision::Skip) {
            if (found)
                progress.reportError(QStringLiteral("Hoppar över faktura : ") + number, level::Record);
            return;
        }

        const bool replaceRows = found && rowsManagement == 2;
        bool unprinted = false;
        if (replaceRows && head.FieldByAdkIndex(kPrinted)->AsBoolean()) {
            // Rows of a printed invoice cannot be changed: un-print it first.
            head.Edit();
            head.FieldByAdkIndex(kPrinted)->SetAsBoolean(false);
            head.Post();
            unprinted = true;
            if (!docrows::PositionExactly(head, number))
                throw Exception(notInRegisterText(number));
        }

        try {
            if (found && docrows::SameNumber(head.FieldByAdkIndex(0)->AsString(), number))
                head.Edit();
            else
                head.Append();
            // The old rows go with the same post as the new ones, so a failure
            // on the way leaves the invoice with the rows it had.
            if (replaceRows)
                docrows::DeleteAllRows(head, rows);

            const QList<TConstantsTable::Row> headRows = ConstRows(QStringLiteral("atFakturor"));
            for (const TConstantsTable::Row &r : headRows) {
                const int field = r.constTitle == kDate1 ? kInvoiceDate : r.constTitle == kDate2 ? kDueDate : -1;
                if (field < 0)
                    continue;
                const xml::XmlNode child = hd.firstChildElement(r.constTitle);
                if (!child.isNull()) {
                    try {
                        writeDate(*head.FieldByAdkIndex(field), child.text().trimmed());
                    } catch (const std::exception &) {
                        throw Exception(importframe::invalidValueText(r.constTitle, child.text()));
                    }
                }
            }
            importframe::TMapOptions headOptions;
            headOptions.skipReadOnly = true;
            importframe::MapElement(docrows::Without(headRows, {kPrintedElement, kDate1, kDate2}), hd, head, headOptions);

            const bool writeRows = !(found && rowsManagement == 0) && !rowsNode.isNull();
            if (writeRows) {
                const QList<TConstantsTable::Row> rowRows = ConstRows(QStringLiteral("atFakturaRader"));
                QStringList textNames = docrows::TextRowNames();
                textNames << QStringLiteral("OOI_ROW_DATE2") << kRowDate3Element;
                const QList<TConstantsTable::Row> textRows = docrows::Only(rowRows, textNames);
                const int textSize = rows.FieldByAdkIndex(kRowText)->Size();
                for (int j = 0; j < rowsNode.childCount(); ++j) {
                    const xml::XmlNode row = rowsNode.child(j);
                    if (row.isNull() || !row.isElement())
                        continue;
                    docrows::ResolveRowArticle(*ValidArticleKeys, row);
                    rows.Append();
                    const bool textRow = docrows::PrepareRowType(row);
                    QString rest;
                    bool revisit = false;
                    importframe::TMapOptions rowOptions;
                    rowOptions.continuedFields = {kRowText};
                    rowOptions.rule = [&](int index, const xml::XmlNode &child) {
                        if (child.nodeName() == kRowDate3Element)
                            revisit = true;
                        TField *f = rows.FindFieldByAdkIndex(index);
                        if (!f)
                            return true;
                        if (index == kRowQuantity || index == kRowOrdered) {
                            f->SetAsFloat(toNumber(child.text(), child.nodeName()));
                            return true;
                        }
                        if (index == kRowText) {
                            const QString text = child.text();
                            if (textSize > 0 && text.size() > textSize) {
                                const QString first = piece(text, textSize);
                                f->SetAsString(first);
                                rest = text.mid(first.size());
                            } else {
                                f->SetAsString(text);
                            }
                            return true;
                        }
                        return false;
                    };
                    importframe::MapElement(textRow ? textRows : rowRows, row, rows, rowOptions);
                    docrows::NullEmptyArticle(rows);
                    rows.Post();
                    if (revisit)
                        helper.Add(rows.RecNo(), row);
                    while (!rest.isEmpty()) {
                        rows.Append();
                        const QString next = piece(rest, textSize);
                        rows.FieldByAdkIndex(kRowText)->SetAsString(next);
                        rows.FieldByAdkIndex(kRowType)->SetAsString(QStringLiteral("T"));
                        rows.Post();
                        rest = rest.mid(next.size());
                    }
                }
            }

            importframe::RequireRowCount(rows.RecordCount());
            head.Post();
            head.RefreshAdkRow();
            number = head.FieldByAdkIndex(0)->AsString();
            head.EmptyDataSet();
            AddImportedItem(number);
            progress.reportError((found ? QStringLiteral("Ändrade faktura : ") : QStringLiteral("Skapade faktura : ")) + number,
                                 level::Record);
            AddVismaKeyAttribute(number, node);
            if (!key.isEmpty() && keytable::Locate(*ValidInvoiceKeys, key))
                keytable::StoreVismaKeyValue(*ValidInvoiceKeys, key, number, QString());

            bool markPrinted = false;
            try {
                if (setPrinted == 1)
                    markPrinted = true;
                else if (setPrinted == 2)
                    markPrinted = hd.firstChildElement(kPrintedElement).text().toUpper() == QLatin1String("TRUE");
            } catch (...) {
                markPrinted = false;
            }
            const xml::XmlNode due = hd.firstChildElement(kDate2);
            // The due date is written again as it was before saving (trimmed).
            const QString dueText = due.text().trimmed();
            const bool dueAgain = !due.isNull() && !dueText.isEmpty();
            if (markPrinted || dueAgain || helper.Count() > 0) {
                if (!docrows::PositionExactly(head, number))
                    throw Exception(QStringLiteral("Kunde inte sätta förfallodatum, för fakturan kunde inte hittas."));
                head.Edit();
                if (dueAgain)
                    writeDate(*head.FieldByAdkIndex(kDueDate), dueText);
                for (int k = 0; k < helper.Count(); ++k) {
                    const TUpdateHelperItem *item = helper.GetItem(k);
                    if (!rows.Locate(QStringLiteral("radnr"), QString::number(item->RowNr())))
                        throw Exception(QStringLiteral("Misslyckades hitta raden"));
                    const xml::XmlNode date3 = item->XMLNode().firstChildElement(kRowDate3Element);
                    if (!date3.isNull()) {
                        rows.Edit();
                        rows.FieldByAdkIndex(kRowDate3)->SetAsString(date3.text());
                        rows.Post();
                    }
                }
                head.Post();
            }
            if (markPrinted)
                SetInvoicePrinted(number, true);
        } catch (...) {
            const QString message = importframe::CurrentExceptionMessage();
            // The invoice's own error is the one to report.
            importframe::CancelQuietly(rows);
            importframe::CancelQuietly(head);
            if (unprinted) {
                try {
                    SetInvoicePrinted(number, true);
                } catch (...) {
                    progress.reportError(QStringLiteral("Misslyckades att sätta utskriven för faktura ") + number,
                                         level::Error);
                }
            }
            throw Exception(message);
        }
    });
    return walked && ok;
}
