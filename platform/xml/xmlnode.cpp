/*
 * Lets callers walk and change a libxml2 tree through handles that keep a node's memory valid for
 * as long as they refer to it. A handle registers its node with the shared DocImpl when it is made
 * and signs off in drop(), so a node taken out of the tree can float until nothing refers to it.
 * Changes check their arguments first, then relink the node and tell DocImpl, with
 * childListChanged() covering the parent's list. childCount() and child() read the list DocImpl
 * supplies, so that report must not be left out. XmlNameSet matches node names to positions in a
 * given list without making a QString per node.
 */
#include "platform/xml/xmlnode.h"
#include "platform/xml/xmldocument.h"
#include "platform/xml/xmlsupport_p.h"

#include <libxml/tree.h>

#include <cstring>

namespace xml {

using namespace detail;

namespace {

// Decides whether children and last may be read as content. In libxml2 an attribute's children
// hold its value and an entity reference's children point at the declaration, so those must not be
// walked as child nodes.
bool isContainer(xmlNodePtr n)
{
    return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE || n->type == XML_DOCUMENT_FRAG_NODE;
}

// Walks the attribute chain from the front. The cast holds because xmlAttr begins with the same
// fields as xmlNode, up to and including ns, which is where the prefix comes from. Null or a node
// of another type gives null, so the lookups below can pass m_node without checking it.
xmlAttrPtr findAttr(xmlNodePtr element, const QString &name)
{
    if (!element || element->type != XML_ELEMENT_NODE)
        return nullptr;
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (hasQualifiedName(reinterpret_cast<xmlNodePtr>(a), name))
            return a;
    return nullptr;
}

// The child must already be unlinked, since its old neighbours are not repaired here. Reporting
// the new list to DocImpl is left to the caller.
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

// An element has no tail pointer for its attributes, so the end is found by walking; attributes
// keep the order in which they were added. The attribute must be unlinked, and another of the same
// name must be gone, which appendChild() sees to.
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
    // Reported before unlinking, because xmlUnlinkNode() clears n->parent. Attributes hang on a
    // chain of their own and do not belong to the child list.
    if (n->type != XML_ATTRIBUTE_NODE)
        impl.childListChanged(n->parent);
    xmlUnlinkNode(n);
    // The node may be freed here, so n must not be read afterwards unless a handle to it is held.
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
    // The caller goes on using n and links it again, so this reports detached() where detach()
    // reports released(), which may free the node.
    impl.detached(n);
}

} // namespace

// A handle counts only when it has both a document and a node; a null handle registers nothing,
// and drop() makes the same test so the two stay in balance.
XmlNode::XmlNode(std::shared_ptr<detail::DocImpl> doc, _xmlNode *node) : m_doc(std::move(doc)), m_node(node)
{
    if (m_doc && m_node)
        m_doc->addHandle(m_node);
}

XmlNode::XmlNode(const XmlNode &other) : m_doc(other.m_doc), m_node(other.m_node)
{
    if (m_doc && m_node)
        m_doc->addHandle(m_node);
}

XmlNode::XmlNode(XmlNode &&other) noexcept : m_doc(std::move(other.m_doc)), m_node(other.m_node)
{
    // The registration passes to the new handle without being counted again. Clearing the source
    // keeps its destructor from signing off a node it no longer stands for.
    other.m_node = nullptr;
}

XmlNode &XmlNode::operator=(const XmlNode &other)
{
    if (this != &other) {
        // The copy registers the new node before the old one is signed off. Dropping first could
        // free a floating tree that the new node is part of.
        XmlNode copy(other);
        *this = std::move(copy);
    }
    return *this;
}

XmlNode &XmlNode::operator=(XmlNode &&other) noexcept
{
    if (this != &other) {
        // The source still holds its own registration at this point, so an assignment such as n =
        // n.firstChild() keeps the child alive while the parent's handle goes.
        drop();
        m_doc = std::move(other.m_doc);
        m_node = other.m_node;
        other.m_node = nullptr;
    }
    return *this;
}

XmlNode::~XmlNode() { drop(); }

// The node is signed off while m_doc is still held, since releasing the document first could
// destroy the tree. Both members end up null, so a second call, as from the destructor after
// removeChild(), does nothing.
void XmlNode::drop() noexcept
{
    if (m_doc && m_node)
        m_doc->dropHandle(m_node);
    m_node = nullptr;
    m_doc.reset();
}

