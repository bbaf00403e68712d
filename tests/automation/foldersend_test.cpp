// The folder send records each delivery: a send cut short is settled by the
// next run from its recorded stage and the temporary file the receiver's
// folder shows, never from the final name a receiver may have taken.
#include "commandlinefixture.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/inifile.h"
#include "platform/win/systemerror.h"
#include "plugins/common/deliveryintents.h"
#include "rulefixture.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <atomic>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace {

// A rule with one send step into a folder, the files waiting in "skickas".
class FolderSend : public RuleFixture {
protected:
    void SetUp() override
    {
        RuleFixture::SetUp();
        folders.pluginFolder = kvltest::binDir() + QStringLiteral("/plugins/");
        makeHost(std::make_unique<TWorkAreaRunServices>(folders));
        receiver = base + QStringLiteral("/ut/");
        QDir().mkpath(receiver);
        addRule(QStringLiteral("Lämna"), 0);
        addStep(QStringLiteral("Lämna"), 102, QStringLiteral("plugin_put_dir"), 1);
        kvltest::writeFile(stepFolder(QStringLiteral("Lämna"), 102) + QStringLiteral("/plugins.ini"),
                           "[plugin_put_dir]\r\nDESTINATION_FOLDER=" + QFile::encodeName(receiver) + "\r\n");
    }
    QString waiting(const QString &name) const { return work(0, QStringLiteral("skickas/") + name); }
    // The step's records, of sends into folder.
    TDeliveryIntents intents(const QString &folder) const
    {
        return TDeliveryIntents(services->getIntentLedger(), QStringLiteral("step:Lämna/102"), folder);
    }

    QString receiver;
};

// What a killed run left, as the ledger and the receiver's folder show it,
// one file each: only a temporary file still there (or a rename never
// begun) sends again; one gone after the rename began is delivered, taken
// or not; a folder that cannot be read or a temporary name that holds no
// file of ours cannot be told, and the file waits at level 2.
TEST_F(FolderSend, ASendCutShortIsSettledFromItsStageAndItsTemporaryFile)
{
    const QString gone = base + QStringLiteral("/unmounted/");
    enum Temp { Absent, Partial, Link };
    struct Case {
        const char *name;
        const char *stage;
        Temp temp;
        bool folderGone;
        bool sentAgain; // delivered by this run
        bool waits;     // left in "skickas" for the operator
    } const cases[] = {
        {"taken.xml", "placing", Absent, false, false, false},
        {"placed.xml", "placed", Absent, false, false, false},
        {"unrenamed.xml", "placing", Partial, false, true, false},
        {"writing.xml", "writing", Partial, false, true, false},
        {"writingnone.xml", "writing", Absent, false, true, false},
        {"unmounted.xml", "placing", Absent, true, false, true},
        {"linked.xml", "placing", Link, false, false, true},
    };
    const QString outside = base + QStringLiteral("/outside.xml");
    kvltest::writeFile(outside, "not ours");
    QHash<QString, QString> temps;
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        kvltest::writeFile(waiting(name), "<doc name=\"" + QByteArray(c.name) + "\"/>");
        const QString folder = c.folderGone ? gone : receiver;
        const QString temp = folder + QLatin1Char('.') + name + QStringLiteral(".0badcafe.part");
        temps[name] = temp;
        TDeliveryIntents::Delivery d = intents(folder).begin(waiting(name), folder + name, temp);
        if (QLatin1String(c.stage) != QLatin1String("writing"))
            intents(folder).advance(d, QString::fromLatin1(c.stage));
        if (c.temp == Partial)
            kvltest::writeFile(temp, "<doc name");
        if (c.temp == Link) {
            ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(temp).constData()), 0);
        }
    }

    dm->RunRule(QStringLiteral("Lämna"));

    const QString t = tree();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const QByteArray doc = "<doc name=\"" + QByteArray(c.name) + "\"/>";
        EXPECT_EQ(kvltest::readFile(receiver + name), c.sentAgain ? doc : QByteArray());
        EXPECT_EQ(QFileInfo::exists(waiting(name)), c.waits);
        EXPECT_EQ(QFileInfo::exists(work(0, QStringLiteral("skickat/") + name)), !c.waits);
        EXPECT_EQ(QFileInfo(temps[name]).isSymLink(), c.temp == Link);
        if (c.temp == Partial) {
            EXPECT_FALSE(QFileInfo::exists(temps[name]));
        }
        if (!c.sentAgain && !c.waits) {
            EXPECT_TRUE(t.contains(QStringLiteral("Filen %1 nådde mottagaren i en körning som avbröts; den skickas "
                                                  "inte igen")
                                       .arg(waiting(name))))
                << t.toStdString();
        }
        if (c.waits) {
            EXPECT_TRUE(t.contains(QStringLiteral("Sändningen av filen %1 till %2 i en körning som avbröts kan inte "
                                                  "avgöras: ")
                                       .arg(name, c.folderGone ? gone : receiver)))
                << t.toStdString();
            EXPECT_TRUE(t.contains(QStringLiteral("Filen %1 skickades inte; den lämnas kvar [2]").arg(waiting(name))))
                << t.toStdString();
            // Still open: the next run settles it again, never sends it.
            EXPECT_TRUE(intents(receiver).find(waiting(name)).has_value());
        }
    }
    // Nothing of a send is left at the receiver but what it was given.
    EXPECT_EQ(filesOf(receiver),
              QStringList({".linked.xml.0badcafe.part", "unrenamed.xml", "writing.xml", "writingnone.xml"}));
    EXPECT_FALSE(QFileInfo::exists(gone));
}

