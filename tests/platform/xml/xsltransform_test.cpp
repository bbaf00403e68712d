/*
 * Checks how XslTransform loads a stylesheet and turns a source document into text, bytes or a new
 * document. The tests share one small source, built by list(), and take their stylesheets from
 * fixtures or from files they write into a temporary folder. Loading comes before running, and
 * trouble in either step is expected as a thrown XmlError, not as an empty result.
 */
#include "platform/xml/xsltransform.h"
#include "support/testenv.h"

#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace xml;

namespace {
// extra lands inside the root's start tag, so an attribute must bring its own leading space; left
// empty, the tag has no attributes.
XmlDocument list(const QString &extra = QString())
{
    XmlDocument d;
    d.loadXml(QStringLiteral("<list%1><item>ett</item><item>två</item></list>").arg(extra));
    return d;
}
XslTransform stylesheet(const char *name)
{
    XslTransform t;
    t.load(kvltest::fixture(QStringLiteral("xml/") + QLatin1String(name)));
    return t;
}
} // namespace

TEST(XslTransform, HtmlMethodIsKnownAndGivesHtmlText)
{
    XslTransform t = stylesheet("html_method.xsl");
    EXPECT_EQ(t.outputMethod(), XslOutputMethod::Html);
    EXPECT_EQ(t.outputEncoding(), QStringLiteral("ISO-8859-1"));
    // The same å is checked twice: as a character in this string, and below as the single byte E5
    // that ISO-8859-1 gives it, where UTF-8 would give C3 A5.
    const QString html = t.transformToString(list());
    EXPECT_TRUE(html.contains(QLatin1String("<html>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<p>två</p>"))) << html.toStdString();
    EXPECT_FALSE(html.startsWith(QLatin1String("<?xml")));
    // Serialised bytes follow xsl:output's encoding.
    EXPECT_TRUE(t.transformToBytes(list()).contains("<p>tv\xe5</p>"));
}

TEST(XslTransform, TextAndXmlResults)
{
    XslTransform text = stylesheet("text_method.xsl");
    EXPECT_EQ(text.outputMethod(), XslOutputMethod::Text);
    EXPECT_EQ(text.transformToString(list()), QStringLiteral("ett;två;"));

    XslTransform ns = stylesheet("node_set.xsl"); // msxsl:node-set
    EXPECT_EQ(ns.outputMethod(), XslOutputMethod::Xml);
    const XmlDocument result = ns.transformToDocument(list());
    EXPECT_EQ(result.documentElement().nodeName(), QStringLiteral("sum"));
    EXPECT_EQ(result.documentElement().text(), QStringLiteral("6"));
}

TEST(XslTransform, AnOutputEncodingTheLibraryCannotWriteFaithfullyIsRefused)
{
    // xsl:output names a loose spelling of Latin-1: the result would end at
    // the euro sign.
    XslTransform t = stylesheet("loose_encoding.xsl");
    // Only the bytes depend on the named encoding. The same object is used again afterwards, so
    // the throw must leave the loaded stylesheet usable.
    EXPECT_THROW(t.transformToBytes(list()), XmlError);
    // Read as text or as a document it is whole.
    EXPECT_EQ(t.transformToDocument(list()).documentElement().firstChild().text(), QStringLiteral("12,50 €"));
}

TEST(XslTransform, WritingAFileIsRefused)
{
    const QString target = kvltest::makeTempDir() + QStringLiteral("/stolen.txt");
    XslTransform t = stylesheet("writes_file.xsl");
    try {
        t.transformToDocument(list(QStringLiteral(" target=\"%1\"").arg(target)));
        FAIL() << "the transformation wrote a file";
    } catch (const XmlError &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("denied"))) << e.what();
    }
    // The error alone would not show that nothing was created before it was raised.
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(XslTransform, BadStylesheetsReportTheProcessorText)
{
    XslTransform t;
    EXPECT_THROW(t.load(QStringLiteral("/no/such.xsl")), XmlError);
    // The file is well-formed XML, so it is the unfinished XPath expression that has to make
    // load() throw, not the XML syntax.
    const QString bad = kvltest::makeTempDir() + QStringLiteral("/bad.xsl");
    kvltest::writeFile(bad,
                       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                       "<xsl:template match=\"/\"><xsl:value-of select=\"((\"/></xsl:template></xsl:stylesheet>");
    EXPECT_THROW(t.load(bad), XmlError);
    EXPECT_FALSE(t.isLoaded());
    EXPECT_THROW(t.transformToDocument(list()), XmlError);
}

