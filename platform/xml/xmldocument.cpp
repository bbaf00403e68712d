#include "platform/xml/xmldocument.h"
#include "platform/win/safefile.h"
#include "platform/xml/xmlsupport_p.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>

#include <QFile>
#include <QIODevice>
#include <QBuffer>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
#include <iconv.h>

namespace xml {

using namespace detail;

namespace {

xmlDocPtr newEmptyDoc()
{
    xmlDocPtr d = xmlNewDoc(BAD_CAST "1.0");
    d->encoding = xmlStrdup(BAD_CAST "UTF-8");
    return d;
}

// Saves the document through the context made by `open` (null when the
// encoding is refused); an encoding the library cannot write faithfully is
// refused before.
template <typename Open>
void saveThrough(xmlDocPtr doc, const char *encoding, Open &&open)
{
    IndentGuard indent;
    ErrorCapture errors;
    xmlSaveCtxtPtr ctxt = writableEncoding(encoding) ? open() : nullptr;
    if (!ctxt)
        throw XmlError(
            QStringLiteral("Dokumentet kan inte sparas med teckenkodningen %1").arg(QString::fromUtf8(encoding)));
    const long rc = xmlSaveDoc(ctxt, doc);
    const int closed = xmlSaveClose(ctxt);
    if (rc < 0 || closed < 0)
        throw XmlError(QStringLiteral("Dokumentet kunde inte sparas: %1").arg(errors.text()));
}

QByteArray serialise(xmlDocPtr doc, const char *encoding, int options)
{
    xmlBufferPtr buf = xmlBufferCreate();
    struct Free {
        xmlBufferPtr b;
        ~Free() { xmlBufferFree(b); }
    } freeBuffer{buf};
    saveThrough(doc, encoding, [&] { return xmlSaveToBuffer(buf, encoding, options); });
    return QByteArray(reinterpret_cast<const char *>(xmlBufferContent(buf)), xmlBufferLength(buf));
}

// Bytes made by the library, passed on to a device as they come.
struct DeviceSink {
    QIODevice *device;
    bool refused = false;
    static int write(void *context, const char *bytes, int len)
    {
        auto *sink = static_cast<DeviceSink *>(context);
        if (sink->refused || sink->device->write(bytes, len) != len) {
            sink->refused = true;
            return -1;
        }
        return len;
    }
};

// Whether the UTF-8 text can be written in the encoding. Character
// references stand in for other characters in text and attribute values,
// but never in names.
bool encodable(const QByteArray &utf8, const char *encoding)
{
    iconv_t cd = iconv_open(encoding, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return true; // an encoding iconv does not know: the library decides
    QByteArray in = utf8;
    char *inp = in.data();
    size_t inLeft = size_t(in.size());
    QByteArray out(in.size() * 4 + 16, '\0');
    char *outp = out.data();
    size_t outLeft = size_t(out.size());
    const size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    return rc != size_t(-1) && inLeft == 0;
}

// Raises when a name of an element or attribute at or below top cannot be
// written in the encoding.
void checkNamesEncodable(xmlNodePtr top, const char *encoding)
{
    const QByteArray enc = QByteArray(encoding).toUpper();
    if (enc.startsWith("UTF"))
        return;
    QSet<QByteArray> checked;
    auto ascii = [](const xmlChar *s) {
        for (; s && *s; ++s)
            if (*s >= 0x80)
                return false;
        return true;
    };
    auto check = [&](const xmlChar *prefix, const xmlChar *name) {
        // Plain ASCII names, nearly all of them, fit every encoding.
        if (ascii(prefix) && ascii(name))
            return;
        QByteArray q = prefix ? QByteArray(reinterpret_cast<const char *>(prefix)) + ':' : QByteArray();
        q += reinterpret_cast<const char *>(name);
        if (checked.contains(q))
            return;
        if (!encodable(q, encoding))
            throw XmlError(QStringLiteral("Namnet \"%1\" kan inte skrivas med teckenkodningen %2")
                               .arg(QString::fromUtf8(q), QString::fromUtf8(encoding)));
        checked.insert(q);
    };
    for (xmlNodePtr n = top; n;) {
        if (n->type == XML_ELEMENT_NODE) {
            check(n->ns ? n->ns->prefix : nullptr, n->name);
            for (xmlAttrPtr a = n->properties; a; a = a->next)
                check(a->ns ? a->ns->prefix : nullptr, a->name);
        }
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n && n != top && !n->next)
            n = n->parent;
        n = n && n != top ? n->next : nullptr;
    }
}

void checkNamesEncodable(xmlDocPtr doc, const char *encoding)
{
    for (xmlNodePtr n = xmlDocGetRootElement(doc); n; n = n->next)
        checkNamesEncodable(n, encoding);
}

// The library's indentation stops growing at this depth.
constexpr int kMaxIndent = 60;

// Appends text as the library's save escapes it: markup characters and
// carriage returns in text; in attribute values also quotes, line breaks
// and tabs. Other characters stay UTF-8 for the encoder.
void appendEscaped(std::string &out, const xmlChar *text, bool attribute)
{
    const char *p = reinterpret_cast<const char *>(text);
    const char *run = p;
    for (; *p; ++p) {
        const char *ref = nullptr;
        switch (*p) {
        case '<': ref = "&lt;"; break;
        case '>': ref = "&gt;"; break;
        case '&': ref = "&amp;"; break;
        case '\r': ref = "&#13;"; break;
        case '"': ref = attribute ? "&quot;" : nullptr; break;
        case '\n': ref = attribute ? "&#10;" : nullptr; break;
        case '\t': ref = attribute ? "&#9;" : nullptr; break;
        default: break;
        }
        if (ref) {
            out.append(run, p - run);
            out.append(ref);
            run = p + 1;
        }
    }
    out.append(run, p - run);
}

// Appends an element whose subtree holds only elements without namespaces,
// their attributes and text, as the library's formatted output writes it
// at that level (a document with a declared encoding; an element with text
// among its children is written without indentation inside). False for any
// other subtree, which is left to the library; `out` is then unusable.
bool appendPlainElement(std::string &out, xmlNodePtr element, int level, bool format)
{
    if (element->ns || element->nsDef)
        return false;
    const char *name = reinterpret_cast<const char *>(element->name);
    out += '<';
    out += name;
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        if (a->ns)
            return false;
        out += ' ';
        out += reinterpret_cast<const char *>(a->name);
        out += "=\"";
        for (xmlNodePtr t = a->children; t; t = t->next) {
            if (t->type != XML_TEXT_NODE)
                return false;
            if (t->content)
                appendEscaped(out, t->content, true);
        }
        out += '"';
    }
    if (!element->children) {
        out += "/>";
        return true;
    }
    bool inner = format;
    for (xmlNodePtr c = element->children; c && inner; c = c->next)
        if (c->type == XML_TEXT_NODE)
            inner = false;
    out += '>';
    if (inner)
        out += '\n';
    for (xmlNodePtr c = element->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) {
            if (inner)
                out.append(std::min(level + 1, kMaxIndent), '\t');
            if (!appendPlainElement(out, c, level + 1, inner))
                return false;
        } else if (c->type == XML_TEXT_NODE && c->name != xmlStringTextNoenc) {
            if (c->content)
                appendEscaped(out, c->content, false);
        } else {
            return false;
        }
        if (inner)
            out += '\n';
    }
    if (inner)
        out.append(std::min(level, kMaxIndent), '\t');
    out += "</";
    out += name;
    out += '>';
    return true;
}

