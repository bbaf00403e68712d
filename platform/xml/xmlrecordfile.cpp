#include "platform/xml/xmlrecordfile.h"
#include "platform/xml/xmlsupport_p.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHashFunctions>
#include <QRandomGenerator>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace xml {

using namespace detail;

namespace {

// The file is read and checked in blocks of this size.
constexpr qint64 kBlock = 64 * 1024;

// The parse options of every pass. A short text (a field's value, as a
// rule) is kept inside its node instead of a block of its own: the tree's
// functions know such a node, and a record costs fewer allocations.
int passOptions(bool preserveWhiteSpace)
{
    return XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_COMPACT | (preserveWhiteSpace ? 0 : XML_PARSE_NOBLANKS);
}

} // namespace

// The open file and what its blocks held when it was read through.
struct XmlRecordFile::Source {
    QString fileName;
    int fd = -1;
    // A block's bytes are checked against what they held by a 128-bit hash
    // keyed at random for this file: it tells a change from the first read
    // at a small share of the cost of the file's SHA-256, which is made
    // once, on the first read.
    struct BlockHash {
        size_t a = 0, b = 0;
        bool operator==(const BlockHash &) const = default;
    };
    size_t seedA = size_t(QRandomGenerator::system()->generate64()) | 1;
    size_t seedB = size_t(QRandomGenerator::system()->generate64()) | 1;
    std::vector<BlockHash> hashes; // of each block
    BlockHash hash(const QByteArray &buf) const
    {
        return {qHashBits(buf.constData(), size_t(buf.size()), seedA),
                qHashBits(buf.constData(), size_t(buf.size()), seedB)};
    }
    ~Source()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // The bytes of block b (short at the end, empty past it); false when
    // they cannot be read.
    bool read(qint64 b, QByteArray &buf) const
    {
        buf.resize(kBlock);
        qint64 got = 0;
        while (got < kBlock) {
            const ssize_t r = ::pread(fd, buf.data() + got, size_t(kBlock - got), off_t(b * kBlock + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return false;
            if (r == 0)
                break;
            got += r;
        }
        buf.resize(got);
        return true;
    }
    [[noreturn]] void changed() const
    {
        throw XmlError(QStringLiteral("Filen %1 ändrades medan den lästes").arg(fileName));
    }
};

// One parse of the file with the document model's rules, building the tree
// as the whole parse does while freeing what is done: the children of each
// child of the document element are handed over as they end, then freed
// (the first stays as an empty node and the last until the next one
// follows, for the parser's white-space rule looks at them).
struct XmlRecordFile::Records::Pass {
    std::shared_ptr<Source> source;
    int options = 0;
    xmlParserCtxtPtr ctxt = nullptr;
    qint64 block = 0;
    bool ended = false;   // the whole input was given
    bool refused = false; // an entity declaration, an undeclared entity or a parse error
    // Reading through: the block hashes and the file's hash are made.
    QCryptographicHash *whole = nullptr;
    // Called for each child (index of its parent among the root's children,
    // its own index, the node, whether the handler may take it out of the
    // tree; true when it did) and for each child of the root that ended.
    std::function<bool(int, int, xmlNodePtr, bool)> onChild;
    std::function<void(int)> onEnded;
    bool stop = false; // set by the handlers: nothing more is needed
    // The dictionary the parse shares (null: its own), so that its nodes
    // can move into the document that holds it.
    xmlDictPtr dict = nullptr;
    // Reading through: an element or attribute of the input met so far used
    // a namespace or declared one (xml:lang and the like included).
    bool namespaces = false;
    startElementNsSAX2Func startElementNs = nullptr;

    xmlNodePtr cur = nullptr; // the root's child being followed
    int curIndex = 0;
    bool curDone = false;
    xmlNodePtr lastHanded = nullptr;
    int childIndex = 0;

    ~Pass()
    {
        if (ctxt) {
            if (ctxt->myDoc)
                xmlFreeDoc(ctxt->myDoc);
            xmlFreeParserCtxt(ctxt);
        }
    }

    static void refuseEntity(void *ctx)
    {
        auto *c = static_cast<xmlParserCtxtPtr>(ctx);
        static_cast<Pass *>(c->_private)->refused = true;
        xmlStopParser(c);
    }
    static void entityDecl(void *ctx, const xmlChar *, int, const xmlChar *, const xmlChar *, xmlChar *)
    {
        refuseEntity(ctx);
    }
    static void unparsedEntityDecl(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *, const xmlChar *)
    {
        refuseEntity(ctx);
    }
    static void startElement(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
                             int nbNamespaces, const xmlChar **namespaces, int nbAttributes, int nbDefaulted,
                             const xmlChar **attributes)
    {
        auto *pass = static_cast<Pass *>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
        if (!pass->namespaces) {
            pass->namespaces = uri || nbNamespaces > 0;
            // Five entries per attribute: name, prefix, URI, value, end.
            for (int i = 0; i < nbAttributes && !pass->namespaces; ++i)
                pass->namespaces = attributes[5 * i + 2] != nullptr;
        }
        pass->startElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                             attributes);
    }

    // Parses the next block; false when the input is at its end (or the
    // parse refused it).
    bool feed()
    {
        if (ended || refused || stop)
            return false;
        QByteArray buf;
        if (!source->read(block, buf)) {
            if (whole) {
                refused = true;
                return false;
            }
            source->changed();
        }
        if (whole) {
            if (!buf.isEmpty()) {
                source->hashes.push_back(source->hash(buf));
                whole->addData(buf);
            }
        } else if (buf.isEmpty() ? block != qint64(source->hashes.size())
                                 : (block >= qint64(source->hashes.size())
                                    || !(source->hash(buf) == source->hashes[size_t(block)]))) {
            source->changed();
        }
        ++block;
        ensureLibraryInit();
        ErrorCapture errors;
        ExternalLoadGuard noExternal;
        const char *data = buf.constData();
        int size = int(buf.size());
        if (!ctxt) {
            const int head = std::min(size, 4);
            const QByteArray url = QFile::encodeName(source->fileName);
            ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, data, head, url.constData());
            if (!ctxt) {
                refused = true;
                return false;
            }
            if (dict) {
                // As libxml2 shares a dictionary between parsers: the names
                // the parser compares by address come from it too.
                xmlDictFree(ctxt->dict);
                ctxt->dict = dict;
                xmlDictReference(dict);
                ctxt->str_xml = xmlDictLookup(dict, BAD_CAST "xml", 3);
                ctxt->str_xmlns = xmlDictLookup(dict, BAD_CAST "xmlns", 5);
                ctxt->str_xml_ns = xmlDictLookup(dict, XML_XML_NAMESPACE, 36);
            }
            xmlCtxtUseOptions(ctxt, options);
            ctxt->_private = this;
            ctxt->sax->entityDecl = entityDecl;
            ctxt->sax->unparsedEntityDecl = unparsedEntityDecl;
            // Only the reading through tells the file's namespaces.
            startElementNs = ctxt->sax->startElementNs;
            if (whole && startElementNs)
                ctxt->sax->startElementNs = startElement;
            data += head;
            size -= head;
        }
        ended = buf.isEmpty();
        const int rc = xmlParseChunk(ctxt, data, size, ended ? 1 : 0);
        if (rc != 0 || !ctxt->wellFormed || !errors.undeclaredEntity.isEmpty())
            refused = true;
        if (!refused)
            collect();
        return !refused && !ended && !stop;
    }

