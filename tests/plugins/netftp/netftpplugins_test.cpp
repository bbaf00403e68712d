// The FTP modules, loaded from the build tree's plug-in folder, in rules
// run by the plug-in host against our FTP server: fetch into a folder,
// send from a folder with the device text and the trigger, failures seen
// in the run's lines, and the password kept protected in plugins.ini.
#include "automation/formdisplaypluginsettings.h"
#include "foundation/datasetie.h"
#include "foundation/secretstore.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/fileops.h"
#include "plugins/common/fetchintents.h"
#include "plugins/common/deliveryintents.h"
#include "rulefixture.h"
#include "testftpserver.h"

#include <QButtonGroup>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

namespace {

class NetFtpPlugins : public RuleFixture {
protected:
    void SetUp() override
    {
        RuleFixture::SetUp();
        QString why;
        ASSERT_TRUE(server.start(&why)) << why.toStdString();
        folders.pluginFolder = kvltest::binDir() + QStringLiteral("/plugins/");
        QDir().mkpath(QFileInfo(folders.logFile).absolutePath());
        makeHost(std::make_unique<TWorkAreaRunServices>(folders));
        source = base + QStringLiteral("/Inkorg");
        destination = base + QStringLiteral("/Utkorg");
        data = base + QStringLiteral("/data");
        QDir().mkpath(server.path(QStringLiteral("in")));
        QDir().mkpath(server.path(QStringLiteral("out")));
    }
    void writeTable(const QString &name, const QStringList &lines)
    {
        kvltest::writeFile(data + QLatin1Char('/') + name,
                           win::toAnsi(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    }
    // A step's plugins.ini: one section, the given keys (UTF-8 with a BOM).
    void writeIni(const QString &folder, const QString &section, const QList<QPair<QString, QString>> &keys)
    {
        QString text = QLatin1Char('[') + section + QStringLiteral("]\r\n");
        for (const auto &k : keys)
            text += k.first + QLatin1Char('=') + k.second + QStringLiteral("\r\n");
        kvltest::writeFile(folder + QStringLiteral("/plugins.ini"), "\xEF\xBB\xBF" + text.toUtf8());
    }
    QList<QPair<QString, QString>> connection(int port = -1) const
    {
        return {{QStringLiteral("FTP_SERVER_HOSTNAME"), QStringLiteral("127.0.0.1")},
                {QStringLiteral("FTP_SERVER_PORT"), QString::number(port < 0 ? server.port() : port)},
                {QStringLiteral("FTP_SERVER_USERNAME"), TestFtpServer::User},
                {QStringLiteral("FTP_SERVER_PASSWORD"), TestFtpServer::Password},
                {QStringLiteral("FTP_SERVER_USE_PASSIVE_MODE"), QStringLiteral("1")}};
    }
    // rule "FTP" with two steps: 101 the fetch, 102 the send.
    void loadRule(const QString &getPlugin, const QString &putPlugin)
    {
        writeTable(QStringLiteral("rules.txt"), {QStringLiteral("FTP;Hämtar och lämnar filer;0")});
        writeTable(QStringLiteral("ruleitems.txt"),
                   {QStringLiteral("FTP;101;Hämta;get;") + getPlugin + QStringLiteral(";1"),
                    QStringLiteral("FTP;102;Lämna;put;") + putPlugin + QStringLiteral(";2")});
        ASSERT_TRUE(LoadDataSetFromFile(dm->Rules, data + QStringLiteral("/rules.txt"), QLatin1Char(';')));
        ASSERT_TRUE(LoadDataSetFromFile(dm->RuleItems, data + QStringLiteral("/ruleitems.txt"), QLatin1Char(';')));
    }
    QString step(int item) const { return stepFolder(QStringLiteral("FTP"), item); }
    // A rule of one step that fetches "/in" and removes what arrived.
    void loadFetchRule()
    {
        writeTable(QStringLiteral("rules.txt"), {QStringLiteral("FTP;Hämtar;1")});
        writeTable(QStringLiteral("ruleitems.txt"), {QStringLiteral("FTP;101;Hämta;get;plugin_get_netftp;1")});
        ASSERT_TRUE(LoadDataSetFromFile(dm->Rules, data + QStringLiteral("/rules.txt"), QLatin1Char(';')));
        ASSERT_TRUE(LoadDataSetFromFile(dm->RuleItems, data + QStringLiteral("/ruleitems.txt"), QLatin1Char(';')));
        getFromFtp({{QStringLiteral("FTP_SERVER_RECV_FOLDER"), QStringLiteral("/in")},
                    {QStringLiteral("FTP_SERVER_REMOVE_FETCHED_FILES"), QStringLiteral("1")}});
    }
    void getFromFtp(const QList<QPair<QString, QString>> &extra, int port = -1)
    {
        writeIni(step(101), QStringLiteral("plugin_get_netftp"), connection(port) + extra);
    }
    void putIntoFolder()
    {
        writeIni(step(102), QStringLiteral("plugin_put_dir"), {{QStringLiteral("DESTINATION_FOLDER"), destination}});
    }
    void getFromFolder()
    {
        writeIni(step(101), QStringLiteral("plugin_get_dir"), {{QStringLiteral("SOURCE_FOLDER"), source}});
    }
    void putToFtp(const QList<QPair<QString, QString>> &extra, int port = -1)
    {
        writeIni(step(102), QStringLiteral("plugin_put_netftp"), connection(port) + extra);
    }
    // The plug-ins' log (in the ANSI code page).
    QString logText() const { return win::fromAnsi(kvltest::readFile(folders.logFile)); }
    // The run's lines at level 2 (a heading repeats its last line's level).
    int errorLines() const
    {
        int n = 0;
        for (const QString &l : tree().split(QLatin1Char('\n')))
            if (l.startsWith(QStringLiteral("    ")) && l.endsWith(QStringLiteral(" [2]")))
                ++n;
        return n;
    }
    void expectPasswordOnlyInLogin()
    {
        const QByteArray pw = TestFtpServer::Password.toUtf8();
        for (const QString &c : server.commands()) {
            if (c.toUtf8().contains(pw)) {
                EXPECT_TRUE(c.startsWith(QStringLiteral("PASS "))) << c.toStdString();
            }
        }
        EXPECT_FALSE(kvltest::readFile(folders.logFile).contains(pw));
        EXPECT_FALSE(tree().toUtf8().contains(pw));
    }

    TestFtpServer server;
    QString source;
    QString destination;
    QString data;
};

TEST_F(NetFtpPlugins, RuleFetchesOverFtpIntoAFolder)
{
    ASSERT_TRUE(QFileInfo::exists(folders.pluginFolder + QStringLiteral("plugin_GET_NETFTP.so")));
    server.put(QStringLiteral("in/a.xml"), "<a/>");
    server.put(QStringLiteral("in/b.XML"), "<b/>");
    server.put(QStringLiteral("in/drop1.xml"), QByteArray(50000, 'x'));
    server.put(QStringLiteral("in/c.txt"), "text");
    loadRule(QStringLiteral("plugin_get_netftp"), QStringLiteral("plugin_put_dir"));
    getFromFtp({{QStringLiteral("FTP_SERVER_RECV_FOLDER"), QStringLiteral("/in")},
                {QStringLiteral("FTP_SERVER_FETCH_MASK"), QStringLiteral("\\.xml$")},
                {QStringLiteral("FTP_SERVER_REMOVE_FETCHED_FILES"), QStringLiteral("1")}});
    putIntoFolder();

    dm->RunRule(QStringLiteral("FTP"));

    EXPECT_EQ(filesOf(destination), QStringList({"a.xml", "b.XML"}));
    EXPECT_EQ(kvltest::readFile(destination + QStringLiteral("/a.xml")), QByteArray("<a/>"));
    // Fetched files are removed on the server; the one whose transfer broke stays.
    EXPECT_EQ(filesOf(server.path(QStringLiteral("in"))), QStringList({"c.txt", "drop1.xml"}));
    EXPECT_EQ(filesOf(folders.pluginTmpFolder + QStringLiteral("FTP/101/plugin_get_netftp")), QStringList());
    EXPECT_TRUE(logText().contains(QStringLiteral("plugin_get_netftp::Kunde inte hämta fil: drop1.xml")))
        << logText().toStdString();
    // A listed file that did not arrive is an error of the run.
    EXPECT_EQ(errorLines(), 1) << tree().toStdString();
    EXPECT_TRUE(tree().contains(QStringLiteral("Kunde inte hämta fil drop1.xml: "))) << tree().toStdString();
    // Fetched files are new files here, not private temporary ones.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(modeOf(destination + QStringLiteral("/a.xml")), mode_t(0666 & ~mask));
    EXPECT_EQ(modeOf(work(0, QStringLiteral("skickat/a.xml"))), mode_t(0666 & ~mask));
    EXPECT_EQ(server.count(QStringLiteral("USER ")), 2); // one session, and one more after the broken transfer
    expectPasswordOnlyInLogin();

    // Nothing left that matches: nothing fetched, nothing failed.
    letUnload();
    QFile::remove(server.path(QStringLiteral("in/drop1.xml")));
    dm->RunRule(QStringLiteral("FTP"));
    EXPECT_TRUE(logText().contains(QStringLiteral("plugin_get_netftp::Fann inga filer"))) << logText().toStdString();
    EXPECT_EQ(errorLines(), 1) << "only the first run's" << tree().toStdString();
}

// A fetched file is removed on the server only once the host has it in its
// work area: a run whose host could not take the files leaves them on the
// server and in the step's own download folder, and the next run hands them
// out (without fetching them again) and only then removes them.
TEST_F(NetFtpPlugins, AFileLeavesTheServerOnlyOnceItIsInTheWorkArea)
{
    server.put(QStringLiteral("in/a.xml"), "<a/>");
    server.put(QStringLiteral("in/b.xml"), "<b/>");
    loadFetchRule();
    // The work area cannot take them: a file where its folder should be.
    const QString in = work(1, QStringLiteral("obehandlade"));
    kvltest::writeFile(in, "in the way");

    dm->RunRule(QStringLiteral("FTP"));
    letUnload();
    EXPECT_EQ(filesOf(server.path(QStringLiteral("in"))), QStringList({"a.xml", "b.xml"})) << tree().toStdString();
    EXPECT_EQ(server.count(QStringLiteral("DELE ")), 0);
    EXPECT_EQ(filesOf(folders.pluginTmpFolder + QStringLiteral("FTP/101/plugin_get_netftp")),
              QStringList({"a.xml", "b.xml"}));

    QFile::remove(in);
    dm->RunRule(QStringLiteral("FTP"));
    EXPECT_EQ(filesOf(in), QStringList({"a.xml", "b.xml"})) << tree().toStdString();
    EXPECT_EQ(kvltest::readFile(in + QStringLiteral("/b.xml")), QByteArray("<b/>"));
    EXPECT_EQ(filesOf(server.path(QStringLiteral("in"))), QStringList());
    EXPECT_EQ(server.count(QStringLiteral("RETR a.xml")), 1);
    EXPECT_EQ(server.count(QStringLiteral("RETR b.xml")), 1);
}

// The list of files not removed that an earlier version kept is taken over
// once: an entry whose file still lay in the earlier shared download folder
// (that run died before the host took it) is handed out, not deleted unseen;
// an entry whose file is in the import area was delivered and is removed on
// the server; an entry whose file is nowhere never arrived and is fetched.
TEST_F(NetFtpPlugins, AnEarlierVersionsListIsTakenOverWithoutLosingAFile)
{
    server.put(QStringLiteral("in/kept.xml"), "<k/>");
    server.put(QStringLiteral("in/done.xml"), "<d/>");
    server.put(QStringLiteral("in/never.xml"), "<n/>");
    loadFetchRule();
    const auto mtime = [&](const QString &name) {
        return QByteArray::number(
            QFileInfo(server.path(QStringLiteral("in/") + name)).lastModified().toSecsSinceEpoch());
    };
    const QByteArray key = "127.0.0.1:" + QByteArray::number(server.port()) + "//in\t";
    QByteArray list = "kvl-not-removed 1\n";
    for (const char *name : {"kept.xml", "done.xml", "never.xml"})
        list += key + name + "\t4\t" + mtime(QLatin1String(name)) + "\n";
    kvltest::writeFile(step(101) + QStringLiteral("/plugin_get_netftp.notremoved"), list);
    kvltest::writeFile(folders.pluginTmpFolder + QStringLiteral("plugin_get_netftp/kept.xml"), "<k/>");
    kvltest::writeFile(work(1, QStringLiteral("obehandlade/done.xml")), "<d/>");

    dm->RunRule(QStringLiteral("FTP"));

    EXPECT_EQ(filesOf(work(1, QStringLiteral("obehandlade"))), QStringList({"done.xml", "kept.xml", "never.xml"}))
        << tree().toStdString();
    EXPECT_EQ(filesOf(server.path(QStringLiteral("in"))), QStringList());
    EXPECT_EQ(server.count(QStringLiteral("RETR ")), 1);
    EXPECT_EQ(server.count(QStringLiteral("RETR never.xml")), 1);
    EXPECT_FALSE(QFileInfo::exists(step(101) + QStringLiteral("/plugin_get_netftp.notremoved")));
}

// An earlier version's list that is damaged (its last line cut short) may
// have lost a file already fetched: the step fetches nothing and says so,
// and the list is left for the operator.
TEST_F(NetFtpPlugins, ADamagedEarlierListFetchesNothing)
{
    server.put(QStringLiteral("in/done.xml"), "<d/>");
    server.put(QStringLiteral("in/new.xml"), "<n/>");
    loadFetchRule();
    const QByteArray list = "kvl-not-removed 1\n127.0.0.1:" + QByteArray::number(server.port()) + "//in\tdone.x";
    const QString listFile = step(101) + QStringLiteral("/plugin_get_netftp.notremoved");
    kvltest::writeFile(listFile, list);

    dm->RunRule(QStringLiteral("FTP"));

    EXPECT_EQ(server.count(QStringLiteral("RETR ")), 0) << tree().toStdString();
    EXPECT_EQ(filesOf(server.path(QStringLiteral("in"))), QStringList({"done.xml", "new.xml"}));
    EXPECT_EQ(kvltest::readFile(listFile), list);
    EXPECT_GE(errorLines(), 1);
    EXPECT_TRUE(tree().contains(QStringLiteral("skadad"))) << tree().toStdString();
}

// A server that tells nothing but names (no SIZE, no MDTM, listings
// without facts) is told by what its files hold: each file is fetched once,
// removed on the server once the host has it, and never fetched again.
TEST_F(NetFtpPlugins, AServerThatTellsOnlyNamesIsFetchedFromOnce)
{
    loadRule(QStringLiteral("plugin_get_netftp"), QStringLiteral("plugin_put_dir"));
    getFromFtp({{QStringLiteral("FTP_SERVER_RECV_FOLDER"), QStringLiteral("/in")},
                {QStringLiteral("FTP_SERVER_REMOVE_FETCHED_FILES"), QStringLiteral("1")}});
    putIntoFolder();
    server.setControl(QStringLiteral("no-facts.txt"), "");
    const struct {
        const char *what;
        const char *control; // a further switch
        QStringList names;
    } cases[] = {{"listings without facts", nullptr, {"a1.xml", "b1.xml"}},
                 {"no MLSD at all", "no-mlsd.txt", {"a2.xml", "b2.xml"}}};
    int runs = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.control)
            server.setControl(QLatin1String(c.control), "");
        for (const QString &name : c.names)
            server.put(QStringLiteral("in/") + name, "<" + name.toUtf8() + "/>");
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE(run);
            ++runs;
            dm->RunRule(QStringLiteral("FTP"));
            letUnload();
            EXPECT_EQ(filesOf(server.path(QStringLiteral("in"))), QStringList()) << tree().toStdString();
        }
        EXPECT_EQ(filesOf(destination), c.names) << tree().toStdString();
        for (const QString &name : c.names) {
            EXPECT_EQ(kvltest::readFile(destination + QLatin1Char('/') + name), "<" + name.toUtf8() + "/>");
            EXPECT_EQ(server.count(QStringLiteral("DELE ") + name), 1);
            QFile::remove(destination + QLatin1Char('/') + name);
        }
        EXPECT_EQ(errorLines(), 0) << tree().toStdString();
        EXPECT_FALSE(IntentLedger(IntentLedger::fileIn(folders.workBase))
                         .find(QStringLiteral("step:FTP/101"), QStringLiteral("fetch"), c.names.first()));
    }
    EXPECT_EQ(runs, 6);
}

