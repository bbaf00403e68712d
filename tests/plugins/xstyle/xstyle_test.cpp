// The XSL transform plug-in: the built-in method (plain text or XML by the
// stylesheet's output method), the outside processor (our msxsl, and fake
// ones that are silent, warn or hang), and what neither may do: expand an
// entity of the source, write a file from the stylesheet.
#include "platform/win/inifile.h"
#include "plugins/plugin_transform_xstyle/visualplugin.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/resource.h>

// Memory figures mean nothing under AddressSanitizer (it keeps freed memory).
#if defined(__SANITIZE_ADDRESS__)
#define KVL_MEMORY_FIGURES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVL_MEMORY_FIGURES 0
#endif
#endif
#ifndef KVL_MEMORY_FIGURES
#define KVL_MEMORY_FIGURES 1
#endif

namespace {

// The peak of this process's memory so far, in kB.
long peakKb()
{
    struct rusage r {};
    ::getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

const char *kToOrder = R"X(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/order"><Order number="{nr}"/></xsl:template>
</xsl:stylesheet>)X";

const char *kToText = R"X(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html"/>
<xsl:template match="/order">Order <xsl:value-of select="nr"/>
Rad två åäö</xsl:template>
</xsl:stylesheet>)X";

const char *kNodeSet = R"X(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
  xmlns:msxsl="urn:schemas-microsoft-com:xslt">
<xsl:variable name="rows"><r>1</r><r>2</r></xsl:variable>
<xsl:template match="/"><n><xsl:value-of select="count(msxsl:node-set($rows)/r)"/></n></xsl:template>
</xsl:stylesheet>)X";

const char *kWritesFile = R"X(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
  xmlns:exsl="http://exslt.org/common" extension-element-prefixes="exsl">
<xsl:param name="target"/>
<xsl:template match="/"><exsl:document href="HREF">stolen</exsl:document><done/></xsl:template>
</xsl:stylesheet>)X";

// A string that doubles 40 times.
const char *kGreedy = R"X(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><r><xsl:call-template name="d"><xsl:with-param name="s" select="'0123456789abcdef'"/><xsl:with-param name="n" select="40"/></xsl:call-template></r></xsl:template>
<xsl:template name="d"><xsl:param name="s"/><xsl:param name="n"/><xsl:choose>
<xsl:when test="$n &gt; 0"><xsl:call-template name="d"><xsl:with-param name="s" select="concat($s, $s)"/><xsl:with-param name="n" select="$n - 1"/></xsl:call-template></xsl:when>
<xsl:otherwise><xsl:value-of select="string-length($s)"/></xsl:otherwise></xsl:choose></xsl:template>
</xsl:stylesheet>)X";

