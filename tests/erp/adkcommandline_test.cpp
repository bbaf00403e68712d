// The command-line object: switches and their value lines.
#include "erp/xmlcommandhelper.h"

#include <gtest/gtest.h>

namespace {

// The list goes through ParamsText before the parser sees it, so a case covers both the text form
// and its parsing. Each call builds a new object, and no switch of one case can reach the next.
TXmlCommandHelper parsed(const QStringList &params)
{
    TXmlCommandHelper cmd;
    cmd.ParseCmdLine(TAdkCommandLine::ParamsText(params));
    return cmd;
}

} // namespace

TEST(AdkCommandLine, StartsEmpty)
{
    TAdkCommandLine cmd;
    EXPECT_TRUE(cmd.Params().isEmpty());
    // -2 means that no /register was given. With the switch present but no number after it, as in
    // "/register abc" below, the result is -1.
    EXPECT_EQ(cmd.Register(), -2);
    EXPECT_TRUE(cmd.CompanyFolder().isEmpty());
}

TEST(AdkCommandLine, Cases)
{
    struct Case {
        QStringList params;
        // Only switches without a getter of their own are listed, as name=value. The equals sign
        // stays even when there is no value.
        QStringList expectedParams;
        int reg;
        QString company;
        QString id;
    };
    // In the prefix case /identity begins with /id, so 7 becomes the id, and /ftgx sets the
    // folder. /ID differs in case and stays an ordinary switch.
    const Case cases[] = {
        {{"/import", "/nevershutdown"}, {"/import=", "/nevershutdown="}, -2, "", ""},
        {{"/register", "abc"}, {}, -1, "", ""},
        {{"/ftg", "C:\\Ftg1", "/register", "12", "/id", "4711", "/runscript", "export\\default_smart.pas"},
         {"/runscript=export\\default_smart.pas"},
         12,
         "C:\\Ftg1",
         "4711"},
        // POSIX paths and forward slashes in values stay whole.
        {{"/ftg", "/home/erp/ftg1", "/runscript", "/srv/scripts/export/x.pas"},
         {"/runscript=/srv/scripts/export/x.pas"},
         -2,
         "/home/erp/ftg1",
         ""},
        {{"/ftg", "C:/Ftg1"}, {}, -2, "C:/Ftg1", ""},
        // Prefixes, case-sensitive.
        {{"/identity", "7", "/ftgx", "D:\\F", "/ID", "8"}, {"/ID=8"}, -2, "D:\\F", "7"},
        // A later typed switch overwrites, a later other switch adds.
        {{"/ftg", "A", "/ftg", "B", "/x", "1", "/x", "2"}, {"/x=1", "/x=2"}, -2, "B", ""},
        // Several value lines are kept with their line breaks; blanks trimmed at the ends.
        {{"/note", "  first", "second  ", "/id", " 42 "}, {"/note=first\r\nsecond"}, -2, "", "42"},
        // Text before the first switch is ignored; a parameter with two slashes is a value.
        {{"C:\\prog\\kvarnlink", "/import/x", "/import", "a/b"}, {"/import=a/b"}, -2, "", ""},
        {{"/register"}, {}, -1, "", ""},
    };
    for (const Case &c : cases) {
        // All cases share the expectations below, so a failure is traced to its case by the
        // parameters.
        SCOPED_TRACE(c.params.join(QLatin1Char(' ')).toStdString());
        const TXmlCommandHelper cmd = parsed(c.params);
        EXPECT_EQ(cmd.Params(), c.expectedParams);
        EXPECT_EQ(cmd.Register(), c.reg);
        EXPECT_EQ(cmd.CompanyFolder(), c.company);
        EXPECT_EQ(cmd.UniqueID(), c.id);
    }
}

TEST(AdkCommandLine, ParamLookupAddsAcrossCallsAndClone)
{
    TXmlCommandHelper cmd;
    cmd.ParseCmdLine(TAdkCommandLine::ParamsText({"/ftg", "C:\\Ftg1", "/gemfiler", "D:\\Gem", "/RunScript", "s.pas"}));
    cmd.ParseCmdLine(TAdkCommandLine::ParamsText({"/prg", "adm", "/register", "3"}));
    // The switch was given as /RunScript: this look-up ignores case, unlike the recognition of the
    // typed switches.
    EXPECT_EQ(cmd.ParamValue(QStringLiteral("/runscript")), QStringLiteral("s.pas"));
    EXPECT_EQ(cmd.ParamIndexOfName(QStringLiteral("/import")), -1);
    EXPECT_EQ(cmd.Prg(), QStringLiteral("adm"));

    // Copied after both parses: the folder comes from the first and the register from the second,
    // so the second call kept what the first had set.
    const auto copy = cmd.Clone();
    EXPECT_EQ(copy->CompanyFolder(), QStringLiteral("C:\\Ftg1"));
    EXPECT_EQ(copy->CommonFiles(), QStringLiteral("D:\\Gem"));
    EXPECT_EQ(copy->Register(), 3);
    EXPECT_EQ(copy->Prg(), QStringLiteral("adm"));
    EXPECT_EQ(copy->Params(), cmd.Params());

    // Clear empties the parameter list only. The typed values stay, and the copy keeps its own
    // list, which holds just /RunScript because the other four switches are typed.
    cmd.Clear();
    EXPECT_TRUE(cmd.Params().isEmpty());
    EXPECT_EQ(cmd.CompanyFolder(), QStringLiteral("C:\\Ftg1"));
    EXPECT_EQ(copy->Params().size(), 1);
}
