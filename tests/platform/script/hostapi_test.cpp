// The host interface of the engine: registration from declaration texts,
// host globals and bound objects, host classes, object lifetime, limits.
#include "scriptfixture.h"
#include "testenv.h"

#include "platform/script/application.h"
#include "platform/script/hostbinding.h"
#include "platform/script/memo.h"
#include "platform/script/pascalformat.h"
#include "platform/script/scripterror.h"
#include "platform/script/scriptengine.h"
#include "platform/script/stringlist.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"

#include <QPlainTextEdit>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

using namespace script;

namespace {

// The fixture the tests share: an engine whose script output is collected in one string. The
// output handler captures this, so a Host has to stay where it was built; a copied or moved one
// would still write to the old address.
struct Host {
    ScriptEngine engine;
    QString output;
    Host()
    {
        engine.setOutputHandler([this](const QString &s) { output += s; });
    }
    // A false result means either that the compilation failed or that the script stopped with an
    // error, so callers print compilerMessages() or lastErrorText() to tell the two apart. The
    // output is not cleared here and grows from run to run.
    bool run(const QString &source)
    {
        engine.setScript(source);
        if (!engine.compile())
            return false;
        return engine.execute();
    }
};

TEST(ScriptHost, RegistersFunctionsOnlyWhileCompiling)
{
    Host h;
    // No compilation is in progress yet, so the engine turns the function down and reports it
    // through the return value.
    EXPECT_FALSE(h.engine.addFunction(QStringLiteral("procedure Early;"), [](HostCall &) {}));
    int calls = 0;
    // The engine calls this back from inside compile(), the one time addFunction succeeds in this
    // test. The declaration texts vary on purpose of coverage: a leading space, empty parentheses
    // and a missing final semicolon all pass.
    h.engine.setOnCompile([&](ScriptEngine &e) {
        EXPECT_TRUE(e.addFunction(QStringLiteral(" procedure Ping();"), [&](HostCall &) { ++calls; }));
        EXPECT_TRUE(e.addFunction(QStringLiteral(" function Twice(n : integer) : integer"),
                                  bind([](qint64 n) { return n * 2; })));
    });
    // Script names ignore case, and a procedure without parameters may be called with or without
    // parentheses, so ping and PING() both reach the same lambda and calls ends at 2.
    ASSERT_TRUE(h.run(QStringLiteral("begin ping; PING(); WriteLn(twice(21)); end.")))
        << h.engine.compilerMessages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(h.output, QStringLiteral("42\n"));
    // A finished run does not reopen registration; the engine is outside compile() again.
    EXPECT_FALSE(h.engine.addFunction(QStringLiteral("procedure Late;"), [](HostCall &) {}));
    // Compiling again registers afresh, without duplicates.
    EXPECT_TRUE(h.engine.compile());
}

TEST(ScriptHost, DuplicateOrBadDeclarationFailsTheCompilation)
{
    Host h;
    // The callback ignores the result of the first call, and the second one differs in both case
    // and parameter type. It is still a duplicate: names are compared without case and a new
    // parameter list does not make an overload.
    h.engine.setOnCompile([](ScriptEngine &e) {
        e.addFunction(QStringLiteral("procedure RunRule(rulename: string);"), [](HostCall &) {});
        EXPECT_FALSE(e.addFunction(QStringLiteral("procedure RUNRULE(x: integer);"), [](HostCall &) {}));
    });
    h.engine.setScript(QStringLiteral("begin end."));
    // The script itself is valid. The failed registration alone makes compile() return false, even
    // though the callback did not act on it.
    EXPECT_FALSE(h.engine.compile());
    // The message quotes the name as the second declaration spells it. The position is 0:0 because
    // the declaration text is not part of the script source.
    EXPECT_EQ(h.engine.compilerMessages(),
              QStringList{QStringLiteral("[Error] (0:0): Duplicate identifier 'RUNRULE'")});

    // This replaces the former callback while the script stays as set. The single message checked
    // below shows that the messages of the previous compilation are gone by then.
    h.engine.setOnCompile(
        [](ScriptEngine &e) { e.addFunction(QStringLiteral("procedure Broken(a: );"), [](HostCall &) {}); });
    EXPECT_FALSE(h.engine.compile());
    ASSERT_EQ(h.engine.compilerMessages().size(), 1);
    EXPECT_TRUE(h.engine.compilerMessages().at(0).startsWith(QStringLiteral("[Error] (0:0): Invalid declaration")));
}

TEST(ScriptHost, PassesVarConstListAndDateArguments)
{
    Host h;
    TStringList *seen = nullptr;
    double seenDate = 0;
    h.engine.setOnCompile([&](ScriptEngine &e) {
        e.addFunction(QStringLiteral(" procedure FindFiles(const mask: string; var files: TStringList; IMPORT_EXPORT: "
                                     "Integer; const directory: string);"),
                      [&](HostCall &c) {
                          // Arguments are numbered from 0 in declaration order, so 1 is the list.
                          // It is the script's own object: clearing it here removes the 'old' line
                          // the script added, and the script then counts one line.
                          auto *files = c.objectArg<TStringList>(1);
                          seen = files;
                          files->clear();
                          // For the call below this gives '*.xml' + '@' + 'in' + '1', which is the
                          // *.xml@in1 in the expected output.
                          files->add(c.stringArg(0) + QLatin1Char('@') + c.stringArg(3) + QString::number(c.intArg(2)));
                      });
        e.addFunction(QStringLiteral(" procedure SaveTimestampByName(tname: string; value: TDateTime); "),
                      [&](HostCall &c) { seenDate = c.floatArg(1); });
        e.addFunction(
            QStringLiteral(
                "function GetChunk(const source: TStringList; chunkno : integer; size : integer): TStringList "),
            [](HostCall &c) {
                auto *src = c.objectArg<TStringList>(0);
                auto out = std::make_unique<TStringList>();
                // Chunks count from 0. With chunkno 1 and size 2, k starts at 2 and the loop takes
                // c and d out of a,b,c,d,e. The test against src->count() lets a last chunk be
                // short: chunkno 2 would give just e.
                for (int k = int(c.intArg(1) * c.intArg(2)); k < src->count() && out->count() < c.intArg(2); ++k)
                    out->add(src->strings(k));
                // The new list passes out of the host's hands here. The script gets it as the
                // function result and has to free it, which it does with chunk.Free; otherwise the
                // leak count checked at the end would not be 0.
                c.setObject(std::move(out));
            });
        e.addFunction(QStringLiteral("procedure Bump(var n: integer; var s: string)"), [](HostCall &c) {
            // Writing to arg() changes the script's own variables, since both parameters are
            // declared var: n goes from 1 to 2 and s from 'hi' to 'hi!', so the script prints
            // 2hi!.
            c.arg(0).i += 1;
            c.arg(1).s += QLatin1Char('!');
        });
    });
    ASSERT_TRUE(h.run(QStringLiteral("var files, chunk: TStringList; n: Integer; s: string;\n"
                                     "begin\n"
                                     "  files := TStringList.Create;\n"
                                     "  files.Add('old');\n"
                                     "  FindFiles('*.xml', files, 1, 'in');\n"
                                     "  WriteLn(files.Count, ' ', files[0]);\n"
                                     "  SaveTimestampByName('x', EncodeDate(2024, 1, 2));\n"
                                     "  files.CommaText := 'a,b,c,d,e';\n"
                                     "  chunk := GetChunk(files, 1, 2);\n"
                                     "  WriteLn(chunk.CommaText);\n"
                                     "  chunk.Free;\n"
                                     "  n := 1; s := 'hi';\n"
                                     "  Bump(n, s);\n"
                                     "  WriteLn(n, s);\n"
                                     "  files.Free;\n"
                                     "end.")))
        << h.engine.compilerMessages().join(QLatin1Char('\n')).toStdString() << h.engine.lastErrorText().toStdString();
    EXPECT_EQ(h.output, QStringLiteral("1 *.xml@in1\nc,d\n2hi!\n"));
    // Only the pointer itself may be looked at here. The script has already freed the list with
    // files.Free, so reading through it would touch a dead object.
    EXPECT_NE(seen, nullptr);
    // The dates are compared as exact doubles, so the script's EncodeDate has to agree with
    // tryEncodeDate to the last bit and the value must reach the host unrounded.
    double expected = 0;
    tryEncodeDate(2024, 1, 2, expected);
    EXPECT_EQ(seenDate, expected);
    EXPECT_EQ(h.engine.lastRunLeakedObjects(), 0);
}

TEST(ScriptHost, HostExceptionsBecomeScriptExceptionsWithTheSameMessage)
{
    Host h;
    h.engine.setOnCompile([](ScriptEngine &e) {
        // An ordinary C++ exception reaches the script as an Exception whose Message is the what()
        // text. The ä makes the comparison cover the decoding of that text too.
        e.addFunction(QStringLiteral("function LoadXML(filename : string) : boolean;"),
                      [](HostCall &) -> void { throw std::runtime_error("Filen kunde inte läsas"); });
        e.addFunction(QStringLiteral("procedure Typed;"), [](HostCall &) {
            // The second argument names the class the script sees, so it can be caught with on E:
            // EConvertError and E.ClassName gives that name back.
            throw EScriptError(QStringLiteral("bad number"), QStringLiteral("EConvertError"));
        });
    });
    ASSERT_TRUE(
        h.run(QStringLiteral("begin\n"
                             "  try LoadXML('a.xml'); except on E: Exception do WriteLn('caught ', E.Message); end;\n"
                             "  try Typed; except on E: EConvertError do WriteLn(E.ClassName); end;\n"
                             "end.")));
    EXPECT_EQ(h.output, QStringLiteral("caught Filen kunde inte läsas\nEConvertError\n"));
    // The output is added to across runs, so the text of the first script has to go before the
    // second one is checked.
    h.output.clear();
    EXPECT_FALSE(h.run(QStringLiteral("begin\n  WriteLn('a');\n  LoadXML('b.xml');\n  WriteLn('b');\nend.")));
    EXPECT_EQ(h.output, QStringLiteral("a\n"));
    EXPECT_EQ(h.engine.lastError(), QStringLiteral("Filen kunde inte läsas"));
    EXPECT_EQ(h.engine.lastErrorLine(), 3);
}

// A value no script arithmetic makes (it raises first) may still come from
// the host: every float format writes it as Write does, as Free Pascal does.
TEST(ScriptHost, AHostsNanAndInfinityReadAlikeInEveryFormat)
{
    Host h;
    h.engine.setOnCompile([](ScriptEngine &e) {
        // Multiplying by k carries its sign over to infinity, so 1 gives plus and -1 gives minus
        // infinity, while 0 selects the NaN.
        e.addFunction(QStringLiteral("function Special(k: Integer): Double;"), bind([](qint64 k) {
                          return k == 0 ? std::numeric_limits<double>::quiet_NaN()
                                        : k * std::numeric_limits<double>::infinity();
                      }));
    });
    ASSERT_TRUE(h.run(QStringLiteral("var n, p, m: Double;\nbegin\n"
                                     "  n := Special(0); p := Special(1); m := Special(-1);\n"
                                     "  WriteLn(Format('%.2f|%e|%g|%n', [n, n, n, n]));\n"
                                     "  WriteLn(Format('%.2f|%e|%g', [p, p, p]));\n"
                                     "  WriteLn(Format('%.2f|%e|%g|%n|%m', [m, m, m, m, m]));\n"
                                     "  WriteLn(FloatToStr(n), ' ', FloatToStr(p), ' ', FloatToStrF(m, ffFixed, 15, 2));\n"
                                     "end.")))
        << h.engine.lastErrorText().toStdString();
    // Precision, digit grouping and the currency format leave no trace on these values: %.2f, %n
    // and %m write the same text as %g.
    EXPECT_EQ(h.output, QStringLiteral("Nan|Nan|Nan|Nan\n+Inf|+Inf|+Inf\n-Inf|-Inf|-Inf|-Inf|-Inf\nNan +Inf -Inf\n"));
}

TEST(ScriptHost, HostGlobalsAndBoundObjects)
{
    Host h;
    TMemo memo;
    QPlainTextEdit editor;
    editor.setPlainText(QStringLiteral("first line"));
    memo.bindTo(&editor);
    TApplication app;
    app.title = QStringLiteral("Kvarnlink");
    // Variables are declared while compiling, so the script can name them without a declaration of
    // its own. Their values come later, in the execute callback.
    h.engine.setOnCompile([](ScriptEngine &e) {
        e.addVariable(QStringLiteral("FLAG_IMPORT"), QStringLiteral("integer"));
        e.addVariable(QStringLiteral("FLAG_EXPORT"), QStringLiteral("integer"));
    });
    // Starts as true so that the check below also fails if the execute callback never runs.
    bool boundUndeclared = true;
    // Called as part of execute(), after compilation, when the script's variables exist.
    // bindObject looks for a variable the script declares, without regard to case: MEMO1 finds
    // Memo1, while MEMO2 has no counterpart and gives false.
    h.engine.setOnExecute([&](ScriptEngine &e) {
        e.setVariable(QStringLiteral("FLAG_IMPORT"), 1);
        e.bindObject(QStringLiteral("MEMO1"), &memo);
        e.bindObject(QStringLiteral("APPLICATION"), &app);
        boundUndeclared = e.bindObject(QStringLiteral("MEMO2"), &memo);
    });
    ASSERT_TRUE(h.run(QStringLiteral("var Memo1: TMemo; Application: TApplication;\n"
                                     "begin\n"
                                     "  WriteLn(FLAG_IMPORT, ' ', FLAG_EXPORT, ' ', Application.Title);\n"
                                     "  Memo1.Lines.Add('second line');\n"
                                     "  WriteLn(Memo1.Lines.Count);\n"
                                     "  Application.ProcessMessages;\n"
                                     "end.")))
        << h.engine.compilerMessages().join(QLatin1Char('\n')).toStdString() << h.engine.lastErrorText().toStdString();
    EXPECT_FALSE(boundUndeclared);
    // FLAG_EXPORT is declared but never set, so it reads as 0. The memo already holds the editor's
    // first line, which makes the count 2 after one Add.
    EXPECT_EQ(h.output, QStringLiteral("1 0 Kvarnlink\n2\n"));
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("first line\nsecond line"));