    // Hands over the children that ended, and frees them.
    void collect()
    {
        xmlDocPtr doc = ctxt->myDoc;
        xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
        if (!root)
            return;
        xmlNodePtr open = nullptr; // the root's child the parser is in
        if (!ended)
            for (xmlNodePtr n = ctxt->node; n && n != root; n = n->parent)
                open = n;
        if (!cur) {
            cur = root->children;
            curIndex = 0;
        }
        while (cur && !stop) {
            const bool closed = cur != open;
            if (cur->type == XML_ELEMENT_NODE && !curDone) {
                handOver(cur, closed);
                if (closed) {
                    xmlFreeNodeList(cur->children);
                    cur->children = cur->last = nullptr;
                    lastHanded = nullptr;
                    curDone = true;
                    if (onEnded)
                        onEnded(curIndex);
                }
            }
            if (!closed || !cur->next)
                break;
            cur = cur->next;
            ++curIndex;
            curDone = false;
            lastHanded = nullptr;
            childIndex = 0;
        }
    }

    void handOver(xmlNodePtr parent, bool closed)
    {
        for (;;) {
            xmlNodePtr c = lastHanded ? lastHanded->next : parent->children;
            // The last child may still grow (text that goes on) until
            // something follows it.
            if (!c || (!c->next && !closed))
                return;
            // One the handler takes leaves its place empty: the one before
            // it stays the last handed.
            if (onChild(curIndex, childIndex++, c, c != parent->children))
                continue;
            xmlNodePtr prev = lastHanded;
            lastHanded = c;
            if (!prev)
                continue;
            if (prev == parent->children) {
                if (prev->type == XML_ELEMENT_NODE) {
                    xmlFreeNodeList(prev->children);
                    prev->children = prev->last = nullptr;
                    xmlFreePropList(prev->properties);
                    prev->properties = nullptr;
                }
            } else {
                xmlUnlinkNode(prev);
                xmlFreeNode(prev);
            }
        }
    }
};

