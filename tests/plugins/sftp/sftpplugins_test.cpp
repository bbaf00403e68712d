// The SFTP fetch and send plug-ins with a fake transfer program: the
// arguments exactly as sftprelay is given them, exit codes, a missing
// program, a program that hangs, and the settings each module keeps.
#include "foundation/logfile.h"
#include "foundation/paramstr.h"
#include "foundation/reportlevel.h"
#include "foundation/secretstore.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/inifile.h"
#include "plugins/common/deliveryintents.h"
#include "plugins/common/sftpsettingsdm.h"
#include "plugins/plugin_get_sftp/plugin_get_sftpdm.h"
#include "plugins/plugin_get_sftp/visualplugin.h"
#include "plugins/plugin_put_sftp/plugin_moduledm.h"
#include "plugins/plugin_put_sftp/visualplugin.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

// Writes its arguments, one a line, to argv.txt beside itself, makes the
// files named in make.txt in the download folder, then ends with the code
// in code.txt (0 when there is none), after sleeping when sleep.txt exists.
const char *kFake = R"(#!/bin/sh
here=$(dirname "$0")
echo $$ > "$here/pid.txt"
: > "$here/argv.txt"
for a in "$@"; do printf '%s\n' "$a" >> "$here/argv.txt"; done
if [ "$1" = "-config" ] && [ -f "$here/make.txt" ]; then
  dest="${4%\*.\*}"
  while read -r n; do printf 'x' > "$dest$n"; done < "$here/make.txt"
fi
echo "sftprelay: fake says hello" >&2
[ -f "$here/sleep.txt" ] && sleep 60
exit $(cat "$here/code.txt" 2>/dev/null || echo 0)
)";

class SftpPlugins : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = kvltest::makeTempDir(QStringLiteral("sftpplugins"));
        oldProgram = ProgramFilePath();
        SetProgramFilePath(base + QStringLiteral("/bin/kvarnlink"));
        tools = base + QStringLiteral("/bin/plugins/get/WinSCP/");
        kvltest::writeFile(tools + "sftprelay", kFake);
        QFile::setPermissions(tools + "sftprelay", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        prefs = base + QStringLiteral("/rules/R/1");
        workFolder = base + QStringLiteral("/work/import/tmp");
    }
    void TearDown() override { SetProgramFilePath(oldProgram); }

    QStringList argv() const
    {
        return QString::fromUtf8(kvltest::readFile(tools + "argv.txt")).split('\n', Qt::SkipEmptyParts);
    }
    QString programLog() const { return QString::fromLatin1(kvltest::readFile(DefaultLogFileName())); }
    static QStringList pathsOf(const aStringArray &a)
    {
        QStringList out;
        for (int i = 0; i < a.Count(); ++i)
            out << a.Items(i);
        return out;
    }

    QString base, oldProgram, tools, prefs, workFolder;
};

TEST_F(SftpPlugins, FetchRunsTheProgramWithTheStepSettingsAndReturnsThePlainFiles)
{
    plugin_get_sftp::TVisualPlugin plugin;
    plugin.ToolFolder = tools;
    plugin.SetPrefsFolder(prefs);
    plugin.setWorkFolder(workFolder);
    const QString files = workFolder + QStringLiteral("/plugin_get_sftp/files/");
    // Left by an earlier run: returned; a subfolder and a part being written are not.
    kvltest::writeFile(files + "left.xml", "x");
    QDir().mkpath(files + "sub.xml");
    kvltest::writeFile(files + ".sftprelay-Ab12Cd.part", "half");
    kvltest::writeFile(tools + "make.txt", "new.xml\n.hidden.xml\n");

    auto got = plugin.getFiles();
    ASSERT_TRUE(got);
    // The ledger and scope of a step driven without a host: its settings folder.
    EXPECT_EQ(argv(),
              QStringList({"-config", prefs + "/plugins.ini", "-localdestfolder", files + "*.*", "-ledger",
                           prefs + "/intents.db", "-scope", "step"}));
    EXPECT_EQ(pathsOf(*got), QStringList({files + ".hidden.xml", files + "left.xml", files + "new.xml"}));
    EXPECT_TRUE(programLog().contains(tools + "sftprelay  -config \"" + prefs + "/plugins.ini\" -localdestfolder \""
                                      + files + "*.*\""))
        << programLog().toStdString();
    EXPECT_TRUE(programLog().contains("sftprelay: fake says hello")) << "the program's messages are logged";
    EXPECT_EQ(plugin.getLastError(), QString());
}