// UTF-8 text in ISO-8859-1 as the library's encoder for it writes it: a
// character beyond Latin-1 as a decimal character reference. False for text
// that is not well-formed UTF-8, which is left to the library.
bool toLatin1(const std::string &utf8, std::string &out)
{
    out.clear();
    out.reserve(utf8.size());
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const auto *const end = p + utf8.size();
    while (p < end) {
        const unsigned char *run = p;
        while (p < end && *p < 0x80)
            ++p;
        out.append(reinterpret_cast<const char *>(run), size_t(p - run));
        if (p == end)
            break;
        const unsigned char lead = *p;
        const int length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || lead >= 0xF8 || end - p < length)
            return false;
        char32_t c = lead & (0x7F >> length);
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        p += length;
        if (c <= 0xFF) {
            out += char(c);
        } else {
            char ref[16];
            out.append(ref, size_t(std::snprintf(ref, sizeof ref, "&#%u;", unsigned(c))));
        }
    }
    return true;
}

} // namespace

XmlDocument::XmlDocument() : m_holder(std::make_shared<DocHolder>())
{
    ensureLibraryInit();
    m_holder->tree = newTree(newEmptyDoc(), m_holder);
}

XmlDocument::XmlDocument(std::shared_ptr<DocHolder> holder) : m_holder(std::move(holder)) {}

