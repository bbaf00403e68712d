#include "platform/win/fileops.h"
#include "support/testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace win;

TEST(FileMask, WindowsMaskTable)
{
    struct Case { const char *name; const char *mask; bool match; };
    const Case cases[] = {
        {"ORDER.XML", "*.xml", true},
        {"order.xml", "*.XML", true},
        {"order.xml.bak", "*.xml", false},
        {"readme", "*.*", true},          // dotless names match *.*
        {".hidden", "*.*", true},
        {"xformed_a", "xformed*.*", true},
        {"xformed_a.xml", "xformed*.*", true},
        {"Xformed_A.XML", "xformed*.*", true},
        {"other.xml", "xformed*.*", false},
        {"abc", "abc.*", true},
        {"abc.txt", "a?c.txt", true},
        {"ac.txt", "a?c.txt", false},
        {"noext", "*.", true},
        {"has.ext", "*.", false},
        {"plugin_get_dir.so", "plugin*.so", true},
        {"a", "", false},
        {"åäö.xml", "ÅÄÖ.*", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(matchesMask(QString::fromUtf8(c.name), QString::fromUtf8(c.mask)), c.match) << c.name << " ~ " << c.mask;
}

TEST(FileMask, ListingIsSortedIgnoringCaseAndFindsHiddenFiles)
{
    const QString dir = kvltest::makeTempDir();
    for (const char *n : {"b.xml", "A.xml", "c.XML", ".h.xml", "d.txt"})
        kvltest::writeFile(dir + QLatin1Char('/') + QLatin1String(n), "x");
    QDir(dir).mkdir(QStringLiteral("sub.xml"));
    EXPECT_EQ(listFolder(dir, QStringLiteral("*.xml")),
              (QStringList{QStringLiteral(".h.xml"), QStringLiteral("A.xml"), QStringLiteral("b.xml"), QStringLiteral("c.XML")}));
    EXPECT_EQ(listFolder(dir, QStringLiteral("*.xml"), ListItem::Folders), QStringList{QStringLiteral("sub.xml")});
    EXPECT_EQ(listFolder(dir, QStringLiteral("*.*"), ListItem::Files | ListItem::Folders).size(), 6);
    EXPECT_TRUE(listFolder(dir + QStringLiteral("/missing"), QStringLiteral("*.*")).isEmpty());
}

TEST(FileMove, NeverReplacesUnlessAsked)
{
    const QString dir = kvltest::makeTempDir();
    const QString a = dir + QStringLiteral("/a.txt"), b = dir + QStringLiteral("/b.txt");
    kvltest::writeFile(a, "new");
    kvltest::writeFile(b, "old");
    QString error;
    EXPECT_FALSE(moveFile(a, b, {}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(kvltest::readFile(b), QByteArray("old"));
    EXPECT_TRUE(QFileInfo::exists(a));

    EXPECT_TRUE(moveFile(a, b, TransferOption::ReplaceExisting));
    EXPECT_EQ(kvltest::readFile(b), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(a));

    EXPECT_FALSE(moveFile(a, dir + QStringLiteral("/c.txt"))); // source gone
    EXPECT_FALSE(copyFile(b, b));                               // exists
    EXPECT_TRUE(copyFile(b, dir + QStringLiteral("/c.txt")));
    EXPECT_EQ(kvltest::readFile(dir + QStringLiteral("/c.txt")), QByteArray("new"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary left behind
}

TEST(FileMove, AcrossFileSystemsCopiesSyncsAndDeletes)
{
    // /dev/shm is a separate (memory) file system on Linux.
    QTemporaryDir other(QStringLiteral("/dev/shm/kvltest-XXXXXX"));
    if (!other.isValid())
        GTEST_SKIP() << "no second file system";
    const QString dir = kvltest::makeTempDir();
    const QString src = dir + QStringLiteral("/big.bin");
    QByteArray content(300000, 'k');
    content[12345] = 'x';
    kvltest::writeFile(src, content);
    QFile::setPermissions(src, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    const QString dst = other.path() + QStringLiteral("/big.bin");
    kvltest::writeFile(dst, "old");

    EXPECT_FALSE(moveFile(src, dst)); // the target is kept
    EXPECT_EQ(kvltest::readFile(dst), QByteArray("old"));
    EXPECT_TRUE(QFileInfo::exists(src));

    ASSERT_TRUE(moveFile(src, dst, TransferOption::ReplaceExisting));
    EXPECT_EQ(kvltest::readFile(dst), content);
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_EQ(QFileInfo(dst).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::ReadGroup);

    // Back without replacing, to a name that is free.
    const QString back = dir + QStringLiteral("/back.bin");
    ASSERT_TRUE(moveFile(dst, back));
    EXPECT_EQ(kvltest::readFile(back), content);
    EXPECT_EQ(QDir(other.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}
