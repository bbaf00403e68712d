// The folder -> FTP send rule run by the program, killed (kill -9) at the
// calls around each delivery's rename and trigger, then run clean twice,
// against a receiver that takes each file the moment it has its final
// name: no document arrives twice and none is lost, each trigger runs at
// most once (and once unless the run said it could not tell), and with a
// server that renames nothing a document the runs cannot tell arrived is
// said at level 2 and waits in "skickas".
//
// The points are found in a clean run traced by strace: the sends of the
// rename, the trigger and the uploads, the reads of their replies.
#include "commandlinefixture.h"
#include "platform/win/inifile.h"
#include "testftpserver.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

const QByteArray kDocs[] = {"<doc nr=\"4711\">invoice</doc>\n", "<doc nr=\"4712\">order</doc>\n"};

struct Point {
    QString call; // recvfrom or sendto
    int n = 0;    // its number in the run
    QString what; // for messages
};

class FtpSendKill : public CommandLineRun, public ::testing::WithParamInterface<bool> {
protected:
    FtpSendKill() : CommandLineRun("ftpsendkill") {}

    bool renames() const { return GetParam(); }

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

    // A fresh work area with the documents waiting, an empty server.
    void prepare()
    {
        QDir(work).removeRecursively();
        ASSERT_EQ(
            QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), pristine + QStringLiteral("/."), work}), 0);
        for (const char *folder : {"in", "taken"}) {
            QDir(ftp.path(QLatin1String(folder))).removeRecursively();
            QDir().mkpath(ftp.path(QLatin1String(folder)));
        }
        ftp.setControl(QStringLiteral("take.txt"), "");
        if (!renames())
            ftp.setControl(QStringLiteral("no-rename.txt"), "");
        const QString source = work + QStringLiteral("/inkorg");
        QDir().mkpath(source);
        for (int i = 0; i < 2; ++i)
            kvltest::writeFile(source + QStringLiteral("/doc%1.xml").arg(i + 1), kDocs[i]);
        const auto step = [&](int item, const char *plugin, const QList<std::pair<QString, QString>> &values) {
            const QString folder = work + QStringLiteral("/rules/kill/%1").arg(item);
            QDir().mkpath(folder);
            TIniFile(folder + QStringLiteral("/plugins.ini")).WriteStrings(QString::fromLatin1(plugin), values);
        };
        step(101, "plugin_get_dir", {{"SOURCE_FOLDER", source}, {"SETTLE_TIME_MS", "0"}});
        step(102, "plugin_put_netftp",
             {{"FTP_SERVER_HOSTNAME", "127.0.0.1"},
              {"FTP_SERVER_PORT", QString::number(ftp.port())},
              {"FTP_SERVER_USERNAME", TestFtpServer::User},
              {"FTP_SERVER_PASSWORD", TestFtpServer::Password},
              {"FTP_SERVER_USE_PASSIVE_MODE", "1"},
              {"FTP_SERVER_SEND_FOLDER", "in"},
              {"FTP_SERVER_TRIGGER_ON_PUT", "XTRG 250 $filename"}});
        kvltest::writeFile(work + QStringLiteral("/data/rules.txt"), "kill;Avbruten regel;0\r\n");
        kvltest::writeFile(work + QStringLiteral("/data/ruleitems.txt"),
                           "kill;101;steg;get;plugin_get_dir;1\r\nkill;102;steg;put;plugin_put_netftp;2\r\n");
        script = work + QStringLiteral("/runrule.pas");
        kvltest::writeFile(script, "begin\r\n  RunRule('kill');\r\nend.\r\n");
        for (int d = 0; d < 2; ++d)
            triggersBefore[d] = ftp.count(QStringLiteral("XTRG 250 doc%1.xml").arg(d + 1));
    }

    // The program under strace with these options; true when it was killed.
    bool runTraced(const QStringList &options, const QString &trace = QStringLiteral("/dev/null"))
    {
        QProcess p;
        QProcessEnvironment env = programEnvironment();
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
        p.start(strace,
                QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), trace} + options
                    + QStringList{kvltest::binDir() + QStringLiteral("/kvarnlink"), QStringLiteral("/workfolder"), work,
                                  QStringLiteral("/runscript"), script});
        EXPECT_TRUE(p.waitForFinished(120000));
        return p.exitStatus() != QProcess::NormalExit || p.exitCode() > 128;
    }

    // The points of a clean run: each send of an upload, a rename or a
    // trigger and the read that follows it, and each read of a transfer's
    // end (226), numbered per call as strace counts them for the thread
    // that speaks FTP.
    QList<Point> points()
    {
        prepare();
        const QString trace = kvltest::makeTempDir(QStringLiteral("trace")) + QStringLiteral("/clean.txt");
        runTraced(
            {QStringLiteral("-s"), QStringLiteral("48"), QStringLiteral("-e"), QStringLiteral("trace=recvfrom,sendto")},
            trace);
        const QStringList lines = QString::fromLatin1(kvltest::readFile(trace)).split(QLatin1Char('\n'));
        static const QRegularExpression call(QStringLiteral("^(\\d+) +(recvfrom|sendto)\\(\\d+, \"([^\"]*)"));
        struct Call {
            QString name;
            int n;
            QString text;
        };
        QHash<QString, QList<Call>> byThread;
        QString ftpThread;
        for (const QString &line : lines) {
            const QRegularExpressionMatch m = call.match(line);
            if (!m.hasMatch())
                continue;
            QList<Call> &calls = byThread[m.captured(1)];
            int n = 1;
            for (const Call &c : std::as_const(calls))
                n += c.name == m.captured(2) ? 1 : 0;
            calls.append({m.captured(2), n, m.captured(3)});
            if (m.captured(3).startsWith(QStringLiteral("XTRG ")))
                ftpThread = m.captured(1);
        }
        QList<Point> out;
        const QList<Call> calls = byThread.value(ftpThread);
        for (qsizetype i = 0; i < calls.size(); ++i) {
            const Call &c = calls[i];
            const bool act = c.name == QLatin1String("sendto")
                && (c.text.startsWith(QStringLiteral("STOR ")) || c.text.startsWith(QStringLiteral("RNFR "))
                    || c.text.startsWith(QStringLiteral("RNTO ")) || c.text.startsWith(QStringLiteral("XTRG ")));
            if (act) {
                out.append({c.name, c.n, c.text.trimmed()});
                for (qsizetype j = i + 1; j < calls.size(); ++j)
                    if (calls[j].name == QLatin1String("recvfrom")) {
                        out.append({calls[j].name, calls[j].n, QStringLiteral("reply to ") + c.text.trimmed()});
                        break;
                    }
            } else if (c.name == QLatin1String("recvfrom") && c.text.startsWith(QStringLiteral("226"))) {
                out.append({c.name, c.n, QStringLiteral("226")});
            }
        }
        return out;
    }

    // How often each document is in folder, by its content.
    static QList<int> counted(const QString &folder, bool hiddenToo = false)
    {
        QList<int> out;
        for (const QByteArray &doc : kDocs) {
            int n = 0;
            QDirIterator it(folder, QDir::Files | (hiddenToo ? QDir::Hidden : QDir::Filter(0)),
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                n += kvltest::readFile(it.next()) == doc ? 1 : 0;
            out << n;
        }
        return out;
    }

    QString strace, pristine, script;
    int triggersBefore[2] = {};
    TestFtpServer ftp;
};

