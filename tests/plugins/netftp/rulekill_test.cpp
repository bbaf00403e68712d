// Whole rule runs of the program killed (kill -9) at a write, a rename, an
// unlink or a send, then run clean twice: every document arrives at its
// receiver exactly once, counted by its content. One kind of rule each:
// folder -> XSL -> folder, FTP fetch -> import area, folder -> FTP send,
// folder -> SFTP send, SFTP fetch -> import area.
//
// The points are swept for each group of system calls from the first until
// a run ends without being killed. By default every k-th point is run, k
// chosen to keep each group to about four points; KVL_KILL_SWEEP=all runs
// every point (KVL_KILL_SWEEP=<k> every k-th); KVL_KILL_POINT=<group>[:<n>]
// (write, rename, unlink, send) only that group or point, and
// KVL_KILL_TRACE=<file> keeps what strace saw of the last run.
#include "commandlinefixture.h"
#include "platform/win/inifile.h"
#include "testftpserver.h"
#include "testsshd.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

enum class Kind { FolderXslFolder, FtpFetch, FtpSend, SftpSend, SftpFetch };

struct Group {
    const char *name;
    const char *calls;
};
const Group kGroups[] = {{"write", "write,pwrite64"},
                         {"rename", "rename,renameat,renameat2"},
                         {"unlink", "unlink,unlinkat"},
                         {"send", "sendto,sendmsg"}};

const QByteArray kDocs[] = {"<doc nr=\"4711\">invoice</doc>\n", "<doc nr=\"4712\">order</doc>\n"};

class RuleKill : public CommandLineRun, public ::testing::WithParamInterface<Kind> {
public: // for the sweep below
    RuleKill() : CommandLineRun("rulekill") {}

