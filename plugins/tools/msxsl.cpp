// msxsl: Kvarnlink's command-line XSL processor over libxslt, with the
// argument order of the classic Windows tool:
//
//   msxsl <source> <stylesheet> [-o <outfile>]
//
// It prints nothing when it succeeds (callers take any output for a
// failure) and a message on standard error, with exit code 1, otherwise.
// Without -o the result goes to standard output. The source never has its
// entities expanded or a DTD loaded; the stylesheet may not write files or
// reach the network; msxsl:node-set is available. Under an address-space
// limit (the caller's memory bound) the transformation may take half of it
// and fails with a message beyond that, rather than running out of memory
// half-way and writing a wrong result.
#include "platform/win/safefile.h"
#include "platform/win/systemerror.h"
#include "platform/xml/xmldocument.h"
#include "platform/xml/xsltransform.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <sys/resource.h>

namespace {

int fail(const QString &text)
{
    std::fprintf(stderr, "msxsl: %s\n", text.toUtf8().constData());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QString source, stylesheet, outfile;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QFile::decodeName(argv[i]);
        if (arg == QLatin1String("-o")) {
            if (i + 1 >= argc)
                return fail(QStringLiteral("-o needs a file name"));
            outfile = QFile::decodeName(argv[++i]);
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            return fail(QStringLiteral("unknown option ") + arg);
        } else if (source.isEmpty()) {
            source = arg;
        } else if (stylesheet.isEmpty()) {
            stylesheet = arg;
        } else {
            return fail(QStringLiteral("parameters are not supported: ") + arg);
        }
    }
    if (source.isEmpty() || stylesheet.isEmpty())
        return fail(QStringLiteral("usage: msxsl <source> <stylesheet> [-o <outfile>]"));
    try {
        if (!QFileInfo(source).isFile())
            return fail(QStringLiteral("no such source file: ") + source);
        if (!QFileInfo(stylesheet).isFile())
            return fail(QStringLiteral("no such stylesheet: ") + stylesheet);
        xml::XmlDocument doc;
        doc.setPreserveWhiteSpace(true);
        doc.load(source);
        xml::XslTransform xsl;
        xsl.load(stylesheet);
        rlimit space{};
        if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
            xml::XslLimits limits;
            limits.memoryBytes = qint64(space.rlim_cur / 2);
            xsl.setLimits(limits);
        }
        const QByteArray result = xsl.transformToBytes(doc);
        if (outfile.isEmpty()) {
            std::fwrite(result.constData(), 1, size_t(result.size()), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        // Whole or not at all: every write, the sync and the close checked
        // (a full disk is a failure, never an empty or cut result).
        if (!win::replaceFileContents(outfile, result)) {
            const int err = errno;
            return fail(QStringLiteral("cannot write ") + outfile + QStringLiteral(": ") + win::systemErrorText(err));
        }
        return 0;
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    }
}
