#include "platform/xml/xsltransform.h"
#include "support/testenv.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace xml;

namespace {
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
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(XslTransform, BadStylesheetsReportTheProcessorText)
{
    XslTransform t;
    EXPECT_THROW(t.load(QStringLiteral("/no/such.xsl")), XmlError);
    const QString bad = kvltest::makeTempDir() + QStringLiteral("/bad.xsl");
    kvltest::writeFile(bad, "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                            "<xsl:template match=\"/\"><xsl:value-of select=\"((\"/></xsl:template></xsl:stylesheet>");
    EXPECT_THROW(t.load(bad), XmlError);
    EXPECT_FALSE(t.isLoaded());
    EXPECT_THROW(t.transformToDocument(list()), XmlError);
}
