#include "platform/xml/xmlsupport_p.h"

#include "platform/win/systemerror.h"
#include "platform/xml/xmlerror.h"

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#include <libxslt/documents.h>
#include <libxslt/extensions.h>
#include <libxslt/extra.h>
#include <libxslt/security.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <QFile>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <fcntl.h>
#include <iconv.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace xml {

XmlParseError::XmlParseError(const QString &reason, int line, int column)
    : XmlError(line > 0 ? QStringLiteral("%1 (rad %2, kolumn %3)").arg(reason).arg(line).arg(column) : reason),
      m_reason(reason),
      m_line(line),
      m_column(column)
{}

namespace detail {

namespace {
// Calls f for a node, its attributes and everything below them, in a walk
// that needs no stack (built trees can be deep); stops at the first node for
// which f is true and says so.
template <typename F>
bool anyNodeOf(xmlNodePtr root, F f)
{
    const auto attrs = [&f](xmlNodePtr n) {
        if (n->type != XML_ELEMENT_NODE)
            return false;
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            if (f(reinterpret_cast<xmlNodePtr>(a)))
                return true;
            for (xmlNodePtr t = a->children; t; t = t->next)
                if (f(t))
                    return true;
        }
        return false;
    };
    if (root->type == XML_ATTRIBUTE_NODE) {
        if (f(root))
            return true;
        for (xmlNodePtr t = root->children; t; t = t->next)
            if (f(t))
                return true;
        return false;
    }
    xmlNodePtr n = root;
    for (;;) {
        if (f(n) || attrs(n))
            return true;
        if (n->type != XML_ENTITY_REF_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n != root && !n->next)
            n = n->parent;
        if (n == root)
            return false;
        n = n->next;
    }
}
} // namespace

DocImpl::DocImpl(xmlDocPtr d) : doc(d)
{
    // Handle counts start at zero: whatever the parser or the XSLT processor
    // may have left in a node's `_private` field is cleared.
    if (doc)
        anyNodeOf(reinterpret_cast<xmlNodePtr>(doc), [](xmlNodePtr n) {
            n->_private = nullptr;
            return false;
        });
}

DocImpl::~DocImpl()
{
    // Floating subtrees use the document's dictionary: free them first.
    for (xmlNodePtr n : floating) {
        if (n->type == XML_ATTRIBUTE_NODE)
            xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
        else
            xmlFreeNode(n);
    }
    floating.clear();
    if (doc)
        xmlFreeDoc(doc);
}

xmlNodePtr DocImpl::rootOf(xmlNodePtr n)
{
    while (n->parent)
        n = n->parent;
    return n;
}

void DocImpl::dropHandle(xmlNodePtr n)
{
    const std::intptr_t count = handleCount(n);
    if (count <= 0)
        return;
    n->_private = reinterpret_cast<void *>(count - 1);
    if (count > 1)
        return;
    // A node of the document's tree is no floating subtree's.
    const xmlNodePtr root = rootOf(n);
    if (root->type != XML_DOCUMENT_NODE && floating.count(root))
        freeIfUnreferenced(root);
}

bool DocImpl::referenced(xmlNodePtr subtree)
{
    return anyNodeOf(subtree, [](xmlNodePtr n) { return handleCount(n) > 0; });
}

void DocImpl::released(xmlNodePtr n)
{
    floating.insert(n);
    // Kept: the namespaces it uses may be declared above it, in nodes that
    // can be freed before it, so they are declared on the subtree itself.
    if (!freeIfUnreferenced(n) && n->type == XML_ELEMENT_NODE)
        xmlReconciliateNs(doc, n);
}

bool DocImpl::freeIfUnreferenced(xmlNodePtr root)
{
    if (referenced(root))
        return false;
    floating.erase(root);
    forget(root);
    if (root->type == XML_ATTRIBUTE_NODE)
        xmlFreeProp(reinterpret_cast<xmlAttrPtr>(root));
    else
        xmlFreeNode(root);
    return true;
}