std::shared_ptr<DocImpl> XmlDocument::tree() const { return m_holder->tree; }

void XmlDocument::setPreserveWhiteSpace(bool preserve) { m_holder->preserveWhiteSpace = preserve; }

bool XmlDocument::preserveWhiteSpace() const { return m_holder->preserveWhiteSpace; }

void XmlDocument::parse(const QByteArray &bytes, const char *forcedEncoding, const QString &url)
{
    int options = XML_PARSE_NONET | XML_PARSE_BIG_LINES;
    if (!m_holder->preserveWhiteSpace)
        options |= XML_PARSE_NOBLANKS;
    xmlDocPtr d = parseDocument(bytes, forcedEncoding, url, options);
    m_holder->tree = newTree(d, m_holder);
}

void XmlDocument::load(const QString &fileName, QByteArray *content)
{
    const QByteArray bytes = readRegularFile(fileName);
    parse(bytes, nullptr, fileName);
    if (content)
        *content = bytes;
}

void XmlDocument::loadXml(const QString &text)
{
    // The characters are handed over as UTF-8 whatever the declaration says;
    // the declared encoding is still the one the document is saved in.
    QString declared;
    if (text.startsWith(QLatin1String("<?xml"))) {
        const qsizetype end = text.indexOf(QLatin1String("?>"));
        const qsizetype enc = text.indexOf(QLatin1String("encoding"));
        if (end > 0 && enc > 0 && enc < end) {
            qsizetype q = enc + 8;
            while (q < end && text.at(q) != QLatin1Char('"') && text.at(q) != QLatin1Char('\''))
                ++q;
            if (q < end) {
                const QChar quote = text.at(q);
                const qsizetype close = text.indexOf(quote, q + 1);
                if (close > q && close < end)
                    declared = text.mid(q + 1, close - q - 1);
            }
        }
    }
    parse(text.toUtf8(), "UTF-8", QString());
    if (!declared.isEmpty() && xmlFindCharEncodingHandler(declared.toUtf8().constData())) {
        xmlDocPtr d = m_holder->tree->doc;
        xmlFree(const_cast<xmlChar *>(d->encoding));
        d->encoding = xmlStrdup(xc(declared.toUtf8()));
    }
}

void XmlDocument::loadXml(const QByteArray &bytes) { parse(bytes, nullptr, QString()); }

void XmlDocument::clear() { m_holder->tree = newTree(newEmptyDoc(), m_holder); }

XmlNode XmlDocument::documentNode() const
{
    return XmlNode(m_holder->tree, reinterpret_cast<xmlNodePtr>(m_holder->tree->doc));
}

XmlNode XmlDocument::documentElement() const
{
    xmlNodePtr root = xmlDocGetRootElement(m_holder->tree->doc);
    return root ? XmlNode(m_holder->tree, root) : XmlNode();
}

void XmlDocument::setDocumentElement(const XmlNode &element)
{
    auto t = m_holder->tree;
    if (!element.m_node || element.m_node->type != XML_ELEMENT_NODE)
        throw XmlError(QStringLiteral("Dokumentelementet måste vara ett element"));
    if (element.m_doc != t)
        throw XmlError(QStringLiteral("Elementet hör till ett annat dokument"));
    xmlNodePtr oldRoot = xmlDocGetRootElement(t->doc);
    if (oldRoot == element.m_node)
        return;
    if (element.m_node->parent) {
        t->childListChanged(element.m_node->parent);
        xmlUnlinkNode(element.m_node);
    }
    t->attached(element.m_node);
    t->childListChanged(reinterpret_cast<xmlNodePtr>(t->doc));
    xmlNodePtr replaced = xmlDocSetRootElement(t->doc, element.m_node);
    if (replaced && replaced != element.m_node)
        t->released(replaced);
    xmlReconciliateNs(t->doc, element.m_node);
}

