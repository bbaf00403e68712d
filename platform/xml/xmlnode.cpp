#include "platform/xml/xmlnode.h"
#include "platform/xml/xmldocument.h"
#include "platform/xml/xmlsupport_p.h"

#include <libxml/tree.h>

namespace xml {

using namespace detail;

namespace {

bool isContainer(xmlNodePtr n)
{
    return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE || n->type == XML_DOCUMENT_FRAG_NODE;
}

xmlAttrPtr findAttr(xmlNodePtr element, const QString &name)
{
    if (!element || element->type != XML_ELEMENT_NODE)
        return nullptr;
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (hasQualifiedName(reinterpret_cast<xmlNodePtr>(a), name))
            return a;
    return nullptr;
}

void linkChild(xmlNodePtr parent, xmlNodePtr child)
{
    // Linked by hand: xmlAddChild merges adjacent text nodes and frees the
    // one appended, which would leave its handle dangling.
    child->parent = parent;
    child->next = nullptr;
    child->prev = parent->last;
    if (parent->last)
        parent->last->next = child;
    else
        parent->children = child;
    parent->last = child;
}

void linkAttr(xmlNodePtr element, xmlAttrPtr attr)
{
    attr->parent = element;
    attr->next = nullptr;
    attr->prev = nullptr;
    if (!element->properties) {
        element->properties = attr;
        return;
    }
    xmlAttrPtr last = element->properties;
    while (last->next)
        last = last->next;
    last->next = attr;
    attr->prev = last;
}

// Unlinks a node from its parent (or the attributes of its element); it
// floats while a handle refers into it and is freed otherwise.
void detach(DocImpl &impl, xmlNodePtr n)
{
    if (!n->parent)
        return;
    if (n->type != XML_ATTRIBUTE_NODE)
        impl.childListChanged(n->parent);
    xmlUnlinkNode(n);
    impl.released(n);
}

// Unlinks a node that is linked elsewhere right away (a move).
void unlinkForMove(DocImpl &impl, xmlNodePtr n)
{
    if (!n->parent)
        return;
    if (n->type != XML_ATTRIBUTE_NODE)
        impl.childListChanged(n->parent);
    xmlUnlinkNode(n);
    impl.detached(n);
}

} // namespace

XmlNode::XmlNode(std::shared_ptr<detail::DocImpl> doc, _xmlNode *node) : doc_(std::move(doc)), node_(node)
{
    if (doc_ && node_)
        doc_->addHandle(node_);
}

XmlNode::XmlNode(const XmlNode &other) : doc_(other.doc_), node_(other.node_)
{
    if (doc_ && node_)
        doc_->addHandle(node_);
}

XmlNode::XmlNode(XmlNode &&other) noexcept : doc_(std::move(other.doc_)), node_(other.node_)
{
    other.node_ = nullptr;
}

XmlNode &XmlNode::operator=(const XmlNode &other)
{
    if (this != &other) {
        XmlNode copy(other);
        *this = std::move(copy);
    }
    return *this;
}

XmlNode &XmlNode::operator=(XmlNode &&other) noexcept
{
    if (this != &other) {
        drop();
        doc_ = std::move(other.doc_);
        node_ = other.node_;
        other.node_ = nullptr;
    }
    return *this;
}

XmlNode::~XmlNode()
{
    drop();
}

void XmlNode::drop() noexcept
{
    if (doc_ && node_)
        doc_->dropHandle(node_);
    node_ = nullptr;
    doc_.reset();
}

void XmlNode::requireElement(const char *what) const
{
    if (!node_)
        throw XmlError(QStringLiteral("%1: noden saknas").arg(QLatin1String(what)));
    if (node_->type != XML_ELEMENT_NODE)
        throw XmlError(QStringLiteral("%1: noden är inget element").arg(QLatin1String(what)));
}

NodeType XmlNode::nodeType() const
{
    if (!node_)
        return NodeType::Invalid;
    switch (node_->type) {
    case XML_ELEMENT_NODE: return NodeType::Element;
    case XML_ATTRIBUTE_NODE: return NodeType::Attribute;
    case XML_TEXT_NODE: return NodeType::Text;
    case XML_CDATA_SECTION_NODE: return NodeType::CDataSection;
    case XML_ENTITY_REF_NODE: return NodeType::EntityReference;
    case XML_ENTITY_NODE:
    case XML_ENTITY_DECL: return NodeType::Entity;
    case XML_PI_NODE: return NodeType::ProcessingInstruction;
    case XML_COMMENT_NODE: return NodeType::Comment;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return NodeType::Document;
    case XML_DOCUMENT_TYPE_NODE:
    case XML_DTD_NODE: return NodeType::DocumentType;
    case XML_DOCUMENT_FRAG_NODE: return NodeType::DocumentFragment;
    case XML_NOTATION_NODE: return NodeType::Notation;
    default: return NodeType::Invalid;
    }
}

QString XmlNode::nodeName() const
{
    if (!node_)
        return QString();
    switch (node_->type) {
    case XML_TEXT_NODE: return QStringLiteral("#text");
    case XML_CDATA_SECTION_NODE: return QStringLiteral("#cdata-section");
    case XML_COMMENT_NODE: return QStringLiteral("#comment");
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return QStringLiteral("#document");
    case XML_DOCUMENT_FRAG_NODE: return QStringLiteral("#document-fragment");
    default: return qualifiedName(node_);
    }
}

QString XmlNode::localName() const
{
    if (!node_ || (node_->type != XML_ELEMENT_NODE && node_->type != XML_ATTRIBUTE_NODE))
        return nodeName();
    return fromXml(node_->name);
}

QString XmlNode::prefix() const
{
    if (node_ && (node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE) && node_->ns)
        return fromXml(node_->ns->prefix);
    return QString();
}

QString XmlNode::namespaceUri() const
{
    if (node_ && (node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE) && node_->ns)
        return fromXml(node_->ns->href);
    return QString();
}

QString XmlNode::text() const
{
    return collectText(node_);
}

void XmlNode::setText(const QString &text)
{
    if (!node_)
        throw XmlError(QStringLiteral("setText: noden saknas"));
    checkXmlText(text);
    const QByteArray u = text.toUtf8();
    switch (node_->type) {
    case XML_ELEMENT_NODE: {
        while (node_->children)
            detach(*doc_, node_->children);
        if (!text.isEmpty())
            linkChild(node_, xmlNewDocText(node_->doc, xc(u)));
        doc_->childListChanged(node_);
        break;
    }
    case XML_ATTRIBUTE_NODE:
        setAttrValue(reinterpret_cast<xmlAttrPtr>(node_), text);
        break;
    case XML_COMMENT_NODE:
        if (text.contains(QLatin1String("--")) || text.endsWith(QLatin1Char('-')))
            throw XmlError(QStringLiteral("En kommentar får inte innehålla \"--\" eller sluta med \"-\""));
        xmlNodeSetContent(node_, xc(u)); // comment content is stored as it is
        break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        xmlNodeSetContent(node_, xc(u));
        break;
    default:
        throw XmlError(QStringLiteral("Noden %1 kan inte få en text").arg(nodeName()));
    }
}

XmlDocument XmlNode::ownerDocument() const
{
    if (!doc_)
        return XmlDocument();
    if (auto h = doc_->holder.lock(); h && h->tree == doc_)
        return XmlDocument(h);
    // The handle that made this node has loaded another document since:
    // give a handle of the node's own document.
    auto h = std::make_shared<DocHolder>();
    h->tree = doc_;
    return XmlDocument(h);
}

XmlNode XmlNode::parentNode() const
{
    if (!node_ || !node_->parent)
        return XmlNode();
    return XmlNode(doc_, node_->parent);
}

int XmlNode::childCount() const
{
    if (!node_ || !isContainer(node_))
        return 0;
    return static_cast<int>(doc_->childrenOf(node_).size());
}

XmlNode XmlNode::child(int index) const
{
    if (!node_ || !isContainer(node_) || index < 0)
        return XmlNode();
    const auto &kids = doc_->childrenOf(node_);
    if (static_cast<size_t>(index) >= kids.size())
        return XmlNode();
    return XmlNode(doc_, kids[static_cast<size_t>(index)]);
}

XmlNode XmlNode::firstChild() const
{
    if (!node_ || !isContainer(node_) || !node_->children)
        return XmlNode();
    return XmlNode(doc_, node_->children);
}

XmlNode XmlNode::lastChild() const
{
    if (!node_ || !isContainer(node_) || !node_->last)
        return XmlNode();
    return XmlNode(doc_, node_->last);
}

XmlNode XmlNode::nextSibling() const
{
    if (!node_ || !node_->next || node_->type == XML_ATTRIBUTE_NODE)
        return XmlNode();
    return XmlNode(doc_, node_->next);
}

XmlNode XmlNode::previousSibling() const
{
    if (!node_ || !node_->prev || node_->type == XML_ATTRIBUTE_NODE)
        return XmlNode();
    return XmlNode(doc_, node_->prev);
}

XmlNode XmlNode::firstChildElement(const QString &name) const
{
    if (!node_ || !isContainer(node_))
        return XmlNode();
    for (xmlNodePtr c = node_->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && hasQualifiedName(c, name))
            return XmlNode(doc_, c);
    return XmlNode();
}

XmlNode XmlNode::appendChild(const XmlNode &newChild)
{
    if (!node_ || !newChild.node_)
        throw XmlError(QStringLiteral("appendChild: noden saknas"));
    xmlNodePtr c = newChild.node_;
    if (newChild.doc_ != doc_ || c->doc != node_->doc)
        throw XmlError(QStringLiteral("appendChild: noden hör till ett annat dokument"));

    if (c->type == XML_ATTRIBUTE_NODE) {
        requireElement("appendChild");
        if (c->parent == node_)
            return newChild;
        unlinkForMove(*doc_, c);
        if (xmlAttrPtr old = findAttr(node_, qualifiedName(c)))
            detach(*doc_, reinterpret_cast<xmlNodePtr>(old));
        linkAttr(node_, reinterpret_cast<xmlAttrPtr>(c));
        doc_->attached(c);
        return newChild;
    }

    if (!isContainer(node_))
        throw XmlError(QStringLiteral("appendChild: %1 kan inte ha barn").arg(nodeName()));
    switch (c->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE:
        break;
    default:
        throw XmlError(QStringLiteral("appendChild: en nod av typen %1 kan inte läggas till").arg(newChild.nodeName()));
    }
    for (xmlNodePtr a = node_; a; a = a->parent)
        if (a == c)
            throw XmlError(QStringLiteral("appendChild: noden kan inte läggas under sig själv"));
    if (node_->type == XML_DOCUMENT_NODE && c->type == XML_ELEMENT_NODE && xmlDocGetRootElement(node_->doc))
        throw XmlError(QStringLiteral("appendChild: dokumentet har redan ett dokumentelement"));
    if (node_->type == XML_DOCUMENT_NODE && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE))
        throw XmlError(QStringLiteral("appendChild: dokumentet kan inte ha text utanför dokumentelementet"));

