// The FTP module against our pyftpdlib server: login and one session,
// folder changes, names-only listings through the mask, downloads that
// never leave a partial file, removal by remote name, raw commands and
// uploads, and listings that try to write outside the working directory.
#include "plugins/common/dmftp.h"
#include "plugins/common/ftpsettingsdm.h"
#include "testenv.h"
#include "testftpdm.h"
#include "testftpserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QVariant>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

const QString kRecv = TestFtpDM::Recv;
const QString kSend = TestFtpDM::Send;

class DMFTP : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(server.start(&why)) << why.toStdString();
        base = kvltest::makeTempDir(QStringLiteral("dmftp"));
        dm.SetWorkFolder(base + QStringLiteral("/work"));
        dm.set(TFtpSettingsDM::FTP_SERVER_HOSTNAME, QStringLiteral("127.0.0.1"));
        dm.set(TFtpSettingsDM::FTP_SERVER_PORT, server.port());
        dm.set(TFtpSettingsDM::FTP_SERVER_USERNAME, TestFtpServer::User);
        dm.set(TFtpSettingsDM::FTP_SERVER_PASSWORD, TestFtpServer::Password);
        dm.set(TFtpSettingsDM::FTP_SERVER_USE_PASSIVE_MODE, true);
        dm.set(kRecv, QStringLiteral("/in"));
        ftp.alogfile = base + QStringLiteral("/ftp.log");
        QDir().mkpath(server.path(QStringLiteral("in")));
    }
    QString logText() const { return QString::fromLatin1(kvltest::readFile(ftp.alogfile)); }
    // A session connected in the send folder "out" (none to receive from),
    // and a local file of that name to send.
    std::unique_ptr<TDMFTP> sender(const QString &name, QString &local)
    {
        dm.set(kRecv, QString());
        dm.set(kSend, QStringLiteral("out"));
        QDir().mkpath(server.path(QStringLiteral("out")));
        local = base + QLatin1Char('/') + name;
        kvltest::writeFile(local, "<order/>");
        auto send = std::make_unique<TDMFTP>(dm, QStringLiteral("plugin_put_netftp::"), kSend);
        send->ConnectToFTP(0);
        send->gotoSendDir(0, QString());
        return send;
    }
    QString workDir() const { return base + QStringLiteral("/work/plugin_get_netftp/"); }
    QStringList list(const QString &mask, const QString &listmask = QString())
    {
        QStringList names;
        ftp.getOrderList(names, mask, listmask);
        names.sort();
        return names;
    }
    // Every file below the folder, relative and sorted (hidden ones too).
    static QStringList treeOf(const QString &folder)
    {
        QStringList out;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(folder).relativeFilePath(it.next());
        out.sort();
        return out;
    }

    TestFtpServer server;
    QString base;
    TestFtpDM dm;
    TDMFTP ftp{dm, QStringLiteral("plugin_get_netftp::"), kRecv};
};

TEST_F(DMFTP, ListsThroughTheMaskInOneSession)
{
    for (const char *name : {"a.xml", "B.XML", "c.txt", ".hidden.xml"})
        server.put(QStringLiteral("in/") + QLatin1String(name), "x");
    ftp.ConnectToFTP(0);
    ftp.gotoRecieveDir(0);

    const struct {
        const char *mask;
        QStringList names;
        bool regexError;
    } cases[] = {
        {"\\.xml$", {".hidden.xml", "B.XML", "a.xml"}, false},
        {"^a", {"a.xml"}, false},
        {"", {".hidden.xml", "B.XML", "a.xml", "c.txt"}, false},
        // A wildcard is no regular expression: it does not compile and lets all through.
        {"*.xml", {".hidden.xml", "B.XML", "a.xml", "c.txt"}, true},
    };
    for (const auto &c : cases) {
        QFile::remove(ftp.alogfile);
        EXPECT_EQ(list(QString::fromLatin1(c.mask)), c.names) << c.mask;
        EXPECT_EQ(logText().count(QStringLiteral("plugin_get_netftp::Error in RegExp: ")), c.regexError ? 1 : 0)
            << c.mask;
    }
    EXPECT_TRUE(logText().contains(QStringLiteral("Fick träff på totalt 4")));
    ftp.DisconnectFTP();
    // One login for the whole session.
    EXPECT_EQ(server.count(QStringLiteral("USER ")), 1);
    EXPECT_EQ(server.count(QStringLiteral("CWD /in")), 1);
}

