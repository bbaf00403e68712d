// Customer invoices of the loaded file into the ERP's invoice register: find
// or create each invoice, map head and rows through the constants table,
// split long row texts onto text rows, and after saving write the due date
// and row dates once more and mark the invoice printed.
#include "app/maindm.h"
#include "app/settingvalue.h"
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

const QString kInvoiceKind = QStringLiteral("invoice");
const QString kDate1 = QStringLiteral("OOI_HEAD_DOCUMENT_DATE1");
const QString kDate2 = QStringLiteral("OOI_HEAD_DOCUMENT_DATE2");
const QString kPrintedElement = QStringLiteral("OOI_HEAD_DOCUMENT_PRINTED");
const QString kRowDate3Element = QStringLiteral("OOI_ROW_DATE3");

QString notInRegisterText(const QString &number)
{
    return QStringLiteral(
               "\"Hittad faktura\" %1 finns inte i faktura registret. Dubbelkolla SQL uttryck för att leta fakturor.")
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
    number = docrows::FindDocumentNumber(
        docrows::InvoiceSearch(m->CDSImportInvoicesPrefs, m->ADKFakturor, &qArtikelUrval()), key);
    // A key that is no invoice number names the invoice an earlier run created for it.
    if (number.isEmpty())
        number = rememberedDocument(kInvoiceKind, key, *m->ADKFakturor, asFakturaNr);
}

// ---- The import ----------------------------------------------------------------

// One run of the invoice import: the settings and datasets it writes with,
// and the steps of one invoice.
struct TDMImport::InvoiceImport {
    TDMImport &imp;
    TAdkDataSet &head;
    TAdkDataSet &rows;
    TClientDataSet *prefs;
    TProgressSink &progress;
    bool ok = true;

    // What one invoice of the file is about to do in the ERP.
    struct Invoice {
        xml::XmlNode hd;
        xml::XmlNode rowsNode;
        QString key;
        QString number;
        bool found = false;
        bool unprinted = false;
        bool interrupted = false; // written by an earlier run that did not finish it
        int rowsManagement = 0;
        int setPrinted = 0;
    };

    bool prepare(const xml::XmlNode &node, int i, Invoice &inv);
    bool decide(Invoice &inv);
    void unprintForNewRows(Invoice &inv);
    void write(const xml::XmlNode &node, Invoice &inv);
    void writeHead(const Invoice &inv);
    void writeRows(const Invoice &inv, TUpdateHelper &helper);
    void finish(const Invoice &inv, const TUpdateHelper &helper);
    void finishInterrupted(const xml::XmlNode &node, const Invoice &inv);
    void import(const xml::XmlNode &node, int i);
};

// The head and rows of the invoice, its customer resolved and every text
// checked against the ERP; false (reported) when it has no customer key.
bool TDMImport::InvoiceImport::prepare(const xml::XmlNode &node, int i, Invoice &inv)
{
    progress.addEventItem(QStringLiteral("Faktura - #") + QString::number(i + 1), false);
    inv.hd = node.firstChildElement(QStringLiteral("atFakturor"));
    inv.rowsNode = node.firstChildElement(QStringLiteral("rows"));
    if (inv.hd.isNull())
        throw Exception(QStringLiteral("Faktura #") + QString::number(i) + QStringLiteral(" saknar taggen atFakturor"));
    if (!importframe::ResolveDocumentCustomer(progress, *imp.ValidCustomerKyes, inv.hd,
                                              QStringLiteral("OOI_HEAD_CUSTOMER_NUMBER"),
                                              QStringLiteral("Faktura #") + QString::number(i))) {
        ok = false;
        return false;
    }
    // Every text of the invoice fits the ERP before anything of it is written.
    importframe::RequireDocumentFits(imp.ConstRows(QStringLiteral("atFakturor")), inv.hd, head,
                                     imp.ConstRows(QStringLiteral("atFakturaRader")), inv.rowsNode, rows, kRowText,
                                     progress, QStringLiteral("Faktura - #") + QString::number(i + 1));
    return true;
}