TEST_F(SftpPlugins, FetchFailuresAreSaidAndWhatArrivedIsHandedOut)
{
    plugin_get_sftp::TVisualPlugin plugin;
    plugin.ToolFolder = tools;
    plugin.SetPrefsFolder(prefs);
    plugin.setWorkFolder(workFolder);
    const QString files = workFolder + QStringLiteral("/plugin_get_sftp/files/");
    kvltest::writeFile(files + "left.xml", "x");

    // Some files arrived, another did not (the program ends with 5): what
    // arrived is handed out, the failure and what the program said are
    // errors for the host.
    kvltest::writeFile(tools + "make.txt", "arrived.xml\n");
    kvltest::writeFile(tools + "code.txt", "5");
    auto got = plugin.getFiles();
    EXPECT_EQ(pathsOf(*got), QStringList({files + "arrived.xml", files + "left.xml"}));
    EXPECT_TRUE(plugin.getLastError().contains("Felkod: 5")) << plugin.getLastError().toStdString();
    ASSERT_EQ(plugin.NoticeCount(), 1);
    EXPECT_EQ(plugin.NoticeLevel(0), 2);
    EXPECT_EQ(plugin.NoticeText(0), "sftprelay: fake says hello");
    EXPECT_TRUE(programLog().contains("Felkod: 5"));

    // A program that cannot be started is said the same way.
    plugin.ToolFolder = base + QStringLiteral("/nowhere/");
    plugin.getFiles();
    EXPECT_TRUE(plugin.getLastError().contains("Felkod: -1")) << plugin.getLastError().toStdString();

    // A run that succeeds clears the error; what the program said is a warning.
    QFile::remove(tools + "code.txt");
    QFile::remove(tools + "make.txt");
    plugin.ToolFolder = tools;
    plugin.getFiles();
    EXPECT_EQ(plugin.getLastError(), QString());
    ASSERT_EQ(plugin.NoticeCount(), 1);
    EXPECT_EQ(plugin.NoticeLevel(0), 3);

    // No work folder: nothing is fetched into the root or the current folder.
    plugin_get_sftp::TVisualPlugin noWork;
    noWork.ToolFolder = tools;
    noWork.SetPrefsFolder(prefs);
    QFile::remove(tools + "argv.txt");
    EXPECT_EQ(noWork.getFiles()->Count(), 0);
    EXPECT_FALSE(QFileInfo::exists(tools + "argv.txt"));
    EXPECT_NE(noWork.getLastError(), QString());
}

TEST_F(SftpPlugins, FetchSettingsDefaultsAndTheProtectedPassword)
{
    kvltest::writeFile(prefs + "/plugins.ini",
                       "[plugin_get_sftp]\r\nHOSTNAME=sftp.example\r\nISSENDCONFIG=1\r\nPASSWORD=klartext\r\n"
                       "FILEMASK=\r\n");
    Tplugin_get_sftpDM dm;
    dm.SetPrefsFolder(prefs);
    dm.LoadSettings();
    const auto f = [&dm](const char *n) { return dm.CDSSettings.FieldByName(QString::fromLatin1(n))->AsString(); };
    EXPECT_EQ(f("FILEMASK"), "*.xml");
    EXPECT_EQ(f("FOLDER"), ".");
    EXPECT_EQ(f("PORT"), "22");
    EXPECT_EQ(f("PROTOCOL"), "0");
    EXPECT_EQ(f("ISSENDCONFIG"), "0");
    EXPECT_EQ(f("HOSTNAME"), "sftp.example");
    EXPECT_EQ(f("PASSWORD"), "klartext");

    dm.SaveSettings();
    const TIniFile ini(prefs + "/plugins.ini");
    EXPECT_EQ(ini.ReadString("plugin_get_sftp", "ISSENDCONFIG", "?"), "0");
    const QString stored = ini.ReadString("plugin_get_sftp", "PASSWORD", QString());
    EXPECT_TRUE(stored.startsWith("enc1:")) << stored.toStdString();
    EXPECT_FALSE(QString::fromLatin1(kvltest::readFile(prefs + "/plugins.ini")).contains("klartext"));
    TSecretStore store(TSftpSettingsDM::KeyFile());
    EXPECT_EQ(store.Unprotect(stored), "klartext");

    // Saved again unchanged: the same protected text.
    Tplugin_get_sftpDM again;
    again.SetPrefsFolder(prefs);
    again.LoadSettings();
    EXPECT_EQ(again.CDSSettings.FieldByName("PASSWORD")->AsString(), "klartext");
    again.SaveSettings();
    EXPECT_EQ(TIniFile(prefs + "/plugins.ini").ReadString("plugin_get_sftp", "PASSWORD", QString()), stored);
}

