// A rule with the XSL step, set up by its files and run by the program itself
// ("/runscript"): the process ends normally and the transformed file is where
// the import takes it.
#include "commandlinefixture.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

class XslRuleCommandLine : public CommandLineRun {
protected:
    XslRuleCommandLine() : CommandLineRun("xslrule") {}

    void SetUp() override
    {
        CommandLineRun::SetUp();
        if (HasFatalFailure())
            return;
        source = kvltest::makeTempDir(QStringLiteral("inkorg"));
        const QString style = work + QStringLiteral("/order.xsl");
        kvltest::writeFile(style,
                           "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                           "<xsl:template match=\"/\"><orders><order nr=\"{/o/@nr}\"/></orders></xsl:template>"
                           "</xsl:stylesheet>");
        kvltest::writeFile(work + QStringLiteral("/data/rules.txt"), "webb;Ordrar från webben;1\r\n");
        kvltest::writeFile(
            work + QStringLiteral("/data/ruleitems.txt"),
            "webb;101;Hämta;get;plugin_get_dir;1\r\nwebb;102;Transformera;xform;plugin_transform_xstyle;2\r\n");
        kvltest::writeFile(work + QStringLiteral("/rules/webb/101/plugins.ini"),
                           "[plugin_get_dir]\r\nSOURCE_FOLDER=" + QFile::encodeName(source)
                               + "\r\nSETTLE_TIME_MS=0\r\n");
        kvltest::writeFile(work + QStringLiteral("/rules/webb/102/plugins.ini"),
                           "[plugin_transform_xstyle]\r\nPLUGIN_STYLESHEET=" + QFile::encodeName(style) + "\r\n");
        script = work + QStringLiteral("/runrule.pas");
        kvltest::writeFile(script, "begin\r\n  RunRule('webb');\r\nend.\r\n");
    }

    QStringList waiting() const
    {
        return QDir(work + QStringLiteral("/import/obehandlade")).entryList(QDir::Files, QDir::Name);
    }

    QString source, script;
};

TEST_F(XslRuleCommandLine, RunEndsNormallyWithTheTransformedFile)
{
    kvltest::writeFile(source + QStringLiteral("/a.xml"), "<o nr=\"5001\"/>");

    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/runscript"), script}, QString(), &err), 0)
        << err.constData() << log().constData();

    EXPECT_EQ(waiting(), QStringList({QStringLiteral("xformed_a.xml")}));
    EXPECT_TRUE(
        kvltest::readFile(work + QStringLiteral("/import/obehandlade/xformed_a.xml")).contains("<order nr=\"5001\"/>"));
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/import/behandlade/a.xml")));
}

// The result waits in the import area for the import: the next run leaves it
// alone, transforms only what it fetched, and a run with nothing new is clean.
TEST_F(XslRuleCommandLine, AResultIsNeverTransformedAgain)
{
    kvltest::writeFile(source + QStringLiteral("/a.xml"), "<o nr=\"1\"/>");
    ASSERT_EQ(kvarnlink({QStringLiteral("/runscript"), script}), 0) << log().constData();
    ASSERT_EQ(kvarnlink({QStringLiteral("/runscript"), script}), 0) << log().constData();
    EXPECT_EQ(waiting(), QStringList({QStringLiteral("xformed_a.xml")}));

    kvltest::writeFile(source + QStringLiteral("/b.xml"), "<o nr=\"2\"/>");
    ASSERT_EQ(kvarnlink({QStringLiteral("/runscript"), script}), 0) << log().constData();
    EXPECT_EQ(waiting(), QStringList({QStringLiteral("xformed_a.xml"), QStringLiteral("xformed_b.xml")}));
    EXPECT_TRUE(
        kvltest::readFile(work + QStringLiteral("/import/obehandlade/xformed_a.xml")).contains("<order nr=\"1\"/>"));
    EXPECT_TRUE(QDir(work + QStringLiteral("/import/felaktiga")).isEmpty());
}

} // namespace