XmlNode XmlDocument::createElement(const QString &name, const QString &namespaceUri)
{
    const QByteArray utf8 = checkedXmlName(name);
    auto t = m_holder->tree;
    xmlNodePtr n = nullptr;
    if (namespaceUri.isEmpty()) {
        n = xmlNewDocNode(t->doc, nullptr, xc(utf8), nullptr);
    } else {
        checkXmlText(namespaceUri);
        const qsizetype colon = name.indexOf(QLatin1Char(':'));
        const QString prefix = colon > 0 ? name.left(colon) : QString();
        const QString local = colon > 0 ? name.mid(colon + 1) : name;
        if (xmlValidateNCName(xc(local.toUtf8()), 0) != 0
            || (colon > 0 && xmlValidateNCName(xc(prefix.toUtf8()), 0) != 0))
            throw XmlError(QStringLiteral("Ogiltigt XML-namn: \"%1\"").arg(name));
        n = xmlNewDocNode(t->doc, nullptr, xc(local.toUtf8()), nullptr);
        if (n) {
            const QByteArray uri = namespaceUri.toUtf8();
            const QByteArray pre = prefix.toUtf8();
            xmlNsPtr ns = xmlNewNs(n, xc(uri), prefix.isEmpty() ? nullptr : xc(pre));
            xmlSetNs(n, ns);
        }
    }
    if (!n)
        throw XmlError(QStringLiteral("Kunde inte skapa elementet \"%1\"").arg(name));
    t->detached(n);
    return XmlNode(t, n);
}

XmlNode XmlDocument::createAttribute(const QString &name)
{
    checkXmlName(name);
    auto t = m_holder->tree;
    xmlAttrPtr a = xmlNewDocProp(t->doc, xc(name.toUtf8()), nullptr);
    if (!a)
        throw XmlError(QStringLiteral("Kunde inte skapa attributet \"%1\"").arg(name));
    t->detached(reinterpret_cast<xmlNodePtr>(a));
    return XmlNode(t, reinterpret_cast<xmlNodePtr>(a));
}

XmlNode XmlDocument::createTextNode(const QString &text)
{
    checkXmlText(text);
    auto t = m_holder->tree;
    xmlNodePtr n = xmlNewDocText(t->doc, xc(text.toUtf8()));
    t->detached(n);
    return XmlNode(t, n);
}

XmlNode XmlDocument::createComment(const QString &text)
{
    checkXmlText(text);
    if (text.contains(QLatin1String("--")) || text.endsWith(QLatin1Char('-')))
        throw XmlError(QStringLiteral("En kommentar får inte innehålla \"--\" eller sluta med \"-\""));
    auto t = m_holder->tree;
    xmlNodePtr n = xmlNewDocComment(t->doc, xc(text.toUtf8()));
    t->detached(n);
    return XmlNode(t, n);
}

QString XmlDocument::encoding() const { return fromXml(m_holder->tree->doc->encoding); }

void XmlDocument::setEncoding(const QString &encoding)
{
    const QByteArray e = encoding.toUtf8();
    xmlCharEncodingHandlerPtr h = encoding.isEmpty() ? nullptr : xmlFindCharEncodingHandler(e.constData());
    if (!h)
        throw XmlError(QStringLiteral("Okänd teckenkodning: %1").arg(encoding));
    xmlCharEncCloseFunc(h);
    xmlDocPtr d = m_holder->tree->doc;
    if (d->encoding)
        xmlFree(const_cast<xmlChar *>(d->encoding));
    d->encoding = xmlStrdup(xc(e));
}

QByteArray XmlDocument::saveToBytes() const
{
    xmlDocPtr d = m_holder->tree->doc;
    const QByteArray enc = encoding().toUtf8();
    const char *name = enc.isEmpty() ? "UTF-8" : enc.constData();
    checkNamesEncodable(d, name);
    return serialise(d, name, XML_SAVE_FORMAT);
}