TEST_F(SftpPlugins, SendRunsTheProgramPerFileAndLogsToTheHostLog)
{
    const QString put = base + QStringLiteral("/bin/plugins/put/WinSCP/");
    QDir().rename(base + "/bin/plugins/get", base + "/bin/plugins/put");
    tools = put;
    plugin_put_sftp::TVisualPlugin plugin;
    plugin.ToolFolder = put;
    plugin.SetPrefsFolder(prefs);
    const QString hostLog = base + QStringLiteral("/logs/plugins.txt");
    QDir().mkpath(base + "/logs");
    plugin.setLogFile(hostLog);
    const QString file = base + QStringLiteral("/skickas/en \"märklig\" fil.xml");
    kvltest::writeFile(file, "<x/>");

    EXPECT_TRUE(plugin.PutFile(file));
    EXPECT_EQ(argv(),
              QStringList({"-a", "put", "-config", prefs + "/plugins.ini", "-filename", file, "-ledger",
                           plugin.LedgerFile(), "-scope", plugin.LedgerScope()}));
    const QString log = QString::fromLatin1(kvltest::readFile(hostLog));
    EXPECT_TRUE(log.contains("working dir:" + put)) << log.toStdString();

    kvltest::writeFile(put + "code.txt", "1");
    EXPECT_FALSE(plugin.PutFile(file));
    EXPECT_TRUE(QString::fromLatin1(kvltest::readFile(hostLog)).contains("Felkod: 1"));
    // The host is told why, in the program's words.
    EXPECT_EQ(plugin.getLastError(), "sftprelay: fake says hello (Felkod: 1)");

    plugin.ToolFolder = base + QStringLiteral("/nowhere/");
    EXPECT_FALSE(plugin.PutFile(file));
    EXPECT_TRUE(QString::fromLatin1(kvltest::readFile(hostLog)).contains("Felkod: -1"));
}

TEST_F(SftpPlugins, ASendThatDoesNotEndIsStoppedAndFails)
{
    plugin_put_sftp::TVisualPlugin plugin;
    plugin.ToolFolder = tools;
    plugin.Limits.Steps = 3;
    plugin.Limits.StepMs = 20;
    plugin.Limits.PauseMs = 10;
    plugin.SetPrefsFolder(prefs);
    const QString hostLog = base + QStringLiteral("/plugins.txt");
    plugin.setLogFile(hostLog);
    kvltest::writeFile(tools + "sleep.txt", "");
    kvltest::writeFile(base + "/f.xml", "<x/>");

    // The limit is short, and it holds however far the program has come
    // when it falls due: the send fails, and the program and whatever it
    // started (the sleep) are gone, so nothing sends later.
    const kvltest::ProcessMark mark;
    EXPECT_FALSE(plugin.PutFile(base + "/f.xml"));
    EXPECT_TRUE(QString::fromLatin1(kvltest::readFile(hostLog)).contains("Felkod: 258"));
    EXPECT_TRUE(mark.noneLeft()) << mark.running() << " still running";
}