// Drops what the caches know of the nodes of a subtree that is freed: a new
// node at the same address must not inherit it.
void DocImpl::forget(xmlNodePtr subtree)
{
    // A cached parent lies in the subtree when its ancestors reach the root.
    for (CachedList &c : m_cache) {
        for (xmlNodePtr n = c.parent; n; n = n->parent) {
            if (n == subtree) {
                c.parent = nullptr;
                c.children.clear();
                break;
            }
            if (n->type == XML_DOCUMENT_NODE)
                break;
        }
    }
}

const std::vector<xmlNodePtr> &DocImpl::childrenOf(xmlNodePtr parent)
{
    constexpr size_t kSlots = 8;
    ++m_useCounter;
    CachedList *slot = nullptr;
    for (CachedList &c : m_cache) {
        if (c.parent == parent) {
            slot = &c;
            break;
        }
    }
    if (slot) {
        slot->lastUse = m_useCounter;
        return slot->children;
    }
    if (!slot) {
        if (m_cache.size() < kSlots) {
            m_cache.emplace_back();
            slot = &m_cache.back();
        } else {
            slot = &m_cache.front();
            for (CachedList &c : m_cache)
                if (c.lastUse < slot->lastUse)
                    slot = &c;
        }
    }
    slot->parent = parent;
    slot->lastUse = m_useCounter;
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

// A URI that names something other than a local file.
bool isRemote(const QString &uri)
{
    const qsizetype colon = uri.indexOf(QLatin1Char(':'));
    if (colon <= 1) // no scheme (or a drive letter)
        return false;
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = uri.at(i);
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.')))
            return false;
    }
    return uri.left(colon).compare(QLatin1String("file"), Qt::CaseInsensitive) != 0;
}

void stopTransform(xsltTransformContextPtr tctxt, const QString &message)
{
    if (!tctxt)
        return;
    const QByteArray text = message.toUtf8();
    xsltTransformError(tctxt, nullptr, nullptr, "%s\n", text.constData());
    tctxt->state = XSLT_STATE_STOPPED;
}

// A document read by document() while a stylesheet runs: a local file,
// parsed by the document model's rules. A file that cannot be read or
// parsed stops the transformation with its message (it never reads as an
// empty node-set).
xmlDocPtr loadTransformDocument(const xmlChar *uri, xmlDictPtr dict, int options, void *ctxt)
{
    auto *tctxt = static_cast<xsltTransformContextPtr>(ctxt);
    const QString name = fromXml(uri);
    if (isRemote(name)) {
        stopTransform(tctxt, QStringLiteral("document(): nätverket får inte användas (%1)").arg(name));
        return nullptr;
    }
    QString path = name;
    if (path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        char *unescaped = xmlURIUnescapeString(reinterpret_cast<const char *>(uri) + 5, 0, nullptr);
        path = QString::fromUtf8(unescaped ? unescaped : "");
        xmlFree(unescaped);
        while (path.startsWith(QLatin1String("//")))
            path.remove(0, 1);
    } else {
        char *unescaped = xmlURIUnescapeString(reinterpret_cast<const char *>(uri), 0, nullptr);
        path = QString::fromUtf8(unescaped ? unescaped : "");
        xmlFree(unescaped);
    }
    options &= ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE);
    options |= XML_PARSE_NONET;
    try {
        return parseDocument(readRegularFile(path), nullptr, path, options, dict);
    } catch (const XmlError &e) {
        stopTransform(tctxt, QStringLiteral("document(): %1").arg(e.message()));
        return nullptr;
    }
}

// Stylesheets (and their includes) are configuration and load as XSLT
// expects, but never from the network. Documents read by document() at
// transformation time get the document model's rules.
xmlDocPtr guardedDocLoader(const xmlChar *uri, xmlDictPtr dict, int options, void *ctxt, xsltLoadType type)
{
    if (type == XSLT_LOAD_DOCUMENT)
        return loadTransformDocument(uri, dict, options, ctxt);
    if (isRemote(fromXml(uri)))
        return nullptr;
    // No entity of a stylesheet is expanded and no DTD loaded: a
    // stylesheet that declares entities is refused as a document is (one
    // could put any local file into the output).
    options &= ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE);
    xmlDocPtr doc = gPrevDocLoader(uri, dict, options | XML_PARSE_NONET, ctxt, type);
    if (doc) {
        for (xmlDtdPtr dtd : {doc->intSubset, doc->extSubset})
            if (dtd && (dtd->entities || dtd->pentities)) {
                const QByteArray text =
                    QStringLiteral("XSL-filen %1 deklarerar entiteter; det tillåts inte").arg(fromXml(uri)).toUtf8();
                xsltTransformError(nullptr, nullptr, nullptr, "%s\n", text.constData());
                xmlFreeDoc(doc);
                return nullptr;
            }
    }
    return doc;
}