    unlinkForMove(*doc_, c);
    linkChild(node_, c);
    doc_->attached(c);
    doc_->childListChanged(node_);
    if (c->type == XML_ELEMENT_NODE)
        xmlReconciliateNs(node_->doc, c); // namespaces used below c stay declared
    return newChild;
}

namespace {

// UTF-8 of a text of valid XML characters (no lone surrogates) into out,
// which holds three bytes per UTF-16 unit; returns the length.
int utf8Encode(const QString &text, char *out)
{
    char *p = out;
    const QChar *c = text.constData();
    const QChar *end = c + text.size();
    for (; c < end; ++c) {
        const char16_t u = c->unicode();
        if (u < 0x80) {
            *p++ = char(u);
        } else if (u < 0x800) {
            *p++ = char(0xC0 | (u >> 6));
            *p++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && c + 1 < end && QChar::isLowSurrogate(c[1].unicode())) {
            const char32_t cp = QChar::surrogateToUcs4(u, c[1].unicode());
            ++c;
            *p++ = char(0xF0 | (cp >> 18));
            *p++ = char(0x80 | ((cp >> 12) & 0x3F));
            *p++ = char(0x80 | ((cp >> 6) & 0x3F));
            *p++ = char(0x80 | (cp & 0x3F));
        } else {
            *p++ = char(0xE0 | (u >> 12));
            *p++ = char(0x80 | ((u >> 6) & 0x3F));
            *p++ = char(0x80 | (u & 0x3F));
        }
    }
    return int(p - out);
}

} // namespace