    // The host's objects are not the script's to free.
    EXPECT_FALSE(h.run(QStringLiteral("var Memo1: TMemo; begin Memo1.Free; end.")));
    // Free on a bound object raises an error in the script instead of destroying it. The memo is a
    // local of this test, so freeing it from the script would destroy it twice. Its two lines show
    // that it is intact.
    EXPECT_EQ(h.engine.lastErrorClass(), QStringLiteral("EInvalidOperation"));
    EXPECT_EQ(memo.lines().count(), 2);
}

TEST(ScriptHost, ForgottenObjectsAreReclaimedAtTheEndOfTheRun)
{
    Host h;
    // Assigning a new list to sl does not free the old one, so the loop leaves five behind,
    // counting the last, which sl still refers to. The list that is created and freed at once is
    // not counted. Leaks do not make the run fail.
    ASSERT_TRUE(h.run(QStringLiteral("var i: Integer; sl: TStringList;\n"
                                     "begin\n"
                                     "  for i := 1 to 5 do begin sl := TStringList.Create; sl.Add('x'); end;\n"
                                     "  TStringList.Create.Free;\n"
                                     "end.")));
    EXPECT_EQ(h.engine.lastRunLeakedObjects(), 5);
}

// A host class with a constructor, methods and properties (indexed, default).
class Counter : public ScriptObject {
public:
    // The script class comes from HostCall::constructing() and is handed on to the base, which
    // ties the C++ object to the class registered under TCounter.
    explicit Counter(const ScriptClass *cls) : ScriptObject(cls) {}
    qint64 value = 0;
    QStringList names{QStringLiteral("zero"), QStringLiteral("one"), QStringLiteral("two")};
};