// A record of a file the host has taken while the server still has it (a
// run killed before its DELE): the next run removes it and does not try to
// fetch what it has just removed.
TEST_F(NetFtpPlugins, WhatTheSettleRemovedIsNotFetchedAgain)
{
    server.put(QStringLiteral("in/f1.xml"), "<f1/>");
    server.put(QStringLiteral("in/g.xml"), "<g/>");
    loadRule(QStringLiteral("plugin_get_netftp"), QStringLiteral("plugin_put_dir"));
    getFromFtp({{QStringLiteral("FTP_SERVER_RECV_FOLDER"), QStringLiteral("/in")},
                {QStringLiteral("FTP_SERVER_REMOVE_FETCHED_FILES"), QStringLiteral("1")}});
    putIntoFolder();
    const QString folder = folders.pluginTmpFolder + QStringLiteral("FTP/101/plugin_get_netftp/");
    const QString part = folder + QStringLiteral(".kvlftp-planted.part");
    kvltest::writeFile(part, "<f1/>");
    TFetchIntents intents(IntentLedger::fileIn(folders.workBase), QStringLiteral("step:FTP/101"),
                          QStringLiteral("127.0.0.1:%1//in").arg(server.port()), folder);
    const qint64 mtime = QFileInfo(server.path(QStringLiteral("in/f1.xml"))).lastModified().toSecsSinceEpoch();
    intents.markFetched(intents.recordFetching({{QStringLiteral("f1.xml"), {5, mtime}, part}}));
    QFile::remove(part); // it took its name, and the host took it

    dm->RunRule(QStringLiteral("FTP"));

    EXPECT_EQ(errorLines(), 0) << tree().toStdString();
    EXPECT_FALSE(tree().contains(QStringLiteral("Kunde inte hämta"))) << tree().toStdString();
    EXPECT_EQ(filesOf(server.path(QStringLiteral("in"))), QStringList());
    EXPECT_EQ(filesOf(destination), QStringList({"g.xml"}));
    EXPECT_EQ(server.count(QStringLiteral("RETR f1.xml")), 0);
    EXPECT_EQ(server.count(QStringLiteral("DELE f1.xml")), 1);
    EXPECT_FALSE(intents.hasOpen());
}