bool isValidElementName(const QString &name) { return validXmlName(name) != nullptr; }

bool XmlNode::tryAppendTextElement(const QString &name, const QString &text)
{
    if (!node_ || node_->type != XML_ELEMENT_NODE || firstInvalidXmlChar(text) >= 0)
        return false;
    const QByteArray *utf8 = validXmlName(name);
    if (!utf8)
        return false;
    xmlNodePtr e = xmlNewDocNode(node_->doc, nullptr, xc(*utf8), nullptr);
    if (!e)
        return false;
    if (!text.isEmpty()) {
        // Most field texts are short: encoded on the stack.
        char buf[3 * 128];
        if (text.size() <= 128) {
            const int len = utf8Encode(text, buf);
            linkChild(e, xmlNewDocTextLen(node_->doc, reinterpret_cast<const xmlChar *>(buf), len));
        } else {
            const QByteArray u = text.toUtf8();
            linkChild(e, xmlNewDocText(node_->doc, xc(u)));
        }
    }
    linkChild(node_, e);
    doc_->childListChanged(node_);
    return true;
}

XmlNode XmlNode::addChild(const QString &name, const QString &namespaceUri)
{
    if (!node_)
        throw XmlError(QStringLiteral("addChild: noden saknas"));
    XmlNode child = ownerDocument().createElement(name, namespaceUri);
    return appendChild(child);
}

