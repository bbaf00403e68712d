// Supplier invoices of the loaded file into the ERP: each invoice is found by
// its supplier and the supplier's invoice number, written with its rows, and
// a row that names a purchase order but not its row can have the row guessed
// from its article.
#include "app/maindm.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "import/dmimport.h"
#include "import/documentrows.h"
#include "import/keytable.h"
#include "import/purchasingrows.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"

#include <QScopeGuard>

namespace {

constexpr int kSupplier = 1;
constexpr int kGivenNumber = 6;
constexpr int kBestRowArticle = 0;
constexpr int kBestRowSupplierArticle = 1;
constexpr int kBestRowNumber = 31;

const QString kHead = QStringLiteral("atLevFakturor");
const QString kSupplierElement = QStringLiteral("SUP_INV_HEAD_SUPPLIER_NUMBER");
const QString kGivenElement = QStringLiteral("SUP_INV_HEAD_GIVEN_NUMBER");
const QString kFromDocument = QStringLiteral("OOI_ROW_FROM_DOCUMENT");
const QString kFromDocRow = QStringLiteral("OOI_ROW_FROM_DOCROW");

bool sameText(const QString &a, const QString &b) { return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0; }

// Positions the head on the supplier's invoice with the supplier's invoice
// number: the field the file's SUP_INV_HEAD_GIVEN_NUMBER maps to. Two
// suppliers may use the same number, so the supplier must match too. The
// head is back in its number order afterwards.
bool findSupplierInvoice(TAdkDataSet &head, const QString &given, const QString &supplier)
{
    const auto restore = qScopeGuard([&head] { head.restoreSortOrder(asLevFakturaNr); });
    head.SetAdkSortOrder(asLevFakturaObetaldaFakturanr);
    if (!head.AdkNavFind(given, true, true))
        return false;
    while (sameText(head.FieldByAdkIndex(kGivenNumber)->AsString(), given)) {
        if (sameText(head.FieldByAdkIndex(kSupplier)->AsString(), supplier))
            return true;
        if (!head.AdkNavNext(true))
            break;
    }
    return false;
}

} // namespace