// The generic handler of libxslt: the capture of the calling thread.
thread_local ErrorCapture *tXsltCapture = nullptr;

void xsltDispatchMessage(void *, const char *msg, ...)
{
    char buf[2048];
    va_list ap;
    va_start(ap, msg);
    std::vsnprintf(buf, sizeof buf, msg, ap);
    va_end(ap);
    if (tXsltCapture)
        tXsltCapture->addGeneric(QString::fromUtf8(buf));
    else
        std::fputs(buf, stderr);
}
} // namespace

// ---- memory of a transformation -----------------------------------------

namespace {
thread_local MemoryBudget *tBudget = nullptr;

qint64 sizeOf(void *p) { return p ? qint64(malloc_usable_size(p)) : 0; }

void *countedMalloc(size_t n)
{
    MemoryBudget *b = tBudget;
    if (b && !b->charge(qint64(n)))
        return nullptr;
    void *p = std::malloc(n);
    if (b) {
        b->release(qint64(n));
        if (p)
            b->charge(sizeOf(p));
    }
    return p;
}

void countedFree(void *p)
{
    if (tBudget && p)
        tBudget->release(sizeOf(p));
    std::free(p);
}

void *countedRealloc(void *p, size_t n)
{
    MemoryBudget *b = tBudget;
    if (!b)
        return std::realloc(p, n);
    const qint64 before = sizeOf(p);
    if (qint64(n) > before && !b->charge(qint64(n) - before))
        return nullptr;
    if (qint64(n) > before)
        b->release(qint64(n) - before);
    void *q = std::realloc(p, n);
    if (q) {
        b->release(before);
        b->charge(sizeOf(q));
    }
    return q;
}

char *countedStrdup(const char *text)
{
    const size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(countedMalloc(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}
} // namespace

bool MemoryBudget::charge(qint64 bytes)
{
    if (m_used + bytes > 2 * m_limit) {
        m_exceeded = true;
        if (m_ctxt)
            __atomic_store_n(&static_cast<xsltTransformContextPtr>(m_ctxt)->state, XSLT_STATE_STOPPED,
                             __ATOMIC_SEQ_CST);
        return false;
    }
    m_used += bytes;
    if (m_used > m_limit && !m_exceeded) {
        m_exceeded = true;
        // Stopped at its next instruction; what it holds is freed then.
        if (m_ctxt)
            __atomic_store_n(&static_cast<xsltTransformContextPtr>(m_ctxt)->state, XSLT_STATE_STOPPED,
                             __ATOMIC_SEQ_CST);
    }
    return true;
}

// ---- process-wide hooks --------------------------------------------------
//
// libxml2 and libxslt keep their allocation functions, the entity and
// document loaders, the libxslt message handler and the default security
// preferences for the whole process. This code is linked into the program
// and, statically, into each plug-in module that uses XML, so there may be
// several copies of it in one process; exactly one of them installs the
// hooks and every copy uses that one's thread state. Were a module to install
// its own, libxml2 would call into the module after it was unloaded, and
// memory allocated under one set of functions could be freed under another.
//
// The program exports the entry point below (see platform/CMakeLists.txt); a
// module finds it by name and uses the program's hooks. Where the process
// has no exported copy, the first copy installs its own and keeps its object
// loaded for the life of the process.

namespace {
struct ProcessHooks {
    int version;
    size_t size;
    // The calling thread's state of the installing copy.
    MemoryBudget **(*budget)();
    int *(*denyExternal)();
    ErrorCapture **(*xsltCapture)();
};
constexpr int kHooksVersion = 1;

MemoryBudget **ownBudget() { return &tBudget; }
int *ownDenyExternal() { return &tDenyExternal; }
ErrorCapture **ownXsltCapture() { return &tXsltCapture; }

void installProcessHooks();
} // namespace
} // namespace detail
} // namespace xml