TEST_F(DMFTP, ListingFailures)
{
    ftp.ConnectToFTP(0);
    ftp.gotoRecieveDir(0);
    // An empty folder, and a server that says so with an error reply.
    EXPECT_EQ(list(QString()), QStringList());
    server.setControl(QStringLiteral("nlst-error.txt"), "550 No files found");
    EXPECT_EQ(list(QStringLiteral("xml")), QStringList());
    server.setControl(QStringLiteral("nlst-error.txt"), "502 Command not implemented.");
    try {
        list(QString());
        ADD_FAILURE() << "no failure";
    } catch (const EFtpError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("LIST är inte implementerat på ftp:servern: ")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("502"))) << e.message().toStdString();
    }
    // A folder that is not there fails the change.
    dm.set(kRecv, QStringLiteral("/saknas"));
    EXPECT_THROW(ftp.gotoRecieveDir(0), EFtpError);
}

TEST_F(DMFTP, DownloadsWholeFilesOnlyInBothModes)
{
    QByteArray big;
    for (int i = 0; i < 20000; ++i)
        big += "line " + QByteArray::number(i) + "\n";
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        dm.set(TFtpSettingsDM::FTP_SERVER_USE_PASSIVE_MODE, passive);
        server.put(QStringLiteral("in/a.xml"), "<a/>");
        server.put(QStringLiteral("in/drop1.xml"), big);
        server.put(QStringLiteral("in/z.xml"), big);
        server.put(QStringLiteral("in/.skip.xml"), "hidden");
        server.put(QStringLiteral("in/grow.xml"), "<still writing");
        QDir(workDir()).removeRecursively();
        // A file of that name that waits in the folder is never replaced.
        kvltest::writeFile(workDir() + QStringLiteral("a.xml"), "old");
        // Left by a download that was killed.
        kvltest::writeFile(workDir() + QStringLiteral(".kvlftp-AbC123.part"), "half");

        ftp.ConnectToFTP(0);
        ftp.gotoRecieveDir(0);
        QStringList fetched, notFetched, remote;
        ftp.FetchFilesFromFTP({QStringLiteral("a.xml"), QStringLiteral("drop1.xml"), QStringLiteral(".skip.xml"),
                               QStringLiteral("z.xml"), QStringLiteral("missing.xml"), QStringLiteral("grow.xml")},
                              fetched, 0, notFetched, &remote);
        ftp.DisconnectFTP();

        EXPECT_EQ(fetched, QStringList({workDir() + QStringLiteral("z.xml")}));
        EXPECT_EQ(remote, QStringList({QStringLiteral("z.xml")}));
        EXPECT_EQ(notFetched,
                  QStringList({QStringLiteral("drop1.xml"), QStringLiteral("missing.xml"), QStringLiteral("grow.xml"),
                               QStringLiteral("a.xml")}));
        // No partial file, no temporary file left behind.
        EXPECT_EQ(treeOf(workDir()), QStringList({QStringLiteral("a.xml"), QStringLiteral("z.xml")}));
        EXPECT_EQ(kvltest::readFile(workDir() + QStringLiteral("a.xml")), QByteArray("old"));
        EXPECT_EQ(kvltest::readFile(workDir() + QStringLiteral("z.xml")), big);
        EXPECT_TRUE(logText().contains(QStringLiteral("plugin_get_netftp::Kunde inte hämta fil: drop1.xml ")));
        EXPECT_TRUE(logText().contains(QStringLiteral("grow.xml filen ändrades under hämtningen")))
            << logText().toStdString();
        const QString mode = QString::fromLatin1(passive ? "EPSV" : "EPRT");
        const QString fallback = QString::fromLatin1(passive ? "PASV" : "PORT");
        EXPECT_GT(server.count(mode) + server.count(fallback), 0);
    }
}

