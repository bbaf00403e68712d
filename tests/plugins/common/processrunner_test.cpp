// The file executor and the console process runner: exit codes, a missing
// program, a program that does not end (stopped and reaped), output read in
// pieces while the program runs, standard error in the same stream, and
// arguments passed as they are.
#include "plugins/common/c_display.h"
#include "plugins/common/c_stdin_stdout_process.h"
#include "plugins/common/fileexecutr.h"
#include "testenv.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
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

    // Still running after the limit: 258, and it and what it started are
    // gone, however far it had come when the limit fell due.
    TExecuteLimits quick;
    quick.Steps = 3;
    quick.StepMs = 20;
    quick.PauseMs = 10;
    const kvltest::ProcessMark mark;
    EXPECT_EQ(ExecuteAndWait(kSh, {"-c", "sleep 60 & wait"}, 0, quick), kExecuteTimedOut);
    EXPECT_TRUE(mark.noneLeft()) << mark.running() << " still running";
}

struct Captured {
    QStringList pieces;
    QString text;
    bool ended = false;
};

// Runs `script` and reads what it prints for up to `timeoutMs`; with
// `ready`, the reading starts only once the script has made that file, so
// a short limit falls due where the script says, however loaded the machine.
Captured runScript(const QString &script, int timeoutMs = 20000, const QStringList &extra = {},
                   const QString &ready = QString())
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
    if (!ready.isEmpty()) {
        const QDeadlineTimer bound(60000);
        while (!QFileInfo::exists(ready) && !bound.hasExpired())
            QThread::msleep(10);
        EXPECT_TRUE(QFileInfo::exists(ready)) << "the script never got to " << ready.toStdString();
    }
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
    // What it printed before it hung is kept; it and the sleep it started
    // are gone.
    const QString ready = kvltest::makeTempDir("runner") + "/hung";
    const kvltest::ProcessMark mark;
    const Captured hung = runScript("echo started; sleep 60 & : > \"$1\"; wait", 300, {ready}, ready);
    EXPECT_FALSE(hung.ended);
    EXPECT_EQ(hung.text, "started\n");
    EXPECT_TRUE(mark.noneLeft()) << mark.running() << " still running";

    c_stdin_stdout_process missing(QStringLiteral("missing"));
    missing.m_exe_name = kvltest::tempRoot() + "/no-such-program";
    QString reported;
    missing.m_on_error = [&](c_stdin_stdout_process &self) { reported = self.m_error_text; };
    EXPECT_THROW(missing.f_create_process(), Exception);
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
