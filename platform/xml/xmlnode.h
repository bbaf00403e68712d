#pragma once
// A node of an XmlDocument: element, attribute, text, comment, ...
// A node is a light handle that keeps its document alive; it stays valid
// after it has been removed from the tree (it can be appended again). A
// removed or replaced node is freed as soon as no handle refers to it or to
// a node below it. A document and its nodes are used by one thread at a time.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

struct _xmlNode;

namespace xml {

namespace detail {
struct DocImpl;
struct DocHolder;
} // namespace detail
class XmlDocument;

// Numbers as in the W3C DOM.
enum class NodeType {
    Invalid = 0,
    Element = 1,
    Attribute = 2,
    Text = 3,
    CDataSection = 4,
    EntityReference = 5,
    Entity = 6,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
    DocumentType = 10,
    DocumentFragment = 11,
    Notation = 12,
};

class XmlNode {
public:
    XmlNode() = default;
    XmlNode(const XmlNode &other);
    XmlNode(XmlNode &&other) noexcept;
    XmlNode &operator=(const XmlNode &other);
    XmlNode &operator=(XmlNode &&other) noexcept;
    ~XmlNode();

    bool isNull() const { return m_node == nullptr; }
    explicit operator bool() const { return m_node != nullptr; }
    bool operator==(const XmlNode &other) const { return m_node == other.m_node; }
    bool operator!=(const XmlNode &other) const { return m_node != other.m_node; }

    NodeType nodeType() const;
    bool isElement() const { return nodeType() == NodeType::Element; }
    bool isComment() const { return nodeType() == NodeType::Comment; }
    // Qualified name for elements and attributes; "#text", "#comment",
    // "#cdata-section", "#document" for the others; the target of a
    // processing instruction.
    QString nodeName() const;
    QString localName() const;
    QString prefix() const;
    QString namespaceUri() const;

    // Element (and document): the text of every text and CDATA node below
    // it, in document order. Attribute: its value. Text, CDATA, comment and
    // processing instruction: their content.
    QString text() const;
    // Element: replaces every child by one text node (none for an empty
    // text). Attribute: sets its value. Text, CDATA, comment: sets the
    // content. Raises XmlError for characters XML 1.0 does not allow.
    void setText(const QString &text);

    XmlDocument ownerDocument() const;
    XmlNode parentNode() const; // for an attribute: the element that holds it

    // Child nodes of every type (comments and processing instructions
    // included), of an element or the document node.
    int childCount() const;
    XmlNode child(int index) const; // null when out of range
    XmlNode firstChild() const;
    XmlNode lastChild() const;
    XmlNode nextSibling() const;
    XmlNode previousSibling() const;
    // The first child element whose qualified name is exactly `name`.
    XmlNode firstChildElement(const QString &name) const;
    // Calls fn(child, index) for the children (with elementsOnly, the
    // elements) as child(index) gives them for each index below the
    // childCount() of the start, read one at a time: a change of the
    // children on the way is seen as child() sees it. fn returns false to
    // stop.
    void forEachChild(const std::function<bool(const XmlNode &, int)> &fn, bool elementsOnly = false) const;

    // Appends `newChild` (moving it when it sits elsewhere in the tree) and
    // returns it. An attribute node is added to the attributes instead,
    // replacing one of the same name. Raises XmlError for a node of another
    // document, an ancestor of this node, or a child this node cannot hold.
    XmlNode appendChild(const XmlNode &newChild);
    // Creates an element of that name in this node's document and appends it.
    XmlNode addChild(const QString &name, const QString &namespaceUri = QString());
    // Appends to this element a new element of that name (without a
    // namespace) holding the text, as createElement, setText and appendChild
    // do, for building large documents. False, changing nothing, when the
    // name or the text is not valid XML or this node is no element.
    bool tryAppendTextElement(const QString &name, const QString &text);
    // Removes a child (attribute nodes: from the attributes). The removed
    // node stays usable while a handle holds it, and is freed when the last
    // one goes. Raises XmlError when it is not a child of this node.
    void removeChild(const XmlNode &child);
    // The same, letting go of this handle to it too (child becomes null):
    // the child is freed at once unless another handle refers into it.
    void removeChild(XmlNode &&child);

    // Attributes of an element.
    bool hasAttribute(const QString &name) const;
    QString attribute(const QString &name) const;                     // empty when missing
    std::optional<QString> attributeValue(const QString &name) const; // nullopt when missing
    // Sets (or creates) the attribute. Raises XmlError for an invalid name or value.
    void setAttribute(const QString &name, const QString &value);
    void removeAttribute(const QString &name);
    XmlNode attributeNode(const QString &name) const;
    int attributeCount() const;
    XmlNode attributeAt(int index) const;

    // The node and everything below it as XML text (no declaration, no indentation added).
    QString xml() const;

private:
    friend class XmlDocument;
    friend class XmlNameSet;
    friend class XmlRecordFile;
    friend class XslTransform;
    XmlNode(std::shared_ptr<detail::DocImpl> doc, _xmlNode *node);
    void drop() noexcept;
    // appendChild for a child of this document that has no parent; the
    // namespaces it uses are reconciled only when `namespaces` (a child
    // that uses none needs no walk for them).
    void appendFree(const XmlNode &child, bool namespaces);
    void requireElement(const char *what) const;

    std::shared_ptr<detail::DocImpl> m_doc;
    _xmlNode *m_node = nullptr;
};

// Whether the text is a valid XML name (without a namespace prefix rule).
bool isValidElementName(const QString &name);

// A fixed list of qualified names that tells which of them an element or
// attribute has, without making a string of its name: for walks that look
// up each child among many names.
class XmlNameSet {
public:
    XmlNameSet() = default;
    explicit XmlNameSet(const QStringList &names);
    // The index of the node's qualified name in the list (its first when the
    // list names it twice); -1 when the list lacks it or the node is no
    // element or attribute.
    int indexOf(const XmlNode &node) const;
    // For each name of the list that a child element of parent has, the
    // first such child, in the children's order: (index of the name, child).
    // With `unknown`, the child elements whose name the list lacks are
    // counted into it.
    using Found = QVarLengthArray<std::pair<int, XmlNode>, 16>;
    void firstChildElements(const XmlNode &parent, Found &found, int *unknown = nullptr) const;

private:
    int indexOf(const _xmlNode *n) const;
    int m_count = 0;                // names in the list
    std::vector<QByteArray> m_utf8; // the valid names, each once; owns the bytes the keys refer to
    std::vector<int> m_indexes;     // their indexes in the list
    // A few names are compared one by one, more are looked up.
    std::unordered_map<std::string_view, int> m_index;
};

} // namespace xml