void XmlNode::removeChild(const XmlNode &child)
{
    if (!node_ || !child.node_ || child.doc_ != doc_ || child.node_->parent != node_)
        throw XmlError(QStringLiteral("removeChild: noden är inget barn till %1").arg(nodeName()));
    detach(*doc_, child.node_);
}

bool XmlNode::hasAttribute(const QString &name) const
{
    return findAttr(node_, name) != nullptr;
}

QString XmlNode::attribute(const QString &name) const
{
    xmlAttrPtr a = findAttr(node_, name);
    return a ? collectText(reinterpret_cast<xmlNodePtr>(a)) : QString();
}

std::optional<QString> XmlNode::attributeValue(const QString &name) const
{
    xmlAttrPtr a = findAttr(node_, name);
    if (!a)
        return std::nullopt;
    return collectText(reinterpret_cast<xmlNodePtr>(a));
}

void XmlNode::setAttribute(const QString &name, const QString &value)
{
    requireElement("setAttribute");
    checkXmlName(name);
    checkXmlText(value);
    xmlAttrPtr a = findAttr(node_, name);
    if (!a) {
        const QByteArray u = name.toUtf8();
        a = xmlNewProp(node_, xc(u), nullptr);
        if (!a)
            throw XmlError(QStringLiteral("Kunde inte skapa attributet \"%1\"").arg(name));
    }
    setAttrValue(a, value);
}

void XmlNode::removeAttribute(const QString &name)
{
    if (xmlAttrPtr a = findAttr(node_, name))
        detach(*doc_, reinterpret_cast<xmlNodePtr>(a));
}

XmlNode XmlNode::attributeNode(const QString &name) const
{
    xmlAttrPtr a = findAttr(node_, name);
    return a ? XmlNode(doc_, reinterpret_cast<xmlNodePtr>(a)) : XmlNode();
}

int XmlNode::attributeCount() const
{
    if (!node_ || node_->type != XML_ELEMENT_NODE)
        return 0;
    int n = 0;
    for (xmlAttrPtr a = node_->properties; a; a = a->next)
        ++n;
    return n;
}

XmlNode XmlNode::attributeAt(int index) const
{
    if (!node_ || node_->type != XML_ELEMENT_NODE || index < 0)
        return XmlNode();
    xmlAttrPtr a = node_->properties;
    for (int i = 0; a && i < index; ++i)
        a = a->next;
    return a ? XmlNode(doc_, reinterpret_cast<xmlNodePtr>(a)) : XmlNode();
}

QString XmlNode::xml() const
{
    if (!node_)
        return QString();
    if (node_->type == XML_DOCUMENT_NODE)
        return ownerDocument().xml();
    xmlBufferPtr buf = xmlBufferCreate();
    xmlNodeDump(buf, node_->doc, node_, 0, 0);
    const QString out = QString::fromUtf8(reinterpret_cast<const char *>(xmlBufferContent(buf)), xmlBufferLength(buf));
    xmlBufferFree(buf);
    return out;
}

} // namespace xml