namespace {

// The texts a save makes its bytes in, kept by the thread from one save to
// the next; what one large document needed is not kept for the thread's life.
struct PlainTexts {
    std::string &plain = buffer(0);
    std::string &latin1 = buffer(1);
    ~PlainTexts()
    {
        for (std::string *text : {&plain, &latin1})
            if (text->capacity() > (1u << 20))
                std::string().swap(*text);
    }
    static std::string &buffer(int which)
    {
        thread_local std::string texts[2];
        return texts[which];
    }
};

// The document as the library's formatted save writes it (its declaration,
// then its one element), made here as one text when it holds only what
// appendPlainElement makes and is saved in UTF-8 or ISO-8859-1: a document
// of a file per record is saved whole for each record. Nothing when it
// holds anything else, which is left to the library; else whether the
// device took the bytes.
std::optional<bool> writePlainDocument(QIODevice &device, xmlDocPtr d, const char *encoding)
{
    const xmlNodePtr root = d->children;
    if (!d->encoding || !root || root != d->last || root->type != XML_ELEMENT_NODE || root->next || root->prev)
        return std::nullopt;
    const char *version = d->version ? reinterpret_cast<const char *>(d->version) : "1.0";
    if (std::strchr(version, '"') || std::strchr(encoding, '"') || d->standalone == 0 || d->standalone == 1)
        return std::nullopt;
    const bool utf8 = qstricmp(encoding, "UTF-8") == 0;
    if (!utf8) {
        xmlCharEncodingHandlerPtr encoder = xmlFindCharEncodingHandler(encoding);
        const bool latin1 = encoder && encoder->output == UTF8Toisolat1;
        xmlCharEncCloseFunc(encoder);
        if (!latin1)
            return std::nullopt;
    }
    const PlainTexts texts;
    std::string &plain = texts.plain;
    std::string &latin1 = texts.latin1;
    plain.assign("<?xml version=\"");
    plain += version;
    plain += "\" encoding=\"";
    plain += encoding;
    plain += "\"?>\n";
    if (!appendPlainElement(plain, root, 0, true))
        return std::nullopt;
    plain += '\n';
    if (!utf8 && !toLatin1(plain, latin1))
        return std::nullopt;
    const std::string &bytes = utf8 ? plain : latin1;
    const qint64 size = qint64(bytes.size());
    return device.write(bytes.data(), size) == size;
}

} // namespace

bool XmlDocument::writeTo(QIODevice &device) const
{
    xmlDocPtr d = m_holder->tree->doc;
    const QByteArray enc = encoding().toUtf8();
    const char *name = enc.isEmpty() ? "UTF-8" : enc.constData();
    checkNamesEncodable(d, name);
    if (const std::optional<bool> written = writePlainDocument(device, d, name))
        return *written;
    DeviceSink sink{&device};
    try {
        saveThrough(d, name, [&] { return xmlSaveToIO(&DeviceSink::write, nullptr, &sink, name, XML_SAVE_FORMAT); });
    } catch (const XmlError &) {
        if (sink.refused)
            return false;
        throw;
    }
    return !sink.refused;
}

bool XmlDocument::writeNodeTo(QIODevice &device, const XmlNode &node, int level) const
{
    xmlDocPtr d = m_holder->tree->doc;
    if (!node.m_node || node.m_node->doc != d)
        throw XmlError(QStringLiteral("writeNodeTo: noden hör inte till dokumentet"));
    const QByteArray enc = encoding().toUtf8();
    const char *name = enc.isEmpty() ? "UTF-8" : enc.constData();
    checkNamesEncodable(node.m_node, name);
    xmlCharEncodingHandlerPtr encoder = nullptr;
    if (QByteArray(name).toUpper() != "UTF-8") {
        encoder = xmlFindCharEncodingHandler(name);
        if (!encoder)
            throw XmlError(QStringLiteral("Dokumentet kan inte sparas med teckenkodningen %1").arg(enc));
    }
    // Documents' own parts (plain elements, attributes, text) are made here
    // as one text and passed through the encoder at once: the bytes are
    // those of the library's output, without its cost per piece. The rest,
    // and a document without a declared encoding (whose attribute values
    // the library writes otherwise), go through the library.
    const PlainTexts texts;
    std::string &plain = texts.plain;
    std::string &latin1 = texts.latin1;
    const int tabs = std::max(level, 0);
    plain.assign(tabs, '\t');
    const bool own =
        d->encoding && node.m_node->type == XML_ELEMENT_NODE && appendPlainElement(plain, node.m_node, level, true);
    if (own) {
        plain += '\n';
        // UTF-8 needs no encoder, and ISO-8859-1, the export files' usual
        // encoding, is converted here.
        const std::string *bytes = !encoder ? &plain : nullptr;
        if (encoder && encoder->output == UTF8Toisolat1 && toLatin1(plain, latin1))
            bytes = &latin1;
        if (bytes) {
            xmlCharEncCloseFunc(encoder);
            const qint64 size = qint64(bytes->size());
            return device.write(bytes->data(), size) == size;
        }
    }
    IndentGuard indent;
    ErrorCapture errors;
    DeviceSink sink{&device};
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(&DeviceSink::write, nullptr, &sink, encoder);
    if (!out)
        throw XmlError(QStringLiteral("Dokumentet kan inte sparas med teckenkodningen %1").arg(enc));
    if (own) {
        xmlOutputBufferWrite(out, int(plain.size()), plain.data());
    } else {
        xmlOutputBufferWrite(out, tabs, plain.data()); // the indentation it starts with
        xmlNodeDumpOutput(out, d, node.m_node, level, 1, name);
        xmlOutputBufferWrite(out, 1, "\n");
    }
    const int failed = out->error;
    if (xmlOutputBufferClose(out) < 0 || failed) {
        if (sink.refused)
            return false;
        throw XmlError(QStringLiteral("Dokumentet kunde inte sparas: %1").arg(errors.text()));
    }
    return !sink.refused;
}

