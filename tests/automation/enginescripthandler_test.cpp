// The script host over the Pascal engine, in process and through the
// program's "/runscript" command line.
#include "app/progressform.h"
#include "automation/enginescripthandler.h"
#include "platform/win/ansicodepage.h"
#include "testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

QString writeScript(const QString &name, const QByteArray &source)
{
    const QString file = kvltest::makeTempDir(QStringLiteral("scripts")) + QLatin1Char('/') + name;
    kvltest::writeFile(file, source);
    return file;
}

TEST(EngineScriptHandler, RunsAScriptWithTheDirectionFlagsAndSendsItsLinesToTheProgressWindow)
{
    TProgressForm progress;  // the progress window exists for this run
    TEngineScriptHandler h;
    h.LoadScript(writeScript(QStringLiteral("ok.pas"),
                             "var s: string;\n"
                             "begin\n"
                             "  Write('imp=', FLAG_IMPORT);\n"
                             "  WriteLn(' exp=', FLAG_EXPORT);\n"
                             "  s := 'r\xC3\xA4knar';\n"  // UTF-8
                             "  WriteLn(s, #13#10'two');\n"
                             "  Write('tail');\n"
                             "end.\n"));
    ASSERT_TRUE(h.Compile());
    EXPECT_TRUE(h.CompilerMessages().isEmpty());
    ASSERT_TRUE(h.Execute()) << h.ExecErrorText().toStdString();
    EXPECT_TRUE(h.ExecErrorText().isEmpty());
    QStringList lines;
    for (int i = 0; i < progress.Model().tree()->rowCount(); ++i) {
        lines << progress.Model().tree()->item(i)->text();
    }
    // Output is reported line by line; text after the last line end comes at the end of the run.
    const QString all = lines.join(QLatin1Char('|'));
    EXPECT_TRUE(all.contains(QStringLiteral("imp=1 exp=0|räknar|two|tail"))) << all.toStdString();
}

TEST(EngineScriptHandler, ReadsWindows1252WhenTheFileIsNotUtf8)
{
    TEngineScriptHandler h;
    h.LoadScript(writeScript(QStringLiteral("ansi.pas"), win::toAnsi(QStringLiteral("begin WriteLn('Åäö'); end.\n"))));
    EXPECT_TRUE(h.Engine().script().contains(QStringLiteral("'Åäö'")));
}

TEST(EngineScriptHandler, ReportsCompileAndRunTimeErrors)
{
    TEngineScriptHandler bad;
    bad.LoadScript(writeScript(QStringLiteral("bad.pas"), "begin\n  Fil := 1;\n  Undefined2;\nend.\n"));
    EXPECT_FALSE(bad.Compile());
    EXPECT_EQ(bad.CompilerMessages().size(), 2) << bad.CompilerMessages().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(bad.CompilerMessages().value(0).startsWith(QStringLiteral("[Error] (2:")));
    // Running what did not compile fails with a text, as the runner may try.
    EXPECT_FALSE(bad.Execute());
    EXPECT_FALSE(bad.ExecErrorText().isEmpty());

    TEngineScriptHandler raises;
    raises.LoadScript(writeScript(QStringLiteral("raise.pas"), "begin\n  raise Exception.Create('stopp');\nend.\n"));
    ASSERT_TRUE(raises.Compile());
    EXPECT_FALSE(raises.Execute());
    EXPECT_EQ(raises.ExecErrorText(), QStringLiteral("[Runtime error] (2:3): stopp"));

    TEngineScriptHandler missing;
    EXPECT_THROW(missing.LoadScript(QStringLiteral("/nonexistent/x.pas")), std::exception);
}

// The program started the way cron does, with "/runscript NAME". The name is
// taken relative to the script folder, which is the one beside the program
// when it exists (the installation's), else the one of the work folder: the
// test writes its scripts into a work folder and passes the path from
// whichever script folder the program will use.
struct ScriptRun {
    int exitCode = -1;
    QByteArray log;
};

ScriptRun runScript(const QByteArray &source)
{
    const QString work = kvltest::makeTempDir(QStringLiteral("work"));
    QDir().mkpath(work + QStringLiteral("/scripts"));
    const QString script = work + QStringLiteral("/scripts/run.pas");
    kvltest::writeFile(script, source);
    const QString besideProgram = kvltest::binDir() + QStringLiteral("/scripts");
    const QString scriptFolder = QFileInfo(besideProgram).isDir() ? besideProgram : work + QStringLiteral("/scripts");
    const QString name = QDir(scriptFolder).relativeFilePath(script);

    const QString dataHome = kvltest::makeTempDir(QStringLiteral("data"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), kvltest::makeTempDir(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
    p.start(kvltest::binDir() + QStringLiteral("/kvarnlink"),
            {QStringLiteral("/workfolder"), work, QStringLiteral("/runscript"), name});
    EXPECT_TRUE(p.waitForFinished(60000)) << "program did not end";
    ScriptRun run;
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // The log lands in the work folder's logs, or the data folder's without one.
    for (const QString &log : {work + QStringLiteral("/logs/log.txt"),
                               dataHome + QStringLiteral("/Ostervall/Kvarnlink/default/logs/log.txt")})
        run.log += kvltest::readFile(log);
    return run;
}

TEST(CommandLineScript, ExitCodeFollowsTheScriptsOutcome)
{
    const ScriptRun ok = runScript("begin WriteLn('hej fr\xC3\xA5n scriptet'); end.\n");
    EXPECT_EQ(ok.exitCode, 0) << ok.log.constData();
    EXPECT_TRUE(ok.log.contains("hej fr\xC3\xA5n scriptet")) << ok.log.constData();
    EXPECT_TRUE(ok.log.contains("End"));

    const ScriptRun bad = runScript("begin\n  Fil := 1;\nend.\n");
    EXPECT_EQ(bad.exitCode, 1) << bad.log.constData();
    EXPECT_TRUE(bad.log.contains("Kompilering av script misslyckades")) << bad.log.constData();
    EXPECT_TRUE(bad.log.contains("[Error] (2:"));

    const ScriptRun raises = runScript("begin\n  WriteLn('f\xC3\xB6re');\n  raise Exception.Create('stopp');\nend.\n");
    EXPECT_EQ(raises.exitCode, 1) << raises.log.constData();
    EXPECT_TRUE(raises.log.contains("f\xC3\xB6re"));
    EXPECT_TRUE(raises.log.contains("[Runtime error] (3:3): stopp")) << raises.log.constData();
}

TEST(CommandLineScript, TheInstalledDemoScriptRuns)
{
    const QString demo = kvltest::binDir() + QStringLiteral("/scripts/demo/demo.pas");
    ASSERT_TRUE(QFileInfo(demo).isFile());
    const ScriptRun run = runScript(kvltest::readFile(demo));
    EXPECT_EQ(run.exitCode, 0) << run.log.constData();
    EXPECT_TRUE(run.log.contains("Demo: 3 orders, total")) << run.log.constData();
    EXPECT_TRUE(run.log.contains("Demo: done"));
}

} // namespace