bool TDMImport::ImportSupplierInvoices()
{
    TMainDM *m = Main();
    TAdkDataSet &head = *m->ADKLevFakturor;
    TAdkDataSet &rows = *m->ADKLevFakturaRader;
    TClientDataSet *prefs = m->CDSImportSupplierInvoicePrefs;
    TProgressSink &progress = *Progress();
    bool ok = true;

    // The purchase-order row of an invoice row, from its article.
    auto guessBestRow = [&](const xml::XmlNode &row) {
        xml::XmlNode fromDocument = row.firstChildElement(kFromDocument);
        if (fromDocument.isNull() || fromDocument.text().isEmpty())
            return;
        QString bestNo = fromDocument.text();
        bestNo.remove(regexNumericsOnly);
        fromDocument.setText(bestNo);
        const xml::XmlNode fromDocRow = row.firstChildElement(kFromDocRow);
        if (!fromDocRow.isNull() && !fromDocRow.text().isEmpty())
            return;
        const bool bySupplierArticle = settingInt(prefs, "ON_SUPINVOIC_ARTICLE_BASIS", Missing::Throw{}) != 0;
        const QString article =
            row.firstChildElement(bySupplierArticle ? QStringLiteral("OOI_ROW_SUPPLIER_ARTICLE_NUMBER")
                                                    : QStringLiteral("OOI_ROW_ARTICLE_NUMBER"))
                .text();
        if (article.isEmpty())
            return;
        TAdkDataSet &best = *m->ADKBest;
        TAdkDataSet &bestRows = *m->ADKBestRader;
        if (!purchasing::FindNumber(best, asBestallningNr, bestNo))
            throw Exception(QStringLiteral("Hittade inte beställning [%1]").arg(bestNo));
        const int field = bySupplierArticle ? kBestRowSupplierArticle : kBestRowArticle;
        for (bestRows.First(); !bestRows.Eof(); bestRows.Next()) {
            if (bestRows.FieldByAdkIndex(field)->AsString().trimmed().toUpper() != article.trimmed().toUpper())
                continue;
            const int rowNo = bestRows.FieldByAdkIndex(kBestRowNumber)->AsInteger();
            progress.reportError(QStringLiteral("Gissar beställningsnr: [%1 = %2]").arg(article).arg(rowNo),
                                 level::Detail);
            importframe::SetChildText(row, kFromDocRow, QString::number(rowNo));
            return;
        }
        throw Exception(QStringLiteral("Beställningsraden kunde inte hittas: [%1/%2]").arg(bestNo, article));
    };

    importframe::TImportRun run;
    run.section = QStringLiteral("supplierinvoices");
    run.title = QStringLiteral("Importerar leverantörsfaktura");
    run.phaseHeader = false;
    run.emptySectionText = QStringLiteral("Inga leverantörsfakturor att importera");
    run.cancelOnError = {&rows, &head};

    const bool walked = importframe::RunImport(progress, XMLDocument1, run, [&](const xml::XmlNode &node, int i) {
        progress.addEventItem(QStringLiteral("Leverantörsfaktura - #") + QString::number(i + 1), false);
        const xml::XmlNode hd = node.firstChildElement(kHead);
        if (hd.isNull())
            throw Exception(QStringLiteral("Leverantörsfaktura #") + QString::number(i)
                            + QStringLiteral(" saknar huvud atLevFakturor"));
        const xml::XmlNode rowsNode = node.firstChildElement(QStringLiteral("rows"));
        const QString given = hd.firstChildElement(kGivenElement).text().trimmed();
        if (!hd.hasAttribute(QStringLiteral("supplierkey"))) {
            progress.reportError(QStringLiteral("Leverantörsfaktura #") + QString::number(i)
                                     + QStringLiteral(" saknar supplierkey attribut"),
                                 level::Error);
            ok = false;
            return;
        }
        bool known = false;
        const QString supplierKey = importframe::TrimmedAttribute(hd, QStringLiteral("supplierkey"));
        QString supplier = keytable::VismaValue(*ValidSuppliers, supplierKey, &known);
        if (!known)
            throw Exception(QStringLiteral("Nyckeln fanns ej i systemet"));
        // A supplier the file defines but that has no ERP number (not
        // imported) leaves the number the head carries itself.
        if (supplier.isEmpty())
            supplier = importframe::RequireSupplierNumber(supplier, supplierKey, hd, kSupplierElement);
        else
            importframe::SetChildText(hd, kSupplierElement, supplier);

        const bool found = !given.isEmpty() && findSupplierInvoice(head, given, supplier);
        if (importframe::DecideExistence(found, settingInt(prefs, "ON_SUPINVOICE_EXIST", Missing::Throw{}),
                                         settingInt(prefs, "ON_SUPINVOICE_DOES_NOT_EXIST", Missing::Throw{}),
                                         QStringLiteral("Leverantörsfakturan finns redan ") + given,
                                         QStringLiteral("Leverantörsfakturan finns inte ") + given)
            == importframe::TExistDecision::Skip) {
            importframe::ReportPassedOver(progress, QStringLiteral("Leverantörsfaktura"), given, QString(), found);
            return;
        }

        // The rows' references to a purchase order are read by the import itself.
        purchasing::RequireKnownDocument(
            *this, kHead, hd, QStringLiteral("atLevFakturaRader"), rowsNode,
            {kFromDocument, kFromDocRow, QStringLiteral("OOI_ROW_SUPPLIER_ARTICLE_NUMBER")},
            QStringLiteral("Leverantörsfaktura - #") + QString::number(i + 1));
        // From here on a failure cancels rows and head (the run frame).
        const int rowsManagement = settingInt(prefs, "SUPINVOICE_ROWS_MANAGEMENT", Missing::Throw{});
        const bool guess = settingBool(prefs, "ON_SUPINVOIC_GUESS_BESTROW", Missing::Throw{});
        if (found)
            head.Edit();
        else
            head.Append();
        // The old rows go with the same write as the new ones.
        if (found && rowsManagement == 2)
            docrows::DeleteAllRows(head, rows);

        QList<TConstantsTable::Row> headRows = ConstRows(kHead);
        // An invoice being updated keeps its numbers: the ERP's and the supplier's.
        if (found)
            headRows = docrows::Without(headRows, {kGivenElement});
        importframe::MapElement(headRows, hd, head, purchasing::HeadMapOptions(head, true, found));

        if (!rowsNode.isNull() && !(found && rowsManagement == 0)) {
            for (int j = 0; j < rowsNode.childCount(); ++j) {
                const xml::XmlNode row = rowsNode.child(j);
                if (row.isNull())
                    throw Exception(QStringLiteral("Ogiltlig rad ") + QString::number(j));
                // Comments and stray text between the rows are no rows.
                if (row.isComment() || !row.isElement())
                    continue;
                docrows::ResolveRowArticle(*ValidArticleKeys, row);
                const bool textRow = docrows::PrepareRowType(row);
                if (!textRow && guess)
                    guessBestRow(row);
                purchasing::AppendRow(*this, QStringLiteral("atLevFakturaRader"), row, rows, textRow);
            }
        }

        head.Post();
        head.RefreshAdkRow();
        const QString number = head.FieldByAdkIndex(0)->AsString();
        head.EmptyDataSet();
        AddImportedItem(number);
        progress.reportError(QStringLiteral("Skapade leverantörsfaktura : ") + number, level::Record);
        AddVismaKeyAttribute(number, node);
    });
    return walked && ok;
}
