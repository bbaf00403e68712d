#include "platform/xml/xmlsupport_p.h"
#include "platform/xml/xmlerror.h"

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxslt/documents.h>
#include <libxslt/extensions.h>
#include <libxslt/extra.h>
#include <libxslt/security.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace xml {

XmlError::XmlError(const QString &message)
    : std::runtime_error(message.toStdString()), message_(message)
{
}

XmlParseError::XmlParseError(const QString &reason, int line, int column)
    : XmlError(line > 0 ? QStringLiteral("%1 (rad %2, kolumn %3)").arg(reason).arg(line).arg(column) : reason),
      reason_(reason), line_(line), column_(column)
{
}

namespace detail {

DocImpl::DocImpl(xmlDocPtr d) : doc(d) {}

DocImpl::~DocImpl()
{
    // Floating subtrees use the document's dictionary: free them first.
    for (xmlNodePtr n : floating)
        xmlFreeNode(n);
    floating.clear();
    if (doc)
        xmlFreeDoc(doc);
}

const std::vector<xmlNodePtr> &DocImpl::childrenOf(xmlNodePtr parent)
{
    constexpr size_t kSlots = 8;
    const auto it = childListStamp_.find(parent);
    const std::uint64_t stamp = it == childListStamp_.end() ? 0 : it->second;
    ++useCounter_;
    CachedList *slot = nullptr;
    for (CachedList &c : cache_) {
        if (c.parent == parent) {
            slot = &c;
            break;
        }
    }
    if (slot && slot->stamp == stamp) {
        slot->lastUse = useCounter_;
        return slot->children;
    }
    if (!slot) {
        if (cache_.size() < kSlots) {
            cache_.emplace_back();
            slot = &cache_.back();
        } else {
            slot = &cache_.front();
            for (CachedList &c : cache_)
                if (c.lastUse < slot->lastUse)
                    slot = &c;
        }
    }
    slot->parent = parent;
    slot->stamp = stamp;
    slot->lastUse = useCounter_;
    slot->children.clear();
    for (xmlNodePtr c = parent->children; c; c = c->next)
        slot->children.push_back(c);
    return slot->children;
}

std::shared_ptr<DocImpl> newTree(xmlDocPtr doc, const std::shared_ptr<DocHolder> &holder)
{
    auto t = std::make_shared<DocImpl>(doc);
    t->holder = holder;
    return t;
}

// ---- external loads ------------------------------------------------------

namespace {
thread_local int tDenyExternal = 0;
xmlExternalEntityLoader gPrevEntityLoader = nullptr;
xsltDocLoaderFunc gPrevDocLoader = nullptr;

xmlParserInputPtr guardedEntityLoader(const char *url, const char *id, xmlParserCtxtPtr ctxt)
{
    if (tDenyExternal > 0)
        return nullptr; // refused without touching the file or the network
    return gPrevEntityLoader(url, id, ctxt);
}

// Stylesheets (and their includes) are configuration and load as XSLT
// expects, but never from the network. Documents read by document() at
// transformation time are outside data and get the document model's rules.
xmlDocPtr guardedDocLoader(const xmlChar *uri, xmlDictPtr dict, int options, void *ctxt, xsltLoadType type)
{
    if (type == XSLT_LOAD_DOCUMENT) {
        options &= ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE);
        options |= XML_PARSE_NONET;
        ExternalLoadGuard guard;
        return gPrevDocLoader(uri, dict, options, ctxt, type);
    }
    return gPrevDocLoader(uri, dict, options | XML_PARSE_NONET, ctxt, type);
}
} // namespace

ExternalLoadGuard::ExternalLoadGuard() { ++tDenyExternal; }
ExternalLoadGuard::~ExternalLoadGuard() { --tDenyExternal; }
bool ExternalLoadGuard::active() { return tDenyExternal > 0; }