// A download is checked against every size the server gives (the SIZE
// reply, the MLSD listing): a transfer the server ends early with 226 is
// not taken, and a server that gives no size at all is said.
TEST_F(DMFTP, ADownloadMustMatchEverySizeTheServerGave)
{
    const QByteArray content(200013, 'x');
    struct Case {
        const char *name;
        bool noSize;
        bool noMlsd;
        bool fetched;
        const char *says;
    };
    const Case cases[] = {
        {"short, no SIZE", true, false, false, "filen kom inte hel (50003 av 200013 byte)"},
        {"short, no MLSD", false, true, false, "filen kom inte hel (50003 av 200013 byte)"},
        {"whole, no size at all", true, true, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *control : {"no-size.txt", "no-mlsd.txt"})
            server.clearControl(QString::fromLatin1(control));
        if (c.noSize)
            server.setControl(QStringLiteral("no-size.txt"), "");
        if (c.noMlsd)
            server.setControl(QStringLiteral("no-mlsd.txt"), "");
        const QString name = c.fetched ? QStringLiteral("whole.xml") : QStringLiteral("short.xml");
        server.put(QStringLiteral("in/") + name, content);
        QDir(workDir()).removeRecursively();

        ftp.ConnectToFTP(0);
        ftp.gotoRecieveDir(0);
        QStringList fetched, notFetched;
        ftp.FetchFilesFromFTP({name}, fetched, 0, notFetched);
        ftp.DisconnectFTP();

        EXPECT_EQ(fetched.size(), c.fetched ? 1 : 0);
        EXPECT_EQ(treeOf(workDir()), c.fetched ? QStringList({name}) : QStringList());
        if (c.says) {
            ASSERT_EQ(ftp.FetchFailures.size(), 1u);
            EXPECT_EQ(ftp.FetchFailures.front().why, QString::fromUtf8(c.says));
            EXPECT_FALSE(ftp.FetchFailures.front().changing);
        } else {
            ASSERT_EQ(ftp.FetchNotices.size(), 1);
            EXPECT_TRUE(ftp.FetchNotices.first().contains(
                QStringLiteral("127.0.0.1:%1 angav ingen storlek för whole.xml").arg(server.port())))
                << ftp.FetchNotices.first().toStdString();
        }
    }
}

// A server that trickles is given up within a time that grows with the
// size, and the failure names the server.
TEST_F(DMFTP, ATricklingServerIsGivenUp)
{
    server.put(QStringLiteral("in/slow.xml"), QByteArray(200, 's'));
    ftp.Bound = {1, 100}; // 1 s and 1 s per 100 bytes: 3 s for the file; the server needs 10 s
    ftp.ConnectToFTP(0);
    ftp.gotoRecieveDir(0);
    QStringList fetched, notFetched;
    ftp.FetchFilesFromFTP({QStringLiteral("slow.xml")}, fetched, 0, notFetched);
    ftp.DisconnectFTP();
    EXPECT_TRUE(fetched.isEmpty());
    ASSERT_EQ(ftp.FetchFailures.size(), 1u);
    EXPECT_TRUE(ftp.FetchFailures.front().why.startsWith(
        QStringLiteral("Gav upp överföringen från FTP-servern 127.0.0.1:%1 efter ").arg(server.port())))
        << ftp.FetchFailures.front().why.toStdString();
    EXPECT_EQ(treeOf(workDir()), QStringList());
}