XmlRecordFile::Records::Records(std::unique_ptr<Pass> pass) : m_pass(std::move(pass)) {}

XmlRecordFile::Records::~Records() = default;

XmlRecordFile::~XmlRecordFile() = default;

std::shared_ptr<XmlRecordFile> XmlRecordFile::open(const QString &fileName, XmlDocument &document, QByteArray *content,
                                                   const RecordHook &onRecord)
{
    auto source = std::make_shared<Source>();
    source->fileName = fileName;
    const QByteArray native = QFile::encodeName(fileName);
    source->fd = fileName.isEmpty() ? -1 : ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    const bool regular = source->fd >= 0 && ::fstat(source->fd, &st) == 0 && S_ISREG(st.st_mode);
    std::shared_ptr<XmlRecordFile> file(new XmlRecordFile);
    file->m_preserveWhiteSpace = document.preserveWhiteSpace();
    bool read = false;
    if (regular) {
        ::fcntl(source->fd, F_SETFL, ::fcntl(source->fd, F_GETFL) & ~O_NONBLOCK);
        QCryptographicHash whole(QCryptographicHash::Sha256);
        Records::Pass pass;
        pass.source = source;
        pass.whole = &whole;
        pass.options = passOptions(file->m_preserveWhiteSpace);
        // The pass's own nodes, under a handle of no document (see scan()).
        const auto inPlace = onRecord ? std::make_shared<DocImpl>(nullptr) : nullptr;
        pass.onChild = [&](int parent, int, xmlNodePtr child, bool) {
            if (size_t(parent) >= file->m_counts.size())
                file->m_counts.resize(size_t(parent) + 1);
            ++file->m_counts[size_t(parent)].children;
            if (child->type == XML_ELEMENT_NODE) {
                ++file->m_counts[size_t(parent)].elements;
                if (onRecord)
                    onRecord(parent, XmlNode(inPlace, child));
            }
            return false;
        };
        while (pass.feed()) {
        }
        if (!pass.refused && pass.ended && pass.ctxt && pass.ctxt->myDoc && xmlDocGetRootElement(pass.ctxt->myDoc)) {
            xmlDocPtr d = pass.ctxt->myDoc;
            pass.ctxt->myDoc = nullptr;
            if (!d->encoding)
                d->encoding = xmlStrdup(BAD_CAST "UTF-8");
            document.m_holder->tree = newTree(d, document.m_holder);
            file->m_sha256 = whole.result();
            file->m_namespaces = pass.namespaces;
            read = true;
        }
    }
    if (!read) {
        // The whole parse says why, in its own words.
        document.load(fileName, content);
        return nullptr;
    }
    file->m_source = std::move(source);
    file->m_root = document.documentElement();
    const std::shared_ptr<DocImpl> tree = document.m_holder->tree;
    for (xmlNodePtr n = file->m_root.m_node->children; n; n = n->next)
        file->m_held.push_back(n->type == XML_ELEMENT_NODE ? XmlNode(tree, n) : XmlNode());
    file->m_counts.resize(file->m_held.size());
    return file;
}

