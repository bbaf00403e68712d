// Our transfer program sftprelay against an sshd of the test's own: fetch
// and send with a key or a password, the host key checked against
// FINGER_PRINT or known hosts, hostile remote names, distinct exit codes.
#include "foundation/secretstore.h"
#include "foundation/winutil.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/inifile.h"
#include "plugins/common/fetchintents.h"
#include "plugins/common/deliveryintents.h"
#include "plugins/common/sftpsettingsdm.h"
#include "testenv.h"
#include "testsshd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <csignal>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Values = std::map<QString, QString>;

// Kvarnlink's own known-hosts file (in the test's data folder).
QString GetKnownHosts() { return GetCommonAppDataFolder() + QStringLiteral("Ostervall/Kvarnlink/known_hosts"); }

class SftpRelay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!sshd.start())
            GTEST_SKIP() << sshd.why().toStdString();
        work = kvltest::makeTempDir(QStringLiteral("relay"));
        ini = work + QStringLiteral("/plugins.ini");
        download = work + QStringLiteral("/files/");
        QDir().mkpath(download);
        remote = sshd.makeRemoteFolder();
    }
    void TearDown() override { sshd.stop(); }

    // A section for the key user, the host key given by its fingerprint.
    Values keyLogin() const
    {
        return {{QStringLiteral("HOSTNAME"), QStringLiteral("127.0.0.1")},
                {QStringLiteral("PORT"), QString::number(sshd.port())},
                {QStringLiteral("USERNAME"), sshd.keyUser()},
                {QStringLiteral("KEY_FILE"), sshd.keyFile()},
                {QStringLiteral("FOLDER"), remote},
                {QStringLiteral("FINGER_PRINT"), sshd.fingerprint()}};
    }
    void writeSection(const QString &section, const Values &values)
    {
        QFile::remove(ini);
        TIniFile f(ini);
        for (const auto &[k, v] : values)
            f.WriteString(section, k, v);
    }
    struct Result {
        int code = -1;
        QString output;
    };
    Result relay(const QStringList &args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(kvltest::binDir() + QStringLiteral("/sftprelay"), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), QString::fromUtf8(p.readAll())};
    }
    Result fetch() { return relay({"-config", ini, "-localdestfolder", download + "*.*"}); }
    // After the caller has taken the fetched files out of the folder.
    Result remove() { return relay({"-a", "remove", "-config", ini, "-localdestfolder", download}); }
    void takeAll()
    {
        for (const QString &name : namesIn(download))
            QFile::remove(download + name);
    }
    Result send(const QString &file) { return relay({"-a", "put", "-config", ini, "-filename", file}); }
    static QStringList namesIn(const QString &folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    }

    TestSshd sshd;
    QString work, ini, download, remote;
};

TEST_F(SftpRelay, FetchTakesRegularFilesOfTheMaskAndRemovesThemWhenAsked)
{
    kvltest::writeFile(remote + "/a.xml", "<a/>");
    kvltest::writeFile(remote + "/B.XML", "<b/>");
    kvltest::writeFile(remote + "/c.txt", "c");
    QDir().mkpath(remote + "/sub.xml");
    QFile::link(remote + "/a.xml", remote + "/link.xml");
    kvltest::writeFile(download + "B.XML", "an older copy");
    Values v = keyLogin();
    v[QStringLiteral("REMOVEFILES")] = QStringLiteral("1");
    writeSection(QStringLiteral("plugin_get_sftp"), v);

    const Result r = fetch();
    ASSERT_EQ(r.code, 0) << r.output.toStdString();
    // A file that waits in the folder is never replaced: its name waits
    // on the server. Nothing goes on the server before the caller has it.
    EXPECT_EQ(namesIn(download), QStringList({"a.xml", "B.XML"}));
    EXPECT_EQ(kvltest::readFile(download + "B.XML"), QByteArray("an older copy"));
    EXPECT_EQ(namesIn(remote), QStringList({"a.xml", "B.XML", "c.txt", "link.xml"}));
    EXPECT_TRUE(r.output.contains("link.xml")) << r.output.toStdString();
    takeAll();
    EXPECT_EQ(remove().code, 0);
    EXPECT_EQ(namesIn(remote), QStringList({"B.XML", "c.txt", "link.xml"}));
    ASSERT_EQ(fetch().code, 0);
    EXPECT_EQ(kvltest::readFile(download + "B.XML"), QByteArray("<b/>"));
    takeAll();
    EXPECT_EQ(remove().code, 0);
    EXPECT_EQ(namesIn(remote), QStringList({"c.txt", "link.xml"}));

    // Without REMOVEFILES the server keeps them; the mask is ours to give.
    v[QStringLiteral("REMOVEFILES")] = QStringLiteral("0");
    v[QStringLiteral("FILEMASK")] = QStringLiteral("*.txt");
    writeSection(QStringLiteral("plugin_get_sftp"), v);
    ASSERT_EQ(fetch().code, 0);
    EXPECT_TRUE(QFileInfo::exists(remote + "/c.txt"));
    EXPECT_EQ(kvltest::readFile(download + "c.txt"), QByteArray("c"));
}

