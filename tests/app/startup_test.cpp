// Starts the program as a process, the way cron or the ERP menu does.
#include "app/startup.h"
#include "testenv.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

struct ProgramRun {
    int exitCode = -1;
    QString dataHome;
    QByteArray log(const QString &instance = QStringLiteral("default")) const
    {
        return kvltest::readFile(dataHome + QStringLiteral("/Ostervall/Kvarnlink/") + instance + QStringLiteral("/logs/log.txt"));
    }
};

ProgramRun runProgram(const QStringList &args)
{
    ProgramRun run;
    run.dataHome = kvltest::makeTempDir(QStringLiteral("data"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), run.dataHome);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
    p.start(kvltest::binDir() + QStringLiteral("/kvarnlink"), args);
    EXPECT_TRUE(p.waitForFinished(60000)) << "program did not end";
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

TEST(ProgramStart, UnattendedRunCreatesFoldersLogsEndAndExitsZero)
{
    const ProgramRun run = runProgram({QStringLiteral("/runscript"), QStringLiteral("demo/demo.pas")});
    EXPECT_EQ(run.exitCode, 0);
    const QByteArray log = run.log();
    EXPECT_TRUE(log.contains("[INFO ] End")) << log.constData();
    EXPECT_FALSE(log.contains("Failed"));
    // The instance got its own logger configuration, pointed at its logs folder.
    const QByteArray props = kvltest::readFile(run.dataHome + QStringLiteral("/Ostervall/Kvarnlink/default/log4d.props"));
    EXPECT_TRUE(props.contains("log4d.appender.Fil1.fileName=" + run.dataHome.toUtf8() + "/Ostervall/Kvarnlink/default/logs/log.txt"));
}

TEST(ProgramStart, InstanceSwitchSelectsItsOwnLog)
{
    const ProgramRun run = runProgram({QStringLiteral("/appinstance"), QStringLiteral("north"), QStringLiteral("/runscript"), QStringLiteral("demo/demo.pas")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.log(QStringLiteral("north")).contains("End"));
    EXPECT_TRUE(run.log().isEmpty());
}

TEST(ProgramStart, SetupModeLogsNothingAtTheEnd)
{
    for (const QString &sw : {QStringLiteral("/setup"), QStringLiteral("-SETUP"), QStringLiteral("/SeTuP")}) {
        const ProgramRun run = runProgram({sw});
        EXPECT_EQ(run.exitCode, 0) << sw.toStdString();
        const QByteArray log = run.log();
        EXPECT_TRUE(log.contains("Setup initialized")) << sw.toStdString();
        EXPECT_FALSE(log.contains("End")) << sw.toStdString();
    }
}

TEST(ProgramStart, MissingCommandLineScriptEndsWithOne)
{
    const ProgramRun run = runProgram({QStringLiteral("/runscript"), QStringLiteral("missing.pas")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.log().contains("Scriptet finns inte: ")) << run.log().constData();
    EXPECT_TRUE(run.log().contains("End"));
}

TEST(ProgramStart, SetupSwitchNeedsSlashOrHyphen)
{
    EXPECT_TRUE(HasSetupSwitch({QStringLiteral("/setup")}));
    EXPECT_TRUE(HasSetupSwitch({QStringLiteral("x"), QStringLiteral("-Setup")}));
    EXPECT_FALSE(HasSetupSwitch({QStringLiteral("setup")}));
    EXPECT_FALSE(HasSetupSwitch({QStringLiteral("/setupx")}));
    EXPECT_FALSE(HasSetupSwitch({QStringLiteral("/setup=1")}));
    // The bare word starts the program normally.
    const ProgramRun run = runProgram({QStringLiteral("setup"), QStringLiteral("/runscript"), QStringLiteral("demo/demo.pas")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.log().contains("End"));
}

} // namespace