int XmlRecordFile::index(const XmlNode &node) const
{
    if (node.isNull() || node.m_doc != m_root.m_doc || node.m_node->parent != m_root.m_node)
        return -1;
    for (size_t i = 0; i < m_held.size(); ++i)
        if (m_held[i] == node)
            return int(i);
    return -1;
}

int XmlRecordFile::childCount(const XmlNode &node) const
{
    const int i = index(node);
    return i < 0 ? -1 : m_counts[size_t(i)].children;
}

int XmlRecordFile::elementCount(const XmlNode &node) const
{
    const int i = index(node);
    return i < 0 ? -1 : m_counts[size_t(i)].elements;
}

std::unique_ptr<XmlRecordFile::Records> XmlRecordFile::records(const XmlNode &element) const
{
    const int target = index(element);
    if (target < 0)
        throw XmlError(QStringLiteral("Elementet läses inte ur filen"));
    auto pass = std::make_unique<Records::Pass>();
    pass->source = m_source;
    pass->options = passOptions(m_preserveWhiteSpace);
    std::unique_ptr<Records> records(new Records(std::move(pass)));
    Records::Pass &p = *records->m_pass;
    auto queue = std::make_shared<std::deque<std::pair<int, XmlNode>>>();
    const std::shared_ptr<DocImpl> tree = element.m_doc;
    // Where the file uses no namespace, a record needs none of the
    // declarations above it: the parse shares the document's dictionary and
    // its records move into the document as they are. Otherwise (and for
    // the first child, which the parse keeps) a record is copied, the copy
    // declaring what it uses.
    const bool move = !m_namespaces && tree->doc && tree->doc->dict;
    if (move)
        p.dict = tree->doc->dict;
    p.onChild = [queue, tree, target, move](int at, int i, xmlNodePtr child, bool movable) {
        if (at != target)
            return false;
        // An xml:id the parse registered stays the copy's (the copy registers it).
        const bool taken = move && movable && !(child->doc && child->doc->ids);
        xmlNodePtr node = child;
        if (taken) {
            xmlUnlinkNode(child);
            xmlSetTreeDoc(child, tree->doc);
        } else {
            node = xmlDocCopyNode(child, tree->doc, 1);
            if (!node)
                throw XmlError(QStringLiteral("Minnet räckte inte för posten"));
        }
        tree->detached(node);
        queue->emplace_back(i, XmlNode(tree, node));
        return taken;
    };
    p.onEnded = [&p, target](int at) {
        if (at == target)
            p.stop = true;
    };
    records->m_queue = queue;
    records->m_parent = element;
    records->m_namespaces = m_namespaces;
    return records;
}

void XmlRecordFile::scan(const XmlNode &element, const std::function<bool(const XmlNode &, int)> &fn) const
{
    const int target = index(element);
    if (target < 0)
        throw XmlError(QStringLiteral("Elementet läses inte ur filen"));
    Records::Pass p;
    p.source = m_source;
    p.options = passOptions(m_preserveWhiteSpace);
    // The pass's own nodes, under a handle of no document: the pass frees
    // them, never the handles.
    const auto inPlace = std::make_shared<DocImpl>(nullptr);
    p.onChild = [&](int at, int i, xmlNodePtr child, bool) {
        if (at != target || p.stop)
            return false;
        if (!fn(XmlNode(inPlace, child), i))
            p.stop = true;
        return false;
    };
    p.onEnded = [&p, target](int at) {
        if (at == target)
            p.stop = true;
    };
    while (p.feed()) {
    }
    if (p.refused)
        m_source->changed();
}

bool XmlRecordFile::Records::next(XmlNode &child, int &index)
{
    while (m_queue->empty() && m_pass->feed()) {
    }
    if (m_queue->empty()) {
        if (m_pass->refused)
            m_pass->source->changed();
        return false;
    }
    child = std::move(m_queue->front().second);
    index = m_queue->front().first;
    m_queue->pop_front();
    // Only what is given joins the element: what is read but not given is
    // freed with the reader.
    m_parent.appendFree(child, m_namespaces);
    return true;
}

} // namespace xml
