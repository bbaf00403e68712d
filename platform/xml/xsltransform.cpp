#include "platform/xml/xsltransform.h"
#include "platform/xml/xmlsupport_p.h"

#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace xml {

using namespace detail;

struct XslTransform::Impl {
    xsltStylesheetPtr style = nullptr;
    XslLimits limits;
    ~Impl()
    {
        if (style)
            xsltFreeStylesheet(style);
    }
};

namespace {

// What a transformation may not do stops it with an error, so the output
// never silently lacks what was refused.
int forbidAndStop(xsltSecurityPrefsPtr, xsltTransformContextPtr ctxt, const char *value)
{
    if (ctxt) {
        xsltTransformError(ctxt, nullptr, nullptr, "Otillåten åtgärd i XSL-transformationen: %s\n", value ? value : "");
        ctxt->state = XSLT_STATE_STOPPED;
    }
    return 0;
}

bool declaresEntities(xmlDocPtr doc)
{
    for (xmlDtdPtr dtd : {doc->intSubset, doc->extSubset})
        if (dtd && (dtd->entities || dtd->pentities))
            return true;
    return false;
}

// Stops a transformation from another thread when its time is up.
class Watchdog {
public:
    Watchdog(xsltTransformContextPtr ctxt, int timeoutMs) : m_ctxt(ctxt)
    {
        if (timeoutMs <= 0)
            return;
        m_thread = std::thread([this, timeoutMs] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_finished; })) {
                m_fired = true;
                // The processor looks at its state between instructions.
                __atomic_store_n(&m_ctxt->state, XSLT_STATE_STOPPED, __ATOMIC_SEQ_CST);
            }
        });
    }
    ~Watchdog()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    bool fired()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fired;
    }

private:
    xsltTransformContextPtr m_ctxt;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_fired = false;
    std::thread m_thread;
};

// Applies the stylesheet under the security preferences and the limits; the
// result document belongs to the caller.
xmlDocPtr runTransform(xsltStylesheetPtr style, const std::shared_ptr<DocImpl> &tree, const XslLimits &limits)
{
    if (!style)
        throw XmlError(QStringLiteral("Ingen XSL-fil är laddad"));
    // The document loader refuses these; a document made any other way is
    // refused here, before an entity could be expanded.
    if (declaresEntities(tree->doc))
        throw XmlError(QStringLiteral("XSL-transformationen misslyckades: dokumentet deklarerar entiteter"));
    ErrorCapture errors;

    // xsl:strip-space removes (and frees) text nodes of the input; work on a
    // copy then, so that no node of the caller's document goes away.
    xmlDocPtr input = tree->doc;
    xmlDocPtr copy = nullptr;
    if (style->stripSpaces) {
        copy = xmlCopyDoc(input, 1);
        input = copy;
    }

    xsltTransformContextPtr ctxt = xsltNewTransformContext(style, input);
    if (!ctxt) {
        if (copy)
            xmlFreeDoc(copy);
        throw XmlError(QStringLiteral("XSL-transformationen kunde inte startas"));
    }
    xsltSecurityPrefsPtr sec = xsltNewSecurityPrefs();
    xsltSetSecurityPrefs(sec, XSLT_SECPREF_WRITE_FILE, forbidAndStop);
    xsltSetSecurityPrefs(sec, XSLT_SECPREF_CREATE_DIRECTORY, forbidAndStop);
    xsltSetSecurityPrefs(sec, XSLT_SECPREF_READ_NETWORK, forbidAndStop);
    xsltSetSecurityPrefs(sec, XSLT_SECPREF_WRITE_NETWORK, forbidAndStop);
    xsltSetCtxtSecurityPrefs(sec, ctxt);
    xsltSetTransformErrorFunc(ctxt, &errors, captureGenericMessage);

    xmlDocPtr result = nullptr;
    bool timedOut = false;
    bool overBudget = false;
    {
        MemoryBudget budget(limits.memoryBytes, ctxt);
        Watchdog watchdog(ctxt, limits.timeoutMs);
        result = xsltApplyStylesheetUser(style, input, nullptr, nullptr, nullptr, ctxt);
        timedOut = watchdog.fired();
        overBudget = budget.exceeded();
        // The result is given back even when it was stopped: it goes.
        if (result && (timedOut || overBudget)) {
            xmlFreeDoc(result);
            result = nullptr;
        }
    }
    const bool failed = !result || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED;
    xsltFreeTransformContext(ctxt);
    xsltFreeSecurityPrefs(sec);
    if (copy)
        xmlFreeDoc(copy);
    if (failed) {
        if (result)
            xmlFreeDoc(result);
        if (timedOut)
            throw XmlError(QStringLiteral("XSL-transformationen avbröts: den pågick längre än %1 sekunder")
                               .arg(limits.timeoutMs / 1000.0));
        if (overBudget)
            throw XmlError(QStringLiteral("XSL-transformationen avbröts: den behövde mer än %1 MB minne")
                               .arg(limits.memoryBytes / (1024 * 1024)));
        QString text = errors.text();
        if (text.isEmpty())
            text = QStringLiteral("okänt fel");
        throw XmlError(QStringLiteral("XSL-transformationen misslyckades: %1").arg(text));
    }
    return result;
}

