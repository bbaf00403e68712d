#pragma once
// XSLT 1.0 over libxslt and EXSLT. A transformation may not write files,
// create folders or use the network: trying stops it with an error.
// document() reads local files (the stylesheet is configuration; a relative
// name is taken from the stylesheet's folder) by the document model's
// rules; a file that cannot be read or parsed stops the transformation with
// an error. A source document that declares entities is refused.
// A stylesheet (or one it includes or imports) that declares entities is
// refused. msxsl:node-set (namespace urn:schemas-microsoft-com:xslt) is
// available beside exsl:node-set. A transformation can be bounded in time
// and in the memory it takes (XslLimits).
//
// Threads: the processor's messages are captured per thread, so load() and
// the transform calls may run on several threads at once, each on its own
// XslTransform and its own source XmlDocument (a document is not shared
// between threads while it is transformed: the processor writes ordering
// data into it). One loaded XslTransform may serve transforms on several
// threads at once.
#include "platform/xml/xmldocument.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace xml {

enum class XslOutputMethod { Xml, Html, Text };

// Bounds of one transformation; 0 is no bound. A transformation that
// reaches one is stopped and fails with an XmlError that says which.
struct XslLimits {
    int timeoutMs = 0;
    // What the processor holds allocated for the transformation (the
    // result tree included).
    qint64 memoryBytes = 0;
};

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

    // The bounds of the transformations that follow.
    void setLimits(const XslLimits &limits);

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
    std::unique_ptr<Impl> m_d;
};

} // namespace xml