// An earlier version's list that is damaged (its last line cut short) may
// have lost a file already fetched: nothing is fetched or removed, and the
// run fails naming the list, which is left for the operator.
TEST_F(SftpRelay, ADamagedEarlierListFetchesNothing)
{
    kvltest::writeFile(remote + "/a.xml", "<a/>");
    Values v = keyLogin();
    v[QStringLiteral("REMOVEFILES")] = QStringLiteral("1");
    writeSection(QStringLiteral("plugin_get_sftp"), v);
    const QString list = QFileInfo(ini).absolutePath() + QStringLiteral("/sftprelay.notremoved");
    const QByteArray text = "kvl-not-removed 1\n127.0.0.1:" + QByteArray::number(sshd.port()) + "/a.x";
    kvltest::writeFile(list, text);

    const Result r = fetch();
    EXPECT_NE(r.code, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("sftprelay.notremoved"))) << r.output.toStdString();
    EXPECT_EQ(namesIn(download), QStringList());
    EXPECT_EQ(namesIn(remote), QStringList({"a.xml"}));
    EXPECT_EQ(kvltest::readFile(list), text);
}

// A fetched file the server will not let us remove (root's file in a
// folder that keeps others' files, fetched by the password account) is
// fetched once: later runs leave it while it is unchanged and fail, naming
// it, until it is gone; a changed file under that name is a new one.
TEST_F(SftpRelay, AFileTheServerWillNotLetGoIsFetchedOnce)
{
    if (sshd.passwordUser().isEmpty())
        GTEST_SKIP() << "needs the password account, made only when the tests run as root";
    ASSERT_EQ(::chmod(QFile::encodeName(remote).constData(), 01777), 0);
    kvltest::writeFile(remote + "/stuck.xml", "<s/>");
    kvltest::writeFile(remote + "/ok.xml", "<ok/>");
    const passwd *account = ::getpwnam(sshd.passwordUser().toLocal8Bit().constData());
    ASSERT_NE(account, nullptr);
    ASSERT_EQ(::chown(QFile::encodeName(remote + "/ok.xml").constData(), account->pw_uid, account->pw_gid), 0);
    writeSection(QStringLiteral("plugin_get_sftp"),
                 {{"HOSTNAME", "127.0.0.1"},
                  {"PORT", QString::number(sshd.port())},
                  {"USERNAME", sshd.passwordUser()},
                  {"PASSWORD", sshd.password()},
                  {"FOLDER", remote},
                  {"REMOVEFILES", "1"},
                  {"FINGER_PRINT", sshd.fingerprint()}});
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        Result r = fetch();
        const QStringList got = namesIn(download);
        takeAll();
        const Result removal = remove();
        r.output += removal.output;
        r.code = removal.code;
        EXPECT_EQ(r.code, 5) << r.output.toStdString();
        // Said on every run, naming the server and the file.
        EXPECT_TRUE(r.output.contains(QStringLiteral("not removed on the server 127.0.0.1:%1").arg(sshd.port())))
            << r.output.toStdString();
        EXPECT_TRUE(r.output.contains(QStringLiteral(": stuck.xml"))) << r.output.toStdString();
        // Only the first run delivers it (the plug-in hands out and moves
        // what arrived).
        EXPECT_EQ(got, run == 1 ? QStringList({"ok.xml", "stuck.xml"}) : QStringList());
        EXPECT_EQ(namesIn(remote), QStringList({"stuck.xml"}));
    }
    // Changed on the server: a new document, fetched.
    kvltest::writeFile(remote + "/stuck.xml", "<s>new</s>");
    EXPECT_EQ(fetch().code, 0);
    EXPECT_EQ(kvltest::readFile(download + "stuck.xml"), QByteArray("<s>new</s>"));
    // Gone on the server: the run is good again and nothing is remembered.
    QFile::remove(remote + "/stuck.xml");
    QFile::remove(download + "stuck.xml");
    EXPECT_EQ(fetch().code, 0);
    EXPECT_FALSE(QFileInfo::exists(work + "/sftprelay.notremoved"));
}

