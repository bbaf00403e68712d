#pragma once
// XSLT 1.0 over libxslt and EXSLT. A transformation may not write files,
// create folders or use the network; msxsl:node-set (namespace
// urn:schemas-microsoft-com:xslt) is available beside exsl:node-set.
// Stylesheets compile and run on one thread at a time (the processor's
// message handler is process-wide).
#include "platform/xml/xmldocument.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace xml {

enum class XslOutputMethod { Xml, Html, Text };

class XslTransform {
public:
    XslTransform();
    ~XslTransform();
    XslTransform(XslTransform &&) noexcept;
    XslTransform &operator=(XslTransform &&) noexcept;
    XslTransform(const XslTransform &) = delete;
    XslTransform &operator=(const XslTransform &) = delete;

    // Compiles the stylesheet file (its includes and imports are read from
    // files, never from the network). XmlError with the processor's messages.
    void load(const QString &stylesheetFile);
    bool isLoaded() const;

    // The method of the stylesheet's xsl:output (Xml when it names none).
    XslOutputMethod outputMethod() const;
    // The encoding of xsl:output, empty when it names none.
    QString outputEncoding() const;

    // Runs the stylesheet on the document. XmlError when the transformation
    // fails or tries something it may not (write a file, ...).
    // The result tree as a document (for the xml method).
    XmlDocument transformToDocument(const XmlDocument &source) const;
    // The result serialised as xsl:output says (method, encoding, indent).
    QByteArray transformToBytes(const XmlDocument &source) const;
    // The result as text: for the text method its characters, otherwise the
    // serialised result.
    QString transformToString(const XmlDocument &source) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace xml
