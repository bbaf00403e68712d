// A rule run end to end through the real modules of the build tree: the
// SFTP fetch (our sftprelay against the test's sshd), the XSL transform and
// the folder send.
#include "automation/rulefixture.h"
#include "foundation/datasetie.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/inifile.h"
#include "testsshd.h"

namespace {

// Fixture for rules whose fetch step logs in to a test sshd. Each test starts the server itself
// and skips when it cannot, and only then reads the port, key file and fingerprint, since start()
// is what sets them.
class SftpRule : public RuleFixture {
protected:
    void SetUp() override
    {
        RuleFixture::SetUp();
        // The plug-in folder is filled in before the run services are built from `folders` on the
        // next line, so that the rule loads the modules of the build tree.
        folders.pluginFolder = kvltest::binDir() + QStringLiteral("/plugins/");
        makeHost(std::make_unique<TWorkAreaRunServices>(folders));
    }
    void TearDown() override
    {
        // Stopping the server also deletes the remote folders made through it, so a test has to
        // check their content before its body ends.
        sshd.stop();
        RuleFixture::TearDown();
    }
    void writeTable(const QString &file, const QStringList &lines)
    {
        // Rows are joined with CRLF and the last one gets a CRLF too: {a, b} becomes "a\r\nb\r\n".
        // They are written in the ANSI code page, not as UTF-8.
        kvltest::writeFile(file, win::toAnsi(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    }
    // Stores settings for one step of the rule "Sftp". `item` is the number in the second field of
    // the step's row and `name` the plug-in named in its fifth, so 101 goes with plugin_get_sftp;
    // the two have to agree with the rows loaded for the test.
    void section(int item, const QString &name, const QList<std::pair<QString, QString>> &values)
    {
        TIniFile ini(stepFolder(QStringLiteral("Sftp"), item) + QStringLiteral("/plugins.ini"));
        // The step folder need not exist yet. It is made before the settings are written, and
        // mkpath also succeeds when the folder is already there.
        QDir().mkpath(stepFolder(QStringLiteral("Sftp"), item));
        ini.WriteStrings(name, values);
    }

    // The rules table holds `rule`; the steps table `items`.
    void loadRule(const QString &rule, const QStringList &items)
    {
        const QString data = base + QStringLiteral("/data");
        writeTable(data + "/rules.txt", {rule});
        writeTable(data + "/ruleitems.txt", items);
        // ASSERT_TRUE returns from this helper only. A table that does not load is recorded as a
        // failure, but the calling test goes on.
        ASSERT_TRUE(LoadDataSetFromFile(dm->Rules, data + "/rules.txt", QLatin1Char(';')));
        ASSERT_TRUE(LoadDataSetFromFile(dm->RuleItems, data + "/ruleitems.txt", QLatin1Char(';')));
    }
    // A fetch from the remote folder with the test's key login.
    QList<std::pair<QString, QString>> keyLogin(const QString &remote) const
    {
        // Port and fingerprint are read at the moment of the call, so start() must have succeeded.
        // REMOVEFILES is not among the settings; a test that wants the files gone from the server
        // appends it.
        return {{"HOSTNAME", "127.0.0.1"},    {"PORT", QString::number(sshd.port())},
                {"USERNAME", sshd.keyUser()}, {"KEY_FILE", sshd.keyFile()},
                {"FOLDER", remote},           {"FINGER_PRINT", sshd.fingerprint()}};
    }

    TestSshd sshd;
};

TEST_F(SftpRule, FetchesTransformsAndDelivers)
{
    if (!sshd.start())
        GTEST_SKIP() << sshd.why().toStdString();
    const QString remote = sshd.makeRemoteFolder();
    kvltest::writeFile(remote + "/order1.xml", "<order><nr>1</nr></order>");
    kvltest::writeFile(remote + "/order2.xml", "<order><nr>2</nr></order>");
    // The counterexample: this file must neither reach the destination nor leave the server, even
    // though REMOVEFILES is 1 for the step.
    kvltest::writeFile(remote + "/notes.txt", "left");
    const QString xsl = base + QStringLiteral("/order.xsl");
    // {nr} puts the child element's text into the attribute, so order2.xml with nr 2 becomes an
    // Order element with number="2". That text is checked at the end, which shows the file went
    // through the transform and was not merely copied.
    kvltest::writeFile(xsl,
                       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                       "<xsl:template match=\"/order\"><Order number=\"{nr}\"/></xsl:template>"
                       "</xsl:stylesheet>");
    const QString destination = base + QStringLiteral("/ut");
    loadRule(QStringLiteral("Sftp;Hämtar, gör om och lämnar;0"),
             {QStringLiteral("Sftp;101;Hämta;get;plugin_get_sftp;1"),
              QStringLiteral("Sftp;102;Gör om;xform;plugin_transform_xstyle;2"),
              QStringLiteral("Sftp;103;Lämna;put;plugin_put_dir;3")});
    section(101, QStringLiteral("plugin_get_sftp"),
            keyLogin(remote) + QList<std::pair<QString, QString>>{{"REMOVEFILES", "1"}});
    section(102, QStringLiteral("plugin_transform_xstyle"), {{"PLUGIN_STYLESHEET", xsl}, {"PLUGIN_XSL_METHOD", "0"}});
    section(103, QStringLiteral("plugin_put_dir"), {{"DESTINATION_FOLDER", destination}});

    dm->RunRule(QStringLiteral("Sftp"));

    EXPECT_EQ(filesOf(destination), QStringList({"order1.xml", "order2.xml"})) << tree().toStdString();
    EXPECT_TRUE(QString::fromUtf8(kvltest::readFile(destination + "/order2.xml")).contains("<Order number=\"2\"/>"))
        << kvltest::readFile(destination + "/order2.xml").toStdString();
    EXPECT_EQ(filesOf(remote), QStringList({"notes.txt"}));
    // "[2]" is the mark that follows the error texts in the log tree, as the next test expects
    // them; here no step may have left one.
    EXPECT_FALSE(tree().contains(QStringLiteral("[2]"))) << tree().toStdString();
    letUnload();
}

// A fetch that fails is an error of the run, with the program's reason;
// a fetch that fails for one file hands out the others (removed on the
// server) and leaves that one where it is.
TEST_F(SftpRule, AFailedFetchIsAnErrorAndWhatArrivedIsDelivered)
{
    if (!sshd.start())
        GTEST_SKIP() << sshd.why().toStdString();
    // When this account exists the tests run as root, and the key login would be root too. File
    // modes do not stop root from reading, so the unreadable file below needs the plain account.
    if (sshd.passwordUser().isEmpty())
        GTEST_SKIP() << "password logins need a test account, made only when the tests run as root";
    const QString remote = sshd.makeRemoteFolder();
    kvltest::writeFile(remote + "/order1.xml", "<order>1</order>");
    kvltest::writeFile(remote + "/order2.xml", "<order>2</order>");
    const QString data = base + QStringLiteral("/data");
    writeTable(data + "/rules.txt", {QStringLiteral("Sftp;Hämtar;1")});
    writeTable(data + "/ruleitems.txt", {QStringLiteral("Sftp;101;Hämta;get;plugin_get_sftp;1")});
    ASSERT_TRUE(LoadDataSetFromFile(dm->Rules, data + "/rules.txt", QLatin1Char(';')));
    ASSERT_TRUE(LoadDataSetFromFile(dm->RuleItems, data + "/ruleitems.txt", QLatin1Char(';')));
    // Writes step 101's settings anew for each run. Only the password differs, so the first run's
    // failure comes from the login and not from the folder or the fingerprint.
    const auto fetchAs = [&](const QString &password) {
        section(101, QStringLiteral("plugin_get_sftp"),
                {{"HOSTNAME", "127.0.0.1"},
                 {"PORT", QString::number(sshd.port())},
                 {"USERNAME", sshd.passwordUser()},
                 {"PASSWORD", password},
                 {"FOLDER", remote},
                 {"REMOVEFILES", "1"},
                 {"FINGER_PRINT", sshd.fingerprint()}});
    };

    fetchAs(sshd.password() + QStringLiteral("-fel"));
    dm->RunRule(QStringLiteral("Sftp"));
    EXPECT_TRUE(tree().contains(
        QStringLiteral("login refused for %1 on 127.0.0.1:%2 [2]").arg(sshd.passwordUser()).arg(sshd.port())))
        << tree().toStdString();
    EXPECT_TRUE(tree().contains(QStringLiteral("Felkod: 3) [2]"))) << tree().toStdString();
    // REMOVEFILES is on, yet a refused login must leave both files on the server.
    EXPECT_EQ(filesOf(remote), QStringList({"order1.xml", "order2.xml"}));

    // The test account may not read order2.xml.
    letUnload();
    // The file belongs to root and now has no read bit for others, so the fetch of it fails. The
    // folder is open to all with mode 0777, which is why the account can still remove order1.xml
    // after fetching it.
    ASSERT_TRUE(QFile::setPermissions(remote + "/order2.xml", QFileDevice::WriteOwner));
    fetchAs(sshd.password());
    dm->RunRule(QStringLiteral("Sftp"));
    EXPECT_EQ(filesOf(work(1, QStringLiteral("obehandlade"))), QStringList({"order1.xml"})) << tree().toStdString();
    EXPECT_EQ(filesOf(remote), QStringList({"order2.xml"}));
    EXPECT_TRUE(tree().contains(QStringLiteral("cannot fetch order2.xml [2]"))) << tree().toStdString();
    letUnload();
}

// An orders.xml fetched beside one that waits in "obehandlade" keeps the
// waiting one and comes in under a name of its own.
TEST_F(SftpRule, AFetchKeepsAFileOfTheSameNameThatWaits)
{
    if (!sshd.start())
        GTEST_SKIP() << sshd.why().toStdString();
    const QString remote = sshd.makeRemoteFolder();
    kvltest::writeFile(remote + "/orders.xml", "<new/>");
    loadRule(QStringLiteral("Sftp;Hämtar;1"), {QStringLiteral("Sftp;101;Hämta;get;plugin_get_sftp;1")});
    section(101, QStringLiteral("plugin_get_sftp"), keyLogin(remote));
    const QString in = work(1, QStringLiteral("obehandlade/"));
    // Written before the run, so that the fetched orders.xml finds its name taken. The two
    // contents differ to show which file is which afterwards.
    kvltest::writeFile(in + QStringLiteral("orders.xml"), "<waiting/>");

    dm->RunRule(QStringLiteral("Sftp"));

    expectFetchedBeside(in, QStringLiteral("orders.xml"), "<waiting/>", "<new/>");
    letUnload();
}

} // namespace