// An orders.xml fetched beside one that waits in "obehandlade" (its import
// failed) keeps the waiting one and comes in under a name of its own.
TEST_F(NetFtpPlugins, AFetchKeepsAFileOfTheSameNameThatWaits)
{
    server.put(QStringLiteral("in/orders.xml"), "<new/>");
    writeTable(QStringLiteral("rules.txt"), {QStringLiteral("FTP;Hämtar;1")});
    writeTable(QStringLiteral("ruleitems.txt"), {QStringLiteral("FTP;101;Hämta;get;plugin_get_netftp;1")});
    ASSERT_TRUE(LoadDataSetFromFile(dm->Rules, data + QStringLiteral("/rules.txt"), QLatin1Char(';')));
    ASSERT_TRUE(LoadDataSetFromFile(dm->RuleItems, data + QStringLiteral("/ruleitems.txt"), QLatin1Char(';')));
    getFromFtp({{QStringLiteral("FTP_SERVER_RECV_FOLDER"), QStringLiteral("/in")}});
    const QString in = work(1, QStringLiteral("obehandlade/"));
    kvltest::writeFile(in + QStringLiteral("orders.xml"), "<waiting/>");

    dm->RunRule(QStringLiteral("FTP"));

    expectFetchedBeside(in, QStringLiteral("orders.xml"), "<waiting/>", "<new/>");
}