// A record of a file the caller has taken while the server still has it (a
// run killed before the removal): the next fetch removes it and does not
// try to fetch what it has just removed.
TEST_F(SftpRelay, WhatTheSettleRemovedIsNotFetchedAgain)
{
    kvltest::writeFile(remote + "/f1.xml", "<f1/>");
    Values v = keyLogin();
    v[QStringLiteral("REMOVEFILES")] = QStringLiteral("1");
    writeSection(QStringLiteral("plugin_get_sftp"), v);
    const QString part = download + QStringLiteral(".sftprelay-planted.part");
    kvltest::writeFile(part, "<f1/>");
    TFetchIntents intents(IntentLedger::fileIn(work), QStringLiteral("step"),
                          QStringLiteral("127.0.0.1:%1/%2").arg(sshd.port()).arg(remote), download);
    const qint64 mtime = QFileInfo(remote + "/f1.xml").lastModified().toSecsSinceEpoch();
    intents.markFetched(intents.recordFetching({{QStringLiteral("f1.xml"), {5, mtime}, part}}));
    QFile::remove(part);                               // it took its name, and the caller took it
    IntentLedger::release(IntentLedger::fileIn(work)); // the program's own from here

    const Result r = fetch();
    EXPECT_EQ(r.code, 0) << r.output.toStdString();
    EXPECT_EQ(namesIn(remote), QStringList());
    EXPECT_EQ(namesIn(download), QStringList());
    EXPECT_FALSE(intents.hasOpen());
}

// A fetch killed while it writes leaves its temporary file, which no one
// else may take while the fetch lives (it holds it locked); the next fetch
// removes it and delivers every file once.
TEST_F(SftpRelay, AKilledFetchLeavesNoTemporaryFile)
{
    QByteArray big;
    for (int i = 0; big.size() < 64 * 1024 * 1024; ++i)
        big += "<rad nr=\"" + QByteArray::number(i) + "\"/>\n";
    kvltest::writeFile(remote + "/big.xml", big);
    kvltest::writeFile(remote + "/a.xml", "<a/>");
    Values v = keyLogin();
    v[QStringLiteral("REMOVEFILES")] = QStringLiteral("1");
    writeSection(QStringLiteral("plugin_get_sftp"), v);
    const auto parts = [this] {
        return QDir(download).entryList({QStringLiteral(".sftprelay-*.part")}, QDir::Files | QDir::Hidden);
    };

    QProcess p;
    p.start(kvltest::binDir() + QStringLiteral("/sftprelay"), {"-config", ini, "-localdestfolder", download + "*.*"});
    ASSERT_TRUE(p.waitForStarted());
    QString writing;
    const auto give = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (writing.isEmpty() && p.state() == QProcess::Running && std::chrono::steady_clock::now() < give) {
        for (const QString &name : parts())
            if (QFileInfo(download + name).size() > 0)
                writing = name;
        QThread::msleep(1);
    }
    ASSERT_FALSE(writing.isEmpty()) << "the fetch never began to write";
    const int held = ::open(QFile::encodeName(download + writing).constData(), O_RDONLY);
    EXPECT_NE(::flock(held, LOCK_EX | LOCK_NB), 0) << "a live fetch's temporary file is not held";
    ::close(held);
    ::kill(pid_t(p.processId()), SIGKILL);
    p.waitForFinished();
    EXPECT_FALSE(parts().isEmpty());

    const Result r = fetch();
    ASSERT_EQ(r.code, 0) << r.output.toStdString();
    EXPECT_EQ(parts(), QStringList());
    EXPECT_EQ(namesIn(download), QStringList({"a.xml", "big.xml"}));
    EXPECT_EQ(QFileInfo(download + "big.xml").size(), big.size());
    takeAll();
    EXPECT_EQ(remove().code, 0);
    EXPECT_EQ(namesIn(remote), QStringList());
    EXPECT_EQ(fetch().code, 0);
    EXPECT_EQ(namesIn(download), QStringList());
}