QByteArray serialiseResult(xmlDocPtr result, xsltStylesheetPtr style)
{
    const char *encoding = reinterpret_cast<const char *>(style->encoding);
    if (!writableEncoding(encoding))
        throw XmlError(
            QStringLiteral("XSL-resultatet kan inte skrivas med teckenkodningen %1").arg(QString::fromUtf8(encoding)));
    xmlChar *buf = nullptr;
    int len = 0;
    if (xsltSaveResultToString(&buf, &len, result, style) != 0)
        throw XmlError(QStringLiteral("XSL-resultatet kunde inte skrivas"));
    QByteArray out(reinterpret_cast<const char *>(buf), len);
    xmlFree(buf);
    return out;
}

} // namespace

XslTransform::XslTransform() : m_d(std::make_unique<Impl>()) { ensureLibraryInit(); }

XslTransform::~XslTransform() = default;
XslTransform::XslTransform(XslTransform &&) noexcept = default;
XslTransform &XslTransform::operator=(XslTransform &&) noexcept = default;

void XslTransform::load(const QString &stylesheetFile)
{
    if (!QFileInfo(stylesheetFile).isFile())
        throw XmlError(QStringLiteral("Filen finns inte: %1").arg(stylesheetFile));
    ErrorCapture errors;
    const QByteArray path = QFileInfo(stylesheetFile).absoluteFilePath().toUtf8();
    xsltStylesheetPtr style = xsltParseStylesheetFile(xc(path));
    if (!style || style->errors > 0) {
        if (style)
            xsltFreeStylesheet(style);
        QString text = errors.text();
        if (text.isEmpty())
            text = QStringLiteral("okänt fel");
        throw XmlError(QStringLiteral("XSL-filen %1 kunde inte läsas: %2").arg(stylesheetFile, text));
    }
    if (m_d->style)
        xsltFreeStylesheet(m_d->style);
    m_d->style = style;
}

void XslTransform::setLimits(const XslLimits &limits) { m_d->limits = limits; }

bool XslTransform::isLoaded() const { return m_d && m_d->style; }

XslOutputMethod XslTransform::outputMethod() const
{
    if (!isLoaded())
        return XslOutputMethod::Xml;
    const xmlChar *method = nullptr;
    const xmlChar *uri = nullptr;
    // Imported stylesheets may declare the output.
    for (xsltStylesheetPtr s = m_d->style; s && !method; s = xsltNextImport(s)) {
        method = s->method;
        uri = s->methodURI;
    }
    if (!method || uri)
        return XslOutputMethod::Xml;
    if (xmlStrEqual(method, BAD_CAST "html"))
        return XslOutputMethod::Html;
    if (xmlStrEqual(method, BAD_CAST "text"))
        return XslOutputMethod::Text;
    return XslOutputMethod::Xml;
}

QString XslTransform::outputEncoding() const
{
    if (!isLoaded())
        return QString();
    for (xsltStylesheetPtr s = m_d->style; s; s = xsltNextImport(s))
        if (s->encoding)
            return fromXml(s->encoding);
    return QString();
}

XmlDocument XslTransform::transformToDocument(const XmlDocument &source) const
{
    xmlDocPtr result = runTransform(m_d ? m_d->style : nullptr, source.tree(), m_d ? m_d->limits : XslLimits());
    auto holder = std::make_shared<DocHolder>();
    if (!result->encoding) {
        const QString enc = outputEncoding();
        result->encoding = xmlStrdup(BAD_CAST(enc.isEmpty() ? QByteArray("UTF-8") : enc.toUtf8()).constData());
    }
    holder->tree = newTree(result, holder);
    return XmlDocument(holder);
}

QByteArray XslTransform::transformToBytes(const XmlDocument &source) const
{
    xmlDocPtr result = runTransform(m_d ? m_d->style : nullptr, source.tree(), m_d ? m_d->limits : XslLimits());
    try {
        QByteArray out = serialiseResult(result, m_d->style);
        xmlFreeDoc(result);
        return out;
    } catch (...) {
        xmlFreeDoc(result);
        throw;
    }
}

QString XslTransform::transformToString(const XmlDocument &source) const
{
    xmlDocPtr result = runTransform(m_d ? m_d->style : nullptr, source.tree(), m_d ? m_d->limits : XslLimits());
    QString out;
    if (outputMethod() == XslOutputMethod::Text) {
        out = collectText(reinterpret_cast<xmlNodePtr>(result));
    } else {
        // Serialised in UTF-8 whatever xsl:output names, then decoded.
        xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
        const int rc = xsltSaveResultTo(buf, result, m_d->style);
        const xmlChar *content = xmlOutputBufferGetContent(buf);
        out = QString::fromUtf8(reinterpret_cast<const char *>(content),
                                static_cast<qsizetype>(xmlOutputBufferGetSize(buf)));
        xmlOutputBufferClose(buf);
        if (rc < 0) {
            xmlFreeDoc(result);
            throw XmlError(QStringLiteral("XSL-resultatet kunde inte skrivas"));
        }
    }
    xmlFreeDoc(result);
    return out;
}

} // namespace xml