// A fetched file the server will not let go (DELE refused) is delivered
// once: every run says it at level 2, naming server and file, and leaves it
// while it is unchanged; changed, it is a new document and delivered.
TEST_F(NetFtpPlugins, AFileTheServerWillNotLetGoIsDeliveredOnce)
{
    server.put(QStringLiteral("in/stuck.xml"), "<s/>");
    server.put(QStringLiteral("in/a.xml"), "<a/>");
    loadRule(QStringLiteral("plugin_get_netftp"), QStringLiteral("plugin_put_dir"));
    getFromFtp({{QStringLiteral("FTP_SERVER_RECV_FOLDER"), QStringLiteral("/in")},
                {QStringLiteral("FTP_SERVER_REMOVE_FETCHED_FILES"), QStringLiteral("1")}});
    putIntoFolder();
    // One line a run (a heading repeats its last line).
    const QString said = QStringLiteral("\n    Regel 'FTP', steg 101 (plugin_get_netftp): Filen stuck.xml kunde inte "
                                        "tas bort på FTP-servern 127.0.0.1:%1: ")
                             .arg(server.port());

    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        dm->RunRule(QStringLiteral("FTP"));
        letUnload();
        EXPECT_EQ(filesOf(destination), run == 1 ? QStringList({"a.xml", "stuck.xml"}) : QStringList())
            << tree().toStdString();
        for (const QString &name : filesOf(destination))
            QFile::remove(destination + QLatin1Char('/') + name);
        EXPECT_EQ(errorLines(), run) << tree().toStdString();
        EXPECT_EQ(tree().count(said), run) << tree().toStdString();
    }
    EXPECT_EQ(server.count(QStringLiteral("RETR stuck.xml")), 1);
    EXPECT_EQ(server.count(QStringLiteral("DELE stuck.xml")), 3);
    EXPECT_EQ(filesOf(server.path(QStringLiteral("in"))), QStringList({"stuck.xml"}));

    server.put(QStringLiteral("in/stuck.xml"), "<s>ny</s>");
    dm->RunRule(QStringLiteral("FTP"));
    EXPECT_EQ(kvltest::readFile(destination + QStringLiteral("/stuck.xml")), QByteArray("<s>ny</s>"));
    EXPECT_EQ(errorLines(), 4) << tree().toStdString();
}

