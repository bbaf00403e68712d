/*
 * Looks up incoming delivery notes by file key and writes new ones to the ERP. Both public import
 * methods end in importDocument, which checks the document, appends the head, maps it, adds the
 * rows and writes the whole note before reading its number. The head and row datasets belong to
 * the main data module and are shared, so one note must be finished or cancelled before the next
 * begins.
 */
#include "import/importinkfshelper.h"

#include "app/maindm.h"
#include "erp/adkdataset.h"
#include "import/dmimport.h"
#include "import/documentrows.h"
#include "import/keytable.h"
#include "import/purchasingrows.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"

namespace {

const QString kHead = QStringLiteral("atInkFs");
const QString kArticleElement = QStringLiteral("OOI_ROW_ARTICLE_NUMBER");

} // namespace

TImportInkFsHelper::TImportInkFsHelper(TDMImport &import) : m_import(import) {}

QString TImportInkFsHelper::GetAttributeText(const xml::XmlNode &node, const QString &name)
{
    return importframe::TrimmedAttribute(node, name);
}

QString TImportInkFsHelper::Find(const QString &key)
{
    TMainDM *m = m_import.Main();
    docrows::TDocumentSearch s =
        purchasing::KeySearch(m_import, m->CDSImportInkFS, m->AdkInkFs, asInkommandefoljesedelNr);
    s.noSqlText = QStringLiteral("Inget SQL uttryck satt. Kontrollera inställningarna.");
    // With this text set, a mode other than 0 or 1 raises with the mode appended, so mode 2 ends
    // in "Find: 2". Left empty, such a mode would run as an SQL search.
    s.settings.unknownModeText = QStringLiteral("Unimplemented searchmode for TImportInkFsHelper.Find: ");
    return docrows::FindDocumentNumber(s, key);
}

QString TImportInkFsHelper::GetArticleKey(const xml::XmlNode &row)
{
    const std::optional<QString> key = row.attributeValue(QStringLiteral("artkey"));
    if (!key)
        return QString();
    bool found = false;
    const QString number = keytable::VismaValue(*m_import.ValidArticleKeys, key->trimmed(), &found);
    // Stricter than docrows::ResolveRowArticle: an unregistered key raises here and is not used as
    // the number. A registered key without a number returns empty, and PutRowArticleNumber then
    // leaves the row's own element alone.
    if (!found)
        throw Exception(QStringLiteral("Artikelnyckeln fanns ej i systemet [%1]").arg(key->trimmed()));
    return number.trimmed();
}

void TImportInkFsHelper::PutRowArticleNumber(const QString &articleno, const xml::XmlNode &row)
{
    if (!articleno.isEmpty())
        importframe::SetChildText(row, kArticleElement, articleno);
}

void TImportInkFsHelper::IsTextRow(const xml::XmlNode &row, bool &isText) { isText = docrows::PrepareRowType(row); }

int TImportInkFsHelper::ImportDocument(xml::XmlDocument &, const xml::XmlNode &document)
{
    // The null pointer means no supplier key was given, so the head keeps whatever supplier number
    // the file has.
    return importDocument(document, nullptr);
}

int TImportInkFsHelper::ImportDocumentFromSupplier(xml::XmlDocument &, const xml::XmlNode &document,
                                                   const QString &supplierkey)
{
    return importDocument(document, &supplierkey);
}

int TImportInkFsHelper::importDocument(const xml::XmlNode &document, const QString *supplierkey)
{
    TMainDM *m = m_import.Main();
    TAdkDataSet &head = *m->AdkInkFs;
    TAdkDataSet &rows = *m->ADKInkFsRader;
    try {
        const xml::XmlNode hd = document.firstChildElement(kHead);
        const xml::XmlNode rowsNode = document.firstChildElement(QStringLiteral("rows"));
        // Checked before Append, so a document refused here has no new record open.
        purchasing::RequireKnownDocument(m_import, kHead, hd, QStringLiteral("atInkFsRader"), rowsNode, {},
                                         QStringLiteral("Följesedel"));
        head.Append();
        // Written into the XML before the head is mapped, so that it replaces any supplier number
        // from the file and reaches the ERP through the same mapping.
        if (supplierkey)
            importframe::SetChildText(hd, QStringLiteral("DELIVERY_NOTE_SUPPLIER_NUMBER"),
                                      m_import.KeyHelper().GetVismaValue(*supplierkey, TKnownKey_Supplier));
        m_import.MapNode(kHead, hd, head, importframe::FittingMapOptions(head, true));
        importframe::ForEachChild(rowsNode, [&](const xml::XmlNode &row, int) {
            // The article number and the row type are settled in the XML first, because AppendRow
            // is handed the row as it then stands. An empty type element is already gone by that
            // time.
            PutRowArticleNumber(GetArticleKey(row), row);
            bool textRow = false;
            IsTextRow(row, textRow);
            purchasing::AppendRow(m_import, QStringLiteral("atInkFsRader"), row, rows, textRow);
            return true;
        });
        // WriteNote takes the place of Post, so a callback set here has to write the head itself.
        if (WriteNote)
            WriteNote(head, rows);
        else
            head.Post();
        // The number is read only after the write and the refresh, so that it comes from the
        // record as the ERP holds it.
        head.RefreshAdkRow();
        return head.FieldByAdkIndex(0)->AsInteger();
    } catch (...) {
        const QString message = importframe::CurrentExceptionMessage();
        // CancelQuietly logs its own failures and does not raise them, so both datasets get their
        // cancel and the first error remains the one reported. Rows are cancelled before the head
        // they belong to.
        importframe::CancelQuietly(rows);
        importframe::CancelQuietly(head);
        throw Exception(QStringLiteral("Misslyckades att skapa följesedel: ") + message);
    }
}
