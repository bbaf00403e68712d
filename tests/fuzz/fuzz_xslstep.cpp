// Stylesheets as the XSL step's built-in method runs them, within the
// step's kind of limits: any stylesheet compiles and transforms an order,
// or fails with an error; it never writes a file or takes more than its
// limits.
#include "fuzztarget.h"

#include "platform/xml/xmldocument.h"
#include "platform/xml/xsltransform.h"

#include <QDir>
#include <QFile>
#include <exception>
#include <unistd.h>

namespace {

struct Scratch {
    QString folder = QDir::tempPath() + QStringLiteral("/kvl-fuzz-xslstep-%1").arg(qint64(::getpid()));
    Scratch() { QDir().mkpath(folder); }
    ~Scratch() { QDir(folder).removeRecursively(); }
};

const char *kOrder = "<?xml version=\"1.0\"?><order nr=\"1\"><row art=\"A-1\" qty=\"2\">Skruv åäö</row>"
                     "<row art=\"B&amp;2\" qty=\"-1\"/><note><![CDATA[<x>]]></note></order>";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Scratch scratch;
    const QString sheet = scratch.folder + QStringLiteral("/sheet.xsl");
    {
        QFile f(sheet);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    try {
        xml::XmlDocument source;
        source.setPreserveWhiteSpace(true);
        source.loadXml(QString::fromUtf8(kOrder));
        xml::XslTransform xsl;
        xsl.load(sheet);
        // Short bounds: a stylesheet that runs on costs a quarter of a
        // second of the fuzzing, not seconds.
        xsl.setLimits({250, 64 * 1024 * 1024});
        const xml::XslOutputMethod method = xsl.outputMethod();
        if (method == xml::XslOutputMethod::Text || method == xml::XslOutputMethod::Html)
            (void)xsl.transformToString(source);
        else
            (void)xsl.transformToDocument(source).xml();
    } catch (const std::exception &) {
        // Refused or failed with a message: a valid outcome.
    }
    if (QDir(scratch.folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).size() != 1)
        fuzzFailure("the stylesheet wrote a file");
    return 0;
}