TEST_F(DMFTP, HostileListingWritesNothingOutsideTheWorkingDirectory)
{
    const QString outside = QStringLiteral("/tmp/kvl-evil-%1.xml").arg(::getpid());
    QFile::remove(outside);
    server.put(QStringLiteral("in/evil.xml"), "evil");
    server.put(QStringLiteral("in/ok.xml"), "ok");
    server.put(QStringLiteral("in/Ärende ö.xml"), "sv");
    server.put(QStringLiteral("evil.xml"), "above");
    server.setControl(QStringLiteral("nlst.txt"),
                      "../evil.xml\na/../../evil.xml\n" + outside.toUtf8()
                          + "\nbad\rname.xml\nnew\r\nline.xml\n"
                            "tab\tname.xml\n./ok.xml\n..\n.\nsub/\n"
                          + QStringLiteral("Ärende ö.xml\n").toUtf8());
    ftp.ConnectToFTP(0);
    ftp.gotoRecieveDir(0);
    const QStringList names = list(QString());
    const QString outsideName = QFileInfo(outside).fileName();
    // A line break, or a carriage return (made one by the client's text
    // mode), ends a name: the parts are names of the receive folder.
    const QStringList broken = {QStringLiteral("line.xml"), QStringLiteral("name.xml"), QStringLiteral("new")};
    // An entry with a folder in it names a file elsewhere: it is left, said
    // once each, and never taken for the file of that last name here.
    EXPECT_EQ(names,
              QStringList({QStringLiteral("bad")}) + broken
                  + QStringList({QStringLiteral("ok.xml"), QStringLiteral("Ärende ö.xml")}));
    EXPECT_EQ(ftp.ListNotices.filter(QStringLiteral("ligger inte i mappen")).size(), 4)
        << ftp.ListNotices.join('\n').toStdString();
    QStringList fetched, notFetched, remote;
    ftp.FetchFilesFromFTP(names, fetched, 0, notFetched, &remote);
    // Names given by a caller are reduced as well.
    ftp.FetchFilesFromFTP({QStringLiteral("../../ok.xml"), QStringLiteral("x/\x01.xml")}, fetched, 0, notFetched,
                          &remote);
    ftp.DisconnectFTP();

    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_EQ(treeOf(base),
              QStringList({QStringLiteral("ftp.log"), QStringLiteral("work/plugin_get_netftp/ok.xml"),
                           QStringLiteral("work/plugin_get_netftp/Ärende ö.xml")}));
    EXPECT_EQ(notFetched, QStringList({QStringLiteral("bad")}) + broken + QStringList({QStringLiteral("x/\x01.xml")}));
    // Refused names are logged with their control characters escaped.
    EXPECT_TRUE(logText().contains(QStringLiteral("Otillåtet filnamn hoppas över: tab\\x09name.xml")))
        << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("x/\\x01.xml")));
    EXPECT_FALSE(logText().contains(QLatin1Char('\t')));
    // Every request stayed in the receive folder.
    for (const QString &c : server.commands()) {
        if (c.startsWith(QStringLiteral("RETR")) || c.startsWith(QStringLiteral("CWD"))) {
            EXPECT_FALSE(c.contains(QStringLiteral(".."))) << c.toStdString();
        }
    }
    EXPECT_EQ(server.count(QStringLiteral("RETR evil.xml")), 0);
    // Refused and missing files alike, every request went over the one session.
    EXPECT_EQ(server.count(QStringLiteral("USER ")), 1);
    EXPECT_EQ(server.count(QStringLiteral("QUIT")), 1);
}

TEST_F(DMFTP, RemovesByRemoteName)
{
    server.put(QStringLiteral("in/a.xml"), "a");
    server.put(QStringLiteral("in/b.xml"), "b");
    ftp.ConnectToFTP(0);
    ftp.gotoRecieveDir(0);
    ftp.removeFetchedFromFTP(
        {QStringLiteral("a.xml"), QStringLiteral("../b.xml"), QStringLiteral("gone.xml"), QStringLiteral("..")});
    ftp.DisconnectFTP();
    EXPECT_FALSE(QFileInfo::exists(server.path(QStringLiteral("in/a.xml"))));
    // "../b.xml" is "b.xml" of the receive folder.
    EXPECT_FALSE(QFileInfo::exists(server.path(QStringLiteral("in/b.xml"))));
    EXPECT_TRUE(logText().contains(QStringLiteral("plugin_get_netftp::Kunde inte ta bort fil: gone.xml")));
    EXPECT_TRUE(logText().contains(QStringLiteral("plugin_get_netftp::  från FTP. Ring din återförsäljare!")));
    EXPECT_EQ(server.count(QStringLiteral("DELE")), 3);
    EXPECT_EQ(server.count(QStringLiteral("USER ")), 1);
    // Each failure is kept with the server's reason.
    ASSERT_EQ(ftp.RemoveFailures.size(), 1u);
    EXPECT_EQ(ftp.RemoveFailures.front().name, QStringLiteral("gone.xml"));
    EXPECT_TRUE(ftp.RemoveFailures.front().why.contains(QStringLiteral("550")))
        << ftp.RemoveFailures.front().why.toStdString();
}

