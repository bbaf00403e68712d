/*
 * Checks how the preferences folder is chosen and how the program-wide environment values,
 * instance name and data folder name are worked out. The fixture sets up the process-wide program
 * path and folder names, and each test then sets an argument list and compares whole returned
 * strings. Since that state is shared by the process, the arguments are put back to a neutral list
 * afterwards.
 */
#include "foundation/paramstr.h"
#include "foundation/winutil.h"
#include "testenv.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Each test gets a program folder of its own and the standard folder names.
class PrefsFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        exeDir = kvltest::makeTempDir(QStringLiteral("exe"));
        SetProgramFilePath(exeDir + QStringLiteral("/kvarnlink"));
        CompanyFolderName = QStringLiteral("Ostervall");
        ApplicationFolderName = QStringLiteral("Kvarnlink");
        InstanceFolderName = QStringLiteral("default");
        // The data home comes from the environment, so XDG_DATA_HOME must be set before the
        // fixture runs. With /d it gives /d/Ostervall/Kvarnlink/default/, and the closing slash is
        // part of the expected result.
        base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Ostervall/Kvarnlink/default/");
    }
    void TearDown() override
    {
        SetProgramArguments(QStringList{QStringLiteral("test")});
        InstanceFolderName.clear();
    }
    // The program name takes the first place, so args({}) means a start without any switches.
    void args(const QStringList &a) { SetProgramArguments(QStringList{QStringLiteral("kvarnlink")} + a); }

    QString exeDir;
    QString base;
};

TEST_F(PrefsFolder, DefaultBaseIsInstanceFolderUnderCommonAppData)
{
    args({});
    EXPECT_EQ(GetPrefsFolder(QString()), base);
    // The lookup above also records its result, so this check must come after that call.
    EXPECT_EQ(EnvironmentInfoValue(QStringLiteral("Prefs Folder")), base);
}

TEST_F(PrefsFolder, WorkFolderSwitchAndProgramFolderFallback)
{
    const QString work = kvltest::makeTempDir(QStringLiteral("prof"));
    args({QStringLiteral("/WorkFolder"), work});
    EXPECT_EQ(GetPrefsFolder(QStringLiteral("data")), work + QLatin1Char('/'));
    // Until now "data" was not beside the program and the work folder won. Once it exists there,
    // the program folder is returned although the switch is still given.
    QDir().mkpath(exeDir + QStringLiteral("/data"));
    EXPECT_EQ(GetPrefsFolder(QStringLiteral("data")), exeDir + QLatin1Char('/'));

    // The hyphen form is not a work-folder switch; a trailing switch is ignored.
    args({QStringLiteral("-workfolder"), work});
    EXPECT_EQ(GetPrefsFolder(QStringLiteral("nothing")), base);
    // The last switch has no folder after it, so the earlier pair stays in force. The lower-case
    // spelling works like /WorkFolder above.
    args({QStringLiteral("/workfolder"), work, QStringLiteral("/workfolder")});
    EXPECT_EQ(GetPrefsFolder(QStringLiteral("nothing")), work + QLatin1Char('/'));
}

TEST_F(PrefsFolder, SettingsFileResolution)
{
    args({});
    // Nowhere: the base folder.
    EXPECT_EQ(GetPrefsFolder(QStringLiteral("Kvarnlink.ini")), base);
    // Only beside the program: the program folder.
    kvltest::writeFile(exeDir + QStringLiteral("/Kvarnlink.ini"), "x");
    EXPECT_EQ(GetPrefsFolder(QStringLiteral("Kvarnlink.ini")), exeDir + QLatin1Char('/'));
    // In both: the base folder.
    kvltest::writeFile(base + QStringLiteral("Kvarnlink.ini"), "x");
    // The copy beside the program is still there from the step before, so this proves precedence
    // and not mere presence.
    EXPECT_EQ(GetPrefsFolder(QStringLiteral("Kvarnlink.ini")), base);
    // A folder of that name in the base folder does not count.
    QDir().mkpath(base + QStringLiteral("tables"));
    QDir().mkpath(exeDir + QStringLiteral("/tables"));
    EXPECT_EQ(GetPrefsFolder(QStringLiteral("tables")), exeDir + QLatin1Char('/'));
}

TEST(EnvironmentInfo, EmptyValueRemovesAndNamesIgnoreCase)
{
    SetEnvironmentInfo(QStringLiteral("Alpha"), QStringLiteral("1"));
    SetEnvironmentInfo(QStringLiteral("ALPHA"), QStringLiteral("2"));
    EXPECT_EQ(EnvironmentInfoValue(QStringLiteral("alpha")), QStringLiteral("2"));
    // Leaving out the first letter matches the entry under either spelling; a count of one shows
    // that the second set replaced the first.
    EXPECT_EQ(GetEnvironmentInfo().filter(QStringLiteral("lpha="), Qt::CaseInsensitive).size(), 1);
    SetEnvironmentInfo(QStringLiteral("alpha"), QString());
    EXPECT_TRUE(GetEnvironmentInfo().filter(QStringLiteral("lpha="), Qt::CaseInsensitive).isEmpty());
    SetEnvironmentInfoBool(QStringLiteral("Flag"), true);
    EXPECT_EQ(EnvironmentInfoValue(QStringLiteral("Flag")), QStringLiteral("True"));
}

TEST(InstanceName, FromArgumentStartingWithInstance)
{
    struct Case {
        QStringList args;
        QString expected;
    } cases[] = {
        {{QStringLiteral("/INSTANCE:north")}, QStringLiteral("north")},
        {{QStringLiteral("/instance=north")}, QStringLiteral("north")},
        {{QStringLiteral("instance=south")}, QStringLiteral("south")},
        {{QStringLiteral("-instance:west")}, QStringLiteral("west")},
        {{QStringLiteral("//instance=x")}, QString()},
        {{}, QString()},
    };
    // One leading slash or hyphen may be skipped, then the argument must start with "instance" and
    // a colon or equals sign. "//instance=x" therefore gives an empty name.
    for (const auto &c : cases) {
        SetProgramArguments(QStringList{QStringLiteral("kvarnlink")} + c.args);
        EXPECT_EQ(GetInstanceName(), c.expected) << c.args.join(QLatin1Char(' ')).toStdString();
    }
    SetProgramArguments(QStringList{QStringLiteral("test")});
}

TEST(ProgramDataFolder, AppendsCompanyAndApplicationOrCleanedTitle)
{
    CompanyFolderName = QStringLiteral("Ostervall");
    ApplicationFolderName = QStringLiteral("Kvarnlink");
    EXPECT_EQ(AppendAppFolder(QStringLiteral("/b/"), false), QStringLiteral("/b/Ostervall/Kvarnlink/"));
    ApplicationFolderName.clear();
    CompanyFolderName.clear();
    SetApplicationTitle(QStringLiteral("Kvarn:link*"));
    // With both folder names empty the title is used without its colon and asterisk, and no
    // closing slash is added.
    EXPECT_EQ(AppendAppFolder(QStringLiteral("/b/"), false), QStringLiteral("/b/Kvarnlink"));
}

} // namespace