extern "C" __attribute__((visibility("default"))) const void *kvl_xml_process_hooks()
{
    using namespace xml::detail;
    static const ProcessHooks own = {kHooksVersion, sizeof(ProcessHooks), ownBudget, ownDenyExternal, ownXsltCapture};
    static std::once_flag once;
    std::call_once(once, installProcessHooks);
    return &own;
}

namespace xml {
namespace detail {
namespace {
const ProcessHooks &hooks()
{
    static const ProcessHooks *const shared = [] {
        using Entry = const void *(*)();
        if (auto entry = reinterpret_cast<Entry>(dlsym(RTLD_DEFAULT, "kvl_xml_process_hooks"))) {
            const auto *h = static_cast<const ProcessHooks *>(entry());
            if (h->version == kHooksVersion && h->size == sizeof(ProcessHooks))
                return h;
        }
        // No exported copy: this one installs the hooks, and the object it
        // lives in is never unloaded (libxml2 keeps calling it).
        Dl_info info{};
        if (dladdr(reinterpret_cast<const void *>(&kvl_xml_process_hooks), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return static_cast<const ProcessHooks *>(kvl_xml_process_hooks());
    }();
    return *shared;
}

MemoryBudget *&currentBudget() { return *hooks().budget(); }
int &denyExternal() { return *hooks().denyExternal(); }
ErrorCapture *&currentXsltCapture() { return *hooks().xsltCapture(); }
} // namespace

MemoryBudget::MemoryBudget(qint64 limit, void *transformContext)
    : m_limit(limit),
      m_ctxt(transformContext),
      m_outer(currentBudget())
{
    if (m_limit > 0)
        currentBudget() = this;
}

MemoryBudget::~MemoryBudget()
{
    if (m_limit > 0)
        currentBudget() = m_outer;
}

ExternalLoadGuard::ExternalLoadGuard() { ++denyExternal(); }
ExternalLoadGuard::~ExternalLoadGuard() { --denyExternal(); }
bool ExternalLoadGuard::active() { return denyExternal() > 0; }

void ensureLibraryInit() { (void)hooks(); }

namespace {
// Done once per process, by the copy that owns the hooks.
void installProcessHooks()
{
    {
        // The allocation functions count for a transformation's budget
        // (they are malloc and free otherwise).
        xmlMemSetup(countedFree, countedMalloc, countedRealloc, countedStrdup);
        xmlInitParser();
        gPrevEntityLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(guardedEntityLoader);
        gPrevDocLoader = xsltDocDefaultLoader;
        xsltSetLoaderFunc(guardedDocLoader);
        xsltSetGenericErrorFunc(nullptr, xsltDispatchMessage);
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
    }
}
} // namespace

// ---- messages ------------------------------------------------------------

namespace {
void structuredHandler(void *ctx, xmlErrorPtr error) { static_cast<ErrorCapture *>(ctx)->addStructured(error); }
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
    : m_prevStructured(xmlStructuredError),
      m_prevStructuredCtx(xmlStructuredErrorContext),
      m_prevGeneric(xmlGenericError),
      m_prevGenericCtx(xmlGenericErrorContext),
      m_prevXsltCapture(nullptr)
{
    ensureLibraryInit();
    m_prevXsltCapture = currentXsltCapture();
    xmlSetStructuredErrorFunc(this, structuredHandler);
    xmlSetGenericErrorFunc(this, captureGenericMessage);
    currentXsltCapture() = this;
}

ErrorCapture::~ErrorCapture()
{
    xmlSetStructuredErrorFunc(m_prevStructuredCtx, m_prevStructured);
    xmlSetGenericErrorFunc(m_prevGenericCtx, m_prevGeneric);
    currentXsltCapture() = m_prevXsltCapture;
}

void ErrorCapture::addStructured(const xmlError *error)
{
    if (!error || error->level == XML_ERR_NONE)
        return;
    const QString msg = QString::fromUtf8(error->message ? error->message : "").trimmed();
    if ((error->code == XML_WAR_UNDECLARED_ENTITY || error->code == XML_ERR_UNDECLARED_ENTITY)
        && undeclaredEntity.isEmpty())
        undeclaredEntity = QString::fromUtf8(error->str1 ? error->str1 : "?");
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

// ---- reading and parsing -------------------------------------------------

QByteArray readRegularFile(const QString &fileName)
{
    const QByteArray native = QFile::encodeName(fileName);
    const int fd = fileName.isEmpty() ? -1 : ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw XmlParseError(QStringLiteral("Filen kan inte öppnas: %1 (%2)")
                                .arg(fileName, win::systemErrorText(fileName.isEmpty() ? ENOENT : errno)),
                            0, 0);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw XmlParseError(QStringLiteral("Filen kan inte läsas: %1 (det är ingen vanlig fil)").arg(fileName), 0, 0);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QByteArray out;
    out.reserve(qsizetype(st.st_size));
    char buf[64 * 1024];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            const int err = errno;
            ::close(fd);
            throw XmlParseError(
                QStringLiteral("Filen kan inte läsas: %1 (%2)").arg(fileName, win::systemErrorText(err)), 0, 0);
        }
        if (r == 0)
            break;
        out.append(buf, r);
    }
    ::close(fd);
    return out;
}

namespace {

struct EntityRefusal {
    QString declared; // the first entity the document declares
};

void refuseEntity(xmlParserCtxtPtr ctxt, const xmlChar *name)
{
    auto *refusal = static_cast<EntityRefusal *>(ctxt->_private);
    if (refusal && refusal->declared.isEmpty())
        refusal->declared = fromXml(name).isEmpty() ? QStringLiteral("?") : fromXml(name);
    xmlStopParser(ctxt);
}

void refuseEntityDecl(void *ctx, const xmlChar *name, int, const xmlChar *, const xmlChar *, xmlChar *)
{
    refuseEntity(static_cast<xmlParserCtxtPtr>(ctx), name);
}

void refuseUnparsedEntityDecl(void *ctx, const xmlChar *name, const xmlChar *, const xmlChar *, const xmlChar *)
{
    refuseEntity(static_cast<xmlParserCtxtPtr>(ctx), name);
}

} // namespace

bool writableEncoding(const char *encoding)
{
    if (!encoding || !*encoding)
        return true;
    // The library's own converters, under the names it keeps them by.
    static const char *const own[] = {"UTF-8",      "UTF-16", "UTF-16LE", "UTF-16BE",
                                      "ISO-8859-1", "ASCII",  "US-ASCII", "HTML"};
    const QByteArray upper = QByteArray(encoding).toUpper();
    for (const char *name : own)
        if (upper == name)
            return true;
    for (const auto &[to, from] : {std::pair{encoding, "UTF-8"}, std::pair{"UTF-8", encoding}}) {
        iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1))
            return false;
        iconv_close(cd);
    }
    return true;
}

xmlDocPtr parseDocument(const QByteArray &bytes, const char *forcedEncoding, const QString &url, int options,
                        xmlDictPtr dict)
{
    ensureLibraryInit();
    options &= ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE);
    options |= XML_PARSE_NONET;
    ErrorCapture errors;
    ExternalLoadGuard noExternal;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt)
        throw XmlParseError(QStringLiteral("XML-tolken kunde inte startas"), 0, 0);
    if (dict) {
        if (ctxt->dict)
            xmlDictFree(ctxt->dict);
        ctxt->dict = dict;
        xmlDictReference(dict);
    }
    // Entity declarations stop the parser at once: an entity is never
    // expanded, not even into the memory of the parser.
    EntityRefusal refusal;
    ctxt->_private = &refusal;
    ctxt->sax->entityDecl = refuseEntityDecl;
    ctxt->sax->unparsedEntityDecl = refuseUnparsedEntityDecl;
    const QByteArray u = url.toUtf8();
    xmlDocPtr d = xmlCtxtReadMemory(ctxt, bytes.constData(), static_cast<int>(bytes.size()),
                                    url.isEmpty() ? nullptr : u.constData(), forcedEncoding, options);
    const bool wellFormed = ctxt->wellFormed;
    const int line = ctxt->input ? ctxt->input->line : 0;
    const int column = ctxt->input ? ctxt->input->col : 0;
    xmlFreeParserCtxt(ctxt);
    if (!refusal.declared.isEmpty() || !errors.undeclaredEntity.isEmpty()) {
        if (d)
            xmlFreeDoc(d);
        if (!refusal.declared.isEmpty())
            throw XmlParseError(QStringLiteral("Dokumentet deklarerar entiteten \"%1\"; dokument med "
                                               "entitetsdeklarationer läses inte")
                                    .arg(refusal.declared),
                                line, column);
        throw XmlParseError(QStringLiteral("Dokumentet refererar till entiteten \"%1\", som inte är deklarerad; "
                                           "entiteter ersätts inte")
                                .arg(errors.undeclaredEntity),
                            errors.firstLine, errors.firstColumn);
    }
    if (!d || !wellFormed) {
        if (d)
            xmlFreeDoc(d);
        QString reason = errors.firstMessage;
        if (reason.isEmpty())
            reason = QStringLiteral("Dokumentet kunde inte tolkas");
        throw XmlParseError(reason, errors.firstLine, errors.firstColumn);
    }
    if (!d->encoding)
        d->encoding = xmlStrdup(BAD_CAST "UTF-8");
    return d;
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

const QByteArray *validXmlName(const QString &name)
{
    // A document is built from a few names used again and again; the last
    // ones found valid are kept (per thread) with their UTF-8 form.
    struct Known {
        QString name;
        QByteArray utf8;
    };
    constexpr size_t kKnown = 32;
    thread_local std::vector<Known> known;
    thread_local size_t next = 0;
    // Mostly the very text kept (shared data), else an equal one.
    for (const Known &k : known)
        if (k.name.constData() == name.constData() && k.name.size() == name.size())
            return &k.utf8;
    for (const Known &k : known)
        if (k.name == name)
            return &k.utf8;
    QByteArray u = name.toUtf8();
    if (name.isEmpty() || firstInvalidXmlChar(name) >= 0 || xmlValidateName(xc(u), 0) != 0)
        return nullptr;
    if (known.size() < kKnown) {
        known.reserve(kKnown);
        known.push_back({name, u});
        return &known.back().utf8;
    }
    Known &slot = known[next];
    slot = {name, u};
    next = (next + 1) % kKnown;
    return &slot.utf8;
}

QByteArray checkedXmlName(const QString &name)
{
    if (const QByteArray *u = validXmlName(name))
        return *u;
    throw XmlError(QStringLiteral("Ogiltigt XML-namn: \"%1\"").arg(name));
}

void checkXmlName(const QString &name) { (void)checkedXmlName(name); }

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
        case XML_ELEMENT_NODE: appendText(c->children, out); break;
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
    case XML_PI_NODE: return fromXml(node->content);
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE: {
        // The common field element: one text child, taken as it stands.
        const xmlNodePtr only = node->children;
        if (!only)
            return QString();
        if (!only->next && (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE))
            return fromXml(only->content);
        QByteArray out;
        appendText(node->children, out);
        return QString::fromUtf8(out);
    }
    default: return QString();
    }
}