// A listed file the server will not give is an error; a listed entry with
// a folder in it is left with a warning, and the file of this folder with
// its last name is neither fetched nor deleted.
TEST_F(NetFtpPlugins, RefusedFilesAndEntriesWithAFolder)
{
    server.put(QStringLiteral("in/order1.xml"), "<o nr=\"1\"/>");
    server.put(QStringLiteral("in/deny.xml"), "<secret/>");
    server.put(QStringLiteral("in/ok.xml"), "<ok/>");
    server.setControl(QStringLiteral("nlst.txt"), "sub/order1.xml\ndeny.xml\n./ok.xml\n");
    loadRule(QStringLiteral("plugin_get_netftp"), QStringLiteral("plugin_put_dir"));
    getFromFtp({{QStringLiteral("FTP_SERVER_RECV_FOLDER"), QStringLiteral("/in")},
                {QStringLiteral("FTP_SERVER_REMOVE_FETCHED_FILES"), QStringLiteral("1")}});
    putIntoFolder();

    dm->RunRule(QStringLiteral("FTP"));

    EXPECT_EQ(filesOf(destination), QStringList({"ok.xml"}));
    EXPECT_EQ(filesOf(server.path(QStringLiteral("in"))), QStringList({"deny.xml", "order1.xml"}));
    EXPECT_EQ(server.count(QStringLiteral("RETR order1.xml")), 0);
    EXPECT_EQ(server.count(QStringLiteral("DELE order1.xml")), 0);
    EXPECT_TRUE(
        tree().contains(QStringLiteral("Posten sub/order1.xml i listningen ligger inte i mappen; den hämtas inte [3]")))
        << tree().toStdString();
    EXPECT_EQ(errorLines(), 1) << tree().toStdString();
    EXPECT_TRUE(tree().contains(QStringLiteral("Kunde inte hämta fil deny.xml: "))) << tree().toStdString();
}

// An upload is written under a temporary name and renamed once whole; a
// server that renames nothing gets the file under its name, said once.
TEST_F(NetFtpPlugins, UploadsArriveUnderTheirNameOnlyWhenWhole)
{
    kvltest::writeFile(source + QStringLiteral("/order1.xml"), "<o nr=\"1\"/>");
    loadRule(QStringLiteral("plugin_get_dir"), QStringLiteral("plugin_put_netftp"));
    getFromFolder();
    putToFtp({{QStringLiteral("FTP_SERVER_SEND_FOLDER"), QStringLiteral("out")}});

    dm->RunRule(QStringLiteral("FTP"));

    EXPECT_EQ(filesOf(server.path(QStringLiteral("out"))), QStringList({"order1.xml"}));
    EXPECT_EQ(server.count(QStringLiteral("STOR .order1.xml.part")), 1);
    EXPECT_EQ(server.count(QStringLiteral("RNFR .order1.xml.part")), 1);
    EXPECT_EQ(server.count(QStringLiteral("RNTO order1.xml")), 1);
    EXPECT_EQ(server.count(QStringLiteral("STOR order1.xml")), 0);
    EXPECT_FALSE(tree().contains(QStringLiteral("[2]"))) << tree().toStdString();

    letUnload();
    server.setControl(QStringLiteral("no-rename.txt"), "");
    kvltest::writeFile(source + QStringLiteral("/order2.xml"), "<o nr=\"2\"/>");
    kvltest::writeFile(source + QStringLiteral("/order3.xml"), "<o nr=\"3\"/>");
    dm->RunRule(QStringLiteral("FTP"));
    EXPECT_EQ(filesOf(server.path(QStringLiteral("out"))), QStringList({"order1.xml", "order2.xml", "order3.xml"}));
    EXPECT_EQ(kvltest::readFile(server.path(QStringLiteral("out/order3.xml"))), QByteArray("<o nr=\"3\"/>"));
    EXPECT_EQ(tree().count(QStringLiteral(
                  "\n    Regel 'FTP', steg 102 (plugin_put_netftp): FTP-servern byter inte namn på filer")),
              1)
        << tree().toStdString();
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickat"))), QStringList({"order1.xml", "order2.xml", "order3.xml"}));
    EXPECT_FALSE(tree().contains(QStringLiteral("[2]"))) << tree().toStdString();
}

TEST_F(NetFtpPlugins, FailuresAreSeenInTheRun)
{
    loadRule(QStringLiteral("plugin_get_netftp"), QStringLiteral("plugin_put_netftp"));
    const int closed = closedPort();
    getFromFtp({}, closed);
    putToFtp({}, closed);
    kvltest::writeFile(work(0, QStringLiteral("obehandlade/waiting.xml")), "w");

    dm->RunRule(QStringLiteral("FTP"));

    // The fetch and the send both say why at level 2, and that the file
    // was not sent; the file waits.
    EXPECT_EQ(errorLines(), 3) << tree().toStdString();
    EXPECT_TRUE(tree().contains(QStringLiteral("Skickades inte [2]"))) << tree().toStdString();
    // Each line names the rule, the step and the server.
    const QString server = QStringLiteral("127.0.0.1:%1").arg(closed);
    EXPECT_TRUE(tree().contains(QStringLiteral("Regel 'FTP', steg 101 (plugin_get_netftp): FTP-servern ") + server))
        << tree().toStdString();
    EXPECT_TRUE(tree().contains(QStringLiteral("Regel 'FTP', steg 102 (plugin_put_netftp): "))) << tree().toStdString();
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickas"))), QStringList({"waiting.xml"}));
    EXPECT_TRUE(logText().contains(QStringLiteral("plugin_put_netftp::Kunde inte skicka upp fil : ")));
    EXPECT_TRUE(logText().contains(QStringLiteral("plugin_put_netftp::Försökte skicka fil : ")));
}