    void SetUp() override
    {
        CommandLineRun::SetUp();
        if (HasFatalFailure())
            return;
        strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        pristine = kvltest::makeTempDir(QStringLiteral("pristine"));
        ASSERT_EQ(
            QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), work + QStringLiteral("/."), pristine}), 0);
    }

    bool startPeers(QString *why)
    {
        const Kind kind = GetParam();
        if (kind == Kind::FtpFetch || kind == Kind::FtpSend)
            return ftp.start(why);
        if (kind == Kind::SftpFetch || kind == Kind::SftpSend) {
            if (!sshd.start()) {
                *why = sshd.why();
                return false;
            }
            remote = sshd.makeRemoteFolder();
        }
        return true;
    }

    // The source side of one attempt: fresh work area, documents waiting.
    void prepare()
    {
        QDir(work).removeRecursively();
        ASSERT_EQ(
            QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), pristine + QStringLiteral("/."), work}), 0);
        const Kind kind = GetParam();
        source = work + QStringLiteral("/inkorg");
        receiver = work + QStringLiteral("/ut");
        QDir().mkpath(source);
        QDir().mkpath(receiver);
        if (kind == Kind::FtpFetch || kind == Kind::FtpSend) {
            QDir(ftp.path(QStringLiteral("in"))).removeRecursively();
            QDir().mkpath(ftp.path(QStringLiteral("in")));
        }
        if (kind == Kind::SftpFetch || kind == Kind::SftpSend) {
            QDir(remote).removeRecursively();
            QDir().mkpath(remote);
        }
        const QString drop = kind == Kind::FtpFetch ? ftp.path(QStringLiteral("in"))
            : kind == Kind::SftpFetch               ? remote
                                                    : source;
        for (int i = 0; i < 2; ++i)
            kvltest::writeFile(drop + QStringLiteral("/doc%1.xml").arg(i + 1), kDocs[i]);

        const bool import = kind == Kind::FtpFetch || kind == Kind::SftpFetch;
        QByteArray items;
        const auto step = [&](int item, const char *type, const char *plugin,
                              const QList<std::pair<QString, QString>> &values) {
            items += "kill;" + QByteArray::number(item) + ";steg;" + type + ";" + plugin + ";"
                + QByteArray::number(item - 100) + "\r\n";
            const QString folder = work + QStringLiteral("/rules/kill/%1").arg(item);
            QDir().mkpath(folder);
            TIniFile(folder + QStringLiteral("/plugins.ini")).WriteStrings(QString::fromLatin1(plugin), values);
        };
        const QList<std::pair<QString, QString>> fromFolder = {{"SOURCE_FOLDER", source}, {"SETTLE_TIME_MS", "0"}};
        const QList<std::pair<QString, QString>> ftpLogin = {{"FTP_SERVER_HOSTNAME", "127.0.0.1"},
                                                             {"FTP_SERVER_PORT", QString::number(ftp.port())},
                                                             {"FTP_SERVER_USERNAME", TestFtpServer::User},
                                                             {"FTP_SERVER_PASSWORD", TestFtpServer::Password},
                                                             {"FTP_SERVER_USE_PASSIVE_MODE", "1"}};
        const QList<std::pair<QString, QString>> sshLogin = {
            {"HOSTNAME", "127.0.0.1"},    {"PORT", QString::number(sshd.port())},
            {"USERNAME", sshd.keyUser()}, {"KEY_FILE", sshd.keyFile()},
            {"FOLDER", remote},           {"FINGER_PRINT", sshd.fingerprint()}};
        switch (kind) {
        case Kind::FolderXslFolder: {
            const QString xsl = work + QStringLiteral("/copy.xsl");
            kvltest::writeFile(xsl,
                               "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                               "<xsl:template match=\"/\"><xsl:copy-of select=\".\"/></xsl:template>"
                               "</xsl:stylesheet>");
            step(101, "get", "plugin_get_dir", fromFolder);
            step(102, "xform", "plugin_transform_xstyle", {{"PLUGIN_STYLESHEET", xsl}, {"PLUGIN_XSL_METHOD", "0"}});
            step(103, "put", "plugin_put_dir", {{"DESTINATION_FOLDER", receiver}});
            break;
        }
        case Kind::FtpFetch:
            step(101, "get", "plugin_get_netftp",
                 ftpLogin
                     + QList<std::pair<QString, QString>>{{"FTP_SERVER_RECV_FOLDER", "in"},
                                                          {"FTP_SERVER_REMOVE_FETCHED_FILES", "1"}});
            break;
        case Kind::FtpSend:
            step(101, "get", "plugin_get_dir", fromFolder);
            step(102, "put", "plugin_put_netftp",
                 ftpLogin + QList<std::pair<QString, QString>>{{"FTP_SERVER_SEND_FOLDER", "in"}});
            break;
        case Kind::SftpSend:
            step(101, "get", "plugin_get_dir", fromFolder);
            step(102, "put", "plugin_put_sftp", sshLogin);
            break;
        case Kind::SftpFetch:
            step(101, "get", "plugin_get_sftp",
                 sshLogin + QList<std::pair<QString, QString>>{{"REMOVEFILES", "1"}, {"FILEMASK", "*.xml"}});
            break;
        }
        kvltest::writeFile(work + QStringLiteral("/data/rules.txt"),
                           QByteArray("kill;Avbruten regel;") + (import ? "1" : "0") + "\r\n");
        kvltest::writeFile(work + QStringLiteral("/data/ruleitems.txt"), items);
        script = work + QStringLiteral("/runrule.pas");
        kvltest::writeFile(script, "begin\r\n  RunRule('kill');\r\nend.\r\n");
        if (kind == Kind::FtpFetch || kind == Kind::SftpFetch)
            receiver = work + QStringLiteral("/import/obehandlade");
        else if (kind == Kind::FtpSend)
            receiver = ftp.path(QStringLiteral("in"));
        else if (kind == Kind::SftpSend)
            receiver = remote;
    }

    // Runs the rule under strace, killed at the n-th call of the group;
    // false when it ran to its good end (the point lies past its last
    // call). A helper killed in its place counts as a point too.
    bool runKilled(const Group &group, int n)
    {
        int code = 0;
        return runInjected({QStringLiteral("-e"), QStringLiteral("trace=") + QLatin1String(group.calls),
                            QStringLiteral("-e"),
                            QStringLiteral("inject=%1:signal=KILL:when=%2").arg(QLatin1String(group.calls)).arg(n)},
                           &code)
            || code != 0;
    }

    // The rule under strace with these options; true when it was killed.
    bool runInjected(const QStringList &options, int *exitCode, QByteArray *err = nullptr)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KVARNLINK_REGISTRY"), registry);
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
        // KVL_KILL_TRACE=<file> keeps what strace saw.
        const QString trace = qEnvironmentVariable("KVL_KILL_TRACE", QStringLiteral("/dev/null"));
        p.start(strace,
                QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), trace} + options
                    + QStringList{kvltest::binDir() + QStringLiteral("/kvarnlink"), QStringLiteral("/workfolder"), work,
                                  QStringLiteral("/runscript"), script});
        EXPECT_TRUE(p.waitForFinished(120000));
        if (exitCode)
            *exitCode = p.exitCode();
        if (err)
            *err = p.readAllStandardError();
        // strace ends with the signal of its tracee.
        return p.exitStatus() != QProcess::NormalExit || p.exitCode() > 128;
    }

    // How often each document is in folder (the receiver's, unless given),
    // by its content.
    QList<int> arrived(const QString &folder = QString()) const
    {
        QList<QByteArray> contents;
        QDirIterator it(folder.isEmpty() ? receiver : folder,
                        QDir::Files); // not ".name.part" files of a send cut short
        while (it.hasNext())
            contents << kvltest::readFile(it.next());
        return perDocument(contents);
    }
    QString counts() const
    {
        QStringList out;
        for (const int n : arrived())
            out << QString::number(n);
        return out.join(QLatin1Char(','));
    }

    // How many of contents hold each document.
    static QList<int> perDocument(const QList<QByteArray> &contents)
    {
        QList<int> out;
        for (const QByteArray &doc : kDocs) {
            const QByteArray marker = doc.left(doc.indexOf('>'));
            int n = 0;
            for (const QByteArray &c : contents)
                n += c.contains(marker) ? 1 : 0;
            out << n;
        }
        return out;
    }

    // How often each document is anywhere in the work folder, the
    // receiver's and the server's, by its content.
    QList<int> anywhere() const
    {
        QList<QByteArray> contents;
        const Kind kind = GetParam();
        const QString server = kind == Kind::FtpFetch || kind == Kind::FtpSend ? ftp.path(QStringLiteral("in"))
            : kind == Kind::SftpFetch || kind == Kind::SftpSend                ? remote
                                                                               : QString();
        for (const QString &root : {work, receiver, server}) {
            if (root.isEmpty() || (root != work && root.startsWith(work)))
                continue;
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                contents << kvltest::readFile(it.next());
        }
        return perDocument(contents);
    }

    QString strace, pristine, source, receiver, script, remote;
    TestFtpServer ftp;
    TestSshd sshd;
};

