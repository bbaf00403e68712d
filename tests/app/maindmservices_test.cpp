/*
 * Covers the main data module's small services: cutting lists, stripping characters, the cancel
 * flag, the instance name and running other programs. The static ones are called without a module,
 * while the instance name is taken from the program arguments by a module built after they are
 * set. Arguments and the run wait are shared by the whole process, so the tests that change them
 * set them again at their end.
 */
#include "app/maindm.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include "testenv.h"
#include "foundation/paramstr.h"

#include <gtest/gtest.h>

namespace {

TEST(MainDMServices, GetChunkCutsTheListInPieces)
{
    const QStringList five{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                           QStringLiteral("e")};
    struct Case {
        // Chunks count from 0 and start at chunk * size: chunk 2 of size 2 starts at index 4 and
        // holds only "e", chunk 3 would start at 6, past the end. A size of 0 or less gives an
        // empty list.
        int chunk, size;
        QStringList expected;
    } cases[] = {
        {0, 2, {QStringLiteral("a"), QStringLiteral("b")}},
        {2, 2, {QStringLiteral("e")}},
        {3, 2, {}},
        {0, 0, {}},
        {0, -1, {}},
        {0, 9, five},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TMainDM::GetChunk(five, c.chunk, c.size), c.expected) << c.chunk << "/" << c.size;
}

TEST(MainDMServices, StripCharsInSet2KeepsLineBreaksAndWideCharacters)
{
    const QString in = QStringLiteral("a\tb\nc\rd\x01\x7F€");
    EXPECT_EQ(TMainDM::StripCharsInSet2(in), QStringLiteral("ab\nc\rd€"));
    // One bit for each character code below 256. The euro sign, U+20AC, lies beyond the set and is
    // therefore kept.
    std::bitset<256> set;
    set.set('x');
    set.set(0xE5); // å
    EXPECT_EQ(TMainDM::StripCharsInSet(QStringLiteral("xåyx€"), set), QStringLiteral("y€"));
}

TEST(MainDMServices, CancelFlagAndExtraParams)
{
    TMainDM dm;
    EXPECT_FALSE(dm.getCancelling());
    dm.setCancelling(true);
    EXPECT_TRUE(dm.getCancelling());
    EXPECT_TRUE(TMainDM::GetExtraParams().isEmpty());
    EXPECT_EQ(dm.Timer1->interval(), 10000);
    // Creating the module only sets the interval; the timer does not run yet.
    EXPECT_FALSE(dm.Timer1->isActive());
}

TEST(MainDMServices, InstanceNameMustBeAFolderName)
{
    // Either kind of slash and the parent folder are refused, so the name cannot lead out of its
    // place.
    for (const char *bad : {"../x", "a/b", "..", "a\\b"}) {
        SetProgramArguments(
            QStringList{QStringLiteral("kvarnlink"), QStringLiteral("/appinstance"), QString::fromUtf8(bad)});
        TMainDM dm;
        EXPECT_THROW(dm.getApplicationInstance(), std::runtime_error) << bad;
    }
    SetProgramArguments(QStringList{QStringLiteral("kvarnlink"), QStringLiteral("/profile"), QStringLiteral("north")});
    TMainDM dm;
    dm.getApplicationInstance();
    SetProgramArguments(QStringList{QStringLiteral("test")});
}

} // namespace

namespace {

TEST(MainDMServices, RunProgramWaitsBoundedAndReportsAMissingProgram)
{
    try {
        TMainDM::RunProgram(QStringLiteral("/no/such/program"), QString(), QString());
        FAIL() << "expected a failure";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Fel när extern applikation skulle köras: Failed to launch event");
    }
    // A program that runs longer than the wait is left running: the call
    // returns long before the program could end.
    const int saved = TMainDM::RunProgramWaitMs;
    TMainDM::RunProgramWaitMs = 200;
    {
        const kvltest::ProcessMark mark;
        QElapsedTimer t;
        t.start();
        TMainDM::RunProgram(QStringLiteral("/bin/sleep"), QStringLiteral("600"), QString());
        // The limit is half of the program's 600 seconds: ample for a slow machine, yet impossible
        // to meet if the call waited for the end.
        EXPECT_LT(t.elapsed(), 300000);
        EXPECT_EQ(mark.running(), 1);
        mark.killAll();
    }
    TMainDM::RunProgramWaitMs = saved;
    // Parameters are arguments, never a shell command line.
    const QString dir = kvltest::makeTempDir(QStringLiteral("run"));
    // The quotes make "a b" one argument and ";c" is a second one, so touch creates two files. The
    // names are relative, so they land in dir only if it is the working folder.
    TMainDM::RunProgram(QStringLiteral("/usr/bin/touch"), QStringLiteral("\"a b\" ;c"), dir);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/a b")));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/;c")));
}

} // namespace