void ensureLibraryInit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        gPrevEntityLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(guardedEntityLoader);
        gPrevDocLoader = xsltDocDefaultLoader;
        xsltSetLoaderFunc(guardedDocLoader);
        exsltRegisterAll();
        xsltRegisterExtModuleFunction(BAD_CAST "node-set", BAD_CAST "urn:schemas-microsoft-com:xslt",
                                      xsltFunctionNodeSet);
        // Process-wide defaults also guard what happens while a stylesheet compiles.
        xsltSecurityPrefsPtr sec = xsltNewSecurityPrefs();
        xsltSetSecurityPrefs(sec, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
        xsltSetSecurityPrefs(sec, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
        xsltSetSecurityPrefs(sec, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
        xsltSetSecurityPrefs(sec, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
        xsltSetDefaultSecurityPrefs(sec);
    });
}

// ---- messages ------------------------------------------------------------

namespace {
void structuredHandler(void *ctx, xmlErrorPtr error)
{
    static_cast<ErrorCapture *>(ctx)->addStructured(error);
}
} // namespace

extern "C" void captureGenericMessage(void *ctx, const char *msg, ...)
{
    char buf[2048];
    va_list ap;
    va_start(ap, msg);
    std::vsnprintf(buf, sizeof buf, msg, ap);
    va_end(ap);
    static_cast<ErrorCapture *>(ctx)->addGeneric(QString::fromUtf8(buf));
}

ErrorCapture::ErrorCapture()
    : prevStructured_(xmlStructuredError), prevStructuredCtx_(xmlStructuredErrorContext),
      prevGeneric_(xmlGenericError), prevGenericCtx_(xmlGenericErrorContext),
      prevXslt_(xsltGenericError), prevXsltCtx_(xsltGenericErrorContext)
{
    xmlSetStructuredErrorFunc(this, structuredHandler);
    xmlSetGenericErrorFunc(this, captureGenericMessage);
    xsltSetGenericErrorFunc(this, captureGenericMessage);
}

ErrorCapture::~ErrorCapture()
{
    xmlSetStructuredErrorFunc(prevStructuredCtx_, prevStructured_);
    xmlSetGenericErrorFunc(prevGenericCtx_, prevGeneric_);
    xsltSetGenericErrorFunc(prevXsltCtx_, prevXslt_);
}

void ErrorCapture::addStructured(const xmlError *error)
{
    if (!error || error->level == XML_ERR_NONE)
        return;
    const QString msg = QString::fromUtf8(error->message ? error->message : "").trimmed();
    if (error->level == XML_ERR_WARNING) {
        messages << msg;
        return;
    }
    if (firstMessage.isEmpty()) {
        firstMessage = msg.isEmpty() ? QStringLiteral("XML-fel %1").arg(error->code) : msg;
        firstLine = error->line;
        firstColumn = error->int2;
    }
    messages << msg;
}

void ErrorCapture::addGeneric(const QString &piece)
{
    pending += piece;
    qsizetype nl;
    while ((nl = pending.indexOf(QLatin1Char('\n'))) >= 0) {
        const QString line = pending.left(nl).trimmed();
        pending.remove(0, nl + 1);
        if (line.isEmpty())
            continue;
        if (firstMessage.isEmpty())
            firstMessage = line;
        if (messages.isEmpty() || messages.last() != line)
            messages << line;
    }
}

QString ErrorCapture::text() const
{
    QStringList all = messages;
    if (!pending.trimmed().isEmpty())
        all << pending.trimmed();
    if (all.isEmpty() && !firstMessage.isEmpty())
        all << firstMessage;
    return all.join(QLatin1Char('\n'));
}

// ---- checks --------------------------------------------------------------

qsizetype firstInvalidXmlChar(const QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD))
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i; // U+10000..U+10FFFF
            continue;
        }
        return i;
    }
    return -1;
}

void checkXmlText(const QString &text)
{
    const qsizetype bad = firstInvalidXmlChar(text);
    if (bad >= 0) {
        const QString code = QString::number(text.at(bad).unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
        throw XmlError(QStringLiteral("Texten innehåller ett tecken som XML inte tillåter (U+%1 på plats %2)")
                           .arg(code)
                           .arg(bad + 1));
    }
}

void checkXmlName(const QString &name)
{
    const QByteArray u = name.toUtf8();
    if (name.isEmpty() || firstInvalidXmlChar(name) >= 0 || xmlValidateName(xc(u), 0) != 0)
        throw XmlError(QStringLiteral("Ogiltigt XML-namn: \"%1\"").arg(name));
}

void setAttrValue(xmlAttrPtr attr, const QString &value)
{
    if (attr->children)
        xmlFreeNodeList(attr->children);
    attr->children = attr->last = nullptr;
    if (value.isEmpty())
        return;
    const QByteArray u = value.toUtf8();
    xmlNodePtr t = xmlNewDocText(attr->doc, xc(u)); // raw text: no entity parsing
    t->parent = reinterpret_cast<xmlNodePtr>(attr);
    attr->children = attr->last = t;
}

namespace {
void appendText(xmlNodePtr n, QByteArray &out)
{
    for (xmlNodePtr c = n; c; c = c->next) {
        switch (c->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (c->content)
                out.append(reinterpret_cast<const char *>(c->content));
            break;
        case XML_ELEMENT_NODE:
            appendText(c->children, out);
            break;
        default: // comments, processing instructions, entity references
            break;
        }
    }
}
} // namespace

QString collectText(xmlNodePtr node)
{
    if (!node)
        return QString();
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return fromXml(node->content);
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE: {
        QByteArray out;
        appendText(node->children, out);
        return QString::fromUtf8(out);
    }
    default:
        return QString();
    }
}

QString qualifiedName(xmlNodePtr node)
{
    const QString local = fromXml(node->name);
    if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns && node->ns->prefix)
        return fromXml(node->ns->prefix) + QLatin1Char(':') + local;
    return local;
}

IndentGuard::IndentGuard() : prevIndent_(xmlTreeIndentString), prevIndentOutput_(xmlIndentTreeOutput)
{
    xmlTreeIndentString = "\t";
    xmlIndentTreeOutput = 1;
}

IndentGuard::~IndentGuard()
{
    xmlTreeIndentString = prevIndent_;
    xmlIndentTreeOutput = prevIndentOutput_;
}

} // namespace detail
} // namespace xml
