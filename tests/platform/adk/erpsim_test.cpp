// erpsim from the build tree: an installation the locator can find, a demo
// company, a table listing, and bad arguments that change nothing.
#include "erpsimrun.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Runs the built erpsim program against a registry file of the test's own and returns its exit
// code, output and error output.
kvltest::ErpSimRun erpsim(const QStringList &args, const QString &registry)
{
    return kvltest::runErpSimCapturing(kvltest::binDir() + QStringLiteral("/erpsim"), args, registry);
}

// Latin-1 turns each byte into one character, so this suits checks for plain ASCII text; UTF-8
// letters beyond that would not compare equal.
QString read(const QString &path) { return QString::fromLatin1(kvltest::readFile(path)); }

} // namespace

// The steps build on each other on disk: install makes the installation, company puts a demo
// company in it and show reads that company back.
TEST(ErpSimTest, InstallCompanyWithDemoDataAndShow)
{
    const QString root = kvltest::makeTempDir(QStringLiteral("erpsim"));
    const QString registry = root + QStringLiteral("/cfg/registry.ini");
    // The registry file already holds a foreign key, so install has to add to it and not write it
    // anew.
    kvltest::writeFile(registry, "[HKEY_CURRENT_USER\\Software\\Other]\r\nKeep=1\r\n");
    const QString inst = root + QStringLiteral("/erp");
    kvltest::ErpSimRun r = erpsim({QStringLiteral("install"), inst}, registry);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(inst + QStringLiteral("/program/libadk.so")).isFile());
    EXPECT_TRUE(QFileInfo(inst + QStringLiteral("/common")).isDir());
    const QString reg = read(registry);
    EXPECT_TRUE(reg.contains(QStringLiteral("Keep=1"))); // other keys are kept
    EXPECT_TRUE(reg.contains(
        QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\SpcsAdm.exe]")));
    EXPECT_TRUE(reg.contains(QStringLiteral("AdkDll=") + inst + QStringLiteral("/program")));
    EXPECT_TRUE(reg.contains(QStringLiteral("CommonFiles=") + inst + QStringLiteral("/common")));
    EXPECT_TRUE(reg.contains(QStringLiteral("AdmIni=") + inst));

    const QString company = inst + QStringLiteral("/companies/demo");
    // With --install the new company is also entered in that installation's SPCSAdm.ini, which is
    // checked below.
    r = erpsim({QStringLiteral("company"), company, QStringLiteral("Demo AB"), QStringLiteral("--demo"),
                QStringLiteral("--install"), inst},
               registry);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(read(company + QStringLiteral("/Ftg.ini")).contains(QStringLiteral("Name=Demo AB")));
    EXPECT_TRUE(read(inst + QStringLiteral("/SPCSAdm.ini")).contains(QStringLiteral("Path=") + company));

    r = erpsim({QStringLiteral("show"), company, QStringLiteral("atOrder")}, registry);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("kundnr=K1001")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("  row 0: artnr=A100")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("2 record(s) in atOrder")));
    // The table can be given by number as well as by name; 0 is the customer table.
    r = erpsim({QStringLiteral("show"), company, QStringLiteral("0")}, registry);
    EXPECT_TRUE(r.out.contains(QString::fromUtf8("namn=Åkessons Livs")));
    for (const char *table : {"atFakturor", "atArtiklar", "atForsaljningspriser", "atPrislistor", "atLeverantorer"}) {
        r = erpsim({QStringLiteral("show"), company, QString::fromLatin1(table)}, registry);
        EXPECT_EQ(r.exitCode, 0) << table;
        // The test is on the start of the output, because "10 record(s)" also contains "0
        // record(s)".
        EXPECT_FALSE(r.out.startsWith(QStringLiteral("0 record(s)"))) << table;
    }
}

// The refused calls come first and must leave the folder empty; only then is a real company made,
// to try creating it a second time.
TEST(ErpSimTest, BadArgumentsAreReportedAndChangeNothing)
{
    const QString root = kvltest::makeTempDir(QStringLiteral("erpsimbad"));
    const QString registry = root + QStringLiteral("/registry.ini");
    // Code 2 answers a command line that is incomplete or names something unknown, code 1 a
    // well-formed request that cannot be carried out, such as an installation folder that does not
    // exist. The unknown table gives 2 although c1 is no company either.
    const struct {
        QStringList args;
        int code;
    } cases[] = {
        {{}, 2},
        {{QStringLiteral("frobnicate")}, 2},
        {{QStringLiteral("install")}, 2},
        {{QStringLiteral("company"), root + QStringLiteral("/c1")}, 2},
        {{QStringLiteral("company"), root + QStringLiteral("/c1"), QStringLiteral("X"), QStringLiteral("--bogus")}, 2},
        {{QStringLiteral("company"), root + QStringLiteral("/c1"), QStringLiteral("X"), QStringLiteral("--install"),
          root + QStringLiteral("/noinst")},
         1},
        {{QStringLiteral("show"), root + QStringLiteral("/c1"), QStringLiteral("atNothing")}, 2},
        {{QStringLiteral("show"), root, QStringLiteral("atKunder")}, 1},
    };
    for (const auto &c : cases) {
        const kvltest::ErpSimRun r = erpsim(c.args, registry);
        EXPECT_EQ(r.exitCode, c.code) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << c.args.join(QLatin1Char(' ')).toStdString();
    }
    // Neither the company folder c1 nor the registry file may have been created by the refused
    // calls.
    EXPECT_EQ(QDir(root).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

    // A company is never made twice in one folder.
    const QString company = root + QStringLiteral("/c2");
    ASSERT_EQ(erpsim({QStringLiteral("company"), company, QStringLiteral("Ett")}, registry).exitCode, 0);
    const QByteArray before = kvltest::readFile(company + QStringLiteral("/Ftg.ini"));
    // The second call uses another name, so an overwritten Ftg.ini would differ from the bytes
    // saved before it.
    EXPECT_EQ(erpsim({QStringLiteral("company"), company, QStringLiteral("Två")}, registry).exitCode, 1);
    EXPECT_EQ(kvltest::readFile(company + QStringLiteral("/Ftg.ini")), before);
}