namespace {
// A stylesheet that looks each item up in a table read with document().
QString lookupStylesheet(const QString &dir, const QString &href)
{
    // The file name is fixed, so another call with the same folder replaces the stylesheet; load
    // it before calling again.
    const QString xsl = dir + QStringLiteral("/lookup.xsl");
    // href is pasted into a quoted XPath string inside an XML attribute, so it must hold no quote,
    // ampersand or less-than sign. current() is the item of the for-each; a plain dot inside the
    // brackets would mean the table row.
    kvltest::writeFile(xsl,
                       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                       "<xsl:variable name=\"table\" select=\"document('"
                           + href.toUtf8()
                           + "')/table\"/>"
                             "<xsl:template match=\"/\"><out><xsl:for-each select=\"list/item\">"
                             "<x><xsl:value-of select=\"$table/row[@key=current()]/@value\"/></x>"
                             "</xsl:for-each></out></xsl:template></xsl:stylesheet>");
    return xsl;
}
} // namespace

// document() reads a local file beside the stylesheet; a file that cannot be
// read, a document declaring entities and the network are errors, never an
// empty node-set.
TEST(XslTransform, DocumentReadsLocalFilesAndRefusesTheRest)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("lookup"));
    kvltest::writeFile(dir + QStringLiteral("/table.xml"),
                       "<table><row key=\"ett\" value=\"1\"/><row key=\"två\" value=\"2\"/></table>");
    XslTransform t;
    t.load(lookupStylesheet(dir, QStringLiteral("table.xml")));
    const XmlDocument out = t.transformToDocument(list());
    // The items ett and två look up 1 and 2, and text() joins the two x elements into 12.
    EXPECT_EQ(out.documentElement().text(), QStringLiteral("12"));

    kvltest::writeFile(dir + QStringLiteral("/entities.xml"),
                       "<!DOCTYPE table [<!ENTITY v \"1\">]><table><row key=\"ett\" value=\"&v;\"/></table>");
    const struct {
        const char *href;
        const char *expected;
    } refused[] = {
        {"missing.xml", "missing.xml"},
        {"entities.xml", "entitet"},
        {"http://127.0.0.1:9/table.xml", "127.0.0.1"},
        {"ftp://127.0.0.1:9/table.xml", "127.0.0.1"},
    };
    for (const auto &r : refused) {
        XslTransform bad;
        // Loading stays outside the try block because it has to succeed: document() is evaluated
        // when the transform runs.
        bad.load(lookupStylesheet(dir, QLatin1String(r.href)));
        try {
            bad.transformToDocument(list());
            ADD_FAILURE() << r.href << ": transformed";
        } catch (const XmlError &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(r.expected)))
                << r.href << ": " << e.message().toStdString();
        }
    }
}

TEST(XslTransform, MessagesOfTransformsOnSeveralThreadsStayApart)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("threads"));
    const QString bad = dir + QStringLiteral("/bad.xsl");
    kvltest::writeFile(bad,
                       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                       "<xsl:template match=\"/\"><xsl:value-of select=\"((\"/></xsl:template></xsl:stylesheet>");
    const QString fails = dir + QStringLiteral("/fails.xsl");
    kvltest::writeFile(fails,
                       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                       "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">stopp</xsl:message>"
                       "</xsl:template></xsl:stylesheet>");
    XslTransform shared = stylesheet("text_method.xsl");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n) {
        // n is copied because the loop goes on changing it; the rest is captured by reference and
        // must outlive the threads, which are joined below.
        threads.emplace_back([&, n] {
            for (int i = 0; i < 40; ++i) {
                try {
                    XslTransform t;
                    // Odd threads fail in load(), even ones load and then fail on the terminating
                    // message, so two error texts arise side by side. Thread 1 must see its own
                    // load error, not stopp from thread 0 or 2.
                    t.load(n % 2 ? bad : fails);
                    if (n % 2)
                        ++wrong;
                    else
                        t.transformToString(list());
                    ++wrong;
                } catch (const XmlError &e) {
                    const bool own =
                        e.message().contains(n % 2 ? QStringLiteral("kunde inte läsas") : QStringLiteral("stopp"));
                    if (!own)
                        ++wrong;
                }
                if (shared.transformToString(list()).isEmpty())
                    ++wrong;
            }
        });
    }
    // Joining comes before the count is read, so all 160 rounds (4 threads of 40) are in it.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(XslTransform, SourceDeclaringEntitiesIsRefused)
{
    // The document model's loader refuses it before any transform sees it.
    XmlDocument d;
    // The entity is internal and expands to one letter, so the refusal rests on its declaration,
    // not on size or an outside reference.
    EXPECT_THROW(d.loadXml(QStringLiteral("<!DOCTYPE list [<!ENTITY e \"x\">]><list><item>&e;</item></list>")),
                 XmlParseError);
}
