#pragma once
// The work on one incoming delivery note of the import: its keys, the search
// for an existing note, and writing a new note with its rows. The import
// makes one per run; it holds no state of its own.
#include "platform/xml/xmldocument.h"
#include "platform/xml/xmlnode.h"

#include <QString>
#include <functional>

class TAdkDataSet;
class TDMImport;

class TImportInkFsHelper {
public:
    explicit TImportInkFsHelper(TDMImport &import);

    // The number of the note the file key stands for; empty when none.
    QString Find(const QString &key);
    // The trimmed text of the head's key, supplierkey and bestkey; empty
    // when the attribute is absent.
    static QString GetAttributeText(const xml::XmlNode &node, const QString &name);
    static QString GetDocumentKey(const xml::XmlNode &node) { return GetAttributeText(node, QStringLiteral("key")); }
    static QString GetSupplierKey(const xml::XmlNode &node)
    {
        return GetAttributeText(node, QStringLiteral("supplierkey"));
    }
    static QString GetBookingKey(const xml::XmlNode &node) { return GetAttributeText(node, QStringLiteral("bestkey")); }

    // Appends one new note from the document node, with its rows, and gives
    // its ERP number. A failure cancels the note and raises "Misslyckades
    // att skapa följesedel: " and the cause.
    int ImportDocument(xml::XmlDocument &doc, const xml::XmlNode &document);
    // The same, with the supplier's ERP number in DELIVERY_NOTE_SUPPLIER_NUMBER.
    int ImportDocumentFromSupplier(xml::XmlDocument &doc, const xml::XmlNode &document, const QString &supplierkey);
    // Writes the note's head with its rows (head.Post() when not set): the
    // import arms the note's key around the write.
    std::function<void(TAdkDataSet &head, TAdkDataSet &rows)> WriteNote;

private:
    int importDocument(const xml::XmlNode &document, const QString *supplierkey);
    QString GetArticleKey(const xml::XmlNode &row);
    static void PutRowArticleNumber(const QString &articleno, const xml::XmlNode &row);
    static void IsTextRow(const xml::XmlNode &row, bool &isText);

    TDMImport &m_import;
};
