#pragma once
// Internals shared by the XML document, its nodes and the XSLT processor.
#include <libxml/tree.h>

#include <QAnyStringView>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace xml::detail {

struct DocHolder;

// One libxml2 document and the subtrees created in it or removed from it
// that belong to no tree ("floating" subtrees).
//
// Every node handle (XmlNode) is counted, in the node's own `_private`
// field (libxml2 and libxslt leave it to us). A floating subtree is freed
// as soon as no handle refers to any node in it: when it is removed or
// replaced while nothing refers to it, or when the last handle into it
// goes. So a handle never dangles (a removed node stays usable while a
// handle holds it) and a document rebuilt many times does not grow.
// A document and its handles belong to one thread at a time.
struct DocImpl {
    explicit DocImpl(xmlDocPtr d);
    ~DocImpl();
    DocImpl(const DocImpl &) = delete;
    DocImpl &operator=(const DocImpl &) = delete;

    // A subtree root created outside a tree (a handle to it follows).
    void detached(xmlNodePtr n) { floating.insert(n); }
    // A subtree root that left its tree: freed at once when no handle
    // refers into it.
    void released(xmlNodePtr n);
    // A floating subtree root that joined a tree.
    void attached(xmlNodePtr n) { floating.erase(n); }
    // The child list of `parent` changed (nodes added, removed or moved):
    // its cached list, if any, is dropped. Only the few cached parents are
    // looked at, so building a large tree costs nothing here.
    void childListChanged(xmlNodePtr parent)
    {
        ++listChanges;
        for (CachedList &c : m_cache)
            if (c.parent == parent) {
                c.parent = nullptr;
                c.children.clear();
            }
    }
    // The children of an element or document, cached for access by index.
    const std::vector<xmlNodePtr> &childrenOf(xmlNodePtr parent);

    // Handle counting (XmlNode).
    static std::intptr_t handleCount(xmlNodePtr n) { return reinterpret_cast<std::intptr_t>(n->_private); }
    void addHandle(xmlNodePtr n) { n->_private = reinterpret_cast<void *>(handleCount(n) + 1); }
    void dropHandle(xmlNodePtr n);
    // Floating subtrees alive (diagnostics and tests).
    size_t floatingCount() const { return floating.size(); }

    xmlDocPtr doc;
    // Counts the changes of any child list (a walk tells by it that the
    // list it follows is as it was).
    std::uint64_t listChanges = 0;
    std::unordered_set<xmlNodePtr> floating;
    std::weak_ptr<DocHolder> holder;

private:
    static xmlNodePtr rootOf(xmlNodePtr n);
    // True when a handle refers to a node of the subtree.
    static bool referenced(xmlNodePtr subtree);
    // Frees the floating subtree at root unless a handle refers into it;
    // true when it was freed.
    bool freeIfUnreferenced(xmlNodePtr root);
    void forget(xmlNodePtr subtree);

    // A few parents at once, so that nested walks (documents, their rows)
    // do not rebuild each other's lists.
    struct CachedList {
        xmlNodePtr parent = nullptr;
        std::uint64_t lastUse = 0;
        std::vector<xmlNodePtr> children;
    };
    std::vector<CachedList> m_cache;
    std::uint64_t m_useCounter = 0;
};

// What an XmlDocument handle points at: the current tree (replaced by a load)
// and the parse options.
struct DocHolder {
    std::shared_ptr<DocImpl> tree;
    bool preserveWhiteSpace = false;
};

std::shared_ptr<DocImpl> newTree(xmlDocPtr doc, const std::shared_ptr<DocHolder> &holder);

// Library set-up done once: the external-entity guard, EXSLT, msxsl:node-set,
// the XSLT document loader and the default XSLT security preferences.
void ensureLibraryInit();

// Whether the library writes text in the encoding faithfully: its own
// converters and those of iconv do. A name only its last resort knows (a
// loose spelling such as "IS-O8859-1") is written with characters dropped
// and markup broken where a character has no code in it, so such a name is
// refused for writing.
bool writableEncoding(const char *encoding);

// While an object of this class lives on a thread, the parser refuses to load
// any external entity, DTD or document on that thread.
class ExternalLoadGuard {
public:
    ExternalLoadGuard();
    ~ExternalLoadGuard();
    ExternalLoadGuard(const ExternalLoadGuard &) = delete;
    ExternalLoadGuard &operator=(const ExternalLoadGuard &) = delete;
    static bool active();
};