// Every k-th point: given, or one that keeps a group to about four points.
int stepFor(int points)
{
    const QByteArray given = qgetenv("KVL_KILL_SWEEP");
    if (given == "all")
        return 1;
    if (given.toInt() > 0)
        return given.toInt();
    return std::max(1, points / 4);
}

// Kills a run at every step-th call of each group (KVL_KILL_POINT=<group>[:<n>]
// runs that group, that one point) and calls afterKill with what was killed.
void sweep(RuleKill &t, const std::function<void(const Group &, int)> &afterKill)
{
    const QList<QByteArray> only = qgetenv("KVL_KILL_POINT").split(':');
    for (const Group &group : kGroups) {
        if (!only.first().isEmpty() && only[0] != group.name)
            continue;
        // How many calls of the group a clean run makes (its last point).
        t.prepare();
        int points = 1;
        while (points < 2048 && t.runKilled(group, points))
            points *= 2;
        const int step = stepFor(points);
        for (int n = 1; n <= points; n += step) {
            if (only.size() == 2 && (only[0] != group.name || only[1].toInt() != n))
                continue;
            t.prepare();
            if (!t.runKilled(group, n))
                break; // past the run's last call of the group
            afterKill(group, n);
        }
    }
}

// Whether a document that arrived got times is sound: once, or not at all
// but said (exit code 2) and still in the work area (left copies) for the
// operator.
bool sound(int got, int code, int left) { return got == 1 || (got == 0 && code == 2 && left > 0); }