// A file that reached the server in a run that could not finish it (here
// its move to "skickat" failed) is recognised by the next run from what was
// recorded before the upload and what the server shows: it is not uploaded
// again and its trigger does not run a second time.
TEST_F(NetFtpPlugins, ASendCutShortAfterTheUploadIsNotMadeAgain)
{
    kvltest::writeFile(source + QStringLiteral("/order1.xml"), "<o nr=\"1\"/>");
    loadRule(QStringLiteral("plugin_get_dir"), QStringLiteral("plugin_put_netftp"));
    getFromFolder();
    putToFtp({{QStringLiteral("FTP_SERVER_SEND_FOLDER"), QStringLiteral("out")},
              {QStringLiteral("FTP_SERVER_TRIGGER_ON_PUT"), QStringLiteral("XTRG 250 $filename")}});
    const QString sent = work(0, QStringLiteral("skickat"));
    kvltest::writeFile(sent, "in the way");

    dm->RunRule(QStringLiteral("FTP"));
    letUnload();
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickas"))), QStringList({"order1.xml"})) << tree().toStdString();
    EXPECT_EQ(server.count(QStringLiteral("XTRG 250 order1.xml")), 1);

    QFile::remove(sent);
    dm->RunRule(QStringLiteral("FTP"));
    EXPECT_EQ(filesOf(sent), QStringList({"order1.xml"})) << tree().toStdString();
    EXPECT_EQ(server.count(QStringLiteral("STOR ")), 1);
    EXPECT_EQ(server.count(QStringLiteral("XTRG 250 order1.xml")), 1);
    EXPECT_TRUE(tree().contains(QStringLiteral("nådde mottagaren i en körning som avbröts"))) << tree().toStdString();

    // A new file of that name is a new document: sent.
    letUnload();
    kvltest::writeFile(source + QStringLiteral("/order1.xml"), "<o nr=\"1\">rättad</o>");
    dm->RunRule(QStringLiteral("FTP"));
    EXPECT_EQ(kvltest::readFile(server.path(QStringLiteral("out/order1.xml"))), QByteArray("<o nr=\"1\">rättad</o>"));
    EXPECT_EQ(server.count(QStringLiteral("STOR ")), 2);
}

// What a run that died left of a send, settled from its recorded stage and
// what the server shows: a temporary file still there was never renamed
// (removed, sent again); one gone after "about to be renamed" was renamed
// (not sent again, its trigger run once); a send under the final name is
// told only from what the server shows there against what it showed
// before; a server that cannot answer, or shows nothing under the final
// name, leaves the file waiting at level 2, naming it and the server.
TEST_F(NetFtpPlugins, ASendCutShortIsSettledFromItsStageAndWhatTheServerShows)
{
    enum Shows { Nothing, Temp, Same, Before };
    struct Case {
        const char *what;
        QString stage;
        bool temp; // written under a temporary name
        Shows shows;
        bool reachable;
        int sends;    // uploads of the file in the run
        int triggers; // trigger commands in the run
        bool waits;   // left in skickas
        const char *says;
    };
    const QString placing = TDeliveryIntents::Placing;
    const QString writing = TDeliveryIntents::Writing;
    const Case cases[] = {
        {"never renamed", placing, true, Temp, true, 1, 1, false, nullptr},
        {"renamed and taken", placing, true, Nothing, true, 0, 1, false, nullptr},
        {"not yet whole", writing, true, Nothing, true, 1, 1, false, nullptr},
        {"placed", TDeliveryIntents::Placed, true, Nothing, true, 0, 1, false, nullptr},
        {"trigger under way", QStringLiteral("trigger"), true, Nothing, true, 0, 0, false,
         "om triggern kördes kan inte avgöras"},
        {"server away", placing, true, Temp, false, 0, 0, true,
         "i en körning som avbröts kan inte avgöras: FTP-servern"},
        {"direct, arrived", writing, false, Same, true, 0, 1, false, nullptr},
        {"direct, the earlier file still there", writing, false, Before, true, 1, 1, false, nullptr},
        {"direct, taken", writing, false, Nothing, true, 0, 0, true, "FTP-servern visar ingen fil [case"},
    };
    loadRule(QStringLiteral("plugin_get_dir"), QStringLiteral("plugin_put_netftp"));
    getFromFolder();
    QDir().mkpath(source);
    const int closed = closedPort();
    int i = 0;
    for (const Case &c : cases) {
        letUnload();
        const QString name = QStringLiteral("case%1.xml").arg(++i);
        const QString file = work(0, QStringLiteral("skickas/")) + name;
        const QByteArray content = "<o nr=\"" + QByteArray::number(i) + "\"/>";
        kvltest::writeFile(file, content);
        const QString onServer = server.path(QStringLiteral("out/")) + name;
        if (c.shows == Before)
            server.put(QStringLiteral("out/") + name, "an earlier file");
        const QFileInfo before(onServer);
        IntentLedger::Fields extra;
        extra.set(QStringLiteral("trigger"), QStringLiteral("XTRG 250 ") + name)
            .set(QStringLiteral("beforeSize"), before.exists() ? before.size() : qint64(-1))
            .set(QStringLiteral("beforeMtime"),
                 before.exists() ? before.lastModified().toSecsSinceEpoch() : qint64(-1));
        TDeliveryIntents records(IntentLedger::fileIn(folders.workBase), QStringLiteral("step:FTP/102"),
                                 QStringLiteral("test"));
        TDeliveryIntents::Delivery d =
            records.begin(file, name, c.temp ? QLatin1Char('.') + name + QStringLiteral(".part") : QString(), extra);
        if (c.stage != writing)
            records.advance(d, c.stage);
        if (c.shows == Temp)
            server.put(QStringLiteral("out/.") + name + QStringLiteral(".part"), content.left(3));
        if (c.shows == Same)
            server.put(QStringLiteral("out/") + name, content);
        putToFtp({{QStringLiteral("FTP_SERVER_SEND_FOLDER"), QStringLiteral("out")},
                  {QStringLiteral("FTP_SERVER_TRIGGER_ON_PUT"), QStringLiteral("XTRG 250 $filename")}},
                 c.reachable ? -1 : closed);
        const int sendsBefore =
            server.count(QStringLiteral("STOR .") + name) + server.count(QStringLiteral("STOR ") + name);
        const int triggersBefore = server.count(QStringLiteral("XTRG 250 ") + name);

        const qsizetype earlier = tree().size();

        dm->RunRule(QStringLiteral("FTP"));

        const QString run = tree().mid(earlier);
        EXPECT_EQ(server.count(QStringLiteral("STOR .") + name) + server.count(QStringLiteral("STOR ") + name)
                      - sendsBefore,
                  c.sends)
            << c.what << run.toStdString();
        EXPECT_EQ(server.count(QStringLiteral("XTRG 250 ") + name) - triggersBefore, c.triggers) << c.what;
        EXPECT_EQ(QFileInfo::exists(file), c.waits) << c.what << run.toStdString();
        EXPECT_EQ(QFileInfo::exists(server.path(QStringLiteral("out/.") + name + QStringLiteral(".part"))),
                  !c.reachable && c.shows == Temp)
            << c.what;
        if (c.sends > 0) {
            EXPECT_EQ(kvltest::readFile(onServer), content) << c.what;
        }
        if (c.says) {
            EXPECT_TRUE(run.contains(QString::fromUtf8(c.says))) << c.what << run.toStdString();
            EXPECT_TRUE(run.contains(name + QStringLiteral(" till 127.0.0.1:")) || !c.waits)
                << c.what << run.toStdString();
        } else {
            EXPECT_FALSE(run.contains(QStringLiteral("[2]"))) << c.what << run.toStdString();
        }
        QFile::remove(onServer);
        QFile::remove(file);
    }
}