// Counts what libxml2 and libxslt allocate on this thread while it lives.
// Past `limit` bytes (0: no limit) the transformation `transformContext`
// (an xsltTransformContextPtr) is stopped; a request that would take the
// count past twice the limit is refused, as if memory had run out.
class MemoryBudget {
public:
    MemoryBudget(qint64 limit, void *transformContext);
    ~MemoryBudget();
    MemoryBudget(const MemoryBudget &) = delete;
    MemoryBudget &operator=(const MemoryBudget &) = delete;
    bool exceeded() const { return m_exceeded; }

    // For the allocation functions.
    bool charge(qint64 bytes);
    void release(qint64 bytes) { m_used -= bytes; }

private:
    qint64 m_limit;
    qint64 m_used = 0;
    bool m_exceeded = false;
    void *m_ctxt;
    MemoryBudget *m_outer;
};

// Collects libxml2 and libxslt messages on this thread while it lives,
// instead of printing them.
class ErrorCapture {
public:
    ErrorCapture();
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture &) = delete;
    ErrorCapture &operator=(const ErrorCapture &) = delete;

    bool hasError() const { return !firstMessage.isEmpty(); }
    QString text() const; // every message, one per line

    QString firstMessage;
    int firstLine = 0;
    int firstColumn = 0;
    QStringList messages;
    QString pending; // generic messages arrive in pieces
    // The name of the first entity referred to without a declaration (the
    // parser only warns about it when the document names an outside DTD).
    QString undeclaredEntity;

    void addStructured(const xmlError *error);
    void addGeneric(const QString &piece);

private:
    // libxml2 keeps its handlers per thread; libxslt's generic handler is
    // process-wide and is set once to a dispatcher that feeds the capture
    // of the calling thread, so captures on two threads never meet.
    xmlStructuredErrorFunc m_prevStructured;
    void *m_prevStructuredCtx;
    xmlGenericErrorFunc m_prevGeneric;
    void *m_prevGenericCtx;
    ErrorCapture *m_prevXsltCapture;
};

// Reads a file to be parsed: a regular file only (a FIFO or device is
// refused without blocking). XmlParseError when it cannot be read.
QByteArray readRegularFile(const QString &fileName);

// Parses a document with the document model's rules: no network, no DTD
// loaded, no entity substituted, no XInclude, and a document that declares
// entities (in its internal subset) or refers to an undeclared one is
// refused. `dict` (may be null) is the dictionary the document shares.
// XmlParseError with the parser's text, line and column.
xmlDocPtr parseDocument(const QByteArray &bytes, const char *forcedEncoding, const QString &url, int options,
                        xmlDictPtr dict = nullptr);

// Generic (printf-style) message handler feeding an ErrorCapture.
extern "C" void captureGenericMessage(void *ctx, const char *msg, ...);

// Conversions and checks.
inline QString fromXml(const xmlChar *s)
{
    return s ? QString::fromUtf8(reinterpret_cast<const char *>(s)) : QString();
}
inline const xmlChar *xc(const QByteArray &b) { return reinterpret_cast<const xmlChar *>(b.constData()); }

// The first character of `text` that XML 1.0 does not allow, or -1.
qsizetype firstInvalidXmlChar(const QString &text);
void checkXmlText(const QString &text);         // XmlError when a character is not allowed
void checkXmlName(const QString &name);         // XmlError when not a valid XML name
QByteArray checkedXmlName(const QString &name); // the same, giving the name in UTF-8
// The name in UTF-8 when it is a valid XML name, else null; the pointer
// holds until the next name is looked up.
const QByteArray *validXmlName(const QString &name);
void setAttrValue(xmlAttrPtr attr, const QString &value);
QString collectText(xmlNodePtr node); // text and CDATA below the node
QString qualifiedName(xmlNodePtr node);
// qualifiedName(node) == name, without making the name.
bool hasQualifiedName(xmlNodePtr node, QStringView name);

// Serialisation with one tab per level.
class IndentGuard {
public:
    IndentGuard();
    ~IndentGuard();
    IndentGuard(const IndentGuard &) = delete;
    IndentGuard &operator=(const IndentGuard &) = delete;

private:
    const char *m_prevIndent;
    int m_prevIndentOutput;
};

} // namespace xml::detail