// What the host asks of a send cut short: the ledger's record that the file
// got its name decides at once; a send the program cannot tell is a failure
// with a notice at error level naming the file and the server; the record
// is closed once the host has moved the file.
TEST_F(SftpPlugins, SendCutShortIsAnsweredFromTheRecordAndTheProgram)
{
    const QString put = base + QStringLiteral("/bin/plugins/put/WinSCP/");
    QDir().rename(base + "/bin/plugins/get", base + "/bin/plugins/put");
    tools = put;
    kvltest::writeFile(prefs + "/plugins.ini", "[plugin_put_sftp]\r\nHOSTNAME=sftp.example\r\nFOLDER=/in\r\n");
    plugin_put_sftp::TVisualPlugin plugin;
    plugin.ToolFolder = put;
    plugin.SetPrefsFolder(prefs);
    const QString file = base + QStringLiteral("/skickas/order 1.xml");
    kvltest::writeFile(file, "<order/>");
    const auto plant = [&](const QString &stage) {
        TDeliveryIntents intents(plugin.LedgerFile(), plugin.LedgerScope(), QStringLiteral("sftp.example:22//in"));
        TDeliveryIntents::Delivery d = intents.begin(file, QStringLiteral("order 1.xml"), ".order 1.xml.part");
        if (stage != TDeliveryIntents::Writing)
            intents.advance(d, TDeliveryIntents::Placing);
        if (stage == TDeliveryIntents::Placed)
            intents.note(d, TDeliveryIntents::Placed);
    };

    EXPECT_EQ(plugin.SentBefore(file), 0) << "no record";
    plant(TDeliveryIntents::Placing);
    EXPECT_EQ(plugin.SentBefore(file), 0) << "for the program to settle against the server";
    plant(TDeliveryIntents::Placed);
    EXPECT_EQ(plugin.SentBefore(file), 1);
    EXPECT_EQ(plugin.NoticeCount(), 0);
    plugin.FileSent(file);
    EXPECT_EQ(plugin.SentBefore(file), 0) << "closed once the file was moved";

    kvltest::writeFile(put + "code.txt", "6");
    EXPECT_FALSE(plugin.PutFile(file));
    ASSERT_EQ(plugin.NoticeCount(), 1);
    EXPECT_EQ(plugin.NoticeLevel(0), level::Error);
    EXPECT_TRUE(plugin.NoticeText(0).contains("order 1.xml")) << plugin.NoticeText(0).toStdString();
    EXPECT_TRUE(plugin.NoticeText(0).contains("sftp.example:22//in")) << plugin.NoticeText(0).toStdString();
    // Any other failure is the program's own words alone.
    kvltest::writeFile(put + "code.txt", "5");
    EXPECT_FALSE(plugin.PutFile(file));
    EXPECT_EQ(plugin.NoticeCount(), 0);

    // A ledger that cannot be read cannot tell: the file waits.
    IntentLedger::release(plugin.LedgerFile());
    kvltest::writeFile(plugin.LedgerFile(), "no ledger");
    EXPECT_EQ(plugin.SentBefore(file), -1);
    ASSERT_EQ(plugin.NoticeCount(), 1);
    EXPECT_EQ(plugin.NoticeLevel(0), level::Error);
    EXPECT_TRUE(plugin.NoticeText(0).contains("order 1.xml")) << plugin.NoticeText(0).toStdString();
}

TEST_F(SftpPlugins, SendSettingsDefaults)
{
    kvltest::writeFile(prefs + "/plugins.ini", "[plugin_put_sftp]\r\nHOSTNAME=h\r\nISSENDCONFIG=0\r\n");
    Tplugin_ModuleDM dm;
    dm.SetPrefsFolder(prefs);
    dm.LoadSettings();
    EXPECT_EQ(dm.CDSSettings.FieldByName("PORT")->AsInteger(), 22);
    EXPECT_EQ(dm.CDSSettings.FieldByName("ISSENDCONFIG")->AsInteger(), 0);
    kvltest::writeFile(prefs + "/plugins.ini", "[plugin_put_sftp]\r\nHOSTNAME=h\r\nISSENDCONFIG=\r\n");
    dm.LoadSettings();
    EXPECT_EQ(dm.CDSSettings.FieldByName("ISSENDCONFIG")->AsInteger(), 1);
}

} // namespace

#include "plugins/common/sftppanel.h"

#include <QComboBox>
#include <QLineEdit>

namespace {

TEST(SftpPanels, EditsReachTheRecordAndFtpHidesTheFingerprintOnFetch)
{
    const QString prefs = kvltest::makeTempDir(QStringLiteral("panel"));
    plugin_get_sftp::TVisualPlugin get;
    get.SetPrefsFolder(prefs);
    TSftpPanel *panel = get.Panel();
    EXPECT_EQ(panel->Edit("FOLDER")->text(), ".");
    EXPECT_EQ(panel->Edit("PASSWORD")->echoMode(), QLineEdit::Password);
    panel->Edit("HOSTNAME")->setText(QString());
    panel->Edit("HOSTNAME")->textEdited("sftp.example");
    panel->Protocol->setCurrentIndex(2);
    EXPECT_TRUE(panel->Edit("FINGER_PRINT")->isHidden());
    EXPECT_EQ(get.Settings().CDSSettings.FieldByName("HOSTNAME")->AsString(), "sftp.example");
    EXPECT_EQ(get.Settings().CDSSettings.FieldByName("PROTOCOL")->AsInteger(), 2);
    panel->Protocol->setCurrentIndex(0);
    EXPECT_FALSE(panel->Edit("FINGER_PRINT")->isHidden());

    plugin_put_sftp::TVisualPlugin put;
    put.SetPrefsFolder(prefs);
    put.Panel()->Protocol->setCurrentIndex(2);
    EXPECT_FALSE(put.Panel()->Edit("FINGER_PRINT")->isHidden()) << "always shown when sending";
}

} // namespace
