// A program killed (kill -9) while its SFTP send step runs: sftprelay ends
// with it, the file never gets its name on the server, and the next send
// delivers it once. The program is this test executable itself, run again
// for the one helper test that sends.
#include "platform/win/inifile.h"
#include "plugins/plugin_put_sftp/visualplugin.h"
#include "testenv.h"
#include "testsshd.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <sys/stat.h>

namespace {

// "<prefs folder>\n<file>\n<tool folder>" for the helper.
const char *kHelperSpec = "KVL_SFTP_SEND_HELPER";

ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Sends one file with the send plug-in as a rule step does; run by the
// test below in a process of its own, which it kills.
TEST(SftpSendKilled, HelperSendsOneFile)
{
    const QByteArray spec = qgetenv(kHelperSpec);
    if (spec.isEmpty())
        GTEST_SKIP() << "run by SftpSendKilled.TheHelperEndsWithItsProgramAndTheFileGoesOnce";
    const QList<QByteArray> parts = spec.split('\n');
    ASSERT_EQ(parts.size(), 3);
    plugin_put_sftp::TVisualPlugin plugin;
    plugin.ToolFolder = QString::fromUtf8(parts.at(2));
    plugin.SetPrefsFolder(QString::fromUtf8(parts.at(0)));
    plugin.PutFile(QString::fromUtf8(parts.at(1)));
}

TEST(SftpSendKilled, TheHelperEndsWithItsProgramAndTheFileGoesOnce)
{
    TestSshd sshd;
    if (!sshd.start())
        GTEST_SKIP() << sshd.why().toStdString();
    const QString remote = sshd.makeRemoteFolder();
    const QString base = kvltest::makeTempDir(QStringLiteral("sendkill"));
    const QString prefs = base + QStringLiteral("/step");
    QDir().mkpath(prefs);
    TIniFile(prefs + QStringLiteral("/plugins.ini"))
        .WriteStrings(QStringLiteral("plugin_put_sftp"),
                      {{"HOSTNAME", "127.0.0.1"},
                       {"PORT", QString::number(sshd.port())},
                       {"USERNAME", sshd.keyUser()},
                       {"KEY_FILE", sshd.keyFile()},
                       {"FOLDER", remote},
                       {"FINGER_PRINT", sshd.fingerprint()}});
    const QString file = base + QStringLiteral("/skickas/f001.xml");
    QByteArray content;
    for (int i = 0; content.size() < 40 * 1024 * 1024; ++i)
        content += "<rad nr=\"" + QByteArray::number(i) + "\"/>\n";
    kvltest::writeFile(file, content);
    const QString tools = kvltest::binDir() + QStringLiteral("/plugins/put/WinSCP/");

    const QString part = remote + QStringLiteral("/.f001.xml.part");
    const QString target = remote + QStringLiteral("/f001.xml");
    {
        const kvltest::ProcessMark mark;
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kHelperSpec), prefs + QLatin1Char('\n') + file + QLatin1Char('\n') + tools);
        helper.setProcessEnvironment(env);
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=SftpSendKilled.HelperSendsOneFile")});
        ASSERT_TRUE(helper.waitForStarted());
        // Killed once sftprelay has started to write the file.
        const auto give = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!QFileInfo::exists(part) && helper.state() == QProcess::Running
               && std::chrono::steady_clock::now() < give)
            QThread::msleep(2);
        ASSERT_TRUE(QFileInfo::exists(part)) << "the send never began";
        ::kill(pid_t(helper.processId()), SIGKILL);
        helper.waitForFinished();
        EXPECT_TRUE(mark.noneLeft(5000)) << mark.running() << " still running after the program was killed";
        mark.killAll();
    }
    // What it had written never got the file's name.
    QThread::msleep(500);
    EXPECT_FALSE(QFileInfo::exists(target));

    // The next run sends it, once: a run that stopped after the file got
    // its name finds it there and does not send it again.
    plugin_put_sftp::TVisualPlugin plugin;
    plugin.ToolFolder = tools;
    plugin.SetPrefsFolder(prefs);
    ASSERT_TRUE(plugin.PutFile(file)) << plugin.getLastError().toStdString();
    EXPECT_EQ(QFileInfo(target).size(), content.size());
    EXPECT_FALSE(QFileInfo::exists(part));
    const ino_t sent = inodeOf(target);
    ASSERT_TRUE(plugin.PutFile(file)) << plugin.getLastError().toStdString();
    EXPECT_EQ(inodeOf(target), sent);
}

} // namespace