TEST_F(SftpRelay, HostileRemoteNamesStayOnTheServer)
{
    kvltest::writeFile(remote + "/..\\..\\evil.xml", "evil");
    kvltest::writeFile(remote + "/line\nbreak.xml", "evil");
    kvltest::writeFile(remote + "/.hidden.xml", "hidden");
    kvltest::writeFile(remote + "/good åäö.xml", "good");
    // A name that is not UTF-8 (Latin-1 "ö") is left, and does not fail the rest.
    const int latin = ::creat((QFile::encodeName(remote) + "/l\xf6ne.xml").constData(), 0644);
    ASSERT_GE(latin, 0);
    ::close(latin);
    writeSection(QStringLiteral("plugin_get_sftp"), keyLogin());

    const Result r = fetch();
    ASSERT_EQ(r.code, 0) << r.output.toStdString();
    EXPECT_EQ(namesIn(download), QStringList({QStringLiteral("good åäö.xml")}));
    // Nothing beside the download folder either (the settings file and its lock only).
    for (const QString &name : namesIn(work))
        EXPECT_TRUE(name.startsWith("plugins.ini")) << name.toStdString();
    EXPECT_TRUE(namesIn(work + "/..").filter("evil").isEmpty());
    EXPECT_FALSE(r.output.contains('\n' + QStringLiteral("break"))) << "a remote name forged a line";
    EXPECT_TRUE(r.output.contains("line\\x0abreak.xml")) << r.output.toStdString();
}

TEST_F(SftpRelay, SendsWithAProtectedPasswordAndAKnownHost)
{
    if (sshd.passwordUser().isEmpty())
        GTEST_SKIP() << "password logins need a test account, made only when the tests run as root";
    TSecretStore store(TSftpSettingsDM::KeyFile());
    kvltest::writeFile(GetKnownHosts(), sshd.knownHostsLine().toUtf8());
    const QString file = work + QStringLiteral("/ut order.xml");
    kvltest::writeFile(file, "<order nr=\"1\"/>");
    kvltest::writeFile(remote + "/ut order.xml", "an older copy");
    writeSection(QStringLiteral("plugin_put_sftp"),
                 {{"HOSTNAME", "127.0.0.1"},
                  {"PORT", QString::number(sshd.port())},
                  {"USERNAME", sshd.passwordUser()},
                  {"PASSWORD", store.Protect(sshd.password())},
                  {"FOLDER", remote},
                  {"ISSENDCONFIG", "1"}});

    const Result r = send(file);
    ASSERT_EQ(r.code, 0) << r.output.toStdString();
    EXPECT_EQ(kvltest::readFile(remote + "/ut order.xml"), QByteArray("<order nr=\"1\"/>"));
    EXPECT_EQ(namesIn(remote), QStringList({"ut order.xml"}));
    EXPECT_TRUE(QFileInfo::exists(file));

    // A plain stored password still works; a wrong one is a login failure
    // that never shows the password.
    writeSection(QStringLiteral("plugin_put_sftp"),
                 {{"HOSTNAME", "127.0.0.1"},
                  {"PORT", QString::number(sshd.port())},
                  {"USERNAME", sshd.passwordUser()},
                  {"PASSWORD", sshd.password()},
                  {"FOLDER", remote}});
    EXPECT_EQ(send(file).code, 0);
    const QString wrong = QStringLiteral("Fel-") + sshd.password();
    writeSection(QStringLiteral("plugin_put_sftp"),
                 {{"HOSTNAME", "127.0.0.1"},
                  {"PORT", QString::number(sshd.port())},
                  {"USERNAME", sshd.passwordUser()},
                  {"PASSWORD", wrong},
                  {"FOLDER", remote}});
    const Result refused = send(file);
    EXPECT_EQ(refused.code, 3);
    EXPECT_FALSE(refused.output.contains(sshd.password())) << refused.output.toStdString();
}