TEST(ScriptHost, BindsHostClasses)
{
    Host h;
    // Unlike functions, a class is registered outside compile(). The returned reference is used to
    // add the members, and each add call reports whether its declaration was accepted.
    ScriptClass &cls = h.engine.registerClass(QStringLiteral("TCounter"));
    ASSERT_TRUE(cls.addConstructor(QStringLiteral("constructor Create(Start: Integer)"), [](HostCall &c) {
        auto o = std::make_unique<Counter>(c.constructing());
        o->value = c.intArg(0);
        // The constructor gives the new object to the engine as a unique_ptr, so the host keeps no
        // ownership; the script frees it with c.Free.
        return o;
    }));
    // The default comes from the declaration text, not from the lambda, which receives by in
    // either case: c.Step adds 1 and c.Step(10) adds 10, taking the start value 5 to 16.
    ASSERT_TRUE(cls.addMethod(QStringLiteral("procedure Step(By: Integer = 1)"),
                              bindMethod([](Counter &o, qint64 by) { o.value += by; })));
    ASSERT_TRUE(cls.addMethod(QStringLiteral("function Describe(const Prefix: string): string"),
                              bindMethod([](Counter &o, const QString &p) { return p + QString::number(o.value); })));
    ASSERT_TRUE(cls.addProperty(QStringLiteral("property Value: Integer"),
                                bindMethod([](Counter &o) { return o.value; }),
                                bindMethod([](Counter &o, qint64 v) { o.value = v; })));
    // Marked default, so c[1] and c.Names[1] mean the same element. The index comes first in both
    // accessors, and the setter gets the new value after it.
    ASSERT_TRUE(cls.addProperty(QStringLiteral("property Names[Index: Integer]: string; default"),
                                bindMethod([](Counter &o, qint64 i) {
                                    if (i < 0 || i >= o.names.size())
                                        throw EScriptError(QStringLiteral("No name %1").arg(i));
                                    return o.names.at(int(i));
                                }),
                                bindMethod([](Counter &o, qint64 i, const QString &s) { o.names[int(i)] = s; })));
    // With no setter the property is read-only, and an assignment to it is already refused by the
    // compiler, as the last script here shows.
    ASSERT_TRUE(cls.addProperty(QStringLiteral("property Total: Integer"),
                                bindMethod([](Counter &o) { return o.value * 10; })));
    QString err;
    // Property names are also compared without case, and the error quotes the new spelling. Unlike
    // a bad addFunction during compilation, this failure does not spoil the compilation that
    // follows.
    EXPECT_FALSE(cls.addProperty(QStringLiteral("property value: Integer"), {}, {}, &err));
    EXPECT_EQ(err, QStringLiteral("Duplicate identifier 'value'"));
    ASSERT_TRUE(h.run(QStringLiteral("var c: TCounter;\n"
                                     "begin\n"
                                     "  c := TCounter.Create(5);\n"
                                     "  c.Step; c.Step(10);\n"
                                     "  WriteLn(c.Value, ' ', c.Describe('n='), ' ', c.Total);\n"
                                     "  c.Value := 1;\n"
                                     "  c[1] := 'ett';\n"
                                     "  WriteLn(c[0], ' ', c.Names[1], ' ', c.Value, ' ', c.ClassName);\n"
                                     "  c.Free;\n"
                                     "end.")))
        << h.engine.compilerMessages().join(QLatin1Char('\n')).toStdString() << h.engine.lastErrorText().toStdString();
    EXPECT_EQ(h.output, QStringLiteral("16 n=16 160\nzero ett 1 TCounter\n"));
    h.engine.setScript(QStringLiteral("var c: TCounter; begin c := TCounter.Create(1); c.Total := 3; end."));
    EXPECT_FALSE(h.engine.compile());
    // Column 49 is the c of c.Total, so the error points at the start of the assignment's target.
    EXPECT_EQ(h.engine.compilerMessages().value(0),
              QStringLiteral("[Error] (1:49): Cannot assign to a read-only property"));
}

