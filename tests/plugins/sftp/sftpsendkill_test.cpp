// A program killed (kill -9) while its SFTP send step runs: sftprelay ends
// with it, the file never gets its name on the server, and the next send
// delivers it once. The program is this test executable itself, run again
// for the one helper test that sends. And sftprelay itself killed at its
// system calls while a receiver takes each file the moment it has its
// name: every document arrives once.
#include "foundation/reportlevel.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/inifile.h"
#include "plugins/common/deliveryintents.h"
#include "plugins/plugin_put_sftp/visualplugin.h"
#include "testenv.h"
#include "testsshd.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>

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

// Takes every file the moment it has its final name in the server's
// folder (moves it out), as a partner that collects at once does.
class Receiver {
public:
    Receiver(QString folder, QString taken) : m_folder(std::move(folder)), m_taken(std::move(taken))
    {
        QDir().mkpath(m_taken);
        m_thread = std::thread([this] {
            while (!m_stop) {
                takeAll();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            takeAll();
        });
    }
    ~Receiver() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // How often each content was taken.
    QMap<QByteArray, int> taken() const
    {
        QMap<QByteArray, int> out;
        for (const QString &name : QDir(m_taken).entryList(QDir::Files))
            ++out[kvltest::readFile(m_taken + QLatin1Char('/') + name)];
        return out;
    }

private:
    void takeAll()
    {
        for (const QString &name : QDir(m_folder).entryList(QDir::Files)) // hidden parts are not taken
            QFile::rename(m_folder + QLatin1Char('/') + name, m_taken + QStringLiteral("/%1-").arg(m_count++) + name);
    }

    QString m_folder, m_taken;
    int m_count = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// sftprelay as the send plug-in starts it, under strace when kill.txt says
// at which call of calls.txt it is killed (killed.txt notes each kill), or
// when count.txt is there, its calls of calls.txt listed in count.txt.
const char *kTraced = R"sh(#!/bin/sh
here=$(dirname "$0")
calls=$(cat "$here/calls.txt" 2>/dev/null)
if [ -f "$here/kill.txt" ]; then
  when=$(cat "$here/kill.txt")
  strace -f -qq -o /dev/null -e trace="$calls" -e inject="$calls:signal=KILL:when=$when" "$here/sftprelay.real" "$@"
  code=$?
  [ $code -gt 128 ] && echo killed >> "$here/killed.txt"
  exit $code
fi
if [ -f "$here/count.txt" ]; then
  exec strace -f -qq -o "$here/count.txt" -e trace="$calls" "$here/sftprelay.real" "$@"
fi
exec "$here/sftprelay.real" "$@"
)sh";

class SftpSendSweep : public ::testing::Test {
protected:
    void SetUp() override
    {
        strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            GTEST_SKIP() << "strace is missing";
        if (!sshd.start())
            GTEST_SKIP() << sshd.why().toStdString();
        tools = kvltest::makeTempDir(QStringLiteral("tools")) + QLatin1Char('/');
        kvltest::writeFile(tools + "sftprelay", kTraced);
        QFile::setPermissions(tools + "sftprelay", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QFile::link(kvltest::binDir() + QStringLiteral("/sftprelay"), tools + "sftprelay.real"));
    }

    // A fresh step: its settings, an empty folder on the server, the
    // documents waiting in its send folder.
    void prepare(int point, int documents = 3)
    {
        base = kvltest::makeTempDir(QStringLiteral("sendsweep%1").arg(point));
        remote = sshd.makeRemoteFolder();
        prefs = base + QStringLiteral("/step");
        QDir().mkpath(prefs);
        TIniFile(prefs + QStringLiteral("/plugins.ini"))
            .WriteStrings(QStringLiteral("plugin_put_sftp"),
                          {{"HOSTNAME", "127.0.0.1"},
                           {"PORT", QString::number(sshd.port())},
                           {"USERNAME", sshd.keyUser()},
                           {"KEY_FILE", sshd.keyFile()},
                           {"FOLDER", remote},
                           {"FINGER_PRINT", sshd.fingerprint()}});
        QDir().mkpath(base + QStringLiteral("/skickat"));
        for (int i = 1; i <= documents; ++i)
            kvltest::writeFile(base + QStringLiteral("/skickas/doc%1.xml").arg(i),
                               QByteArray("<doc nr=\"") + QByteArray::number(4710 + i) + "\"/>\n");
    }

    // The files the step has to send, as the host sends them: what reached
    // the receiver in a send cut short is not sent again; what cannot be
    // told waits (counted); what went is moved to skickat and its record
    // closed.
    int runStep()
    {
        plugin_put_sftp::TVisualPlugin plugin;
        plugin.ToolFolder = tools;
        plugin.SetPrefsFolder(prefs);
        int waiting = 0;
        const QString skickas = base + QStringLiteral("/skickas/");
        for (const QString &name : QDir(skickas).entryList(QDir::Files, QDir::Name)) {
            const QString path = skickas + name;
            const int before = plugin.SentBefore(path);
            if (before < 0) {
                ++waiting;
                continue;
            }
            if (before == 1 || plugin.PutFile(path)) {
                EXPECT_TRUE(QFile::rename(path, base + QStringLiteral("/skickat/") + name));
                plugin.FileSent(path);
            }
        }
        return waiting;
    }