namespace {

enum class TextOutput { None, Utf8, Latin1 };

// How writeTextElementTo writes for a document of this declared encoding.
TextOutput textOutputOf(const xmlChar *encoding)
{
    if (!encoding)
        return TextOutput::None;
    const char *e = reinterpret_cast<const char *>(encoding);
    if (!*e || qstricmp(e, "UTF-8") == 0)
        return TextOutput::Utf8;
    return qstricmp(e, "ISO-8859-1") == 0 ? TextOutput::Latin1 : TextOutput::None;
}

// Writes text at `to` as element content in the output encoding, escaped
// as appendEscaped escapes it, in one pass: UTF-8, or ISO-8859-1 with a
// character beyond it as a decimal character reference (as toLatin1). The
// room needed is at most kTextRoom bytes a UTF-16 unit ("&#65533;"). The end written;
// null at the first character XML does not allow (firstInvalidXmlChar).
constexpr qsizetype kTextRoom = 8;

char *writeTextContent(char *to, const QString &text, bool latin1)
{
    const auto *p = reinterpret_cast<const char16_t *>(text.utf16());
    const auto *const end = p + text.size();
    while (p < end) {
        char32_t c = *p++;
        if (c < 0x80) {
            if (c >= 0x20 && c != '<' && c != '>' && c != '&') {
                *to++ = char(c);
                continue;
            }
            const char *ref = nullptr;
            switch (c) {
            case '<': ref = "&lt;"; break;
            case '>': ref = "&gt;"; break;
            case '&': ref = "&amp;"; break;
            case '\r': ref = "&#13;"; break;
            case '\t':
            case '\n': *to++ = char(c); continue;
            default: return nullptr;
            }
            while (*ref)
                *to++ = *ref++;
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c > 0xDBFF || p == end || *p < 0xDC00 || *p > 0xDFFF)
                return nullptr;
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
        } else if (c == 0xFFFE || c == 0xFFFF) {
            return nullptr;
        }
        if (latin1) {
            if (c <= 0xFF)
                *to++ = char(c);
            else
                to += std::snprintf(to, 12, "&#%u;", unsigned(c));
        } else if (c < 0x800) {
            *to++ = char(0xC0 | (c >> 6));
            *to++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *to++ = char(0xE0 | (c >> 12));
            *to++ = char(0x80 | ((c >> 6) & 0x3F));
            *to++ = char(0x80 | (c & 0x3F));
        } else {
            *to++ = char(0xF0 | (c >> 18));
            *to++ = char(0x80 | ((c >> 12) & 0x3F));
            *to++ = char(0x80 | ((c >> 6) & 0x3F));
            *to++ = char(0x80 | (c & 0x3F));
        }
    }
    return to;
}

// An element name (UTF-8) in the output encoding; false when it cannot be
// written in it.
bool encodedName(const QByteArray &name, bool latin1, std::string &out)
{
    out.assign(name.constData(), size_t(name.size()));
    if (!latin1)
        return true;
    for (const char c : out)
        if (static_cast<unsigned char>(c) >= 0x80) {
            std::string converted;
            if (!toLatin1(out, converted) || converted.find('&') != std::string::npos)
                return false;
            out = converted;
            return true;
        }
    return true;
}

} // namespace