// Finds the invoice of the key and decides by the settings; false when the
// invoice is skipped.
bool TDMImport::InvoiceImport::decide(Invoice &inv)
{
    const int onExist = settingInt(prefs, "ON_INVOICE_EXIST", Missing::Throw{});
    const int onDoesNotExist = settingInt(prefs, "ON_INVOICE_DOES_NOT_EXIST", Missing::Throw{});
    inv.rowsManagement = settingInt(prefs, "INVOICE_ROWS_MANAGEMENT", Missing::Throw{});
    inv.setPrinted = settingInt(prefs, "ON_IMPORT_SET_PRINTED", Missing::Throw{});
    const int ignoresPrinted = settingInt(prefs, "UPDATE_IGNORES_PRINTED", Missing::Throw{});

    inv.key = docrows::HeadKey(inv.hd, QStringLiteral("OOI_HEAD_DOCUMENT_NUMBER"));
    if (!inv.key.isEmpty())
        imp.ImportInvoicesFindInvoice(inv.key, inv.number);
    // A number the search gave that is not in the register (an SQL
    // search may give any text) is not found: no neighbour is written.
    inv.found = !inv.number.isEmpty() && docrows::PositionExactly(head, inv.number);
    // A found invoice gives its number to the file's payments of it,
    // whether the settings change it or pass it over.
    if (inv.found && keytable::Locate(*imp.ValidInvoiceKeys, inv.key))
        keytable::StoreVismaKeyValue(*imp.ValidInvoiceKeys, inv.key, inv.number, QString());
    // Written by a run that ended before its due date and printed mark: they follow now.
    if (inv.found && imp.takeUnfinished(kInvoiceKind, inv.key)) {
        inv.interrupted = true;
        return true;
    }
    if (inv.found && ignoresPrinted == 1 && head.FieldByAdkIndex(kPrinted)->AsBoolean()) {
        progress.reportError(QStringLiteral("Hoppar över faktura : ") + inv.number
                                 + QStringLiteral(", redan fakturerad"),
                             level::Record);
        return false;
    }
    if (importframe::DecideExistence(inv.found, onExist, onDoesNotExist,
                                     QStringLiteral("Faktura existerar redan ") + inv.number,
                                     QStringLiteral("Faktura existerar inte ") + inv.key)
        == importframe::TExistDecision::Skip) {
        if (inv.found) {
            progress.reportError(QStringLiteral("Hoppar över faktura : ") + inv.number, level::Record);
            importframe::ReportPassedOver(progress, QStringLiteral("Faktura"), inv.key, inv.number);
        }
        return false;
    }
    return true;
}

// Rows of a printed invoice cannot be changed: it is un-printed first when
// its rows are to be replaced.
void TDMImport::InvoiceImport::unprintForNewRows(Invoice &inv)
{
    const bool replaceRows = inv.found && inv.rowsManagement == 2;
    if (!replaceRows || !head.FieldByAdkIndex(kPrinted)->AsBoolean())
        return;
    head.Edit();
    head.FieldByAdkIndex(kPrinted)->SetAsBoolean(false);
    head.Post();
    inv.unprinted = true;
    if (!docrows::PositionExactly(head, inv.number))
        throw Exception(notInRegisterText(inv.number));
}

