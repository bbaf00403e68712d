#pragma once
// XML document over libxml2, with the operations Kvarnlink needs: load and
// save, document element, node creation, encodings, one tab per level.
//
// The parser never reads the network, never loads a DTD and never replaces
// entity references (they stay as entity-reference nodes). Names and texts
// given to the document are checked: an invalid XML name or a character XML
// 1.0 does not allow raises XmlError.
//
// XmlDocument is a handle: copies share the same document. Nodes keep the
// document they belong to alive.
#include "platform/xml/xmlerror.h"
#include "platform/xml/xmlnode.h"

#include <QByteArray>
#include <QString>
#include <memory>

class QIODevice;

namespace xml {

class XmlDocument {
public:
    // An empty document: no document element, UTF-8.
    XmlDocument();

    // White space between elements is dropped when loading unless this is
    // set (before loading). Text inside elements is always kept.
    void setPreserveWhiteSpace(bool preserve);
    bool preserveWhiteSpace() const;

    // Replace the content by the parsed file or text. Raise XmlParseError
    // (the parser's text, line and column) and leave the document unchanged
    // when the input cannot be loaded.
    // content, when given: the file's bytes as they were read and parsed.
    void load(const QString &fileName, QByteArray *content = nullptr);
    void loadXml(const QString &text);     // an encoding declaration in the text is kept for saving
    void loadXml(const QByteArray &bytes); // bytes in the encoding they declare (UTF-8 by default)
    // Back to an empty document (the encoding becomes UTF-8).
    void clear();

    XmlNode documentNode() const;
    XmlNode documentElement() const; // null when there is none
    // Makes `element` the document element; an earlier one leaves the
    // document together with everything below it.
    void setDocumentElement(const XmlNode &element);

    // New nodes that belong to this document but to no tree yet.
    XmlNode createElement(const QString &name, const QString &namespaceUri = QString());
    XmlNode createAttribute(const QString &name);
    XmlNode createTextNode(const QString &text);
    XmlNode createComment(const QString &text);

    // Encoding of the saved form, written in the XML declaration: "UTF-8",
    // "ISO-8859-1", "Windows-1252" (or another name the library knows).
    // A loaded document keeps the encoding it declared. Characters the
    // encoding cannot hold are written as character references.
    QString encoding() const;
    void setEncoding(const QString &encoding); // XmlError for an unknown encoding

    // The document with its declaration, elements indented one tab per level
    // (mixed content is left as it is).
    QByteArray saveToBytes() const;
    // Writes the same bytes to the open device as they are made, without
    // holding the whole text. Raises XmlError as saveToBytes does; false
    // when the device refused bytes (its errorString says why).
    bool writeTo(QIODevice &device) const;
    // Writes one node of this document with everything below it exactly as
    // writeTo() writes it at that nesting level (1: a child of the document
    // element): its indentation, the node and a line break. For writing a
    // large document in parts. Raises XmlError as writeTo does; false when
    // the device refused bytes.
    bool writeNodeTo(QIODevice &device, const XmlNode &node, int level) const;
    // Writes, as writeNodeTo() writes such a node, an element `name` with
    // one child element per name (UTF-8) holding its text (an empty text:
    // an empty element), without making a node: for many rows of one form. Names
    // must have been made as elements of this document (so they are valid
    // and encodable); a text with a character XML does not allow raises
    // XmlError as setText does. Only where writesTextElements() (a declared
    // encoding of UTF-8 or ISO-8859-1); raises XmlError elsewhere.
    bool writesTextElements() const;
    bool writeTextElementTo(QIODevice &device, const QByteArray &name, const QList<QByteArray> &childNames,
                            const QStringList &texts, int level) const;
    // Writes saveToBytes() to the file, replacing it. XmlError on failure.
    void save(const QString &fileName) const;
    // The document as text (declaration included, same indentation).
    QString xml() const;

private:
    friend class XmlNode;
    friend class XmlRecordFile;
    friend class XslTransform;
    explicit XmlDocument(std::shared_ptr<detail::DocHolder> holder);
    void parse(const QByteArray &bytes, const char *forcedEncoding, const QString &url);
    std::shared_ptr<detail::DocImpl> tree() const;

    std::shared_ptr<detail::DocHolder> m_holder;
};

} // namespace xml
