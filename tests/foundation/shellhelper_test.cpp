/*
 * Starts real /bin/sh children through TShellHelper::CreateAndWaitForProcess and checks the code
 * it hands back by reference. A child that ends gives its exit code; a wait cut short by the time
 * limit or the stop callback gives 259 and leaves the child running; a program that can't be
 * started raises. Tests that leave a child behind read its process id from a file it wrote and
 * kill it themselves.
 */
#include "foundation/shellhelper.h"
#include "support/testenv.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {
const QString sh = QStringLiteral("/bin/sh");

std::uint32_t run(const QString &script, int waitmax = 30000, const QString &dir = QString())
{
    // Neither an exit code, which is at most 255, nor 259, so a code that was never set shows up.
    std::uint32_t code = 12345;
    TShellHelper::CreateAndWaitForProcess(sh, waitmax, QStringList{QStringLiteral("-c"), script}, dir, code);
    return code;
}
} // namespace

TEST(CreateAndWaitForProcess, ExitCodeArgumentsAndWorkingFolder)
{
    EXPECT_EQ(run(QStringLiteral("exit 7")), 7u);
    // Arguments arrive as they are: no shell splits or expands them.
    const QString dir = kvltest::makeTempDir();
    std::uint32_t code = 0;
    // After the script, sh takes "x" as $0 and the next argument as $1. Writing to a relative name
    // also proves the working folder, and printf %s adds no line end to the bytes compared.
    TShellHelper::CreateAndWaitForProcess(sh, 30000,
                                          QStringList{QStringLiteral("-c"),
                                                      QStringLiteral("printf %s \"$1\" > out.txt"), QStringLiteral("x"),
                                                      QStringLiteral("a b;$HOME *")},
                                          dir, code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(kvltest::readFile(dir + QStringLiteral("/out.txt")), QByteArray("a b;$HOME *"));
    // The one-text form splits like a command line.
    TShellHelper::CreateAndWaitForProcess(sh, 30000, QStringLiteral("-c \"exit 3\""), QString(), code);
    // The quotes keep "exit 3" together. Split at the space, sh would run a bare exit and give 0.
    EXPECT_EQ(code, 3u);
}

TEST(CreateAndWaitForProcess, TimeOutLeavesTheChildRunningWithStillActive)
{
    const QString dir = kvltest::makeTempDir();
    const QString pidFile = dir + QStringLiteral("/pid");
    // The id is written to another name and then moved, so the file never appears half-written.
    // With exec, sleep takes over the shell's process, so the id is the one to kill.
    EXPECT_EQ(run(QStringLiteral("echo $$ > pid.tmp && mv pid.tmp pid && exec sleep 60"), 300, dir), 259u);
    // The child goes on running.
    const QDeadlineTimer bound(60000);
    // On a busy machine the 300 ms may pass before the child has written its id.
    while (!QFileInfo::exists(pidFile) && !bound.hasExpired())
        QThread::msleep(10);
    const pid_t pid = kvltest::readFile(pidFile).trimmed().toInt();
    // A zero or negative id would make kill signal a whole process group.
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only tells whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(pid, SIGKILL);
}

// A stop request ends the wait well before the time limit, as the limit
// does (the bound is generous: the stop is asked every tenth of a second).
TEST(CreateAndWaitForProcess, AStopEndsTheWait)
{
    const QString dir = kvltest::makeTempDir();
    const QDeadlineTimer stopAt(300);
    const QDeadlineTimer bound(15000);
    std::uint32_t code = 0;
    TShellHelper::CreateAndWaitForProcess(
        sh, 60000,
        QStringList{QStringLiteral("-c"), QStringLiteral("echo $$ > pid.tmp && mv pid.tmp pid && exec sleep 60")}, dir,
        code, win::SW_SHOWNORMAL, [&] { return stopAt.hasExpired(); });
    EXPECT_EQ(code, 259u);
    // Fifteen seconds is far below both the limit and the sleep of 60, so only the stop can have
    // ended the wait.
    EXPECT_FALSE(bound.hasExpired());
    const pid_t pid = kvltest::readFile(dir + QStringLiteral("/pid")).trimmed().toInt();
    if (pid > 0)
        ::kill(pid, SIGKILL);
}

TEST(CreateAndWaitForProcess, MissingProgramRaises)
{
    std::uint32_t code = 0;
    // A path that does not exist, a folder and an empty name all have to give the same error.
    for (const QString &program : {QStringLiteral("/no/such/program"), kvltest::makeTempDir(), QString()}) {
        try {
            TShellHelper::CreateAndWaitForProcess(program, 1000, QStringList(), QString(), code);
            FAIL() << program.toStdString();
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Failed to launch event");
        }
    }
}

TEST(CreateAndWaitForProcess, ChildWritingMuchOutputDoesNotBlock)
{
    // Five million bytes on each stream is far more than a pipe holds. If output went to a pipe
    // that nobody read, the child would stall and the result would be 259 instead of 4.
    EXPECT_EQ(run(QStringLiteral("head -c 5000000 /dev/zero; head -c 5000000 /dev/zero >&2; exit 4")), 4u);
}

TEST(CreateAndWaitForProcess, OpenFilesAreNotInheritedAndCallsMayRunAtOnce)
{
    const QString dir = kvltest::makeTempDir();
    // Opened without O_CLOEXEC, so an ordinary fork and exec would pass the descriptor on; the
    // script exits with 9 if it finds it.
    const int fd = ::open(QFile::encodeName(dir + QStringLiteral("/open.txt")).constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(run(QStringLiteral("[ -e /proc/$$/fd/%1 ] && exit 9; exit 0").arg(fd)), 0u);
    ::close(fd);

    std::uint32_t a = 0, b = 0;
    std::thread ta([&] {
        TShellHelper::CreateAndWaitForProcess(sh, 30000, QStringList{QStringLiteral("-c"), QStringLiteral("exit 11")},
                                              QString(), a);
    });
    std::thread tb([&] {
        TShellHelper::CreateAndWaitForProcess(sh, 30000, QStringList{QStringLiteral("-c"), QStringLiteral("exit 22")},
                                              QString(), b);
    });
    // Both threads write to locals by reference, so they must have ended before a and b are read.
    // Different codes show a call that picked up the other's child.
    ta.join();
    tb.join();
    EXPECT_EQ(a, 11u);
    EXPECT_EQ(b, 22u);
}