bool XmlDocument::writeTextElementTo(QIODevice &device, const QByteArray &name, const QList<QByteArray> &childNames,
                                     const QStringList &texts, int level) const
{
    const TextOutput mode = textOutputOf(m_holder->tree->doc->encoding);
    const auto unsupported = [] {
        return XmlError(QStringLiteral("writeTextElementTo: dokumentets teckenkodning stöds inte här"));
    };
    if (mode == TextOutput::None)
        throw unsupported();
    const bool latin1 = mode == TextOutput::Latin1;
    // Rows of one form come again and again: the names in the output
    // encoding are kept from the last call.
    struct Names {
        QList<QByteArray> from;
        QByteArray element;
        bool latin1 = false;
        std::vector<std::string> out;
        std::string element_out;
    };
    thread_local Names names;
    if (names.latin1 != latin1 || names.element != name || names.from != childNames) {
        names.from.clear();
        names.out.assign(size_t(childNames.size()), std::string());
        bool ok = encodedName(name, latin1, names.element_out);
        for (qsizetype i = 0; i < childNames.size(); ++i)
            ok = ok && encodedName(childNames.at(i), latin1, names.out[size_t(i)]);
        if (!ok)
            throw unsupported();
        names.from = childNames;
        names.element = name;
        names.latin1 = latin1;
    }
    const size_t indent = size_t(std::min(std::max(level, 0), kMaxIndent));
    const size_t childIndent = size_t(std::min(std::max(level, 0) + 1, kMaxIndent));
    // Room for the whole element, then written in place: a text XML does
    // not allow raises before anything is written.
    size_t room = 2 * indent + 2 * names.element_out.size() + 8;
    for (qsizetype i = 0; i < childNames.size(); ++i)
        room += childIndent + 2 * names.out[size_t(i)].size() + 8
            + size_t(i < texts.size() ? texts.at(i).size() : 0) * size_t(kTextRoom);
    thread_local std::string out;
    if (out.size() < room)
        out.resize(room);
    char *to = out.data();
    const auto put = [&to](const std::string &s) {
        std::memcpy(to, s.data(), s.size());
        to += s.size();
    };
    std::memset(to, '\t', indent);
    to += indent;
    *to++ = '<';
    put(names.element_out);
    if (childNames.isEmpty()) {
        *to++ = '/';
        *to++ = '>';
    } else {
        *to++ = '>';
        *to++ = '\n';
        for (qsizetype i = 0; i < childNames.size(); ++i) {
            const std::string &child = names.out[size_t(i)];
            std::memset(to, '\t', childIndent);
            to += childIndent;
            *to++ = '<';
            put(child);
            if (i >= texts.size() || texts.at(i).isEmpty()) {
                *to++ = '/';
                *to++ = '>';
                *to++ = '\n';
                continue;
            }
            *to++ = '>';
            to = writeTextContent(to, texts.at(i), latin1);
            if (!to) {
                checkXmlText(texts.at(i)); // raises with the character and its place
                throw XmlError(QStringLiteral("Texten innehåller ett tecken som XML inte tillåter"));
            }
            *to++ = '<';
            *to++ = '/';
            put(child);
            *to++ = '>';
            *to++ = '\n';
        }
        std::memset(to, '\t', indent);
        to += indent;
        *to++ = '<';
        *to++ = '/';
        put(names.element_out);
        *to++ = '>';
    }
    *to++ = '\n';
    const qint64 size = qint64(to - out.data());
    return device.write(out.data(), size) == size;
}

bool XmlDocument::writesTextElements() const { return textOutputOf(m_holder->tree->doc->encoding) != TextOutput::None; }

void XmlDocument::save(const QString &fileName) const
{
    // Written whole beside the file, every write, the sync and the close
    // checked, then renamed over it: on any failure the file is as it was.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString why;
    if (!writeTo(buffer))
        why = QStringLiteral("dokumentet kunde inte skrivas ut");
    else if (!win::replaceFileContents(fileName, buffer.data(), &why) && why.isEmpty())
        why = QStringLiteral("okänt fel");
    if (!why.isEmpty())
        throw XmlError(QStringLiteral("Kunde inte spara filen %1: %2").arg(fileName, why));
}

QString XmlDocument::xml() const
{
    xmlDocPtr d = m_holder->tree->doc;
    // Serialised as UTF-8 without declaration; the declaration names the
    // document's own encoding, as the saved file does.
    const QByteArray body = serialise(d, "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_DECL);
    QString decl = QStringLiteral("<?xml version=\"%1\"").arg(fromXml(d->version ? d->version : BAD_CAST "1.0"));
    if (!encoding().isEmpty())
        decl += QStringLiteral(" encoding=\"%1\"").arg(encoding());
    decl += QStringLiteral("?>\n");
    return decl + QString::fromUtf8(body);
}

} // namespace xml