TEST_P(RuleKill, EachDocumentArrivesOnce)
{
    QString why;
    if (!startPeers(&why))
        GTEST_SKIP() << why.toStdString();
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is missing";
    QStringList failures;
    sweep(*this, [&](const Group &group, int n) {
        int code = 0;
        for (int clean = 0; clean < 2; ++clean)
            code = std::max(code, kvarnlink({QStringLiteral("/runscript"), script}));
        const QList<int> got = arrived();
        const QList<int> left = anywhere();
        bool all = true;
        for (int d = 0; d < 2; ++d)
            all = all && sound(got.at(d), code, left.at(d));
        if (!all)
            failures << QStringLiteral("%1 %2: %3\n%4")
                            .arg(QLatin1String(group.name))
                            .arg(n)
                            .arg(counts(), QDir(receiver).entryList(QDir::Files).join(QLatin1Char(' ')));
    });
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("\n")).toStdString();
}

// The same sweep with the receiver taking what it was given between the
// kill and the next runs (as a reader of the folder or the server would):
// no document arrives twice, and one the runs cannot tell arrived is said
// at level 2 (exit 2) and is still in the work area, never lost.
TEST_P(RuleKill, WhatTheReceiverTookIsNeverSentTwice)
{
    // The folder and SFTP sends record no delivery of their own yet: a file
    // their receiver took is sent again.
    if (GetParam() != Kind::FtpSend)
        GTEST_SKIP() << "the FTP send";
    QString why;
    if (!startPeers(&why))
        GTEST_SKIP() << why.toStdString();
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is missing";
    QStringList failures;
    sweep(*this, [&](const Group &group, int n) {
        // Taken: what lies under its own name (not a temporary file).
        const QString taken = kvltest::makeTempDir(QStringLiteral("taken"));
        for (const QString &name : QDir(receiver).entryList(QDir::Files))
            QFile::rename(QDir(receiver).filePath(name), QDir(taken).filePath(name));
        int code = 0;
        for (int clean = 0; clean < 2; ++clean)
            code = std::max(code, kvarnlink({QStringLiteral("/runscript"), script}));
        const QList<int> atReceiver = arrived();
        const QList<int> wasTaken = arrived(taken);
        const QList<int> left = anywhere();
        for (int d = 0; d < 2; ++d) {
            const int got = atReceiver.at(d) + wasTaken.at(d);
            if (got > 1 || !sound(std::min(got, 1), code, left.at(d)))
                failures << QStringLiteral("%1 %2: document %3 arrived %4 times (exit %5, %6 copies left)")
                                .arg(QLatin1String(group.name))
                                .arg(n)
                                .arg(d + 1)
                                .arg(got)
                                .arg(code)
                                .arg(left.at(d));
        }
    });
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("\n")).toStdString();
}

// A full disk at the fetch's record: the run says so (exit 2), nothing is
// removed on the server and nothing is committed that would block a later
// run, which delivers every document once.
TEST_P(RuleKill, AFullDiskAtTheRecordCommitsNothing)
{
    if (GetParam() != Kind::FtpFetch && GetParam() != Kind::SftpFetch)
        GTEST_SKIP() << "a fetch that removes at its source";
    QString why;
    if (!startPeers(&why))
        GTEST_SKIP() << why.toStdString();
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is missing";
    prepare();
    const QString serverFolder = GetParam() == Kind::FtpFetch ? ftp.path(QStringLiteral("in")) : remote;
    int code = 0;
    QByteArray err;
    ASSERT_FALSE(runInjected({QStringLiteral("-P"), work + QStringLiteral("/intents.db-wal"), QStringLiteral("-e"),
                              QStringLiteral("trace=write,pwrite64"), QStringLiteral("-e"),
                              QStringLiteral("inject=write,pwrite64:error=ENOSPC")},
                             &code, &err));
    EXPECT_EQ(code, 2) << err.constData();
    EXPECT_EQ(QDir(serverFolder).entryList(QDir::Files).size(), 2) << err.constData();
    EXPECT_EQ(counts(), QStringLiteral("0,0"));

    kvarnlink({QStringLiteral("/runscript"), script});
    EXPECT_EQ(counts(), QStringLiteral("1,1")) << log().constData();
    EXPECT_EQ(QDir(serverFolder).entryList(QDir::Files).size(), 0);
}

std::string kindName(const ::testing::TestParamInfo<Kind> &info)
{
    static const char *const names[] = {"FolderXslFolder", "FtpFetch", "FtpSend", "SftpSend", "SftpFetch"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Kinds, RuleKill,
                         ::testing::Values(Kind::FolderXslFolder, Kind::FtpFetch, Kind::FtpSend, Kind::SftpSend,
                                           Kind::SftpFetch),
                         kindName);

} // namespace