// The operation's name in `what` opens the message, and a null handle is told apart from a node of
// the wrong type.
void XmlNode::requireElement(const char *what) const
{
    if (!m_node)
        throw XmlError(QStringLiteral("%1: noden saknas").arg(QLatin1String(what)));
    if (m_node->type != XML_ELEMENT_NODE)
        throw XmlError(QStringLiteral("%1: noden är inget element").arg(QLatin1String(what)));
}

// Invalid stands both for a null handle and for a libxml2 type with no counterpart here, so
// isNull() is the test for a missing node.
NodeType XmlNode::nodeType() const
{
    if (!m_node)
        return NodeType::Invalid;
    switch (m_node->type) {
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
    if (!m_node)
        return QString();
    // libxml2 gives such nodes internal names like "text" and "comment"; the DOM names are
    // returned instead, so they cannot be mistaken for an element called text.
    switch (m_node->type) {
    case XML_TEXT_NODE: return QStringLiteral("#text");
    case XML_CDATA_SECTION_NODE: return QStringLiteral("#cdata-section");
    case XML_COMMENT_NODE: return QStringLiteral("#comment");
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return QStringLiteral("#document");
    case XML_DOCUMENT_FRAG_NODE: return QStringLiteral("#document-fragment");
    default: return qualifiedName(m_node);
    }
}

// For an element x:row bound to a namespace libxml2 stores "row" as the name and keeps the prefix
// in ns. Nodes of other types have no such split and give nodeName().
QString XmlNode::localName() const
{
    if (!m_node || (m_node->type != XML_ELEMENT_NODE && m_node->type != XML_ATTRIBUTE_NODE))
        return nodeName();
    return fromXml(m_node->name);
}

QString XmlNode::prefix() const
{
    // The type is tested before ns is read, because structures such as xmlDoc are laid out
    // differently after their common fields.
    if (m_node && (m_node->type == XML_ELEMENT_NODE || m_node->type == XML_ATTRIBUTE_NODE) && m_node->ns)
        return fromXml(m_node->ns->prefix);
    return QString();
}

QString XmlNode::namespaceUri() const
{
    if (m_node && (m_node->type == XML_ELEMENT_NODE || m_node->type == XML_ATTRIBUTE_NODE) && m_node->ns)
        return fromXml(m_node->ns->href);
    return QString();
}

QString XmlNode::text() const { return collectText(m_node); }

void XmlNode::setText(const QString &text)
{
    if (!m_node)
        throw XmlError(QStringLiteral("setText: noden saknas"));
    // Checked before anything is removed, so a refused text leaves the node with its old content.
    checkXmlText(text);
    const QByteArray u = text.toUtf8();
    switch (m_node->type) {
    case XML_ELEMENT_NODE: {
        // Detaching the first child moves the next one to the front, so the loop ends when the
        // list is empty. Children with handles go on living outside the tree.
        while (m_node->children)
            detach(*m_doc, m_node->children);
        // An empty text adds no text node, which leaves the element with no children at all.
        // xmlNewDocText() takes the content literally, so an ampersand needs no escaping.
        if (!text.isEmpty())
            linkChild(m_node, xmlNewDocText(m_node->doc, xc(u)));
        // The detach() calls reported the removals, but the text node was linked after them.
        m_doc->childListChanged(m_node);
        break;
    }
    case XML_ATTRIBUTE_NODE: setAttrValue(reinterpret_cast<xmlAttrPtr>(m_node), text); break;
    case XML_COMMENT_NODE:
        // Either form would make the saved comment not well-formed, so it is refused before the
        // old content is touched.
        if (text.contains(QLatin1String("--")) || text.endsWith(QLatin1Char('-')))
            throw XmlError(QStringLiteral("En kommentar får inte innehålla \"--\" eller sluta med \"-\""));
        xmlNodeSetContent(m_node, xc(u)); // comment content is stored as it is
        break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE: xmlNodeSetContent(m_node, xc(u)); break;
    default: throw XmlError(QStringLiteral("Noden %1 kan inte få en text").arg(nodeName()));
    }
}

XmlDocument XmlNode::ownerDocument() const
{
    if (!m_doc)
        return XmlDocument();
    // The holder is used only while it still shows this node's tree; then the result shares its
    // document with the handles already in use.
    if (auto h = m_doc->holder.lock(); h && h->tree == m_doc)
        return XmlDocument(h);
    // The handle that made this node has loaded another document since:
    // give a handle of the node's own document.
    auto h = std::make_shared<DocHolder>();
    h->tree = m_doc;
    return XmlDocument(h);
}

XmlNode XmlNode::parentNode() const
{
    if (!m_node || !m_node->parent)
        return XmlNode();
    return XmlNode(m_doc, m_node->parent);
}

int XmlNode::childCount() const
{
    if (!m_node || !isContainer(m_node))
        return 0;
    return static_cast<int>(m_doc->childrenOf(m_node).size());
}

// The index counts nodes of all types, text and comments included. A negative index or one past
// the end gives a null node.
XmlNode XmlNode::child(int index) const
{
    if (!m_node || !isContainer(m_node) || index < 0)
        return XmlNode();
    const auto &kids = m_doc->childrenOf(m_node);
    if (static_cast<size_t>(index) >= kids.size())
        return XmlNode();
    return XmlNode(m_doc, kids[static_cast<size_t>(index)]);
}

XmlNode XmlNode::firstChild() const
{
    if (!m_node || !isContainer(m_node) || !m_node->children)
        return XmlNode();
    return XmlNode(m_doc, m_node->children);
}

XmlNode XmlNode::lastChild() const
{
    if (!m_node || !isContainer(m_node) || !m_node->last)
        return XmlNode();
    return XmlNode(m_doc, m_node->last);
}

// Attributes are chained through next and prev too, but they are not siblings in the DOM sense;
// attributeAt() reaches them.
XmlNode XmlNode::nextSibling() const
{
    if (!m_node || !m_node->next || m_node->type == XML_ATTRIBUTE_NODE)
        return XmlNode();
    return XmlNode(m_doc, m_node->next);
}

XmlNode XmlNode::previousSibling() const
{
    if (!m_node || !m_node->prev || m_node->type == XML_ATTRIBUTE_NODE)
        return XmlNode();
    return XmlNode(m_doc, m_node->prev);
}

XmlNode XmlNode::firstChildElement(const QString &name) const
{
    if (!m_node || !isContainer(m_node))
        return XmlNode();
    for (xmlNodePtr c = m_node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && hasQualifiedName(c, name))
            return XmlNode(m_doc, c);
    return XmlNode();
}

void XmlNode::forEachChild(const std::function<bool(const XmlNode &, int)> &fn, bool elementsOnly) const
{
    if (!m_node || !isContainer(m_node))
        return;
    // Counted beforehand, so children that fn appends do not prolong the loop.
    int count = 0;
    for (xmlNodePtr c = m_node->children; c; c = c->next)
        ++count;
    // The list is followed node by node while no child list of the document
    // changes; after a change each child is taken by its index.
    const std::uint64_t unchanged = m_doc->listChanges;
    xmlNodePtr next = m_node->children;
    for (int i = 0; i < count; ++i) {
        // next may dangle once a list has changed, so it is only compared with null before the
        // counter rules it out. The counter covers the whole document, so a change elsewhere also
        // switches to child(i). With children a, b, c, removing a at index 0 makes index 1 yield
        // c, and index 2 a null node that is skipped.
        const bool followed = next && m_doc->listChanges == unchanged;
        const XmlNode c = followed ? XmlNode(m_doc, next) : child(i);
        // Advanced before fn runs. The index passed to fn counts skipped nodes as well, so it fits
        // child().
        if (followed)
            next = next->next;
        // Comments and stray text between the records are no records.
        if (c.isNull() || (elementsOnly && c.m_node->type != XML_ELEMENT_NODE))
            continue;
        if (!fn(c, i))
            return;
    }
}

XmlNode XmlNode::appendChild(const XmlNode &newChild)
{
    if (!m_node || !newChild.m_node)
        throw XmlError(QStringLiteral("appendChild: noden saknas"));
    xmlNodePtr c = newChild.m_node;
    // The checks come before the first unlinking, so a refused call leaves both the old and the
    // new place unchanged.
    if (newChild.m_doc != m_doc || c->doc != m_node->doc)
        throw XmlError(QStringLiteral("appendChild: noden hör till ett annat dokument"));

    if (c->type == XML_ATTRIBUTE_NODE) {
        requireElement("appendChild");
        // An attribute already on this element keeps its position in the chain.
        if (c->parent == m_node)
            return newChild;
        unlinkForMove(*m_doc, c);
        // An attribute of the same qualified name is replaced, as an element may not carry two.
        // The old one floats if a handle refers to it.
        if (xmlAttrPtr old = findAttr(m_node, qualifiedName(c)))
            detach(*m_doc, reinterpret_cast<xmlNodePtr>(old));
        linkAttr(m_node, reinterpret_cast<xmlAttrPtr>(c));
        m_doc->attached(c);
        return newChild;
    }

    if (!isContainer(m_node))
        throw XmlError(QStringLiteral("appendChild: %1 kan inte ha barn").arg(nodeName()));
    switch (c->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE: break;
    default:
        throw XmlError(QStringLiteral("appendChild: en nod av typen %1 kan inte läggas till").arg(newChild.nodeName()));
    }
    // The walk starts at this node itself, so appending a node to itself is refused along with
    // appending one of its ancestors. Either would close the tree into a loop.
    for (xmlNodePtr a = m_node; a; a = a->parent)
        if (a == c)
            throw XmlError(QStringLiteral("appendChild: noden kan inte läggas under sig själv"));
    if (m_node->type == XML_DOCUMENT_NODE && c->type == XML_ELEMENT_NODE && xmlDocGetRootElement(m_node->doc))
        throw XmlError(QStringLiteral("appendChild: dokumentet har redan ett dokumentelement"));
    if (m_node->type == XML_DOCUMENT_NODE && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE))
        throw XmlError(QStringLiteral("appendChild: dokumentet kan inte ha text utanför dokumentelementet"));

    unlinkForMove(*m_doc, c);
    linkChild(m_node, c);
    m_doc->attached(c);
    // Reported again for the new parent; unlinkForMove() told only the old one, if there was one.
    m_doc->childListChanged(m_node);
    if (c->type == XML_ELEMENT_NODE)
        xmlReconciliateNs(m_node->doc, c); // namespaces used below c stay declared
    return newChild;
}