TEST(ScriptHost, BoundsLoopsCallsAndHonoursInterrupts)
{
    Host h;
    ScriptEngine::Limits limits;
    limits.maxLoopIterations = 1000;
    limits.maxCallDepth = 50;
    h.engine.setLimits(limits);
    EXPECT_FALSE(h.run(QStringLiteral("var i: Integer; begin for i := 1 to 2000 do ; end.")));
    EXPECT_EQ(h.engine.lastError(), QStringLiteral("Script stopped: more than 1000 loop iterations"));
    // The count starts afresh with each run; otherwise these 900 rounds would fail on top of those
    // of the stopped run before.
    EXPECT_TRUE(h.run(QStringLiteral("var i: Integer; begin for i := 1 to 900 do ; end.")));
    // The bound is exact, also for loops that share it.
    EXPECT_TRUE(h.run(
        QStringLiteral("var i: Integer; begin for i := 1 to 600 do ; i := 0; while i < 400 do i := i + 1; end.")));
    // With i left at 600, the repeat loop needs 401 rounds to bring it down to 199. Together with
    // the 600 before, that makes 1001, one more than the limit.
    EXPECT_FALSE(
        h.run(QStringLiteral("var i: Integer; begin for i := 1 to 600 do ; repeat i := i - 1 until i = 199; end.")));
    EXPECT_EQ(h.engine.lastError(), QStringLiteral("Script stopped: more than 1000 loop iterations"));
    EXPECT_FALSE(h.run(QStringLiteral("procedure P(n: Integer); begin P(n + 1); end; begin P(0); end.")));
    EXPECT_EQ(h.engine.lastError(), QStringLiteral("Stack overflow: more than 50 nested calls"));

    // A limit of 0 means no limit, so the endless loop below can be ended by the interrupt check
    // and not by the iteration count.
    limits.maxLoopIterations = 0;
    h.engine.setLimits(limits);
    int polls = 0;
    // The engine asks this repeatedly while the script runs and stops at the first true, here on
    // the third call.
    h.engine.setInterruptCheck([&]() { return ++polls >= 3; });
    EXPECT_FALSE(h.run(QStringLiteral("begin while True do ; end.")));
    EXPECT_EQ(h.engine.lastError(), QStringLiteral("Script stopped by the host"));
}

