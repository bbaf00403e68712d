/*
 * Checks the file and system helpers: cleaning names, comparing and reading versions, making
 * temporary files, turning errno into text and starting programs. The test program declares a file
 * version of its own, and the version helpers are tried on the running program to read it back.
 * Some tests change state shared by the whole process; the application title and TMPDIR are put
 * back afterwards.
 */
#include "foundation/fileutil.h"
#include "foundation/winutil.h"
#include "platform/win/fileversion.h"
#include "platform/win/fileversiondecl.h"
#include "support/testenv.h"

#include <QFileInfo>
#include <cerrno>
#include <gtest/gtest.h>

// The version tests below expect exactly these numbers, so the two must be changed together.
KVL_DECLARE_FILE_VERSION(5, 1, 3, 12);

// Characters are removed, not replaced, so a name made up of nothing else becomes empty.
TEST(CleanFileName, RemovesReservedAndControlCharacters)
{
    EXPECT_EQ(CleanFileName(QStringLiteral("a:b/c*d<e>\t")), QStringLiteral("abcde"));
    EXPECT_EQ(CleanFileName(QStringLiteral(":\"/\\?<>|*\x01")), QString());
}

TEST(CompareVersions, Table)
{
    struct Case {
        const char *a;
        const char *b;
        int result;
    };
    const Case cases[] = {
        {"2019.1", "2019.1.0.0", 0}, {"5.1", "5.0", 1}, {"17.0", "17.1", -1}, {"abc", "0", 0},   {"10.0", "9.5", 1},
        {"1.2.3.4.5", "1.2.3.4", 0}, // parts after the fourth are ignored
        {"1.2.3.9", "1.2.3.4", 5},   {"", "", 0},       {"5.0", "", 5},       {"5.x", "5.0", 0}, {"2.4", "2.10", -6},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CompareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.result)
            << c.a << " vs " << c.b;
}

TEST(FileVersionHelpers, ChosenPartsOfTheProgramFileVersion)
{
    const QString self = win::runningProgramFile();
    EXPECT_EQ(GetFileVersionString(self, true, true, false, false), QStringLiteral("5.1"));
    EXPECT_EQ(GetFileVersionString(self), QStringLiteral("5.1.3.12"));
    EXPECT_EQ(GetFileVersionString(self, false, false, false, true), QStringLiteral("12"));
    // Starting from 9 shows whether the call has written to the variables.
    std::uint16_t a = 9, b = 9, c = 9, d = 9;
    EXPECT_TRUE(GetFileVersionNumbers(self, a, b, c, d));
    EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({5, 1, 3, 12}));

    const QString plain = kvltest::makeTempDir() + QStringLiteral("/plain.txt");
    kvltest::writeFile(plain, "no version");
    EXPECT_EQ(GetFileVersionString(plain, true, true, false, false), QString());
    a = b = c = d = 9;
    EXPECT_FALSE(GetFileVersionNumbers(plain, a, b, c, d));
    EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({9, 9, 9, 9})); // untouched

    const QString title = ApplicationTitle();
    SetApplicationTitle(QStringLiteral("Kvarnlink"));
    // The title takes three parts of the version; the 12 is left out.
    EXPECT_EQ(GetAppTitleAndVersion(), QStringLiteral("Kvarnlink 5.1.3"));
    SetApplicationTitle(title);
}

TEST(TempFiles, NewEmptyUniqueFilesInTheTemporaryFolder)
{
    EXPECT_TRUE(GetTempDir().endsWith(QLatin1Char('/')));
    const QString one = NewTempFileName();
    const QString two = NewTempFileName();
    ASSERT_FALSE(one.isEmpty());
    EXPECT_NE(one, two);
    EXPECT_TRUE(QFileInfo(one).fileName().startsWith(QLatin1String("ZU_")));
    EXPECT_EQ(QFileInfo(one).absolutePath() + QLatin1Char('/'), GetTempDir());
    EXPECT_TRUE(QFileInfo(one).isFile());
    EXPECT_EQ(QFileInfo(one).size(), 0);
    // The helper creates real files, so the test has to delete them.
    QFile::remove(one);
    QFile::remove(two);

    const QByteArray saved = qgetenv("TMPDIR");
    // No file can be created in a folder that does not exist, and the failure shows as an empty
    // name.
    qputenv("TMPDIR", "/no/such/folder");
    EXPECT_EQ(NewTempFileName(), QString());
    qputenv("TMPDIR", saved);
}

TEST(LastErrorText, SystemTextOfErrno)
{
    errno = 0;
    EXPECT_EQ(GetLastErrorText(), QString());
    errno = ENOENT;
    EXPECT_FALSE(GetLastErrorText().isEmpty());
    // A number the system has no text for gives an empty string, just like 0.
    errno = 99999;
    EXPECT_EQ(GetLastErrorText(), QString());
}

TEST(ShellExecute, FailsForMissingFilesAndUnknownVerbs)
{
    EXPECT_EQ(ShellExecuteAndWait(QStringLiteral("open"), QStringLiteral("/no/such/file"), QString(), QString(), 1),
              -1);
    // The folder exists, so here it is not a missing path that makes the call fail.
    EXPECT_EQ(ShellExecuteAndWait(QStringLiteral("print"), kvltest::makeTempDir(), QString(), QString(), 1), -1);
    EXPECT_EQ(ShellExecuteAndWait(QStringLiteral("open"), QString(), QString(), QString(), 1), -1);
}