void XmlNode::appendFree(const XmlNode &child, bool namespaces)
{
    xmlNodePtr c = child.m_node;
    // The short path takes a floating child of the same document under an element. It skips the
    // ancestor check and the namespace pass, so the child must not contain this node, and
    // namespaces must be true when prefixes below it may need declaring. Other cases go through
    // appendChild(), with its checks and errors.
    if (namespaces || !m_node || !c || c->parent || child.m_doc != m_doc || c->type == XML_ATTRIBUTE_NODE
        || m_node->type != XML_ELEMENT_NODE) {
        appendChild(child);
        return;
    }
    linkChild(m_node, c);
    m_doc->attached(c);
    m_doc->childListChanged(m_node);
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
        // Three bytes per unit is the upper bound: a euro sign (20AC) becomes E2 82 AC, while a
        // surrogate pair such as D83D DE00 takes two units but gives four bytes, F0 9F 98 80.
        if (u < 0x80) {
            *p++ = char(u);
        } else if (u < 0x800) {
            *p++ = char(0xC0 | (u >> 6));
            *p++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && c + 1 < end && QChar::isLowSurrogate(c[1].unicode())) {
            const char32_t cp = QChar::surrogateToUcs4(u, c[1].unicode());
            // The low surrogate has been used up with the high one.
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

// validXmlName() yields the name's UTF-8 form, or null for an invalid name, the same test that
// tryAppendTextElement() applies.
bool isValidElementName(const QString &name) { return validXmlName(name) != nullptr; }

namespace {
// Up to this many names a lookup compares them one by one.
constexpr size_t kFewNames = 8;
} // namespace

// Keeps each distinct name once, with its position in the given list. For a, a, b the kept names
// are a and b with the indexes 0 and 2, so a duplicate answers to its first position and results
// still fit the caller's list.
XmlNameSet::XmlNameSet(const QStringList &names) : m_count(int(names.size()))
{
    std::unordered_map<std::string_view, int> index;
    m_utf8.reserve(size_t(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        // A name with a lone surrogate equals no name of a document; its
        // UTF-8 form could equal one.
        if (!QStringView(names[i]).isValidUtf16())
            continue;
        QByteArray utf8 = names[i].toUtf8();
        if (!index.try_emplace(std::string_view(utf8.constData(), size_t(utf8.size())), int(i)).second)
            continue;
        m_utf8.push_back(std::move(utf8));
        m_indexes.push_back(int(i));
    }
    // Keyed by the bytes kept (the ones above belong to the same arrays).
    for (size_t k = 0; m_utf8.size() > kFewNames && k < m_utf8.size(); ++k)
        m_index.emplace(std::string_view(m_utf8[k].constData(), size_t(m_utf8[k].size())), m_indexes[k]);
}

int XmlNameSet::indexOf(const XmlNode &node) const { return indexOf(node.m_node); }

void XmlNameSet::firstChildElements(const XmlNode &parent, Found &found, int *unknown) const
{
    // An empty list finds nothing; it still counts the children as unknown.
    if (!parent.m_node || !isContainer(parent.m_node) || (m_utf8.empty() && !unknown))
        return;
    // Sized by the whole given list, not by the names kept, because indexOf() returns positions in
    // that list: for a, a, b it can return 2.
    QVarLengthArray<bool, 64> met(m_count, false);
    for (xmlNodePtr c = parent.m_node->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        const int name = indexOf(c);
        // Adds to the caller's count without resetting it. With the names a, b and the children a,
        // x, a, b, found gets a and b in document order and unknown grows by one; the second a is
        // neither.
        if (name < 0 && unknown)
            ++*unknown;
        if (name >= 0 && !met[name]) {
            met[name] = true;
            found.append({name, XmlNode(parent.m_doc, c)});
        }
    }
}

int XmlNameSet::indexOf(const _xmlNode *node) const
{
    const auto n = const_cast<xmlNodePtr>(node);
    if (!n || (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) || !n->name || m_utf8.empty())
        return -1;
    // Both sides are UTF-8 of valid text: equal bytes, equal names.
    const auto found = [&](std::string_view name) {
        // The constructor fills m_index only above the same limit, so with eight names or fewer
        // the map is empty and must not be asked.
        if (m_utf8.size() <= kFewNames) {
            for (size_t k = 0; k < m_utf8.size(); ++k)
                if (size_t(m_utf8[k].size()) == name.size()
                    && std::memcmp(m_utf8[k].constData(), name.data(), name.size()) == 0)
                    return m_indexes[k];
            return -1;
        }
        const auto it = m_index.find(name);
        return it == m_index.end() ? -1 : it->second;
    };
    const char *local = reinterpret_cast<const char *>(n->name);
    // A default namespace has no prefix, so such a node is matched by its bare name. With a prefix
    // the bytes compared are those of x:row.
    if (!n->ns || !n->ns->prefix)
        return found(local);
    const QByteArray qualified = QByteArray(reinterpret_cast<const char *>(n->ns->prefix)) + ':' + local;
    return found(std::string_view(qualified.constData(), size_t(qualified.size())));
}

// Returns false before the tree is touched, leaving the caller to choose another way. No handle is
// made for the new element, which spares the registration that addChild() needs.
bool XmlNode::tryAppendTextElement(const QString &name, const QString &text)
{
    if (!m_node || m_node->type != XML_ELEMENT_NODE || firstInvalidXmlChar(text) >= 0)
        return false;
    const QByteArray *utf8 = validXmlName(name);
    if (!utf8)
        return false;
    // The content argument stays null because libxml2 would read entity references in it; the text
    // is linked as a literal node below.
    xmlNodePtr e = xmlNewDocNode(m_node->doc, nullptr, xc(*utf8), nullptr);
    if (!e)
        return false;
    if (!text.isEmpty()) {
        // Most field texts are short: encoded on the stack.
        char buf[3 * 128];
        if (text.size() <= 128) {
            // The buffer has no terminating zero, so the length goes along. At most 128 units at
            // three bytes each fill its 384 bytes exactly.
            const int len = utf8Encode(text, buf);
            linkChild(e, xmlNewDocTextLen(m_node->doc, reinterpret_cast<const xmlChar *>(buf), len));
        } else {
            const QByteArray u = text.toUtf8();
            linkChild(e, xmlNewDocText(m_node->doc, xc(u)));
        }
    }
    linkChild(m_node, e);
    m_doc->childListChanged(m_node);
    return true;
}

XmlNode XmlNode::addChild(const QString &name, const QString &namespaceUri)
{
    if (!m_node)
        throw XmlError(QStringLiteral("addChild: noden saknas"));
    // The element is created in the node's own document, even when the handle that made this node
    // has since loaded another, so appendChild() accepts it.
    XmlNode child = ownerDocument().createElement(name, namespaceUri);
    return appendChild(child);
}

void XmlNode::removeChild(const XmlNode &child)
{
    if (!m_node || !child.m_node || child.m_doc != m_doc || child.m_node->parent != m_node)
        throw XmlError(QStringLiteral("removeChild: noden är inget barn till %1").arg(nodeName()));
    detach(*m_doc, child.m_node);
}

void XmlNode::removeChild(XmlNode &&child)
{
    if (!m_node || !child.m_node || child.m_doc != m_doc || child.m_node->parent != m_node)
        throw XmlError(QStringLiteral("removeChild: noden är inget barn till %1").arg(nodeName()));
    // The handle goes first: a child nothing else refers to is freed by the
    // removal itself, with one look for handles below it.
    xmlNodePtr n = child.m_node;
    // The node is still linked to its parent here, so the saved pointer stays good until detach().
    child.drop();
    detach(*m_doc, n);
}

bool XmlNode::hasAttribute(const QString &name) const { return findAttr(m_node, name) != nullptr; }

QString XmlNode::attribute(const QString &name) const
{
    xmlAttrPtr a = findAttr(m_node, name);
    return a ? collectText(reinterpret_cast<xmlNodePtr>(a)) : QString();
}

// Tells a missing attribute from an empty one, which attribute() leaves to the null state of the
// string.
std::optional<QString> XmlNode::attributeValue(const QString &name) const
{
    xmlAttrPtr a = findAttr(m_node, name);
    if (!a)
        return std::nullopt;
    return collectText(reinterpret_cast<xmlNodePtr>(a));
}

void XmlNode::setAttribute(const QString &name, const QString &value)
{
    requireElement("setAttribute");
    checkXmlName(name);
    checkXmlText(value);
    xmlAttrPtr a = findAttr(m_node, name);
    if (!a) {
        const QByteArray u = name.toUtf8();
        // Created without a value, so new and existing attributes get theirs through
        // setAttrValue() alike.
        a = xmlNewProp(m_node, xc(u), nullptr);
        if (!a)
            throw XmlError(QStringLiteral("Kunde inte skapa attributet \"%1\"").arg(name));
    }
    setAttrValue(a, value);
}

void XmlNode::removeAttribute(const QString &name)
{
    // A missing attribute is no error. A handle to the removed one stays usable, as detach() lets
    // it float.
    if (xmlAttrPtr a = findAttr(m_node, name))
        detach(*m_doc, reinterpret_cast<xmlNodePtr>(a));
}

XmlNode XmlNode::attributeNode(const QString &name) const
{
    xmlAttrPtr a = findAttr(m_node, name);
    return a ? XmlNode(m_doc, reinterpret_cast<xmlNodePtr>(a)) : XmlNode();
}

int XmlNode::attributeCount() const
{
    if (!m_node || m_node->type != XML_ELEMENT_NODE)
        return 0;
    int n = 0;
    for (xmlAttrPtr a = m_node->properties; a; a = a->next)
        ++n;
    return n;
}

XmlNode XmlNode::attributeAt(int index) const
{
    if (!m_node || m_node->type != XML_ELEMENT_NODE || index < 0)
        return XmlNode();
    xmlAttrPtr a = m_node->properties;
    // Walks from the front for each call; an index past the end runs out at null and gives a null
    // node.
    for (int i = 0; a && i < index; ++i)
        a = a->next;
    return a ? XmlNode(m_doc, reinterpret_cast<xmlNodePtr>(a)) : XmlNode();
}

QString XmlNode::xml() const
{
    if (!m_node)
        return QString();
    if (m_node->type == XML_DOCUMENT_NODE)
        return ownerDocument().xml();
    xmlBufferPtr buf = xmlBufferCreate();
    // Level and format are zero, so the node is written without added indentation, unlike a
    // document node, which takes the document's saved form.
    xmlNodeDump(buf, m_node->doc, m_node, 0, 0);
    // Copied into the QString before the buffer that owns the bytes is freed.
    const QString out = QString::fromUtf8(reinterpret_cast<const char *>(xmlBufferContent(buf)), xmlBufferLength(buf));
    xmlBufferFree(buf);
    return out;
}

} // namespace xml
