// Host functions registered from their Pascal declaration text, in the forms
// hosts write them: leading and trailing blanks, no ';' after the heading,
// directives, empty and grouped parameter lists, const and var parameters,
// results of simple and class types. Each text parses into its name,
// parameters and result, and scripts call what was registered.
#include "platform/script/declaration.h"
#include "platform/script/scriptengine.h"
#include "platform/script/stringlist.h"

#include <gtest/gtest.h>

using namespace script;

namespace {

// One row per declaration: the text given to the parser and what it must yield. The strings keep
// the letter case of the text, since the tests compare them exactly.
struct Entry {
    const char *text;
    const char *name;
    const char *params; // "mode name:type" separated by ';'; mode v/c/r (value, const, var)
    const char *result; // empty for procedures
};

// Both tests walk this table, so a new row is parsed and also registered in the engine. Names must
// stay distinct, as all rows go into one compilation.
const Entry kEntries[] = {
    {" procedure OpenRun();", "OpenRun", "", ""},
    {"   function CheckAll(): boolean;", "CheckAll", "", "boolean"},
    {" function IsReady() : boolean", "IsReady", "", "boolean"},
    {"procedure Flush(); overload", "Flush", "", ""},
    {" function Retry(ignorefailures : boolean): boolean; overload; ", "Retry", "v ignorefailures:boolean", "boolean"},
    {"procedure Store(filename, subfolder: string; flag: integer; overwrite_existing : boolean);", "Store",
     "v filename:string;v subfolder:string;v flag:integer;v overwrite_existing:boolean", ""},
    {" procedure Collect(const mask: string; var files: TStringList; Kind: Integer; const directory: string);",
     "Collect", "c mask:string;r files:TStringList;v Kind:Integer;c directory:string", ""},
    {"procedure SetFlag(const on :boolean);", "SetFlag", "c on:boolean", ""},
    {" procedure Stamp(tname: String; value: TDateTime); ", "Stamp", "v tname:String;v value:TDateTime", ""},
    {"function Slice(const source: TStringList; chunkno : integer; size : integer): TStringList ", "Slice",
     "c source:TStringList;v chunkno:integer;v size:integer", "TStringList"},
};

// Flattens the parsed parameters into the notation of Entry::params, so one string comparison
// covers order, mode, name and type. For Collect, "var files: TStringList" becomes "r
// files:TStringList"; without parameters the join gives an empty string.
QString describeParams(const Declaration &d)
{
    QStringList parts;
    for (const ParamDecl &p : d.params) {
        const char mode = p.mode == ParamDecl::Mode::Const ? 'c' : p.mode == ParamDecl::Mode::Var ? 'r' : 'v';
        parts << QStringLiteral("%1 %2:%3").arg(QChar::fromLatin1(mode), p.name, p.typeName);
    }
    return parts.join(QLatin1Char(';'));
}

TEST(HostDeclarations, EachFormParsesIntoNameParametersAndResult)
{
    for (const Entry &e : kEntries) {
        SCOPED_TRACE(e.text);
        QString err;
        auto d = Declaration::parse(QString::fromLatin1(e.text), &err);
        // ASSERT ends the test here because the lines below dereference d, and the trace above
        // names the text that failed.
        ASSERT_TRUE(d.has_value()) << err.toStdString();
        EXPECT_EQ(d->name, QString::fromLatin1(e.name));
        EXPECT_EQ(describeParams(*d), QString::fromLatin1(e.params));
        EXPECT_EQ(d->resultType, QString::fromLatin1(e.result));
        // An empty result string starts with its terminator, so procedures expect false and
        // functions true.
        EXPECT_EQ(d->isFunction(), *e.result != 0);
    }
}

TEST(HostDeclarations, AllRegisterInOneCompilationAndScriptsCallThem)
{
    ScriptEngine engine;
    QStringList calls;
    // Registration sits in the compile callback, so it runs again on the second compile() below.
    engine.setOnCompile([&](ScriptEngine &e) {
        for (const Entry &entry : kEntries) {
            const QString name = QString::fromLatin1(entry.name);
            // The handler runs later, during execute(), so it keeps its own copy of name but
            // refers to the shared calls list. A failing ASSERT here leaves only the callback, not
            // the test.
            ASSERT_TRUE(e.addFunction(QString::fromLatin1(entry.text), [&calls, name](HostCall &c) {
                calls << QStringLiteral("%1/%2").arg(name).arg(c.count());
                // The script uses the results of these two: IsReady must be true or OpenRun is
                // skipped, and Slice must hand over a list that the script can free.
                if (name == QLatin1String("Slice"))
                    c.setObject(std::make_unique<TStringList>());
                else if (name == QLatin1String("IsReady"))
                    c.setBool(true);
            })) << entry.text;
        }
        // The variable shares its name, apart from case, with Collect's third parameter, and the
        // script passes it there.
        e.addVariable(QStringLiteral("KIND"), QStringLiteral("integer"));
    });
    // Names ignore case; calls without arguments need no parentheses.
    engine.setScript(QStringLiteral("var items, chunk: TStringList;\n"
                                    "begin\n"
                                    "  items := TStringList.Create;\n"
                                    "  if isready then OpenRun;\n"
                                    "  Flush;\n"
                                    "  Store('a.xml', 'sub', 1, true);\n"
                                    "  Collect('*.xml', items, KIND, '');\n"
                                    "  Stamp('orders', Now);\n"
                                    "  chunk := Slice(items, 0, 10);\n"
                                    "  chunk.Free; items.Free;\n"
                                    "end."));
    ASSERT_TRUE(engine.compile()) << engine.compilerMessages().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(engine.execute()) << engine.lastErrorText().toStdString();
    // The condition is evaluated before OpenRun, hence IsReady comes first. Create, Now and Free
    // leave no entry because they are not in the table.
    EXPECT_EQ(calls,
              (QStringList{QStringLiteral("IsReady/0"), QStringLiteral("OpenRun/0"), QStringLiteral("Flush/0"),
                           QStringLiteral("Store/4"), QStringLiteral("Collect/4"), QStringLiteral("Stamp/2"),
                           QStringLiteral("Slice/3")}));
    // Compiling again registers the same functions again without complaint.
    EXPECT_TRUE(engine.compile());
    // The second compile runs nothing, so this concerns the single execute() above, whose script
    // frees both lists.
    EXPECT_EQ(engine.lastRunLeakedObjects(), 0);
}

} // namespace