// A fresh send leaves nothing but the file under its final name, replaces
// a file of that name (a link there is replaced, not followed), and keeps
// no open record once the file is in "skickat".
TEST_F(FolderSend, ASendReplacesWhatHasTheNameAndLeavesNoRecord)
{
    kvltest::writeFile(waiting(QStringLiteral("a.xml")), "<doc nr=\"1\"/>");
    kvltest::writeFile(waiting(QStringLiteral("b.xml")), "<doc nr=\"2\"/>");
    kvltest::writeFile(receiver + QStringLiteral("a.xml"), "an older copy");
    const QString outside = base + QStringLiteral("/outside.xml");
    kvltest::writeFile(outside, "not ours");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(receiver + "b.xml").constData()), 0);

    dm->RunRule(QStringLiteral("Lämna"));

    EXPECT_EQ(filesOf(receiver), QStringList({"a.xml", "b.xml"}));
    EXPECT_EQ(kvltest::readFile(receiver + QStringLiteral("a.xml")), QByteArray("<doc nr=\"1\"/>"));
    EXPECT_FALSE(QFileInfo(receiver + QStringLiteral("b.xml")).isSymLink());
    EXPECT_EQ(kvltest::readFile(receiver + QStringLiteral("b.xml")), QByteArray("<doc nr=\"2\"/>"));
    EXPECT_EQ(kvltest::readFile(outside), QByteArray("not ours"));
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickat"))), QStringList({"a.xml", "b.xml"}));
    EXPECT_TRUE(IntentLedger(services->getIntentLedger()).open(QStringLiteral("step:Lämna/102")).isEmpty());
    EXPECT_FALSE(tree().contains(QStringLiteral("[2]"))) << tree().toStdString();
}

const QByteArray kDocs[] = {"<doc nr=\"1\">invoice</doc>\n", "<doc nr=\"2\">order</doc>\n"};
constexpr int kDocCount = int(std::size(kDocs));

// The whole program: a rule whose one step sends what waits in "skickas"
// into a folder whose receiver takes each file the moment it has its final
// name.
class FolderSendRun : public CommandLineRun {
protected:
    FolderSendRun() : CommandLineRun("foldersend") {}

