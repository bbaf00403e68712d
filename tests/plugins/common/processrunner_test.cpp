// The file executor and the console process runner: exit codes, a missing
// program, a program that does not end (stopped and reaped), output read in
// pieces while the program runs, standard error in the same stream, and
// arguments passed as they are.
#include "plugins/common/c_display.h"
#include "plugins/common/c_stdin_stdout_process.h"
#include "plugins/common/fileexecutr.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

const QString kSh = QStringLiteral("/bin/sh");

TEST(FileExecutor, ExitCodesMissingProgramsAndTimeOuts)
{
    EXPECT_EQ(ExecuteAndWait(kSh, {"-c", "exit 0"}, 0), 0);
    EXPECT_EQ(ExecuteAndWait(kSh, {"-c", "exit 7"}, 0), 7);
    EXPECT_EQ(ExecuteAndWait(kSh, {"-c", "kill -9 $$"}, 0), 128 + 9);
    EXPECT_EQ(ExecuteAndWait(kvltest::tempRoot() + "/no-such-program", {}, 0), kExecuteNotStarted);
    EXPECT_EQ(ExecuteAndWait(kvltest::tempRoot(), {}, 0), kExecuteNotStarted) << "a folder";
    // What it prints can be collected: more than a pipe holds does not stall it.
    QString printed;
    EXPECT_EQ(ExecuteAndWait(kSh, {"-c", "head -c 100000 /dev/zero | tr '\\0' a; echo oops >&2; exit 3"}, 0,
                             TExecuteLimits(), &printed),
              3);
    EXPECT_EQ(printed.size(), 64 * 1024);

    // Still running after the limit: 258, and it and what it started are gone.
    const QString pidFile = kvltest::makeTempDir("exec") + "/pid";
    TExecuteLimits quick;
    quick.Steps = 3;
    quick.StepMs = 20;
    quick.PauseMs = 10;
    EXPECT_EQ(ExecuteAndWait(kSh, {"-c", "sleep 60 & echo $! > \"$0\"; wait", pidFile}, 0, quick), kExecuteTimedOut);
    const pid_t sleeper = kvltest::readFile(pidFile).trimmed().toInt();
    ASSERT_GT(sleeper, 0);
    for (int i = 0; i < 100 && ::kill(sleeper, 0) == 0; ++i)
        usleep(20000);
    EXPECT_NE(::kill(sleeper, 0), 0);
}

struct Captured {
    QStringList pieces;
    QString text;
    bool ended = false;
};

Captured runScript(const QString &script, int timeoutMs = 20000, const QStringList &extra = {})
{
    Captured r;
    c_stdin_stdout_process p(QStringLiteral("test"));
    p.m_exe_name = kSh;
    p.m_exe_arguments = QStringList{"-c", script, "sh"} + extra;
    qsizetype seen = 0;
    p.m_on_output = [&](c_stdin_stdout_process &self) {
        r.pieces << self.m_received_string.mid(seen);
        seen = self.m_received_string.size();
    };
    EXPECT_TRUE(p.f_create_stdin_stdout_pipes());
    p.f_create_process();
    p.close_input();
    r.ended = p.f_wait_and_read(timeoutMs);
    p.read_string();
    p.do_stop_process();
    r.text = p.m_received_string;
    return r;
}

TEST(ConsoleRunner, OutputArrivesInPiecesWithStandardErrorInTheSameStream)
{
    const Captured silent = runScript("exit 0");
    EXPECT_TRUE(silent.ended);
    EXPECT_TRUE(silent.pieces.isEmpty());
    EXPECT_TRUE(silent.text.isEmpty());

    // More than a pipe holds: read while it runs, never more than 1024 at once.
    const Captured big = runScript("head -c 200000 /dev/zero | tr '\\0' a; echo warning >&2");
    EXPECT_TRUE(big.ended);
    EXPECT_EQ(big.text.size(), 200000 + 8);
    EXPECT_TRUE(big.text.endsWith("warning\n"));
    for (const QString &piece : big.pieces)
        EXPECT_LE(piece.size(), c_stdin_stdout_process::kChunkSize);

    // Arguments are not split again or read by a shell.
    const Captured args = runScript("printf '[%s]' \"$@\"", 20000, {"a b", "\"c\"", "$HOME;"});
    EXPECT_EQ(args.text, "[a b][\"c\"][$HOME;]");
}

TEST(ConsoleRunner, AProgramThatHangsIsStopped)
{
    const QString pidFile = kvltest::makeTempDir("runner") + "/pid";
    QElapsedTimer t;
    t.start();
    const Captured hung = runScript("echo started; sleep 60 & echo $! > \"$1\"; wait", 300, {pidFile});
    EXPECT_FALSE(hung.ended);
    EXPECT_EQ(hung.text, "started\n");
    const pid_t sleeper = kvltest::readFile(pidFile).trimmed().toInt();
    ASSERT_GT(sleeper, 0);
    for (int i = 0; i < 100 && ::kill(sleeper, 0) == 0; ++i)
        usleep(20000);
    EXPECT_NE(::kill(sleeper, 0), 0);

    c_stdin_stdout_process missing(QStringLiteral("missing"));
    missing.m_exe_name = kvltest::tempRoot() + "/no-such-program";
    QString reported;
    missing.m_on_error = [&](c_stdin_stdout_process &self) { reported = self.m_error_text; };
    EXPECT_THROW(missing.f_create_process(), std::runtime_error);
    EXPECT_TRUE(reported.startsWith("CreateProcess ")) << reported.toStdString();
}

TEST(ConsoleRunner, DisplayIndentsByNesting)
{
    QStringList lines;
    initialize_display(&lines);
    display(">a");
    display("b");
    display("<c");
    display("<d");
    initialize_display(nullptr);
    display("dropped");
    EXPECT_EQ(lines, QStringList({">a", "  b", "<c", "*** negative indent", "<d"}));
}

} // namespace