    QString strace, tools, base, remote, prefs;
    TestSshd sshd;
};

// sftprelay killed at a call of a group, the call after the rename among
// them; a clean run and one more follow. However far the send had come,
// the document reaches the receiver once, it is not lost, and nothing
// waits. By default the last three calls of each group are the points (a
// clean run counts them); KVL_KILL_SWEEP=all runs every point from the
// first, KVL_KILL_POINT=<group> one group.
TEST_F(SftpSendSweep, EveryDocumentArrivesOnceWhereverSftprelayIsKilled)
{
    struct Group {
        const char *name;
        const char *calls;
    } const groups[] = {{"send", "sendto,sendmsg"}, {"write", "pwrite64,write"}, {"sync", "fsync,fdatasync"}};
    const bool all = qEnvironmentVariable("KVL_KILL_SWEEP") == QLatin1String("all");
    const QString only = qEnvironmentVariable("KVL_KILL_POINT");
    int point = 0;
    for (const Group &g : groups) {
        if (!only.isEmpty() && only != QLatin1String(g.name))
            continue;
        kvltest::writeFile(tools + "calls.txt", g.calls);
        int first = 1;
        if (!all) {
            prepare(++point, 1);
            kvltest::writeFile(tools + "count.txt", QByteArray());
            ASSERT_EQ(runStep(), 0);
            const qsizetype calls = kvltest::readFile(tools + "count.txt").count('\n');
            QFile::remove(tools + "count.txt");
            first = int(std::max<qsizetype>(1, calls - 2));
        }
        bool killed = true;
        for (int n = first; killed && n < 1000; ++n) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(g.name)).arg(n).toStdString());
            prepare(++point, 1);
            kvltest::writeFile(tools + "kill.txt", QByteArray::number(n));
            QFile::remove(tools + "killed.txt");
            Receiver receiver(remote, base + QStringLiteral("/taken"));
            EXPECT_EQ(runStep(), 0);
            killed = QFileInfo::exists(tools + "killed.txt");
            QFile::remove(tools + "kill.txt");
            EXPECT_EQ(runStep(), 0);
            EXPECT_EQ(runStep(), 0);
            receiver.stop();
            const QMap<QByteArray, int> taken = receiver.taken();
            EXPECT_EQ(taken.size(), 1) << "the document was lost";
            for (auto it = taken.cbegin(); it != taken.cend(); ++it)
                EXPECT_EQ(it.value(), 1) << "arrived " << it.value() << " times: " << it.key().toStdString();
            EXPECT_EQ(QDir(base + QStringLiteral("/skickas")).entryList(QDir::Files).size(), 0);
            if (HasFailure())
                return;
        }
    }
}

// A send cut short after the rename was recorded, settled when the server
// cannot say whether its part is there, and when the server is down: the
// file is not sent, the step is told at error level naming the file and
// the server, and the file waits in skickas with its record open.
TEST_F(SftpSendSweep, ASendCutShortThatCannotBeSettledWaits)
{
    prepare(0);
    const QString file = base + QStringLiteral("/skickas/doc1.xml");
    plugin_put_sftp::TVisualPlugin plugin;
    plugin.ToolFolder = tools;
    plugin.SetPrefsFolder(prefs);
    const QString server = QStringLiteral("127.0.0.1:%1/%2").arg(sshd.port()).arg(remote);
    TDeliveryIntents intents(plugin.LedgerFile(), plugin.LedgerScope(), server);
    const auto cutShort = [&](const QString &part) {
        TDeliveryIntents::Delivery d = intents.begin(file, QStringLiteral("doc1.xml"), part);
        intents.advance(d, TDeliveryIntents::Placing);
    };

    // A name the server will not look up (too long for its file system).
    cutShort(QStringLiteral(".") + QString(300, QLatin1Char('x')) + QStringLiteral(".part"));
    EXPECT_EQ(plugin.SentBefore(file), 0);
    EXPECT_FALSE(plugin.PutFile(file));
    ASSERT_EQ(plugin.NoticeCount(), 1);
    EXPECT_EQ(plugin.NoticeLevel(0), level::Error);
    EXPECT_TRUE(plugin.NoticeText(0).contains(QStringLiteral("doc1.xml"))) << plugin.NoticeText(0).toStdString();
    EXPECT_TRUE(plugin.NoticeText(0).contains(server)) << plugin.NoticeText(0).toStdString();
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(intents.find(file).has_value());
    EXPECT_TRUE(QDir(remote).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "nothing sent";

    cutShort(QStringLiteral(".doc1.xml.part"));
    kvltest::writeFile(remote + QStringLiteral("/.doc1.xml.part"), "<doc nr");
    sshd.stop();
    EXPECT_EQ(plugin.SentBefore(file), 0);
    EXPECT_FALSE(plugin.PutFile(file));
    EXPECT_TRUE(plugin.getLastError().contains(QStringLiteral("127.0.0.1:%1").arg(sshd.port())))
        << plugin.getLastError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(file));
    ASSERT_TRUE(intents.find(file).has_value());
    EXPECT_EQ(intents.find(file)->stage, TDeliveryIntents::Placing);
}

} // namespace