// The head's fields: the two dates by their own rule, the rest through the
// constants table.
void TDMImport::InvoiceImport::writeHead(const Invoice &inv)
{
    const QList<TConstantsTable::Row> headRows = imp.ConstRows(QStringLiteral("atFakturor"));
    for (const TConstantsTable::Row &r : headRows) {
        const int field = r.constTitle == kDate1 ? kInvoiceDate : r.constTitle == kDate2 ? kDueDate : -1;
        if (field < 0)
            continue;
        const xml::XmlNode child = inv.hd.firstChildElement(r.constTitle);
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
    importframe::MapElement(docrows::Without(headRows, {kPrintedElement, kDate1, kDate2}), inv.hd, head, headOptions);
}

// The file's rows, a row text longer than its field continued on text rows
// of its own; the rows with a third date are kept in helper for after the save.
void TDMImport::InvoiceImport::writeRows(const Invoice &inv, TUpdateHelper &helper)
{
    const QList<TConstantsTable::Row> rowRows = imp.ConstRows(QStringLiteral("atFakturaRader"));
    QStringList textNames = docrows::TextRowNames(docrows::TextRowAccount::Mapped);
    textNames << QStringLiteral("OOI_ROW_DATE2") << kRowDate3Element;
    const QList<TConstantsTable::Row> textRows = docrows::Only(rowRows, textNames);
    const int textSize = rows.FieldByAdkIndex(kRowText)->Size();
    for (int j = 0; j < inv.rowsNode.childCount(); ++j) {
        const xml::XmlNode row = inv.rowsNode.child(j);
        if (row.isNull() || !row.isElement())
            continue;
        docrows::ResolveRowArticle(*imp.ValidArticleKeys, row);
        rows.Append();
        const bool textRow = docrows::PrepareRowType(row);
        QString rest;
        bool revisit = false;
        importframe::TMapOptions rowOptions;
        rowOptions.continuedFields = {kRowText};
        rowOptions.rule = [&](int index, const xml::XmlNode &child, const QString &) {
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

// After the save: the due date and the rows' third dates once more (the ERP
// sets them itself on the first save), then the printed mark.
void TDMImport::InvoiceImport::finish(const Invoice &inv, const TUpdateHelper &helper)
{
    const bool markPrinted = inv.setPrinted == 1
        || (inv.setPrinted == 2 && inv.hd.firstChildElement(kPrintedElement).text().toUpper() == QLatin1String("TRUE"));
    const xml::XmlNode due = inv.hd.firstChildElement(kDate2);
    // The due date is written again as it was before saving (trimmed).
    const QString dueText = due.text().trimmed();
    const bool dueAgain = !due.isNull() && !dueText.isEmpty();
    if (markPrinted || dueAgain || helper.Count() > 0) {
        if (!docrows::PositionExactly(head, inv.number))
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
        imp.SetInvoicePrinted(inv.number, true);
}

// The steps after the write of an invoice an earlier run wrote and did not
// finish, from the file: the due date and the printed mark, written again
// with the file's values. A row's third date names its row by the row's
// place in that run's write, which the file alone does not tell: such an
// invoice is left open for the operator.
void TDMImport::InvoiceImport::finishInterrupted(const xml::XmlNode &node, const Invoice &inv)
{
    for (int j = 0; j < inv.rowsNode.childCount(); ++j) {
        const xml::XmlNode row = inv.rowsNode.child(j);
        if (row.isElement() && !row.firstChildElement(kRowDate3Element).isNull())
            throw Exception(imp.unfinishedText(inv.key, inv.number));
    }
    finish(inv, TUpdateHelper());
    head.EmptyDataSet();
    imp.AddImportedItem(inv.number);
    imp.AddVismaKeyAttribute(inv.number, node);
    progress.reportError(QStringLiteral("Faktura %1 (nyckel [%2]) skrevs av en tidigare import som avbröts; dess "
                                        "förfallodatum och utskriftsmarkering görs nu")
                             .arg(inv.number, inv.key),
                         level::Info);
    imp.documentDone(kInvoiceKind, inv.key);
}

// Writes the invoice and records it; a failure leaves an un-printed invoice
// printed again.
void TDMImport::InvoiceImport::write(const xml::XmlNode &node, Invoice &inv)
{
    const int rowsManagement = inv.rowsManagement;
    try {
        if (inv.found && docrows::SameNumber(head.FieldByAdkIndex(0)->AsString(), inv.number))
            head.Edit();
        else
            head.Append();
        // The old rows go with the same post as the new ones, so a failure
        // on the way leaves the invoice with the rows it had.
        if (inv.found && rowsManagement == 2)
            docrows::DeleteAllRows(head, rows);
        writeHead(inv);
        TUpdateHelper helper;
        if (!(inv.found && rowsManagement == 0) && !inv.rowsNode.isNull())
            writeRows(inv, helper);

        importframe::RequireRowCount(rows.RecordCount());
        if (inv.found)
            head.Post();
        else
            imp.writeArmed(kInvoiceKind, inv.key, &head, &rows, [&] { head.Post(); });
        head.RefreshAdkRow();
        inv.number = head.FieldByAdkIndex(0)->AsString();
        // Kept before anything else: the due date and printed mark follow.
        if (!inv.found)
            imp.rememberDocument(kInvoiceKind, inv.key, inv.number, &head, false);
        head.EmptyDataSet();
        imp.AddImportedItem(inv.number);
        progress.reportError((inv.found ? QStringLiteral("Ändrade faktura : ") : QStringLiteral("Skapade faktura : "))
                                 + inv.number,
                             level::Record);
        imp.AddVismaKeyAttribute(inv.number, node);
        if (!inv.key.isEmpty() && keytable::Locate(*imp.ValidInvoiceKeys, inv.key))
            keytable::StoreVismaKeyValue(*imp.ValidInvoiceKeys, inv.key, inv.number, QString());
        finish(inv, helper);
        if (!inv.found)
            imp.documentDone(kInvoiceKind, inv.key);
    } catch (...) {
        const QString message = importframe::CurrentExceptionMessage();
        // The invoice's own error is the one to report.
        importframe::CancelQuietly(rows);
        importframe::CancelQuietly(head);
        if (inv.unprinted) {
            try {
                imp.SetInvoicePrinted(inv.number, true);
            } catch (...) {
                progress.reportError(QStringLiteral("Misslyckades att sätta utskriven för faktura ") + inv.number,
                                     level::Error);
            }
        }
        throw Exception(message);
    }
}

void TDMImport::InvoiceImport::import(const xml::XmlNode &node, int i)
{
    Invoice inv;
    if (!prepare(node, i, inv) || !decide(inv))
        return;
    if (inv.interrupted) {
        finishInterrupted(node, inv);
        return;
    }
    unprintForNewRows(inv);
    write(node, inv);
}

bool TDMImport::ImportInvoices()
{
    TMainDM *m = Main();
    InvoiceImport invoices{*this, *m->ADKFakturor, *m->AdkFakturaRader, m->CDSImportInvoicesPrefs, *Progress()};

    importframe::TImportRun run;
    run.section = QStringLiteral("invoices");
    run.title = QStringLiteral("Importerar fakturor");
    run.image = 5;
    run.emptySectionText = QStringLiteral("Inga fakturor att importera");
    run.cancelOnError = {&invoices.rows, &invoices.head};

    DocumentKeyRun keys(*this);
    const bool walked = importframe::RunImport(invoices.progress, XMLDocument1, run,
                                               [&](const xml::XmlNode &node, int i) { invoices.import(node, i); });
    return keys.kept() && walked && invoices.ok;
}