TEST_F(DMFTP, RawCommandReplies)
{
    dm.set(kRecv, QString());
    ftp.ConnectToFTP(0);
    const struct {
        const char *command;
        bool ok;
        int attempts;
    } cases[] = {
        {"XTRG 250 a", true, 1},  {"XTRG 200 b", true, 1},  {"XTRG 500,250 c", true, 2},
        {"XTRG 550 d", false, 2}, {"XTRG 226 e", false, 2},
    };
    for (const auto &c : cases) {
        const QString command = QString::fromLatin1(c.command);
        EXPECT_EQ(ftp.RemoteCommand(command), c.ok) << c.command;
        EXPECT_EQ(server.count(command), c.attempts) << c.command;
    }
    EXPECT_TRUE(logText().contains(QStringLiteral("plugin_get_netftp::Command OK")));
    EXPECT_TRUE(logText().contains(QStringLiteral("plugin_get_netftp::Fick respons : 500")));
    EXPECT_TRUE(logText().contains(QStringLiteral("plugin_get_netftp::SendCMD fungerar (2) : 250")));
    EXPECT_TRUE(logText().contains(QStringLiteral("plugin_get_netftp::Fick respons (2) : 550")));

    // No second command rides on a line break.
    server.put(QStringLiteral("keep.xml"), "k");
    for (const char *bad : {"XTRG 250 x\r\nDELE keep.xml", "XTRG 250 x\nDELE keep.xml"}) {
        try {
            ftp.RemoteCommand(QString::fromLatin1(bad));
            ADD_FAILURE() << "no failure";
        } catch (const EFtpError &e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Kunde inte köra exekvering av kommando ")));
        }
    }
    ftp.DisconnectFTP();
    EXPECT_EQ(server.count(QStringLiteral("DELE")), 0);
    EXPECT_TRUE(QFileInfo::exists(server.path(QStringLiteral("keep.xml"))));
    // Not connected: a failure, not a crash.
    EXPECT_THROW(ftp.RemoteCommand(QStringLiteral("NOOP")), EFtpError);
}

TEST_F(DMFTP, UploadsReplacingAndRefusesWhatIsNotThere)
{
    server.put(QStringLiteral("out/order.xml"), "older and longer");
    QString local;
    const auto sending = sender(QStringLiteral("order.xml"), local);
    TDMFTP &send = *sending;
    send.SendFile(local, QStringLiteral("order.xml"));
    send.SendPricat(local, QStringLiteral("Äpple åäö.xml"));
    try {
        send.SendFile(base + QStringLiteral("/saknas.xml"), QStringLiteral("saknas.xml"));
        ADD_FAILURE() << "no failure";
    } catch (const EFtpError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Följande fil kan inte skickas eftersom den inte finns: ") + base
                      + QStringLiteral("/saknas.xml"));
    }
    EXPECT_THROW(send.SendFile(local, QStringLiteral("a\r\nDELE order.xml")), EFtpError);
    send.DisconnectFTP();
    EXPECT_EQ(kvltest::readFile(server.path(QStringLiteral("out/order.xml"))), QByteArray("<order/>"));
    EXPECT_EQ(kvltest::readFile(server.path(QStringLiteral("out/Äpple åäö.xml"))), QByteArray("<order/>"));
    EXPECT_EQ(server.count(QStringLiteral("DELE")), 0);
    EXPECT_EQ(server.count(QStringLiteral("USER ")), 1);
}

// A server that renames nothing: the upload is sent again under its name,
// and a temporary upload the server will not delete is named in the notice.
TEST_F(DMFTP, ATemporaryUploadLeftOnTheServerIsNamed)
{
    server.setControl(QStringLiteral("no-rename.txt"), "");
    QString local;
    const auto sending = sender(QStringLiteral("stuck.xml"), local);
    TDMFTP &send = *sending;
    send.SendFile(local, QStringLiteral("stuck.xml"));
    send.DisconnectFTP();
    EXPECT_EQ(kvltest::readFile(server.path(QStringLiteral("out/stuck.xml"))), QByteArray("<order/>"));
    EXPECT_EQ(server.count(QStringLiteral("DELE .stuck.xml.part")), 1);
    ASSERT_EQ(send.SendNotices.size(), 1);
    EXPECT_TRUE(send.SendNotices.first().startsWith(QStringLiteral("FTP-servern byter inte namn på filer")))
        << send.SendNotices.first().toStdString();
    EXPECT_TRUE(send.SendNotices.first().contains(
        QStringLiteral("; den tillfälliga filen .stuck.xml.part ligger kvar på servern (")))
        << send.SendNotices.first().toStdString();
}