// A send record an earlier build wrote by hand (tab-separated) for a name
// holding ';' and a character outside the BMP is read: the file that
// reached the server then is not sent again.
TEST_F(NetFtpPlugins, AnEarlierBuildsSendRecordIsRead)
{
    const QString name = QStringLiteral("order;") + QString::fromUcs4(U"\U0001F600") + QStringLiteral(".xml");
    kvltest::writeFile(source + QLatin1Char('/') + name, "<o nr=\"1\"/>");
    loadRule(QStringLiteral("plugin_get_dir"), QStringLiteral("plugin_put_netftp"));
    getFromFolder();
    putToFtp({{QStringLiteral("FTP_SERVER_SEND_FOLDER"), QStringLiteral("out")}});
    const QString hash = QString::fromLatin1(win::sha256Hex(source + QLatin1Char('/') + name));
    IntentLedger(IntentLedger::fileIn(folders.workBase))
        .recordOldForm(QStringLiteral("step:FTP/102"), QStringLiteral("put"), name,
                       QStringLiteral("done\t%1\t11\t-1\t-1\t%2").arg(hash, name));
    // Two uploads that build cut short, nothing under their names before:
    // one the server now shows whole, one it shows nothing of (taken, or
    // never arrived: cannot be told).
    for (const char *upload : {"arrived.xml", "taken.xml"}) {
        const QString other = QString::fromLatin1(upload);
        kvltest::writeFile(source + QLatin1Char('/') + other, "<o nr=\"2\"/>");
        IntentLedger(IntentLedger::fileIn(folders.workBase))
            .record(
                QStringLiteral("step:FTP/102"), QStringLiteral("put"), other,
                IntentLedger::Fields()
                    .set(QStringLiteral("stage"), "upload")
                    .set(QStringLiteral("hash"), QString::fromLatin1(win::sha256Hex(source + QLatin1Char('/') + other)))
                    .set(QStringLiteral("size"), qint64(11))
                    .set(QStringLiteral("beforeSize"), qint64(-1))
                    .set(QStringLiteral("beforeMtime"), qint64(-1))
                    .set(QStringLiteral("remote"), other));
    }
    server.put(QStringLiteral("out/arrived.xml"), "<o nr=\"2\"/>");

    dm->RunRule(QStringLiteral("FTP"));

    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickat"))), QStringList({"arrived.xml", name})) << tree().toStdString();
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickas"))), QStringList({"taken.xml"})) << tree().toStdString();
    EXPECT_EQ(server.count(QStringLiteral("STOR ")), 0);
    EXPECT_TRUE(tree().contains(QStringLiteral("nådde mottagaren i en körning som avbröts"))) << tree().toStdString();
    EXPECT_TRUE(tree().contains(QStringLiteral("Sändningen av filen taken.xml till 127.0.0.1:")))
        << tree().toStdString();
    EXPECT_TRUE(tree().contains(QStringLiteral("FTP-servern visar ingen fil [taken.xml]"))) << tree().toStdString();
}

