// Scripts at the engine's limits: deep recursion and deep nesting end with
// "Stack overflow" or a compiler message, never a crash; long else-if chains
// and long concatenations compile. The sources are generated, so they are
// a table here and not files under fixtures/scripts.
#include "scriptfixture.h"

#include "platform/script/scriptengine.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace scripttest;

namespace {

// The deep recursions that must run to their end go less deep under
// AddressSanitizer (the endless ones still end with "Stack overflow").
#ifdef KVL_TEST_ASAN
constexpr int kDeepCalls = 5'000;
constexpr int kDeepParenCalls = 250;
#else
constexpr int kDeepCalls = 20'000;
constexpr int kDeepParenCalls = 998;
#endif

QString repeat(const QString &s, int n) { return s.repeated(n); }

// A recursion whose call sits inside `wrap` nested calls of Trim.
QString trimRecursion(int wrap, int depth)
{
    return QStringLiteral("function F(k: Integer): string;\nbegin\n"
                          "  if k = 0 then Result := 'x' else Result := %1F(k - 1)%2;\nend;\n"
                          "begin\n  WriteLn(Length(F(%3)));\nend.\n")
        .arg(repeat(QStringLiteral("Trim("), wrap), repeat(QStringLiteral(")"), wrap))
        .arg(depth);
}

// A recursion whose call sits inside `wrap` nested (1 + ...).
QString parenRecursion(int wrap, int depth)
{
    return QStringLiteral("function F(k: Integer): Integer;\nbegin\n"
                          "  if k = 0 then Result := 0 else Result := %1F(k - 1)%2;\nend;\n"
                          "begin\n  WriteLn(F(%3));\nend.\n")
        .arg(repeat(QStringLiteral("(1 + "), wrap), repeat(QStringLiteral(")"), wrap))
        .arg(depth);
}

QString plainRecursion(int depth)
{
    return QStringLiteral("function F(k: Integer): Integer;\nbegin\n"
                          "  if k = 0 then Result := 0 else Result := F(k - 1) + 1;\nend;\n"
                          "begin\n  WriteLn(F(%1));\nend.\n")
        .arg(depth);
}

// The recursive call as an argument of another call.
QString argumentRecursion(int depth)
{
    return QStringLiteral("function Add(a, b: Integer): Integer;\nbegin\n  Result := a + b;\nend;\n"
                          "function F(k: Integer): Integer;\nbegin\n"
                          "  if k = 0 then Result := 0 else Result := Add(F(k - 1), 1);\nend;\n"
                          "begin\n  WriteLn(F(%1));\nend.\n")
        .arg(depth);
}

QString nestedProcedures(int n)
{
    QString s;
    for (int k = 0; k < n; ++k)
        s += QStringLiteral("procedure P%1;\n").arg(k);
    s += repeat(QStringLiteral("begin end;\n"), n);
    return s + QStringLiteral("begin end.\n");
}

QString elseIfChain(int n, int pick)
{
    QString s = QStringLiteral("var k: Integer;\nbegin\n  k := %1;\n  if k = 0 then WriteLn(0)\n").arg(pick);
    for (int k = 1; k < n; ++k)
        s += QStringLiteral("  else if k = %1 then WriteLn(%1)\n").arg(k);
    return s + QStringLiteral("  else WriteLn(-1);\nend.\n");
}

// Terms alternate between a variable and a constant text.
QString concatenation(int n)
{
    QStringList terms;
    for (int k = 0; k < n; ++k)
        terms << (k % 2 ? QStringLiteral("'ab'") : QStringLiteral("t"));
    QStringList constants(n, QStringLiteral("'c'"));
    return QStringLiteral(
               "var s, t: string;\nbegin\n  t := 'x';\n  s := %1;\n  WriteLn(Length(s), ' ', Copy(s, 1, 5));\n"
               "  s := %2;\n  WriteLn(Length(s));\nend.\n")
        .arg(terms.join(QStringLiteral(" + ")), constants.join(QStringLiteral(" + ")));
}

struct Case {
    const char *name;
    QString source;
    QString output;  // expected output
    QString error;   // run-time error text it starts with; empty: runs to its end
    QString message; // compiler message it contains; empty: compiles
};

class EngineLimits : public ::testing::TestWithParam<Case> {};

TEST_P(EngineLimits, EndsAsExpected)
{
    const Case &c = GetParam();
    const Outcome o = runScript(c.source);
    if (!c.message.isEmpty()) {
        EXPECT_FALSE(o.compiled);
        EXPECT_TRUE(o.messages.join(QLatin1Char('\n')).contains(c.message))
            << o.messages.join(QLatin1Char('\n')).toStdString();
        return;
    }
    ASSERT_TRUE(o.compiled) << o.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(o.output.toStdString(), c.output.toStdString());
    if (c.error.isEmpty())
        EXPECT_TRUE(o.executed) << o.error.toStdString();
    else
        EXPECT_TRUE(o.error.startsWith(c.error)) << o.error.toStdString();
}

// Every recursion above makes its call on line 3.
const QString kOverflow = QStringLiteral("[Runtime error] (3:");

INSTANTIATE_TEST_SUITE_P(
    Scripts, EngineLimits,
    ::testing::Values(
        Case{"TrimsAroundRecursion", trimRecursion(12, 998), QStringLiteral("1\n"), {}, {}},
        Case{"TrimsAroundEndlessRecursion", trimRecursion(12, 10'000'000), {}, kOverflow, {}},
        Case{"ParensAroundRecursion",
             parenRecursion(100, kDeepParenCalls),
             QString::number(100 * kDeepParenCalls) + QLatin1Char('\n'),
             {},
             {}},
        Case{"ParensAroundEndlessRecursion", parenRecursion(100, 10'000'000), {}, kOverflow, {}},
        Case{"PlainRecursion1001", plainRecursion(1001), QStringLiteral("1001\n"), {}, {}},
        Case{"PlainRecursionDeep", plainRecursion(kDeepCalls), QString::number(kDeepCalls) + QLatin1Char('\n'), {}, {}},
        Case{"PlainRecursionPastTheBound", plainRecursion(100'000), {}, kOverflow, {}},
        Case{"RecursionInAnArgument",
             argumentRecursion(kDeepCalls),
             QString::number(kDeepCalls) + QLatin1Char('\n'),
             {},
             {}},
        Case{"ProceduresNested10000", nestedProcedures(10'000), {}, {}, QStringLiteral("Routines nested too deeply")},
        Case{"ProceduresNested50", nestedProcedures(50), {}, {}, {}},
        Case{"ElseIfChain10000", elseIfChain(10'000, 9'999), QStringLiteral("9999\n"), {}, {}},
        Case{"ElseIfChainToElse", elseIfChain(10'000, 20'000), QStringLiteral("-1\n"), {}, {}},
        Case{"Concatenation100000", concatenation(100'000), QStringLiteral("150000 xabxa\n100000\n"), {}, {}},
        // A static array of as many elements as an array may hold runs (its
        // Bytes take 256 MiB); one whose elements pass the run's array bytes
        // raises EOutOfMemory where it is made, here a routine's local.
        Case{"StaticArrayAtTheElementBound",
             QStringLiteral("var a: array[1..268435456] of Byte;\nbegin\n  a[268435456] := 7;\n"
                            "  WriteLn(a[268435456], ' ', a[1], ' ', Length(a));\nend.\n"),
             QStringLiteral("7 0 268435456\n"),
             {},
             {}},
        Case{"StaticArrayPastTheArrayBytes",
             QStringLiteral("procedure P;\nvar a: array[1..268435456] of Int64;\nbegin\n  a[1] := 1;\nend;\n"
                            "begin\n  try P; except on E: EOutOfMemory do WriteLn(E.Message); end;\nend.\n"),
             QStringLiteral("Out of memory\n"),
             {},
             {}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(EngineLimits, TheCallBoundIsASettingAndCountsLiveCalls)
{
    script::ScriptEngine engine;
    QString out;
    engine.setOutputHandler([&](const QString &s) { out += s; });
    script::ScriptEngine::Limits limits;
    limits.maxCallDepth = 100;
    engine.setLimits(limits);
    // 100 live calls, each waiting for the argument of another.
    engine.setScript(argumentRecursion(99));
    ASSERT_TRUE(engine.compile());
    EXPECT_TRUE(engine.execute()) << engine.lastErrorText().toStdString();
    EXPECT_EQ(out, QStringLiteral("99\n"));
    engine.setScript(argumentRecursion(100));
    ASSERT_TRUE(engine.compile());
    EXPECT_FALSE(engine.execute());
    EXPECT_EQ(engine.lastError(), QStringLiteral("Stack overflow: more than 100 nested calls"));

    qputenv("KVL_SCRIPT_MAX_CALL_DEPTH", "321");
    qputenv("KVL_SCRIPT_STACK_MB", "64");
    const script::ScriptEngine::Limits fromEnv = script::ScriptEngine::Limits::fromEnvironment();
    EXPECT_EQ(fromEnv.maxCallDepth, 321);
    EXPECT_EQ(fromEnv.stackBytes, qint64(64) << 20);
    EXPECT_EQ(script::ScriptEngine().limits().maxCallDepth, 321);
    qputenv("KVL_SCRIPT_MAX_CALL_DEPTH", "-5");
    qputenv("KVL_SCRIPT_STACK_MB", "lots");
    EXPECT_EQ(script::ScriptEngine::Limits::fromEnvironment().maxCallDepth,
              script::ScriptEngine::Limits().maxCallDepth);
    EXPECT_EQ(script::ScriptEngine::Limits::fromEnvironment().stackBytes, script::ScriptEngine::Limits().stackBytes);
    qunsetenv("KVL_SCRIPT_MAX_CALL_DEPTH");
    qunsetenv("KVL_SCRIPT_STACK_MB");
}

// Past the bound on nesting the message names what is nested, also when the
// bound is reached inside an expression of a nested statement or type.
TEST(EngineLimits, NestingMessagesNameWhatIsNested)
{
    const struct {
        const char *name;
        QString source;
        const char *message;
    } cases[] = {
        {"ifs",
         QStringLiteral("var b: Boolean;\nbegin\n") + repeat(QStringLiteral("if b then "), 1200)
             + QStringLiteral("b := False;\nend.\n"),
         "Statements nested too deeply"},
        {"whiles",
         QStringLiteral("var b: Boolean;\nbegin\n") + repeat(QStringLiteral("while b do "), 1200)
             + QStringLiteral("b := False;\nend.\n"),
         "Statements nested too deeply"},
        {"blocks",
         QStringLiteral("var i: Integer;\nbegin\n") + repeat(QStringLiteral("begin "), 1200) + QStringLiteral("i := 1")
             + repeat(QStringLiteral(" end"), 1200) + QStringLiteral(";\nend.\n"),
         "Statements nested too deeply"},
        {"static arrays",
         QStringLiteral("type T = ") + repeat(QStringLiteral("array[0..1] of "), 1200)
             + QStringLiteral("Integer;\nbegin\nend.\n"),
         "Type declaration nested too deeply"},
        {"dynamic arrays",
         QStringLiteral("var a: ") + repeat(QStringLiteral("array of "), 1200)
             + QStringLiteral("Integer;\nbegin\nend.\n"),
         "Type declaration nested too deeply"},
        {"parentheses",
         QStringLiteral("var i: Integer;\nbegin\n  i := ") + repeat(QStringLiteral("("), 1200) + QStringLiteral("1")
             + repeat(QStringLiteral(")"), 1200) + QStringLiteral(";\nend.\n"),
         "Expression nested too deeply"},
        {"signs",
         QStringLiteral("var i: Integer;\nbegin\n  i := ") + repeat(QStringLiteral("- "), 1200)
             + QStringLiteral("1;\nend.\n"),
         "Expression nested too deeply"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = runScript(c.source);
        EXPECT_FALSE(o.compiled);
        EXPECT_TRUE(o.messages.value(0).endsWith(QLatin1String(c.message)))
            << o.messages.join(QLatin1Char('\n')).toStdString();
    }
}

// A small stack: the run ends with "Stack overflow" well before the call bound.
TEST(EngineLimits, ASmallStackEndsTheRunNotTheProgram)
{
    script::ScriptEngine engine;
    script::ScriptEngine::Limits limits;
    limits.stackBytes = qint64(40) << 20;
    engine.setLimits(limits);
    engine.setScript(parenRecursion(100, 1'000'000));
    ASSERT_TRUE(engine.compile());
    EXPECT_FALSE(engine.execute());
    EXPECT_TRUE(engine.lastError().startsWith(QStringLiteral("Stack overflow: no stack left after")))
        << engine.lastError().toStdString();
    // The engine runs again afterwards.
    engine.setScript(plainRecursion(10));
    ASSERT_TRUE(engine.compile());
    EXPECT_TRUE(engine.execute());
}

} // namespace

namespace {

// The bytes of array elements are counted over all arrays of a run: an
// array of arrays cannot get round the bound, elements of simple types
// count their own width, and what a run gives up it may take again.
TEST(EngineLimits, ArrayElementsCountInBytesOverTheWholeRun)
{
    struct Case {
        const char *name;
        const char *body;
        const char *output;
        bool ok;
        const char *vars = "";
    } cases[] = {
        // 4 MiB of Bytes fit in 8 MiB; as 8-byte Int64 they do not.
        {"bytes", "SetLength(b, 4194304); b[4194303] := 255; WriteLn(b[4194303]);", "255\n", true},
        {"int64", "SetLength(k, 4194304);", "", false},
        // Eight rows of a million Bytes pass, the ninth does not: the bound is the run's.
        {"rows", "SetLength(m, 9); for i := 0 to 8 do begin SetLength(m[i], 1000000); WriteLn(i); end;",
         "0\n1\n2\n3\n4\n5\n6\n7\n", false},
        // Freed storage counts no more.
        {"reuse", "for i := 1 to 20 do begin SetLength(b, 0); SetLength(b, 6000000); end; WriteLn(Length(b));",
         "6000000\n", true},
        // A string array counts a whole Value per element.
        {"strings", "SetLength(s, 500000);", "", false},
        // The error can be handled.
        {"handled", "try SetLength(k, 4194304); except on E: EOutOfMemory do WriteLn(E.Message); end;",
         "Out of memory\n", true},
        // Static arrays count too: a variable too large never starts, and
        // static arrays as elements count with the rest.
        {"static", "WriteLn('never');", "", false, "big: array[0..9999, 0..9999] of Byte;"},
        {"static elements", "SetLength(rows, 3); WriteLn('three'); SetLength(rows, 4); WriteLn('four');", "three\n",
         false, "type TRow = array[0..449999] of Integer; var row: TRow; rows: array of TRow;"},
        // Several dimensions are checked whole before anything is made: a
        // refused shape leaves the array as it was, at once.
        {"whole shape",
         "SetLength(m, 2, 3); m[1][2] := 7;\n"
         "try SetLength(m, 100000, 100000); except on E: EOutOfMemory do WriteLn(E.Message); end;\n"
         "try SetLength(c, 100000, 100000, 100000); except on E: EOutOfMemory do WriteLn(E.Message); end;\n"
         "try SetLength(m, 3, -1); except on E: ERangeError do WriteLn(E.Message); end;\n"
         "WriteLn(Length(m), ' ', Length(m[0]), ' ', Length(m[1]), ' ', m[1][2], ' ', Length(c));",
         "Out of memory\nOut of memory\nRange check error\n2 3 3 7 0\n", true,
         "c: array of array of array of Integer;"},
        // What shrinking rows give back counts, whichever row is resized first.
        {"rows make room",
         "SetLength(m, 8); for i := 1 to 7 do SetLength(m[i], 1150000);\n"
         "SetLength(m, 8, 1000000); m[7][999999] := 9; WriteLn(Length(m[0]), ' ', Length(m[7]), ' ', m[7][999999]);\n"
         "try SetLength(m, 9, 1000000); except on E: EOutOfMemory do WriteLn(E.Message); end;\n"
         "WriteLn(Length(m));",
         "1000000 1000000 9\nOut of memory\n8\n", true},
        // A copy of rows of records gets copies of the records' static arrays.
        {"copied static elements",
         "SetLength(rows, 2); copies := rows; SetLength(copies, 2); WriteLn('copied');\n"
         "copies := rows; SetLength(copies, 1); WriteLn('one');\n"
         "copies := rows; try SetLength(copies, 3); except on E: EOutOfMemory do WriteLn(E.Message); end;",
         "copied\none\nOut of memory\n", true,
         "type TRow = array[0..449999] of Integer; var rows, copies: array of TRow;"},
        // Assigning a static array (also inside a record) copies into the
        // target: two arrays that fit may be assigned; a value parameter
        // is a third one and counts like any other.
        {"static assignment",
         "st[1] := 5; st2 := st; st2[1] := 6; WriteLn(st[1], ' ', st2[1]);\n"
         "r1.row[2] := 7; r1.n := 8; r2 := r1; r1.row[2] := 9; WriteLn(r2.row[2], ' ', r2.n);\n"
         "try Show(st); except on E: EOutOfMemory do WriteLn(E.Message); end;",
         "5 6\n7 8\nOut of memory\n", true,
         "type TArr = array[0..449999] of Integer; TRec = record n: Integer; row: TArr; end;\n"
         "var st, st2: TArr; r1, r2: TRec;\n"
         "procedure Show(a: TArr); begin WriteLn(a[1]); end;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        script::ScriptEngine engine;
        script::ScriptEngine::Limits limits;
        limits.arrayBytes = qint64(8) << 20;
        engine.setLimits(limits);
        QString out;
        engine.setOutputHandler([&](const QString &s) { out += s; });
        engine.setScript(QStringLiteral("var b: array of Byte; k: array of Int64; m: array of array of Byte;\n"
                                        "  s: array of string; i: Integer;\n")
                         + QString::fromLatin1(c.vars) + QStringLiteral("\nbegin\n") + QString::fromLatin1(c.body)
                         + QStringLiteral("\nend.\n"));
        ASSERT_TRUE(engine.compile()) << engine.compilerMessages().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(engine.execute(), c.ok) << engine.lastError().toStdString();
        if (!c.ok) {
            EXPECT_EQ(engine.lastError(), QStringLiteral("Out of memory"));
        }
        EXPECT_EQ(out, QString::fromLatin1(c.output));
    }
}

} // namespace

namespace {

// The bytes of address space the process holds now.
qint64 addressSpace()
{
    const QByteArray statm = readText(QStringLiteral("/proc/self/statm")).toLatin1();
    return statm.split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
}

struct LimitedRun {
    bool exited = false; // ended by itself, not by a signal or the test's bound
    int code = -1;
    QString text; // the output, then the error when the run failed
};

// Runs the script in a child process whose address space may grow by
// `extra` bytes past what it holds when it starts (the engine's own stack
// included): past that, memory runs out for real, as under `ulimit -v`.
LimitedRun runUnderMemoryLimit(const QString &source, qint64 extra)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t(addressSpace() + extra);
        ::setrlimit(RLIMIT_AS, &limit);
        // What Qt says on the way is part of the text: a failure is the
        // script's exception, never a warning of the library beneath.
        static QString qtSays;
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
            qtSays += QStringLiteral("qt: ") + m + QLatin1Char('\n');
        });
        const Outcome o = runScript(source);
        const QByteArray text = (o.output + o.messages.join(QLatin1Char('\n')) + o.error + qtSays).toUtf8();
        [[maybe_unused]] const ssize_t n = ::write(fds[1], text.constData(), size_t(text.size()));
        ::_exit(o.executed ? 0 : 3);
    }
    ::close(fds[1]);
    LimitedRun r;
    QByteArray text;
    QElapsedTimer bound;
    bound.start();
    pollfd pfd{fds[0], POLLIN, 0};
    bool ended = false; // the child closed its end: it is ending
    while (!ended && bound.elapsed() < 120000) {
        if (::poll(&pfd, 1, 1000) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            ended = true;
        else
            text.append(buf, n);
    }
    ::close(fds[0]);
    if (!ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ended)
        return r;
    r.exited = WIFEXITED(status);
    r.code = r.exited ? WEXITSTATUS(status) : -1;
    r.text = QString::fromUtf8(text);
    return r;
}

// Each operation that would make a string past 268,435,456 characters
// raises EOutOfMemory before it allocates that string: with memory for
// about twice the longest allowed string and no more, the script handles
// every refusal and runs to its end. Without the checks the concatenation,
// the replacement, Format and Text (each four times the source) would not
// fit.
TEST(EngineLimits, StringsStopAtTheirBoundBeforeTheyAreAllocated)
{
#ifdef KVL_TEST_ASAN
    GTEST_SKIP() << "the address space of an AddressSanitizer build is not bounded";
#endif
    const QString source = QStringLiteral(R"(var s, t: string; list: TStringList;
procedure Refused(const what: string);
begin
  WriteLn(what, ': ', ExceptionMessage, ' ', Length(t));
end;
begin
  s := StringOfChar('x', 134217729);
  t := 'a';
  try t := s + s + s + s; except on E: EOutOfMemory do Refused('concatenation'); end;
  try t := s; t := t + s; except on E: EOutOfMemory do Refused('append'); end;
  try t := StringReplace(s, 'x', 'xxxx', [rfReplaceAll]); except on E: EOutOfMemory do Refused('replace'); end;
  try t := Format('%s%s%s%s', [s, s, s, s]); except on E: EOutOfMemory do Refused('format'); end;
  try Insert(s, t, 2); except on E: EOutOfMemory do Refused('insert'); end;
  list := TStringList.Create;
  list.Add(s); list.Add(s); list.Add(s); list.Add(s);
  try t := list.Text; except on E: EOutOfMemory do Refused('text'); end;
  try t := list.CommaText; except on E: EOutOfMemory do Refused('comma text'); end;
  list.Free;
  s := '';
  t := StringOfChar('y', 268435456);
  try t := t + 'z'; except on E: EOutOfMemory do Refused('character'); end;
  Delete(t, 1, 1);
  WriteLn(Length(t));
end.
)");
    const LimitedRun r = runUnderMemoryLimit(source, qint64(1280) << 20);
    ASSERT_TRUE(r.exited) << "the run crashed or hung: " << r.text.toStdString();
    EXPECT_EQ(r.code, 0) << r.text.toStdString();
    EXPECT_EQ(r.text.toStdString(),
              "concatenation: Out of memory 1\n"
              "append: Out of memory 134217729\n"
              "replace: Out of memory 134217729\n"
              "format: Out of memory 134217729\n"
              "insert: Out of memory 134217729\n"
              "text: Out of memory 134217729\n"
              "comma text: Out of memory 134217729\n"
              "character: Out of memory 268435456\n"
              "268435455\n");
}

// Memory that runs out for real (below the script's own bounds) reaches
// the script as EOutOfMemory, whether a library routine or the engine's
// own concatenation asked for it; what was built before it is freed, and
// the script goes on.
TEST(EngineLimits, MemoryThatRunsOutIsAnExceptionTheScriptHandles)
{
#ifdef KVL_TEST_ASAN
    GTEST_SKIP() << "the address space of an AddressSanitizer build is not bounded";
#endif
    const QString source = QStringLiteral(R"(var parts: array of string; i, n: Integer;
begin
  SetLength(parts, 100);
  n := 0;
  try
    for i := 0 to 99 do
    begin
      parts[i] := StringOfChar('x', 16777216) + IntToStr(i);
      n := i + 1;
    end;
    WriteLn('never');
  except
    on E: EOutOfMemory do WriteLn('caught: ', E.Message);
  end;
  WriteLn(n > 1, ' ', n < 100);
  SetLength(parts, 0);
  WriteLn(Length(StringOfChar('y', 100000000)));
end.
)");
    const LimitedRun r = runUnderMemoryLimit(source, qint64(768) << 20);
    ASSERT_TRUE(r.exited) << "the run crashed or hung: " << r.text.toStdString();
    EXPECT_EQ(r.code, 0) << r.text.toStdString();
    EXPECT_EQ(r.text.toStdString(), "caught: Out of memory\nTRUE TRUE\n100000000\n");
}

// A memory stream's position past what can be allocated is kept; the write
// that would need the memory raises EOutOfMemory and leaves the stream as
// it was, and so does a size that cannot be had.
TEST(EngineLimits, AMemoryStreamThatCannotGrowRaises)
{
#ifdef KVL_TEST_ASAN
    GTEST_SKIP() << "the address space of an AddressSanitizer build is not bounded";
#endif
    const QString source = QStringLiteral(R"(var ms: TMemoryStream;
begin
  ms := TMemoryStream.Create;
  ms.WriteString('abcdef');
  ms.Position := 1500000000;
  WriteLn(ms.Position, ' ', ms.Size);
  try ms.WriteString('x'); except on E: EOutOfMemory do WriteLn('write: ', E.Message); end;
  WriteLn(ms.Position, ' ', ms.Size);
  try ms.Size := 1500000000; except on E: EOutOfMemory do WriteLn('size: ', E.Message); end;
  WriteLn(ms.Position, ' ', ms.Size);
  ms.Position := 3;
  ms.WriteString('Z');
  ms.Position := 0;
  WriteLn(ms.ReadString(10));
  ms.Free;
end.
)");
    const LimitedRun r = runUnderMemoryLimit(source, qint64(768) << 20);
    ASSERT_TRUE(r.exited) << "the run crashed or hung: " << r.text.toStdString();
    EXPECT_EQ(r.code, 0) << r.text.toStdString();
    EXPECT_EQ(r.text.toStdString(),
              "1500000000 6\nwrite: Out of memory\n1500000000 6\nsize: Out of memory\n"
              "1500000000 6\nabcZef\n");
}

} // namespace