class XStyle : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = kvltest::makeTempDir(QStringLiteral("xstyle"));
        prefs = base + "/step";
        source = base + "/in/order \"1\" med blank.xml";
        kvltest::writeFile(source, "<order><nr>1</nr></order>");
        dest = base + "/out/sub/result.tmp";
        // The host gives a new temporary file in an existing folder.
        QDir().mkpath(base + "/out/sub");
        log = base + "/plugins.txt";
    }
    void configure(const QString &stylesheet, int method, const QString &processor = QString(),
                   const QString &command = QString())
    {
        QDir().mkpath(prefs);
        QFile::remove(prefs + "/plugins.ini");
        TIniFile ini(prefs + "/plugins.ini");
        ini.WriteString("plugin_transform_xstyle", "PLUGIN_STYLESHEET", stylesheet);
        ini.WriteString("plugin_transform_xstyle", "PLUGIN_XSL_METHOD", QString::number(method));
        ini.WriteString("plugin_transform_xstyle", "PLUGIN_XSL_PATH_TO_MSXSL", processor);
        ini.WriteString("plugin_transform_xstyle", "PLUGIN_XSL_COMMAND", command);
        plugin = std::make_unique<plugin_transform_xstyle::TVisualPlugin>();
        plugin->SetPrefsFolder(prefs);
        plugin->setLogFile(log);
    }
    QString sheet(const char *text, const QString &name = "sheet.xsl")
    {
        kvltest::writeFile(base + "/" + name, text);
        return base + "/" + name;
    }
    QString fake(const QString &script)
    {
        const QString path = base + "/fake-processor";
        kvltest::writeFile(path, ("#!/bin/sh\n" + script + "\n").toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    bool transform() { return plugin->Transformfile(source, dest, nullptr); }
    QString logText() const { return QString::fromUtf8(kvltest::readFile(log)); }

    QString base, prefs, source, dest, log;
    std::unique_ptr<plugin_transform_xstyle::TVisualPlugin> plugin;
};

TEST_F(XStyle, BuiltInGivesXmlOrPlainTextByTheOutputMethod)
{
    configure(sheet(kToOrder), 0);
    ASSERT_TRUE(transform()) << plugin->getLastError().toStdString();
    EXPECT_TRUE(kvltest::readFile(dest).contains("<Order number=\"1\"/>")) << kvltest::readFile(dest).toStdString();
    EXPECT_TRUE(kvltest::readFile(dest).startsWith("<?xml"));

    configure(sheet(kToText), 0);
    ASSERT_TRUE(transform()) << plugin->getLastError().toStdString();
    EXPECT_EQ(kvltest::readFile(dest), QByteArray("Order 1\r\nRad tv\xe5 \xe5\xe4\xf6\r\n"));

    configure(sheet(kNodeSet), 0);
    ASSERT_TRUE(transform()) << plugin->getLastError().toStdString();
    EXPECT_TRUE(kvltest::readFile(dest).contains(">2</n>"));
    EXPECT_TRUE(logText().contains("[plugin_transform_xstyle]::xform::Transformerar fil [" + source + "]"));
}

TEST_F(XStyle, FailuresAreReportedAndNothingFalseSucceeds)
{
    configure(base + "/missing.xsl", 0);
    EXPECT_FALSE(transform());
    EXPECT_EQ(plugin->getLastError(), "Filen finns inte: " + base + "/missing.xsl");

    configure(sheet(kToOrder), 2);
    EXPECT_FALSE(transform());
    EXPECT_TRUE(plugin->getLastError().contains("PLUGIN_XSL_METHOD")) << plugin->getLastError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(dest));

    // Not XML: the method fails, the reason is in the log.
    kvltest::writeFile(source, "not xml");
    configure(sheet(kToOrder), 0);
    EXPECT_FALSE(transform());
    EXPECT_TRUE(plugin->getLastError().startsWith("Kunde inte behandla fil: ")) << plugin->getLastError().toStdString();
    EXPECT_TRUE(logText().contains("xform::Ett fel uppstod under transformationen:"));
}

TEST_F(XStyle, NeitherMethodExpandsEntitiesOrLetsTheStylesheetWriteFiles)
{
    const QString secret = base + "/secret.txt";
    kvltest::writeFile(secret, "top secret");
    kvltest::writeFile(
        source,
        ("<!DOCTYPE order [<!ENTITY e SYSTEM \"file://" + secret + "\">]><order><nr>&e;</nr></order>").toUtf8());
    const QString target = base + "/written.txt";
    QByteArray writes(kWritesFile);
    writes.replace("HREF", target.toUtf8());
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        configure(sheet(kToOrder), method, kvltest::binDir() + "/msxsl", QString());
        transform();
        EXPECT_FALSE(kvltest::readFile(dest).contains("top secret"));
        QFile::remove(dest);

        kvltest::writeFile(source, "<order><nr>1</nr></order>");
        configure(sheet(writes.constData(), "writes.xsl"), method, kvltest::binDir() + "/msxsl", QString());
        EXPECT_FALSE(transform());
        EXPECT_FALSE(QFileInfo::exists(target));
        kvltest::writeFile(
            source,
            ("<!DOCTYPE order [<!ENTITY e SYSTEM \"file://" + secret + "\">]><order><nr>&e;</nr></order>").toUtf8());
    }
}

TEST_F(XStyle, OutsideProcessorOurMsxsl)
{
    configure(sheet(kNodeSet), 1, kvltest::binDir() + "/msxsl", QString());
    ASSERT_TRUE(transform()) << logText().toStdString();
    EXPECT_TRUE(kvltest::readFile(dest).contains(">2</n>"));
    EXPECT_TRUE(logText().contains("xform::Klar!"));

    // The processor named by its folder.
    configure(sheet(kToOrder), 1, kvltest::binDir(), QString());
    ASSERT_TRUE(transform()) << logText().toStdString();
    EXPECT_TRUE(kvltest::readFile(dest).contains("<Order number=\"1\"/>"));

    configure(sheet(kToOrder), 1, base + "/nowhere/msxsl", QString());
    EXPECT_FALSE(transform());
    EXPECT_TRUE(logText().contains("Hittade inte MSXSL [" + base + "/nowhere/msxsl]"));
}