bool hasQualifiedName(xmlNodePtr node, QStringView name)
{
    const char *local = reinterpret_cast<const char *>(node->name);
    if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns && node->ns->prefix)
        return qualifiedName(node) == name;
    if (!local)
        return name.isEmpty();
    // Names are ASCII as a rule: compared without making a string of them.
    qsizetype i = 0;
    for (; local[i]; ++i) {
        const auto c = static_cast<unsigned char>(local[i]);
        if (c >= 0x80)
            return QAnyStringView::equal(name, QUtf8StringView(local));
        if (i >= name.size() || name[i].unicode() != c)
            return false;
    }
    return i == name.size();
}

QString qualifiedName(xmlNodePtr node)
{
    const QString local = fromXml(node->name);
    if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns && node->ns->prefix)
        return fromXml(node->ns->prefix) + QLatin1Char(':') + local;
    return local;
}

IndentGuard::IndentGuard() : m_prevIndent(xmlTreeIndentString), m_prevIndentOutput(xmlIndentTreeOutput)
{
    xmlTreeIndentString = "\t";
    xmlIndentTreeOutput = 1;
}

IndentGuard::~IndentGuard()
{
    xmlTreeIndentString = m_prevIndent;
    xmlIndentTreeOutput = m_prevIndentOutput;
}

} // namespace detail
} // namespace xml