// An open record of a send cut short, as the server shows its part: settled
// before the file is sent, never from the file's absence at the receiver
// (a receiver takes what it is sent).
TEST_F(SftpRelay, ASendCutShortIsSettledFromItsRecordAndItsPart)
{
    writeSection(QStringLiteral("plugin_put_sftp"), keyLogin());
    const QString ledger = work + QStringLiteral("/ledger/intents.db");
    QDir().mkpath(work + QStringLiteral("/ledger"));
    const QString server = QStringLiteral("127.0.0.1:%1/%2").arg(sshd.port()).arg(remote);
    const QString file = work + QStringLiteral("/skickas/doc.xml");
    struct Case {
        const char *stage;
        bool part;
        const char *receiver; // empty: this server
        int code;
        bool sent;
    } const cases[] = {
        {"writing", true, "", 0, true},   // never renamed: the part goes, sent again
        {"placing", true, "", 0, true},   // the part still there: not renamed
        {"placing", false, "", 0, false}, // the part gone: renamed, maybe taken since
        {"placed", false, "", 0, false},  {"placing", false, "elsewhere:22/in", 6, false}, // this server cannot tell
    };
    int nr = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stage) + (c.part ? " with its part " : " ") + c.receiver);
        for (const QString &name : namesIn(remote))
            QFile::remove(remote + QLatin1Char('/') + name);
        const QByteArray content = "<doc nr=\"" + QByteArray::number(++nr) + "\"/>";
        QFile::remove(file);
        kvltest::writeFile(file, content);
        const QString scope = QStringLiteral("step:%1").arg(nr);
        TDeliveryIntents intents(ledger, scope, *c.receiver ? QString::fromLatin1(c.receiver) : server);
        TDeliveryIntents::Delivery d = intents.begin(file, QStringLiteral("doc.xml"), QStringLiteral(".doc.xml.part"));
        if (QLatin1String(c.stage) != QLatin1String("writing"))
            intents.advance(d, TDeliveryIntents::Placing);
        if (QLatin1String(c.stage) == QLatin1String("placed"))
            intents.advance(d, TDeliveryIntents::Placed);
        if (c.part)
            kvltest::writeFile(remote + QStringLiteral("/.doc.xml.part"), "<doc n");

        const Result r = relay({"-a", "put", "-config", ini, "-filename", file, "-ledger", ledger, "-scope", scope});
        EXPECT_EQ(r.code, c.code) << r.output.toStdString();
        EXPECT_EQ(namesIn(remote), c.sent ? QStringList({"doc.xml"}) : QStringList());
        if (c.sent) {
            EXPECT_EQ(kvltest::readFile(remote + "/doc.xml"), content);
        } else {
            EXPECT_TRUE(r.output.contains(c.code ? "cannot be told" : "delivered by a send cut short, not sent again"))
                << r.output.toStdString();
        }
        // Open until the caller has moved the file; with the stage that
        // tells the next send.
        const std::optional<TDeliveryIntents::Delivery> open = intents.find(file);
        ASSERT_TRUE(open.has_value());
        EXPECT_EQ(open->stage, c.code ? TDeliveryIntents::Placing : TDeliveryIntents::Placed);
    }
}