// The rename is asked for only after BeforeRename, with the upload whole
// under its temporary name; a BeforeRename that fails leaves it there and
// nothing under the final name. A server that refuses the rename is told
// to BeforeDirect while the temporary upload is still there.
TEST_F(DMFTP, TheRenameWaitsForTheCallersRecord)
{
    QString local;
    const auto sending = sender(QStringLiteral("order.xml"), local);
    TDMFTP &send = *sending;
    const QString temp = server.path(QStringLiteral("out/.order.xml.part"));
    const QString final = server.path(QStringLiteral("out/order.xml"));
    int calls = 0;
    send.BeforeRename = [&] {
        ++calls;
        EXPECT_EQ(kvltest::readFile(temp), QByteArray("<order/>"));
        EXPECT_FALSE(QFileInfo::exists(final));
        EXPECT_EQ(server.count(QStringLiteral("RNFR")), 0);
    };
    send.SendFile(local, QStringLiteral("order.xml"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(kvltest::readFile(final), QByteArray("<order/>"));
    EXPECT_FALSE(QFileInfo::exists(temp));

    send.BeforeRename = [] { throw Exception(QStringLiteral("journalen är full")); };
    EXPECT_THROW(send.SendFile(local, QStringLiteral("second.xml")), Exception);
    EXPECT_TRUE(QFileInfo::exists(server.path(QStringLiteral("out/.second.xml.part"))));
    EXPECT_FALSE(QFileInfo::exists(server.path(QStringLiteral("out/second.xml"))));
    EXPECT_EQ(server.count(QStringLiteral("RNFR")), 1);

    server.setControl(QStringLiteral("no-rename.txt"), "");
    send.BeforeRename = nullptr;
    calls = 0;
    send.BeforeDirect = [&] {
        ++calls;
        EXPECT_TRUE(QFileInfo::exists(server.path(QStringLiteral("out/.third.xml.part"))));
        EXPECT_FALSE(QFileInfo::exists(server.path(QStringLiteral("out/third.xml"))));
    };
    EXPECT_FALSE(send.RenamesRefused());
    send.SendFile(local, QStringLiteral("third.xml"));
    EXPECT_TRUE(send.RenamesRefused());
    send.SendFile(local, QStringLiteral("fourth.xml"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(kvltest::readFile(server.path(QStringLiteral("out/fourth.xml"))), QByteArray("<order/>"));
    EXPECT_FALSE(QFileInfo::exists(server.path(QStringLiteral("out/.third.xml.part"))));
    EXPECT_EQ(TDMFTP::TemporaryName(QStringLiteral("sub/a.xml")), QStringLiteral("sub/.a.xml.part"));
}

// A file is present when the server shows it (its size or the listing),
// absent only when SIZE says there is none and the whole listing lacks it;
// whatever else the server says, or a lost connection, leaves it unknown.
TEST_F(DMFTP, WhetherANameIsThereIsToldOnlyFromWhatTheServerShows)
{
    using P = TDMFTP::Presence;
    struct Case {
        const char *what;
        const char *control; // a switch of the server, or none
        QByteArray controlText;
        bool there;
        P expected;
    };
    const Case cases[] = {
        {"there", nullptr, {}, true, P::Present},
        {"missing", nullptr, {}, false, P::Absent},
        {"there, no SIZE: listed", "no-size.txt", {}, true, P::Present},
        {"missing, no SIZE", "no-size.txt", {}, false, P::Unknown},
        {"there, listing lacks it", "nlst.txt", "other.xml\n", true, P::Present},
        {"missing, listing empty", "nlst-error.txt", "550 No files found", false, P::Absent},
        {"missing, listing refused", "nlst-error.txt", "550 Permission denied", false, P::Unknown},
    };
    QString local;
    const auto sending = sender(QStringLiteral("order.xml"), local);
    TDMFTP &send = *sending;
    for (const Case &c : cases) {
        QFile::remove(server.path(QStringLiteral("out/.a.xml.part")));
        if (c.there)
            server.put(QStringLiteral("out/.a.xml.part"), "<a/>");
        if (c.control)
            server.setControl(QString::fromLatin1(c.control), c.controlText);
        QString why;
        EXPECT_EQ(send.RemotePresence(QStringLiteral(".a.xml.part"), &why), c.expected) << c.what;
        if (c.expected == P::Unknown) {
            EXPECT_TRUE(why.contains(QStringLiteral(".a.xml.part"))) << c.what << ": " << why.toStdString();
        }
        if (c.control)
            server.clearControl(QString::fromLatin1(c.control));
    }
    server.put(QStringLiteral("out/stuck.xml"), "s");
    server.put(QStringLiteral("out/gone.xml"), "g");
    QString why;
    EXPECT_TRUE(send.RemoveRemote(QStringLiteral("gone.xml"), &why)) << why.toStdString();
    EXPECT_FALSE(QFileInfo::exists(server.path(QStringLiteral("out/gone.xml"))));
    EXPECT_FALSE(send.RemoveRemote(QStringLiteral("stuck.xml"), &why));
    EXPECT_TRUE(why.contains(QStringLiteral("550"))) << why.toStdString();
    EXPECT_FALSE(send.RemoveRemote(QStringLiteral("../x.xml"), &why));

    send.DisconnectFTP();
    EXPECT_EQ(send.RemotePresence(QStringLiteral(".a.xml.part"), &why), P::Unknown);
}

TEST_F(DMFTP, ConnectionFailures)
{
    QString why;
    // The port field empty or 0 means 21; nothing listens there in the test.
    dm.set(TFtpSettingsDM::FTP_SERVER_PORT, closedPort());
    EXPECT_FALSE(ftp.TestConnection(0, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(ftp.Connected());

    // 0 and empty mean 21 (nothing is expected to listen there in a test).
    for (const QVariant &port : {QVariant(0), QVariant()}) {
        dm.set(TFtpSettingsDM::FTP_SERVER_PORT, port);
        if (!ftp.TestConnection(0, &why)) {
            EXPECT_TRUE(why.contains(QStringLiteral("port 21 "))) << why.toStdString();
        }
    }
    dm.set(TFtpSettingsDM::FTP_SERVER_PORT, server.port());
    dm.set(TFtpSettingsDM::FTP_SERVER_PASSWORD, QStringLiteral("fel"));
    EXPECT_THROW(ftp.ConnectToFTP(0), EFtpError);
    dm.set(TFtpSettingsDM::FTP_SERVER_PASSWORD, TestFtpServer::Password);
    EXPECT_TRUE(ftp.TestConnection(0, &why)) << why.toStdString();

    // A host that would change the address is refused before anything is sent.
    for (const char *host : {"127.0.0.1/x", "user@127.0.0.1", "127.0.0.1:21", "", "a b"}) {
        dm.set(TFtpSettingsDM::FTP_SERVER_HOSTNAME, QString::fromLatin1(host));
        EXPECT_FALSE(ftp.TestConnection(0, &why)) << host;
    }
    dm.set(TFtpSettingsDM::FTP_SERVER_HOSTNAME, QStringLiteral("127.0.0.1"));
    dm.set(TFtpSettingsDM::FTP_SERVER_PORT, 70000);
    EXPECT_FALSE(ftp.TestConnection(0, &why));
    EXPECT_TRUE(why.startsWith(QStringLiteral("Ogiltigt portnummer"))) << why.toStdString();
    // The password went over the wire in the login only, and never to the log.
    const QByteArray pw = TestFtpServer::Password.toUtf8();
    int withPassword = 0;
    for (const QString &c : server.commands())
        if (c.toUtf8().contains(pw)) {
            EXPECT_TRUE(c.startsWith(QStringLiteral("PASS "))) << c.toStdString();
            ++withPassword;
        }
    EXPECT_EQ(withPassword, 1);
    EXPECT_FALSE(kvltest::readFile(ftp.alogfile).contains(pw));
}

TEST(FtpNames, SafeRemoteName)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a.xml", "a.xml"},
        {"./a.xml", "a.xml"},
        {"../a.xml", "a.xml"},
        {"/tmp/a.xml", "a.xml"},
        {"a/../../b.xml", "b.xml"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"dir/", ""},
        {"a/..", ""},
        {"bad\rname", ""},
        {"tab\there", ""},
        {"del\x7f", ""},
        {".hidden", ".hidden"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TDMFTP::SafeRemoteName(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    EXPECT_EQ(TDMFTP::EscapedName(QStringLiteral("a\r\nb")), QStringLiteral("a\\x0d\\x0ab"));
}

} // namespace