TEST_F(XStyle, OutsideProcessorsOutputDecides)
{
    // Silent: success, whatever it wrote. Arguments come as the template says.
    configure(sheet(kToOrder), 1, fake("printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"; : > \"$4\""),
              " $source $stylesheet -o $outfile ");
    EXPECT_TRUE(transform()) << logText().toStdString();
    EXPECT_EQ(QString::fromUtf8(kvltest::readFile(base + "/args")).split('\n', Qt::SkipEmptyParts),
              QStringList({source, base + "/sheet.xsl", "-o", dest}));

    // A warning on standard error with a good result still fails.
    configure(sheet(kToOrder), 1, fake("echo '<x/>' > \"$4\"; echo 'warning: old stylesheet' >&2"));
    EXPECT_FALSE(transform());
    EXPECT_EQ(plugin->getLastError(), "Kunde inte behandla fil: Ett fel uppstod när MSXSL kördes");
    EXPECT_TRUE(logText().contains("warning: old stylesheet"));

    // One that hangs is stopped within the limit.
    configure(sheet(kToOrder), 1, fake("exec sleep 60"));
    plugin->ProcessorTimeoutMs = 300;
    EXPECT_FALSE(transform());
    EXPECT_TRUE(logText().contains("MSXSL avslutades inte"));

    // A template without $outfile still runs.
    configure(sheet(kToOrder), 1, fake("exit 0"), "$source $stylesheet");
    EXPECT_TRUE(transform());
}

// A silent processor that was given the result file must have written it:
// the host's empty file left untouched, or gone, is no result; an empty
// file the processor wrote is an empty result.
TEST_F(XStyle, TheOutsideProcessorMustWriteItsResult)
{
    const struct {
        const char *script;
        bool ok;
    } cases[] = {
        {"exit 0", false},
        {"rm -f \"$4\"", false},
        {": > \"$4\"", true},
        {"printf '<x/>' > \"$4\"", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        kvltest::writeFile(dest, ""); // as the host makes it
        configure(sheet(kToOrder), 1, fake(QString::fromUtf8(c.script)), " $source $stylesheet -o $outfile ");
        EXPECT_EQ(transform(), c.ok) << logText().toStdString();
        if (!c.ok) {
            EXPECT_EQ(plugin->getLastError(), "Kunde inte behandla fil: MSXSL skrev inget resultat till " + dest);
        }
    }
}

// Output of the outside processor is kept for the log only up to a bound,
// in memory that does not grow with it; any output fails the transform,
// and without "$outfile" the destination holds only what the processor
// itself wrote there (here nothing).
TEST_F(XStyle, LargeOutputOfTheOutsideProcessorIsNotHeldInMemory)
{
    configure(sheet(kToOrder), 1, fake("head -c 10000000 /dev/zero | tr '\\0' 'x'"), "$source $stylesheet");
    const long before = peakKb();
    EXPECT_FALSE(transform()) << "output still counts as a failure";
    if (KVL_MEMORY_FIGURES) {
        EXPECT_LT(peakKb() - before, 100 * 1024) << "kB more at the peak";
    }
    EXPECT_EQ(QFileInfo(dest).size(), 0);
    EXPECT_LT(QFileInfo(log).size(), 200 * 1024);
    EXPECT_TRUE(logText().contains("byte till)")) << logText().right(200).toStdString();
}

// The built-in method stops at the step's limits of time and memory.
TEST_F(XStyle, BuiltInTransformsAreBounded)
{
    // 2^60 template calls.
    const char *endless = R"X(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><r><xsl:call-template name="t"><xsl:with-param name="n" select="60"/></xsl:call-template></r></xsl:template>
<xsl:template name="t"><xsl:param name="n"/><xsl:if test="$n &gt; 0">
<xsl:call-template name="t"><xsl:with-param name="n" select="$n - 1"/></xsl:call-template>
<xsl:call-template name="t"><xsl:with-param name="n" select="$n - 1"/></xsl:call-template></xsl:if></xsl:template>
</xsl:stylesheet>)X";
    const char *greedy = kGreedy;
    configure(sheet(endless), 0);
    TIniFile(prefs + "/plugins.ini").WriteString("plugin_transform_xstyle", "PLUGIN_XSL_TIMEOUT", "1");
    plugin->SetPrefsFolder(prefs);
    EXPECT_FALSE(transform());
    EXPECT_TRUE(plugin->getLastError().contains("längre än 1 sekunder")) << plugin->getLastError().toStdString();

    configure(sheet(greedy), 0);
    TIniFile(prefs + "/plugins.ini").WriteString("plugin_transform_xstyle", "PLUGIN_XSL_MEMORY_LIMIT", "64");
    plugin->SetPrefsFolder(prefs);
    const long before = peakKb();
    EXPECT_FALSE(transform());
    EXPECT_TRUE(plugin->getLastError().contains("mer än 64 MB minne")) << plugin->getLastError().toStdString();
    if (KVL_MEMORY_FIGURES) {
        EXPECT_LT(peakKb() - before, 400 * 1024) << "kB more at the peak";
    }

    // Within the limits the same stylesheet works.
    TIniFile(prefs + "/plugins.ini").WriteString("plugin_transform_xstyle", "PLUGIN_XSL_MEMORY_LIMIT", "");
    kvltest::writeFile(base + "/small.xsl", QByteArray(greedy).replace("select=\"40\"", "select=\"4\""));
    configure(base + "/small.xsl", 0);
    ASSERT_TRUE(transform()) << plugin->getLastError().toStdString();
    EXPECT_TRUE(kvltest::readFile(dest).contains("<r>256</r>")) << kvltest::readFile(dest).toStdString();
}