    void SetUp() override
    {
        CommandLineRun::SetUp();
        if (HasFatalFailure())
            return;
        source = work + QStringLiteral("/export/skickas");
        receiver = work + QStringLiteral("/ut");
        kvltest::writeFile(work + QStringLiteral("/data/rules.txt"), "send;Skickar;0\r\n");
        kvltest::writeFile(work + QStringLiteral("/data/ruleitems.txt"), "send;102;Lämna;put;plugin_put_dir;1\r\n");
        QDir().mkpath(work + QStringLiteral("/rules/send/102"));
        TIniFile(work + QStringLiteral("/rules/send/102/plugins.ini"))
            .WriteStrings(QStringLiteral("plugin_put_dir"), {{"DESTINATION_FOLDER", receiver}});
        script = work + QStringLiteral("/runrule.pas");
        kvltest::writeFile(script, "begin\r\n  RunRule('send');\r\nend.\r\n");
        pristine = kvltest::makeTempDir(QStringLiteral("pristine"));
        ASSERT_EQ(
            QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), work + QStringLiteral("/."), pristine}), 0);
        strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    }

    // A fresh work area with the documents waiting in "skickas".
    void prepare()
    {
        QDir(work).removeRecursively();
        ASSERT_EQ(
            QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), pristine + QStringLiteral("/."), work}), 0);
        QDir().mkpath(receiver);
        for (int i = 0; i < kDocCount; ++i)
            kvltest::writeFile(source + QStringLiteral("/doc%1.xml").arg(i + 1), kDocs[i]);
    }

    // The program under `wrapper` (a command line before its own); its exit
    // code, or -1 when it was killed.
    int run(const QStringList &wrapper, QByteArray *err = nullptr)
    {
        QProcess p;
        QProcessEnvironment env = programEnvironment();
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
        const QStringList args = wrapper
            + QStringList{kvltest::binDir() + QStringLiteral("/kvarnlink"), QStringLiteral("/workfolder"), work,
                          QStringLiteral("/runscript"), script};
        p.start(args.first(), args.mid(1));
        EXPECT_TRUE(p.waitForFinished(120000));
        if (err)
            *err = kvltest::programStderr(p.readAllStandardError());
        // strace ends with the signal of its tracee.
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() > 128)
            return -1;
        return p.exitCode();
    }
    QStringList traced(const QString &calls, const QString &inject)
    {
        QStringList w{strace,
                      QStringLiteral("-f"),
                      QStringLiteral("-qq"),
                      QStringLiteral("-o"),
                      QStringLiteral("/dev/null"),
                      QStringLiteral("-e"),
                      QStringLiteral("trace=") + calls};
        if (!inject.isEmpty())
            w << QStringLiteral("-e") << inject;
        return w;
    }
    // How many calls of `calls` a clean run makes.
    int callsOfCleanRun(const QString &calls)
    {
        prepare();
        const QString log = kvltest::makeTempDir(QStringLiteral("trace")) + QStringLiteral("/calls");
        QStringList w = traced(calls, QString());
        w[4] = log;
        EXPECT_EQ(run(w), 0);
        int n = 0;
        for (const QByteArray &l : kvltest::readFile(log).split('\n'))
            n += l.contains('(') && !l.contains("resumed>") ? 1 : 0;
        return n;
    }

    // How many of the files under the folders (hidden ones too) hold each
    // document.
    static QList<int> perDocument(const QStringList &folders)
    {
        QList<int> out(kDocCount, 0);
        for (const QString &folder : folders) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QByteArray content = kvltest::readFile(it.next());
                for (int d = 0; d < kDocCount; ++d)
                    out[d] += content == kDocs[d] ? 1 : 0;
            }
        }
        return out;
    }
    // The documents still waiting to be sent.
    QList<int> waitingDocuments() const { return perDocument({source}); }

    QString source, receiver, script, pristine, strace;
};

