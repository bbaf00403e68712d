#include "platform/win/inifile.h"

#include "testenv.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
QString iniPath()
{
    return kvltest::makeTempDir(QStringLiteral("ini")) + QStringLiteral("/Kvarnlink.ini");
}
} // namespace

TEST(IniFile, ReadsIgnoreCaseAndFallBackToDefaults)
{
    const QString path = iniPath();
    kvltest::writeFile(path, "; kommentar\r\n[General]\r\n  VismaPath = C:\\Ftg1  \r\nEmpty=\r\n"
                             "Quoted=\"  text  \"\r\nHex=0x1F\r\nBad=12a\n[other]\nVismaPath=fel\r\n");
    const TIniFile ini(path);
    struct Case {
        const char *section;
        const char *key;
        QString expected;
    };
    const Case cases[] = {
        {"general", "VISMAPATH", "C:\\Ftg1"},
        {"GENERAL", "empty", ""}, // present but empty: not the default
        {"General", "Missing", "standard"},
        {"Saknas", "VismaPath", "standard"},
        {"General", "Quoted", "  text  "},
        {"OTHER", "vismapath", "fel"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "standard"), c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(ini.ReadInteger("general", "hex", 0), 31);
    EXPECT_EQ(ini.ReadInteger("general", "bad", 7), 7);
    EXPECT_EQ(ini.ReadInteger("general", "empty", 7), 7);
    EXPECT_TRUE(ini.ReadBool("general", "hex", false));
    EXPECT_EQ(ini.ReadSections(), QStringList({"General", "other"}));
    EXPECT_EQ(ini.ReadSection("general"), QStringList({"VismaPath", "Empty", "Quoted", "Hex", "Bad"}));
    EXPECT_TRUE(ini.ValueExists("GENERAL", "empty"));
    EXPECT_FALSE(ini.SectionExists("none"));
    EXPECT_EQ(TIniFile(path + ".none").ReadString("a", "b", "d"), "d");
}

TEST(IniFile, WritesGoToTheFileAtOnceAndKeepEverythingElse)
{
    const QString path = iniPath();
    kvltest::writeFile(path, "; kommentar\r\n[general]\r\nA=1\r\nB=2\r\n\r\n[identities]\r\nX=9\r\n");
    TIniFile ini(path);
    ini.WriteString("GENERAL", "b", "två");
    ini.WriteString("general", "C", "Åsa");
    ini.WriteBool("new", "Flag", true);
    ini.WriteInteger("identities", "X", 10);
    // Each write is on disk: a second object reads it without any flush.
    EXPECT_EQ(TIniFile(path).ReadString("general", "B", ""), "två");
    EXPECT_EQ(kvltest::readFile(path),
              QByteArray("; kommentar\r\n[general]\r\nA=1\r\nb=tv\xE5\r\nC=\xC5sa\r\n\r\n"
                         "[identities]\r\nX=10\r\n[new]\r\nFlag=1\r\n"));
    // A change made by someone else is seen by the next read.
    kvltest::writeFile(path, "[general]\r\nA=changed elsewhere\r\n");
    EXPECT_EQ(ini.ReadString("general", "A", ""), "changed elsewhere");
    ini.DeleteKey("general", "a");
    EXPECT_FALSE(ini.ValueExists("general", "A"));
    ini.EraseSection("general");
    EXPECT_FALSE(ini.SectionExists("general"));
}

TEST(IniFile, ValueWithLineBreakStaysOnItsLine)
{
    const QString path = iniPath();
    TIniFile ini(path);
    ini.WriteString("s", "k", "rad1\r\n[general]\r\nCompanyPassword=x");
    EXPECT_EQ(ini.ReadSections(), QStringList({"s"}));
    EXPECT_EQ(ini.ReadString("s", "k", ""), "rad1  [general]  CompanyPassword=x");
}

TEST(IniFile, KeepsUtf16FilesInTheirEncoding)
{
    const QString path = iniPath();
    QByteArray utf16("\xFF\xFE", 2);
    for (char c : QByteArray("[s]\r\nk=v\r\n"))
        utf16.append(c).append('\0');
    kvltest::writeFile(path, utf16);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("S", "K", ""), "v");
    ini.WriteString("s", "k", "ö");
    EXPECT_TRUE(kvltest::readFile(path).startsWith(QByteArray("\xFF\xFE[\0", 4)));
    EXPECT_EQ(TIniFile(path).ReadString("s", "k", ""), "ö");
}

TEST(IniFile, FailedWriteRaisesAndLeavesTheFile)
{
    const QString path = kvltest::makeTempDir(QStringLiteral("ini")) + QStringLiteral("/missing/folder/x.ini");
    TIniFile ini(path);
    EXPECT_THROW(ini.WriteString("s", "k", "v"), EIniFileException);
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const QString dir = kvltest::makeTempDir(QStringLiteral("ro"));
    const QString file = dir + QStringLiteral("/x.ini");
    kvltest::writeFile(file, "[s]\r\nk=old\r\n");
    ::chmod(QFile::encodeName(dir).constData(), 0500);
    EXPECT_THROW(TIniFile(file).WriteString("s", "k", "new"), EIniFileException);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    EXPECT_EQ(kvltest::readFile(file), QByteArray("[s]\r\nk=old\r\n"));
}