// The outside processor gets the step's memory limit too: our msxsl with
// the doubling stylesheet stops there and the transform fails.
TEST_F(XStyle, TheOutsideProcessorIsBoundedInMemory)
{
    if (KVL_SANITIZE)
        GTEST_SKIP() << "a sanitized build starts the processor without the address-space limit (the sanitizer "
                        "reserves terabytes of it), so the bound cannot be observed here";
    configure(sheet(kGreedy), 1, kvltest::binDir() + "/msxsl", QString());
    TIniFile(prefs + "/plugins.ini").WriteString("plugin_transform_xstyle", "PLUGIN_XSL_MEMORY_LIMIT", "256");
    plugin->SetPrefsFolder(prefs);
    EXPECT_FALSE(transform());
    EXPECT_TRUE(plugin->getLastError().contains("Ett fel uppstod när MSXSL kördes"))
        << plugin->getLastError().toStdString();
    EXPECT_TRUE(logText().contains("128 MB minne")) << logText().toStdString();
    if (KVL_MEMORY_FIGURES) {
        struct rusage children {};
        ::getrusage(RUSAGE_CHILDREN, &children);
        EXPECT_LT(children.ru_maxrss, 300 * 1024) << "kB at the processor's peak";
    }
}

// One that ends by a signal without a word has not succeeded.
TEST_F(XStyle, AnOutsideProcessorEndedByASignalHasNotSucceeded)
{
    configure(sheet(kToOrder), 1, fake("kill -SEGV $$"));
    EXPECT_FALSE(transform());
    EXPECT_TRUE(logText().contains("av signal 11")) << logText().toStdString();
}

// A stylesheet that declares an entity is refused by either method: none
// is expanded, a local file never reaches the output.
TEST_F(XStyle, StylesheetsThatDeclareEntitiesAreRefused)
{
    const QString secret = base + "/secret.txt";
    kvltest::writeFile(secret, "top secret");
    const QByteArray text = "<!DOCTYPE xsl:stylesheet [<!ENTITY x SYSTEM \"file://" + secret.toUtf8()
        + "\">]>\n<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
          "<xsl:template match=\"/\"><r>&x;</r></xsl:template></xsl:stylesheet>";
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        configure(sheet(text.constData(), "entity.xsl"), method, kvltest::binDir() + "/msxsl", QString());
        EXPECT_FALSE(transform());
        EXPECT_FALSE(kvltest::readFile(dest).contains("top secret"));
        EXPECT_TRUE(logText().contains("deklarerar entiteter")) << logText().toStdString();
        QFile::remove(dest);
    }
}

} // namespace