TEST(ScriptHost, PathologicalSourcesAreCompileErrorsNotCrashes)
{
    Host h;
    QString chain = QStringLiteral("var i: Integer; begin i := 1; i := i");
    // A long chain without parentheses and deep nesting are separate cases, each with its own
    // message. This one has 5000 additions on a single level; the next has 2000 parentheses around
    // one number.
    for (int k = 0; k < 5000; ++k)
        chain += QStringLiteral(" + i");
    h.engine.setScript(chain + QStringLiteral("; end."));
    EXPECT_FALSE(h.engine.compile());
    // value(0) gives an empty string when there are no messages, so a missing error fails the
    // check instead of reading past the list. endsWith leaves out the position in front of the
    // text.
    EXPECT_TRUE(h.engine.compilerMessages().value(0).endsWith(QStringLiteral("Expression too complex")));
    h.engine.setScript(QStringLiteral("var i: Integer; begin i := ") + QString(2000, QLatin1Char('('))
                       + QStringLiteral("1") + QString(2000, QLatin1Char(')')) + QStringLiteral("; end."));
    EXPECT_FALSE(h.engine.compile());
    EXPECT_TRUE(h.engine.compilerMessages().value(0).endsWith(QStringLiteral("Expression nested too deeply")));
}

TEST(ScriptHost, FilesAndStreams)
{
    Host h;
    const QString dir = kvltest::makeTempDir(QStringLiteral("streams"));
    h.engine.setOnCompile([](ScriptEngine &e) { e.addVariable(QStringLiteral("DIR"), QStringLiteral("string")); });
    h.engine.setOnExecute([&](ScriptEngine &e) { e.setVariable(QStringLiteral("DIR"), dir); });
    ASSERT_TRUE(h.run(QStringLiteral(
        "var sl: TStringList; fs: TFileStream; ms: TMemoryStream; ss: TStringStream; buf: string; n: Integer;\n"
        "begin\n"
        "  sl := TStringList.Create;\n"
        "  sl.Add('rad ett'); sl.Add('åäö');\n"
        "  sl.SaveToFile(DIR + '/a.txt');\n"
        "  sl.Clear;\n"
        "  sl.LoadFromFile(DIR + '/a.txt');\n"
        "  WriteLn(sl.Count, ' ', sl[1], ' ', FileExists(DIR + '/a.txt'), ' ', ExtractFileName(DIR + '/a.txt'));\n"
        "  fs := TFileStream.Create(DIR + '/b.bin', fmCreate);\n"
        "  fs.Write('abcdef', 6);\n"
        "  fs.Free;\n"
        "  fs := TFileStream.Create(DIR + '/b.bin', fmOpenRead or fmShareDenyNone);\n"
        "  fs.Position := 2;\n"
        "  n := fs.Read(buf, 3);\n"
        "  WriteLn(fs.Size, ' ', n, ' ', buf);\n"
        "  ms := TMemoryStream.Create;\n"
        "  ms.CopyFrom(fs, 0);\n"
        "  fs.Free;\n"
        "  WriteLn(ms.Size);\n"
        "  ms.Free;\n"
        "  ss := TStringStream.Create('x' + #10 + 'y');\n"
        "  sl.LoadFromStream(ss);\n"
        "  WriteLn(sl.CommaText, ' ', ss.DataString = 'x' + #10 + 'y');\n"
        "  ss.Free;\n"
        "  try\n"
        "    TFileStream.Create(DIR + '/missing.bin', fmOpenRead);\n"
        "  except\n"
        "    on E: EFOpenError do WriteLn('no file');\n"
        "  end;\n"
        "  sl.Free;\n"
        "end.")))
        << h.engine.compilerMessages().join(QLatin1Char('\n')).toStdString() << h.engine.lastErrorText().toStdString();
    // Reading 3 from position 2 of 'abcdef' gives cde. CopyFrom with a count of 0 copies the whole
    // stream, even though the position is then 5, hence the size 6. LoadFromStream replaces the
    // two old lines, and the failed open raises EFOpenError.
    EXPECT_EQ(h.output, QStringLiteral("2 åäö TRUE a.txt\n6 3 cde\n6\nx,y TRUE\nno file\n"));
    // The saved file is UTF-8 without a byte order mark, with a single line feed after every line
    // including the last.
    EXPECT_EQ(kvltest::readFile(dir + QStringLiteral("/a.txt")), QByteArray("rad ett\n\xc3\xa5\xc3\xa4\xc3\xb6\n"));
}