// The same content put in the send folder again (a new file, the same size,
// changed in the same second) is a new document: it is sent, even while the
// first one still waits at the receiver.
TEST_F(SftpRelay, TheSameContentExportedAgainIsSentAgain)
{
    writeSection(QStringLiteral("plugin_put_sftp"), keyLogin());
    const QString file = work + QStringLiteral("/skickas/doc.xml");
    kvltest::writeFile(file, "<doc nr=\"1\"/>");
    const QStringList args = {"-a", "put", "-config", ini, "-filename", file};
    ASSERT_EQ(relay(args).code, 0);
    struct stat first {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &first), 0);
    struct stat there {};
    ASSERT_EQ(::stat(QFile::encodeName(remote + "/doc.xml").constData(), &there), 0);

    QFile::remove(file);
    kvltest::writeFile(file, "<doc nr=\"1\"/>");
    const timespec times[2] = {first.st_atim, {first.st_mtim.tv_sec, (first.st_mtim.tv_nsec + 1) % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    const Result again = relay(args);
    ASSERT_EQ(again.code, 0) << again.output.toStdString();
    EXPECT_FALSE(again.output.contains("not sent again")) << again.output.toStdString();
    struct stat now {};
    ASSERT_EQ(::stat(QFile::encodeName(remote + "/doc.xml").constData(), &now), 0);
    EXPECT_NE(now.st_ino, there.st_ino) << "the second document never went";
    EXPECT_EQ(namesIn(remote), QStringList({"doc.xml"}));
}

TEST_F(SftpRelay, AHostKeyThatIsNotTheOneGivenIsRefused)
{
    kvltest::writeFile(remote + "/a.xml", "<a/>");
    Values v = keyLogin();
    // Another key's fingerprint.
    v[QStringLiteral("FINGER_PRINT")] = QStringLiteral("SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
    writeSection(QStringLiteral("plugin_get_sftp"), v);
    EXPECT_EQ(fetch().code, 4);
    EXPECT_TRUE(namesIn(download).isEmpty());

    // No fingerprint and not known: refused; known: taken.
    v[QStringLiteral("FINGER_PRINT")] = QString();
    writeSection(QStringLiteral("plugin_get_sftp"), v);
    EXPECT_EQ(fetch().code, 4);
    EXPECT_TRUE(namesIn(download).isEmpty());
    kvltest::writeFile(GetKnownHosts(), sshd.knownHostsLine().toUtf8());
    EXPECT_EQ(fetch().code, 0);
    EXPECT_EQ(namesIn(download), QStringList({"a.xml"}));

    // The fingerprint without its "SHA256:" prefix is the same fingerprint.
    QFile::remove(GetKnownHosts());
    v[QStringLiteral("FINGER_PRINT")] = sshd.fingerprint().mid(7);
    writeSection(QStringLiteral("plugin_get_sftp"), v);
    EXPECT_EQ(fetch().code, 0);
}

TEST_F(SftpRelay, ExitCodesTellSettingsConnectionAndTransferApart)
{
    Values v = keyLogin();
    writeSection(QStringLiteral("plugin_put_sftp"), v);
    EXPECT_EQ(fetch().code, 2) << "no plugin_get_sftp section";
    EXPECT_EQ(relay({"-config"}).code, 2);
    v[QStringLiteral("PROTOCOL")] = QStringLiteral("2");
    writeSection(QStringLiteral("plugin_get_sftp"), v);
    EXPECT_EQ(fetch().code, 2) << "only SFTP is spoken";

    v = keyLogin();
    v[QStringLiteral("PORT")] = QString::number(sshd.port());
    v[QStringLiteral("KEY_FILE")] = work + QStringLiteral("/no-such-key");
    writeSection(QStringLiteral("plugin_get_sftp"), v);
    EXPECT_EQ(fetch().code, 3);
    v = keyLogin();
    v[QStringLiteral("USERNAME")] = QStringLiteral("nobody-here");
    writeSection(QStringLiteral("plugin_get_sftp"), v);
    EXPECT_EQ(fetch().code, 3);

    v = keyLogin();
    v[QStringLiteral("FOLDER")] = remote + QStringLiteral("/missing");
    writeSection(QStringLiteral("plugin_get_sftp"), v);
    EXPECT_EQ(fetch().code, 5);
    writeSection(QStringLiteral("plugin_put_sftp"), v);
    kvltest::writeFile(work + "/x.xml", "x");
    EXPECT_EQ(send(work + "/x.xml").code, 5);

    sshd.stop();
    writeSection(QStringLiteral("plugin_get_sftp"), keyLogin());
    EXPECT_EQ(fetch().code, 3);
}

} // namespace
