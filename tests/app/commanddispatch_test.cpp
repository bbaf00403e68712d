/*
 * Checks how a parsed command line turns into work: which script it picks, whether the program
 * ends afterwards, and which ids the last command selects. Parameter lists go through one text and
 * are parsed from it, and the resulting command is handed to the chooser or to the main data
 * module. Start parameters take another path: they wait in the global StartupParams until
 * CheckParamStr passes them to a handler. That last test builds on its own order, because the
 * parameters stay waiting as long as no handler is set.
 */
#include "app/commanddispatch.h"
#include "app/dmpipes.h"
#include "app/maindm.h"
#include "app/startup.h"
#include "erp/xmlcommandhelper.h"
#include "testenv.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

TXmlCommandHelper command(const QStringList &params)
{
    TXmlCommandHelper c;
    c.ParseCmdLine(TAdkCommandLine::ParamsText(params));
    return c;
}

TEST(CommandDispatch, ChoosesTheScriptLastMatchWins)
{
    const QString folder = kvltest::makeTempDir(QStringLiteral("scripts"));
    // Only this script exists on disk. The import and export paths below have no file behind them
    // and are still expected, while a /runscript name counts only if its file is found.
    kvltest::writeFile(folder + QStringLiteral("/export/default_smart.pas"), "begin end.");
    const QString imp = folder + QStringLiteral("/import/default_import.pas");
    const QString exp = folder + QStringLiteral("/export/default_export.pas");
    const QString smart = folder + QStringLiteral("/export/default_smart.pas");
    // The last match is the last by rank, not by position: /export and /import give the import
    // script in either order, and a found /runscript beats both.
    struct Case {
        QStringList params;
        QString script;
        // A command whose script is missing still ends the program; /nevershutdown or an empty
        // command line keeps it running.
        bool terminate;
    } cases[] = {
        {{}, QString(), false},
        {{QStringLiteral("/import")}, imp, true},
        {{QStringLiteral("/import"), QStringLiteral("/nevershutdown")}, imp, false},
        {{QStringLiteral("/export"), QStringLiteral("/import")}, imp, true},
        {{QStringLiteral("/import"), QStringLiteral("/export")}, imp, true},
        {{QStringLiteral("/EXPORT")}, exp, true},
        {{QStringLiteral("/RUNSCRIPT"), QStringLiteral("export\\default_smart.pas")}, smart, true},
        {{QStringLiteral("/import"), QStringLiteral("/runscript"), QStringLiteral("export/default_smart.pas")},
         smart,
         true},
        {{QStringLiteral("/import"), QStringLiteral("/runscript"), QStringLiteral("missing.pas")}, imp, true},
        {{QStringLiteral("/runscript"), QStringLiteral("missing.pas")}, QString(), true},
        {{QStringLiteral("/runscript"), QStringLiteral("missing.pas"), QStringLiteral("/nevershutdown")},
         QString(),
         false},
    };
    for (const auto &c : cases) {
        const CommandDispatch d = ChooseCommandScript(command(c.params), folder);
        EXPECT_EQ(d.script, c.script) << c.params.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(d.terminate, c.terminate) << c.params.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(CommandDispatch, SelectionOfTheLastCommand)
{
    TMainDM dm;
    EXPECT_TRUE(dm.getCommandLineSelection(-1).isEmpty());
    dm.setLastCommand(command({QStringLiteral("/ftg"), QStringLiteral("/srv/ftg1"), QStringLiteral("/register"),
                               QStringLiteral("12"), QStringLiteral("/id"), QStringLiteral("4711"),
                               QStringLiteral("/runscript"), QStringLiteral("export\\default_smart.pas")}));
    EXPECT_EQ(dm.getCommandLineSelection(12), QStringList{QStringLiteral("4711")});
    EXPECT_TRUE(dm.getCommandLineSelection(3).isEmpty());
    // -1 stands for whatever register the command names, so it gives the same id as 12, while 3
    // gives nothing.
    EXPECT_EQ(dm.getCommandLineSelection(-1), QStringList{QStringLiteral("4711")});
    EXPECT_EQ(dm.LastCommand()->CompanyFolder(), QStringLiteral("/srv/ftg1"));
}

TEST(CommandDispatch, CheckParamStrHandsOverAndEmptiesTheParameters)
{
    TDMPipes pipes;
    StartupParams = QStringList{QStringLiteral("/import")};
    pipes.CheckParamStr(); // no handler: nothing happens
    EXPECT_EQ(StartupParams.size(), 1);

    int calls = 0;
    pipes.OnNewCommand = [&](QObject *sender, TXmlCommandHelper &c) {
        ++calls;
        EXPECT_EQ(sender, &pipes);
        // Index 0 is a hit, so the test is for 0 or more.
        EXPECT_GE(c.ParamIndexOfName(QStringLiteral("/import")), 0);
    };
    pipes.CheckParamStr();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(StartupParams.isEmpty());

    // No parameters: the handler still gets an empty command, which has no
    // "/id" and so selects nothing.
    TMainDM dm;
    pipes.OnNewCommand = [&](QObject *, TXmlCommandHelper &c) { dm.setLastCommand(c); };
    pipes.CheckParamStr();
    ASSERT_TRUE(dm.LastCommand());
    EXPECT_TRUE(dm.getCommandLineSelection(-1).isEmpty());
}

} // namespace