TEST(ScriptHost, ExecuteWithoutASuccessfulCompileFails)
{
    Host h;
    h.engine.setScript(QStringLiteral("begin x; end."));
    // x is not declared, so nothing runnable comes out of the compilation. execute() then fails
    // with a message of its own instead of running anything.
    EXPECT_FALSE(h.engine.compile());
    EXPECT_FALSE(h.engine.execute());
    EXPECT_EQ(h.engine.lastError(), QStringLiteral("The script is not compiled"));
}

TEST(ScriptHost, ShowMessageGoesThroughTheDialogService)
{
    ui::TestDialogService dialogs;
    // No message handler is set on the engine, so ShowMessage falls through to the dialog service
    // installed here. dialogs is declared before scope and therefore outlives it.
    ui::ScopedDialogService scope(dialogs);
    ScriptEngine engine;
    engine.setScript(QStringLiteral("begin ShowMessage('Klart'); end."));
    ASSERT_TRUE(engine.compile());
    ASSERT_TRUE(engine.execute());
    // Must be an ASSERT: the lines below index the first message, which has to exist.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Klart"));
    EXPECT_EQ(dialogs.messages[0].type, ui::MsgDlgType::Information);
}

TEST(ScriptHost, ShowMessageGoesToTheHostHandler)
{
    Host h;
    QStringList shown;
    // With a handler set, the message text goes to the host, once for the one call in the script.
    h.engine.setShowMessageHandler([&](const QString &m) { shown << m; });
    ASSERT_TRUE(h.run(QStringLiteral("begin ShowMessage('Hej'); end.")));
    EXPECT_EQ(shown, QStringList{QStringLiteral("Hej")});
}

} // namespace