TEST_F(NetFtpPlugins, RuleSendsWithDeviceAndTrigger)
{
    ASSERT_TRUE(QFileInfo::exists(folders.pluginFolder + QStringLiteral("plugin_put_netftp.so")));
    kvltest::writeFile(source + QStringLiteral("/order1.xml"), "<o nr=\"1\"/>");
    kvltest::writeFile(source + QStringLiteral("/order2.xml"), "<o nr=\"2\"/>");
    loadRule(QStringLiteral("plugin_get_dir"), QStringLiteral("plugin_put_netftp"));
    getFromFolder();
    putToFtp({{QStringLiteral("FTP_SERVER_SEND_FOLDER"), QStringLiteral("out")},
              {QStringLiteral("FTP_SERVER_DEVICE"), QStringLiteral("DEV_")},
              {QStringLiteral("FTP_SERVER_TRIGGER_ON_PUT"), QStringLiteral("  XTRG 250 $FILENAME  ")}});

    dm->RunRule(QStringLiteral("FTP"));

    EXPECT_EQ(filesOf(server.path(QStringLiteral("out"))), QStringList({"DEV_order1.xml", "DEV_order2.xml"}));
    EXPECT_EQ(kvltest::readFile(server.path(QStringLiteral("out/DEV_order2.xml"))), QByteArray("<o nr=\"2\"/>"));
    // The trigger names the file without the device text, once per file.
    EXPECT_EQ(server.count(QStringLiteral("XTRG 250 order1.xml")), 1);
    EXPECT_EQ(server.count(QStringLiteral("XTRG 250 order2.xml")), 1);
    // One connection per file.
    EXPECT_EQ(server.count(QStringLiteral("USER ")), 2);
    EXPECT_EQ(server.count(QStringLiteral("QUIT")), 2);
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickat"))), QStringList({"order1.xml", "order2.xml"}));
    EXPECT_FALSE(tree().contains(QStringLiteral("[2]"))) << tree().toStdString();
    expectPasswordOnlyInLogin();

    // Without a device the remote name is the file's name; a trigger that
    // is refused leaves the uploaded file waiting and says both. The next
    // run runs only the trigger again, never the upload: a receiver may
    // have taken the file.
    letUnload();
    kvltest::writeFile(source + QStringLiteral("/order3.xml"), "<o nr=\"3\"/>");
    putToFtp({{QStringLiteral("FTP_SERVER_SEND_FOLDER"), QStringLiteral("/out")},
              {QStringLiteral("FTP_SERVER_TRIGGER_ON_PUT"), QStringLiteral("XTRG 550,550,250 $filename")}});
    dm->RunRule(QStringLiteral("FTP"));
    EXPECT_EQ(kvltest::readFile(server.path(QStringLiteral("out/order3.xml"))), QByteArray("<o nr=\"3\"/>"));
    EXPECT_EQ(server.count(QStringLiteral("XTRG 550,550,250 order3.xml")), 2);
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickas"))), QStringList({"order3.xml"}));
    EXPECT_TRUE(tree().contains(QStringLiteral("Filen order3.xml skickades som [order3.xml] men triggern "
                                               "[XTRG 550,550,250 order3.xml] misslyckades: svar 550 [2]")))
        << tree().toStdString();
    const int uploads = server.count(QStringLiteral("STOR "));

    letUnload();
    dm->RunRule(QStringLiteral("FTP"));
    EXPECT_EQ(server.count(QStringLiteral("XTRG 550,550,250 order3.xml")), 3);
    EXPECT_EQ(server.count(QStringLiteral("STOR ")), uploads);
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickas"))), QStringList());
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickat"))), QStringList({"order1.xml", "order2.xml", "order3.xml"}));
}

TEST_F(NetFtpPlugins, PasswordIsStoredProtected)
{
    dm->FindPlugins();
    const QString folder = folders.ruleFolder + QStringLiteral("R/7");
    const QString ini = folder + QStringLiteral("/plugins.ini");
    // The fetch module's panel: the password typed, the method switched.
    dm->ExecSettingsDialog = [&](TFormDisplayPluginSettings &form) {
        auto *host = form.DisplayContent->findChild<QLineEdit *>(QStringLiteral("FTP_SERVER_HOSTNAME"));
        auto *pw = form.DisplayContent->findChild<QLineEdit *>(QStringLiteral("FTP_SERVER_PASSWORD"));
        auto *folderEdit = form.DisplayContent->findChild<QLineEdit *>(QStringLiteral("FTP_SERVER_RECV_FOLDER"));
        auto *file = form.DisplayContent->findChild<QLineEdit *>(QStringLiteral("FTP_SERVER_FETCH_FILENAME"));
        EXPECT_TRUE(host && pw && folderEdit && file);
        if (!host || !pw || !folderEdit || !file)
            return 2;
        EXPECT_EQ(pw->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(folderEdit->isHidden());
        EXPECT_TRUE(file->parentWidget()->isHidden());
        QTest::keyClicks(host, QStringLiteral("127.0.0.1"));
        // Typed (keyClicks knows no letters beyond ASCII).
        pw->setText(TestFtpServer::Password);
        Q_EMIT pw->textEdited(TestFtpServer::Password);
        const auto buttons = form.DisplayContent->findChildren<QRadioButton *>();
        for (QRadioButton *b : buttons)
            if (b->text() == QStringLiteral("Specifik fil"))
                b->click();
        EXPECT_TRUE(folderEdit->parentWidget()->isHidden());
        EXPECT_FALSE(file->parentWidget()->isHidden());
        return 1;
    };
    // The host shows the panel of the step's plug-in: make it the fetch module.
    ASSERT_TRUE(dm->CDSAvailablePlugins.Locate(QStringLiteral("PLUGIN_NAME"), QStringLiteral("plugin_get_netftp"),
                                               loCaseInsensitive));
    dm->DisplaySettings(folder);
    const QByteArray text = kvltest::readFile(ini);
    EXPECT_TRUE(text.contains("FTP_SERVER_PASSWORD=enc1:")) << text.toStdString();
    EXPECT_FALSE(text.contains(TestFtpServer::Password.toUtf8())) << text.toStdString();
    EXPECT_TRUE(text.contains("FTP_SERVER_FETCH_METHOD=1")) << text.toStdString();
    EXPECT_EQ(modeOf(ini), mode_t(0600));
    // Protected with Kvarnlink's own key, the one the program and sftprelay use.
    const QString stored = QString::fromUtf8(text)
                               .section(QStringLiteral("FTP_SERVER_PASSWORD="), 1)
                               .section(QLatin1Char('\r'), 0, 0)
                               .trimmed();
    TSecretStore hostStore(TSecretStore::HostKeyFile());
    EXPECT_EQ(hostStore.Unprotect(stored), TestFtpServer::Password);

    // Shown again: the whole plain password; saved unchanged: the same file.
    QString shown;
    dm->ExecSettingsDialog = [&](TFormDisplayPluginSettings &form) {
        if (auto *pw = form.DisplayContent->findChild<QLineEdit *>(QStringLiteral("FTP_SERVER_PASSWORD")))
            shown = pw->text();
        return 1;
    };
    dm->DisplaySettings(folder);
    EXPECT_EQ(shown, TestFtpServer::Password);
    EXPECT_EQ(kvltest::readFile(ini), text);
}

} // namespace