// Takes every file the moment it has a final name (not a hidden temporary
// one) out of the folder, each under a name of its own.
class Receiver {
public:
    Receiver(QString folder, QString into) : m_folder(std::move(folder)), m_into(std::move(into))
    {
        m_thread = std::thread([this] {
            int n = 0;
            while (!m_stop) {
                for (const QString &name : QDir(m_folder).entryList(QDir::Files))
                    ::rename(QFile::encodeName(m_folder + QLatin1Char('/') + name).constData(),
                             QFile::encodeName(m_into + QStringLiteral("/%1.%2").arg(++n).arg(name)).constData());
                ::usleep(500);
            }
        });
    }
    ~Receiver()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    QString m_folder, m_into;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A run killed at every write, sync, rename and ledger sync of the send,
// then run clean twice: each document reaches the receiver that takes it
// at once exactly once, or, where the runs cannot tell, is said at level 2
// and still waits in the work area; no temporary file stays behind.
TEST_F(FolderSendRun, AKilledSendNeverDeliversTwiceNorLoses)
{
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is missing";
    const char *const groups[] = {"rename,renameat,renameat2", "fsync", "fdatasync", "write,pwrite64"};
    QStringList failures;
    for (const char *group : groups) {
        const QString calls = QLatin1String(group);
        const int points = callsOfCleanRun(calls);
        // Every point, but only about six of the many writes.
        const int step = points > 24 ? points / 6 : 1;
        for (int n = 1; n <= points; n += step) {
            prepare();
            const QString taken = kvltest::makeTempDir(QStringLiteral("taken"));
            int code = 0;
            {
                Receiver r(receiver, taken);
                if (run(traced(calls, QStringLiteral("inject=%1:signal=KILL:when=%2").arg(calls).arg(n))) != -1)
                    continue; // past the run's last call
                for (int clean = 0; clean < 2; ++clean)
                    code = std::max(code, run({}));
                ::usleep(20000);
            }
            const QList<int> got = perDocument({taken});
            const QList<int> left = waitingDocuments();
            const QStringList stray = QDir(receiver).entryList(QDir::Files | QDir::Hidden);
            for (int d = 0; d < kDocCount; ++d) {
                const bool waits = got[d] == 0 && code == 2 && left[d] > 0;
                if (got[d] != 1 && !waits)
                    failures << QStringLiteral("%1 %2: document %3 arrived %4 times (exit %5, %6 waiting)")
                                    .arg(calls)
                                    .arg(n)
                                    .arg(d + 1)
                                    .arg(got[d])
                                    .arg(code)
                                    .arg(left[d]);
            }
            if (!stray.isEmpty())
                failures << QStringLiteral("%1 %2: left at the receiver: %3").arg(calls).arg(n).arg(stray.join(' '));
        }
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
}

// A receiver's disk that is full: the send of the file that does not fit
// fails at level 2 with the system's reason, leaves no temporary file and
// the file waits in "skickas"; the files that fit are delivered.
TEST_F(FolderSendRun, AFullDiskFailsTheSendAndLeavesNothing)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty() || ::geteuid() != 0)
        GTEST_SKIP() << "a small file system needs unshare and root";
    prepare();
    QByteArray big = "<doc nr=\"4\">";
    big += QByteArray(64 * 1024, 'x') + "</doc>\n";
    kvltest::writeFile(source + QStringLiteral("/big.xml"), big);
    const QString listing = work + QStringLiteral("/listing");
    // The receiver's folder is a file system of 16 KiB, seen only by the run.
    const QString sh = QStringLiteral("mount -t tmpfs -o size=16k none \"$0\" || exit 99; \"$@\"; rc=$?; "
                                      "ls -A \"$0\" > \"%1\"; exit $rc")
                           .arg(listing);
    QByteArray err;
    const int code =
        run({unshare, QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), sh, receiver}, &err);
    if (code == 99)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    EXPECT_EQ(code, 2) << err.constData();
    EXPECT_EQ(kvltest::readFile(listing), QByteArray("doc1.xml\ndoc2.xml\n")) << err.constData();
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/export/skickas/big.xml")));
    EXPECT_EQ(QDir(work + QStringLiteral("/export/skickat")).entryList(QDir::Files),
              QStringList({"doc1.xml", "doc2.xml"}));
    const QString e = QString::fromUtf8(err);
    EXPECT_TRUE(e.contains(QStringLiteral("Kan inte skriva ")) && e.contains(QStringLiteral(".big.xml.")))
        << err.constData();
    EXPECT_TRUE(e.contains(win::systemErrorText(ENOSPC))) << err.constData();
}

} // namespace