TEST_P(FtpSendKill, NoDocumentTwiceNoneLostATriggerOnce)
{
    QString why;
    if (!ftp.start(&why))
        GTEST_SKIP() << why.toStdString();
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is missing";
    const QList<Point> all = points();
    ASSERT_GE(all.size(), 8) << "the clean run was not traced as expected";
    QStringList failures;
    int leftWaiting = 0;
    for (const Point &p : all) {
        prepare();
        if (!runTraced({QStringLiteral("-e"), QStringLiteral("trace=") + p.call, QStringLiteral("-e"),
                        QStringLiteral("inject=%1:signal=KILL:when=%2").arg(p.call).arg(p.n)})) {
            failures << QStringLiteral("%1 %2 (%3): not killed").arg(p.call).arg(p.n).arg(p.what);
            continue;
        }
        int code = 0;
        QByteArray err;
        for (int clean = 0; clean < 2; ++clean) {
            QByteArray said;
            code = std::max(code, kvarnlink({QStringLiteral("/runscript"), script}, QString(), &said));
            err += said;
        }
        const QList<int> taken = counted(ftp.path(QStringLiteral("taken")));
        const QList<int> atServer = counted(ftp.path(QStringLiteral("in")));
        const QList<int> waiting = counted(work + QStringLiteral("/export/skickas"));
        for (int d = 0; d < 2; ++d) {
            const QString name = QStringLiteral("doc%1.xml").arg(d + 1);
            const int got = taken[d] + atServer[d];
            const int triggers = ftp.count(QStringLiteral("XTRG 250 ") + name) - triggersBefore[d];
            // Waiting: said at level 2, naming the file and the server.
            const bool said = code == 2 && err.contains(name.toUtf8())
                && err.contains(QStringLiteral("127.0.0.1:%1").arg(ftp.port()).toUtf8());
            const bool sound = got == 1 || (got == 0 && waiting[d] == 1 && said && !renames());
            if (!sound || triggers > 1 || (triggers == 0 && got == 1 && code != 2))
                failures << QStringLiteral("%1 %2 (%3): %4 arrived %5 times, %6 triggers, exit %7, %8 waiting\n%9")
                                .arg(p.call)
                                .arg(p.n)
                                .arg(p.what, name)
                                .arg(got)
                                .arg(triggers)
                                .arg(code)
                                .arg(waiting[d])
                                .arg(QString::fromUtf8(err));
            leftWaiting += got == 0 ? 1 : 0;
        }
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("\n")).toStdString();
    // A server that renames nothing and a receiver that took the file: a
    // kill after its upload leaves what the runs cannot tell.
    if (!renames()) {
        EXPECT_GT(leftWaiting, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpSendKill, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Renaming" : "RenamingNothing");
                         });

} // namespace
