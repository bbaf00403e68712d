// File flows of rule runs through the fake plug-in module: fetch, chained
// transforms and send in the export and import work areas.
#include "app/sendjournal.h"
#include "progressrecorder.h"
#include "rulefixture.h"

#include <QScopeGuard>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

class RuleRun : public RuleFixture {
protected:
    void SetUp() override
    {
        RuleFixture::SetUp();
        source = base + QStringLiteral("/source");
        sent = base + QStringLiteral("/sent");
        fakeModule(QStringLiteral("plugin_src_get.so"));
        fakeModule(QStringLiteral("plugin_a_xform.so"));
        fakeModule(QStringLiteral("plugin_b_xform.so"));
        fakeModule(QStringLiteral("plugin_dst_put.so"));
    }
    // Files in the source folder, listed by the fake get step's settings.
    QString sourceFiles(const QStringList &names)
    {
        QStringList paths;
        for (const QString &n : names) {
            kvltest::writeFile(source + QLatin1Char('/') + n, (n + QLatin1Char('\n')).toUtf8());
            paths << source + QLatin1Char('/') + n;
        }
        return QStringLiteral("files=") + paths.join(QLatin1Char('|')) + QLatin1Char('\n');
    }
    // A rule that fetches f.xml, transforms it and sends it (items first..first+2).
    void fetchTransformSendRule(const QString &rule, int first)
    {
        addRule(rule, 0);
        addStep(rule, first, QStringLiteral("plugin_src_get"), 1, sourceFiles({QStringLiteral("f.xml")}));
        addStep(rule, first + 1, QStringLiteral("plugin_a_xform"), 2, QString());
        addStep(rule, first + 2, QStringLiteral("plugin_dst_put"), 3, QStringLiteral("dest=") + sent + '\n');
    }
    QString sentContent(const QString &name) const
    {
        return QString::fromUtf8(kvltest::readFile(sent + QLatin1Char('/') + name));
    }

    QString source;
    QString sent;
};

TEST_F(RuleRun, ExportFetchTransformSend)
{
    addRule(QStringLiteral("Export"), 0);
    addStep(QStringLiteral("Export"), 11, QStringLiteral("plugin_src_get"), 1,
            sourceFiles({QStringLiteral("a.xml"), QStringLiteral("bad.xml"), QStringLiteral("c.xml")}));
    addStep(QStringLiteral("Export"), 12, QStringLiteral("plugin_a_xform"), 2, QStringLiteral("fail=bad\n"));
    addStep(QStringLiteral("Export"), 13, QStringLiteral("plugin_dst_put"), 3, QStringLiteral("dest=") + sent + '\n');
    // Left waiting by an earlier run: the fetched file of that name goes in beside it.
    kvltest::writeFile(work(0, QStringLiteral("obehandlade/c.xml")), "older c\n");

    dm->RunRule(QStringLiteral("Export"));

    EXPECT_TRUE(filesOf(source).isEmpty());
    EXPECT_TRUE(filesOf(work(0, QStringLiteral("obehandlade"))).isEmpty());
    const QStringList done = filesOf(work(0, QStringLiteral("behandlade")));
    ASSERT_EQ(done.size(), 3) << done.join(' ').toStdString();
    const QString fetchedC = done[2];
    EXPECT_TRUE(fetchedC.startsWith(QStringLiteral("c_"))) << fetchedC.toStdString();
    EXPECT_EQ(filesOf(work(0, QStringLiteral("felaktiga"))), QStringList({"bad.xml"}));
    EXPECT_TRUE(filesOf(work(0, QStringLiteral("skickas"))).isEmpty());
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickat"))), done);
    EXPECT_EQ(sentContent(QStringLiteral("a.xml")), QStringLiteral("a.xml\nplugin_a_xform\n"));
    EXPECT_EQ(sentContent(QStringLiteral("c.xml")), QStringLiteral("older c\nplugin_a_xform\n"));
    EXPECT_EQ(sentContent(fetchedC), QStringLiteral("c.xml\nplugin_a_xform\n"));
    EXPECT_EQ(kvltest::readFile(work(0, QStringLiteral("behandlade/c.xml"))), QByteArray("older c\n"));
    EXPECT_TRUE(tree().contains(QStringLiteral("Filen fanns redan [") + work(0, QStringLiteral("obehandlade/c.xml"))
                                + QStringLiteral("], hämtade den nya som [") + work(0, QStringLiteral("obehandlade/"))
                                + fetchedC + QStringLiteral("] [1]")))
        << tree().toStdString();

    const QString t = tree();
    for (const char *expected : {"Kör regel: Export", "Hittade 3 filer. [8]",
                                 "xform::Lyckades: ", "xform::Misslyckades: ", "Klar med tranformationer",
                                 "Skickar fil: [", "Flyttar tempfil: a.xml [8]"})
        EXPECT_TRUE(t.contains(QString::fromUtf8(expected))) << expected << "\n" << t.toStdString();
    // The steps were given their settings folders, the log file and work folders.
    EXPECT_TRUE(callLines().contains(QStringLiteral("plugin_a_xform SetPrefsFolder ")
                                     + stepFolder(QStringLiteral("Export"), 12)));
    EXPECT_TRUE(
        callLines().contains(QStringLiteral("plugin_a_xform setWorkFolder ") + work(0, QStringLiteral("obehandlade"))));
    // Each step its own work folder below the plug-ins' one.
    EXPECT_TRUE(callLines().contains(QStringLiteral("plugin_src_get setWorkFolder ") + folders.pluginTmpFolder
                                     + QStringLiteral("Export/11/")))
        << callLines().join('\n').toStdString();
    EXPECT_TRUE(callLines().contains(QStringLiteral("plugin_dst_put setLogFile ") + folders.logFile));
    EXPECT_EQ(callsOf(QStringLiteral("plugin_src_get"), QStringLiteral("SetPluginState")),
              QStringList({QStringLiteral("plugin_src_get SetPluginState 0")}));
    EXPECT_EQ(callsOf(QStringLiteral("plugin_dst_put"), QStringLiteral("BeginStep")).size(), 1);
    // One object at a time, each released at the end of its step.
    EXPECT_EQ(callLines().count(QStringLiteral("plugin_a_xform destroy")), 1);
    EXPECT_EQ(dm->ModuleManager.InstanceCount(), 0);
}

// The sink given to the host hears the whole run, the lines of files that
// went in beside one of their name included, whether the host placed the
// file (a fetch) or the work area's movers did (an archive); nothing goes
// around it to the window.
TEST_F(RuleRun, TheHostsSinkHearsTheSameNameLinesOfTheRun)
{
    kvltest::ProgressRecorder recorder;
    dm->SetProgress(&recorder);
    const auto restore = qScopeGuard([this] { dm->SetProgress(&windowSink); });
    addRule(QStringLiteral("Export"), 0);
    addStep(QStringLiteral("Export"), 11, QStringLiteral("plugin_src_get"), 1, sourceFiles({QStringLiteral("c.xml")}));
    addStep(QStringLiteral("Export"), 12, QStringLiteral("plugin_dst_put"), 2, QStringLiteral("dest=") + sent + '\n');
    kvltest::writeFile(work(0, QStringLiteral("obehandlade/c.xml")), "older c\n");
    kvltest::writeFile(work(0, QStringLiteral("behandlade/c.xml")), "oldest c\n");

    dm->RunRule(QStringLiteral("Export"));

    const QString lines = recorder.Model().dump();
    for (const QString &expected : {QStringLiteral("Filen fanns redan [") + work(0, QStringLiteral("obehandlade/c.xml"))
                                        + QStringLiteral("], hämtade den nya som ["),
                                    QStringLiteral("Filen fanns redan [") + work(0, QStringLiteral("behandlade/c.xml"))
                                        + QStringLiteral("], flyttade in den nya som [")})
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\n" << lines.toStdString();
    EXPECT_EQ(tree(), QString());
}

TEST_F(RuleRun, ChainedTransformsWorkOnTheLatestCopyAndDropSupersededOnes)
{
    addRule(QStringLiteral("Chain"), 1);
    addStep(QStringLiteral("Chain"), 21, QStringLiteral("plugin_src_get"), 1, sourceFiles({QStringLiteral("o.xml")}));
    addStep(QStringLiteral("Chain"), 22, QStringLiteral("plugin_a_xform"), 2, QString());
    addStep(QStringLiteral("Chain"), 23, QStringLiteral("plugin_b_xform"), 3, QString());

    dm->RunRule(QStringLiteral("Chain"));

    // Import: the copy goes back to obehandlade as xformed_, the file is archived.
    EXPECT_EQ(filesOf(work(1, QStringLiteral("obehandlade"))), QStringList({"xformed_o.xml"}));
    EXPECT_EQ(kvltest::readFile(work(1, QStringLiteral("obehandlade/xformed_o.xml"))),
              QByteArray("o.xml\nplugin_a_xform\nplugin_b_xform\n"));
    EXPECT_EQ(filesOf(work(1, QStringLiteral("behandlade"))), QStringList({"o.xml"}));
    // The second transform read the first one's copy, which is gone now; it
    // was given an empty work folder.
    const QStringList first = callsOf(QStringLiteral("plugin_a_xform"), QStringLiteral("Transformfile"));
    const QStringList second = callsOf(QStringLiteral("plugin_b_xform"), QStringLiteral("Transformfile"));
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 1);
    const QString firstCopy = first.first().section(QLatin1Char(' '), 3, 3);
    EXPECT_EQ(second.first().section(QLatin1Char(' '), 2, 2), firstCopy);
    EXPECT_TRUE(second.first().endsWith(QStringLiteral("options=0")));
    EXPECT_FALSE(QFileInfo::exists(firstCopy));
    EXPECT_TRUE(callLines().contains(QStringLiteral("plugin_b_xform setWorkFolder")));
}

TEST_F(RuleRun, SendOnlyCollectsWhatWaitsAndKeepsRefusedFiles)
{
    addRule(QStringLiteral("Send"), 0);
    addStep(QStringLiteral("Send"), 31, QStringLiteral("plugin_dst_put"), 1,
            QStringLiteral("dest=") + sent + QStringLiteral("\nfail=reject\n"));
    kvltest::writeFile(work(0, QStringLiteral("obehandlade/one.xml")), "1");
    kvltest::writeFile(work(0, QStringLiteral("obehandlade/reject.xml")), "2");
    QDir().mkpath(work(0, QStringLiteral("obehandlade/folder.xml"))); // folders are not files to send

    dm->RunRule(QStringLiteral("Send"));

    EXPECT_EQ(filesOf(work(0, QStringLiteral("behandlade"))), QStringList({"one.xml", "reject.xml"}));
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickat"))), QStringList({"one.xml"}));
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickas"))), QStringList({"reject.xml"}));
    EXPECT_EQ(filesOf(sent), QStringList({"one.xml"}));
    EXPECT_TRUE(tree().contains(QStringLiteral("Skickades inte [2]"))) << tree().toStdString();

    // A second send run: skickas is sent again (refused again), nothing new collected.
    letUnload();
    dm->RunRule(QStringLiteral("Send"));
    EXPECT_EQ(callsOf(QStringLiteral("plugin_dst_put"), QStringLiteral("PutFile")).size(), 3);
}

// Partner A's invoice.xml is refused by its receiver twice: both stay in
// "skickas" (and in "behandlade"), each under its own name. Partner B's run
// shares the work area but sends only its own file and leaves A's with a
// warning. Once A's receiver takes them, both arrive and go into "skickat"
// beside what was sent earlier under that name.
TEST_F(RuleRun, WaitingFilesToSendAreKeptAndSentOnlyByTheirOwnRule)
{
    const QString sourceA = base + QStringLiteral("/a"), sourceB = base + QStringLiteral("/b");
    const QString destA = base + QStringLiteral("/to-a"), destB = base + QStringLiteral("/to-b");
    const QString invoice = sourceA + QStringLiteral("/invoice.xml");
    addRule(QStringLiteral("PartnerA"), 0);
    addStep(QStringLiteral("PartnerA"), 91, QStringLiteral("plugin_src_get"), 1,
            QStringLiteral("files=") + invoice + '\n');
    addStep(QStringLiteral("PartnerA"), 92, QStringLiteral("plugin_dst_put"), 2,
            QStringLiteral("dest=") + destA + QStringLiteral("\nfail=invoice\n"));
    addRule(QStringLiteral("PartnerB"), 0);
    addStep(QStringLiteral("PartnerB"), 93, QStringLiteral("plugin_src_get"), 1,
            QStringLiteral("files=") + sourceB + QStringLiteral("/other.xml\n"));
    addStep(QStringLiteral("PartnerB"), 94, QStringLiteral("plugin_dst_put"), 2,
            QStringLiteral("dest=") + destB + '\n');

    kvltest::writeFile(invoice, "first");
    dm->RunRule(QStringLiteral("PartnerA"));
    letUnload();
    kvltest::writeFile(invoice, "second");
    dm->RunRule(QStringLiteral("PartnerA"));
    letUnload();
    const QStringList waiting = filesOf(work(0, QStringLiteral("skickas")));
    ASSERT_EQ(waiting.size(), 2) << waiting.join(' ').toStdString();
    EXPECT_EQ(waiting[0], QStringLiteral("invoice.xml"));
    EXPECT_EQ(kvltest::readFile(work(0, QStringLiteral("skickas/invoice.xml"))), QByteArray("first"));
    EXPECT_EQ(kvltest::readFile(work(0, QStringLiteral("skickas/")) + waiting[1]), QByteArray("second"));
    EXPECT_EQ(filesOf(work(0, QStringLiteral("behandlade"))).size(), 2);
    EXPECT_EQ(kvltest::readFile(work(0, QStringLiteral("behandlade/invoice.xml"))), QByteArray("first"));
    EXPECT_TRUE(tree().contains(QStringLiteral("Filen fanns redan [") + work(0, QStringLiteral("skickas/invoice.xml"))
                                + QStringLiteral("], kopierade in den nya som [") + work(0, QStringLiteral("skickas/"))
                                + waiting[1] + QStringLiteral("] [1]")))
        << tree().toStdString();

    kvltest::writeFile(sourceB + QStringLiteral("/other.xml"), "b's");
    dm->RunRule(QStringLiteral("PartnerB"));
    letUnload();
    EXPECT_EQ(filesOf(destB), QStringList({"other.xml"}));
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickas"))), waiting);
    EXPECT_TRUE(tree().contains(
        QStringLiteral("Filen ") + work(0, QStringLiteral("skickas/invoice.xml"))
        + QStringLiteral(" lades i skickas av regeln 'PartnerA' och skickas av den; den lämnas kvar [3]")))
        << tree().toStdString();

    kvltest::writeFile(work(0, QStringLiteral("skickat/invoice.xml")), "sent last week");
    kvltest::writeFile(stepFolder(QStringLiteral("PartnerA"), 92) + QStringLiteral("/plugins.ini"),
                       (QStringLiteral("dest=") + destA + '\n').toUtf8());
    dm->RunRule(QStringLiteral("PartnerA"));
    EXPECT_TRUE(filesOf(work(0, QStringLiteral("skickas"))).isEmpty());
    EXPECT_EQ(filesOf(destA), waiting);
    EXPECT_EQ(kvltest::readFile(destA + QLatin1Char('/') + waiting[1]), QByteArray("second"));
    EXPECT_EQ(kvltest::readFile(work(0, QStringLiteral("skickat/invoice.xml"))), QByteArray("sent last week"));
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickat"))).size(), 4); // B's other.xml, and A's two beside the old one
    EXPECT_TRUE(TSendJournal(folders.workBase + QStringLiteral("intents.db"), work(0, QString())).owners().isEmpty());
}

// A second file of one name refused by a transform goes into "felaktiga"
// beside the first.
TEST_F(RuleRun, ASecondFileRefusedByATransformKeepsTheFirst)
{
    const QString orders = source + QStringLiteral("/orders.xml");
    addRule(QStringLiteral("Shop"), 1);
    addStep(QStringLiteral("Shop"), 95, QStringLiteral("plugin_src_get"), 1, QStringLiteral("files=") + orders + '\n');
    addStep(QStringLiteral("Shop"), 96, QStringLiteral("plugin_a_xform"), 2, QStringLiteral("fail=orders\n"));
    kvltest::writeFile(orders, "first");
    dm->RunRule(QStringLiteral("Shop"));
    letUnload();
    kvltest::writeFile(orders, "second");
    dm->RunRule(QStringLiteral("Shop"));

    const QStringList faulty = filesOf(work(1, QStringLiteral("felaktiga")));
    ASSERT_EQ(faulty.size(), 2) << faulty.join(' ').toStdString();
    EXPECT_EQ(kvltest::readFile(work(1, QStringLiteral("felaktiga/orders.xml"))), QByteArray("first"));
    EXPECT_EQ(kvltest::readFile(work(1, QStringLiteral("felaktiga/")) + faulty[1]), QByteArray("second"));
}

TEST_F(RuleRun, EdgesOfFetchTransformAndSend)
{
    // Fetch returning nothing; a transform on an empty obehandlade; a send
    // with an empty skickas; an import rule without transforms.
    addRule(QStringLiteral("Quiet"), 1);
    addStep(QStringLiteral("Quiet"), 41, QStringLiteral("plugin_src_get"), 1, QStringLiteral("nil=1\n"));
    addStep(QStringLiteral("Quiet"), 42, QStringLiteral("plugin_a_xform"), 2, QString());
    addStep(QStringLiteral("Quiet"), 43, QStringLiteral("plugin_dst_put"), 3, QString());
    dm->RunRule(QStringLiteral("Quiet"));
    EXPECT_TRUE(tree().contains(QStringLiteral("xform::Inga filer att behandla")));
    EXPECT_TRUE(callsOf(QStringLiteral("plugin_a_xform"), QStringLiteral("Transformfile")).isEmpty());
    EXPECT_TRUE(callsOf(QStringLiteral("plugin_dst_put"), QStringLiteral("PutFile")).isEmpty());
    EXPECT_EQ(callsOf(QStringLiteral("plugin_dst_put"), QStringLiteral("BeginStep")).size(), 1);

    letUnload();
    addRule(QStringLiteral("FetchOnly"), 1);
    kvltest::writeFile(work(1, QStringLiteral("obehandlade/here.xml")), "in place");
    const QString files = sourceFiles({QStringLiteral("new.xml")}).trimmed() + QLatin1Char('|')
        + work(1, QStringLiteral("obehandlade/here.xml")) + QLatin1Char('|') + source
        + QStringLiteral("/missing.xml\n");
    addStep(QStringLiteral("FetchOnly"), 44, QStringLiteral("plugin_src_get"), 1, files);
    dm->RunRule(QStringLiteral("FetchOnly"));
    // A file already in place is left alone, a missing one is reported, and
    // without a transform nothing is moved on for the import.
    EXPECT_EQ(filesOf(work(1, QStringLiteral("obehandlade"))), QStringList({"here.xml", "new.xml"}));
    EXPECT_EQ(kvltest::readFile(work(1, QStringLiteral("obehandlade/here.xml"))), QByteArray("in place"));
    EXPECT_TRUE(filesOf(work(1, QStringLiteral("behandlade"))).isEmpty());
    EXPECT_TRUE(tree().contains(QStringLiteral("Kunde inte flytta ") + source + QStringLiteral("/missing.xml")));
}

TEST_F(RuleRun, EventStepReportsItsFailure)
{
    fakeModule(QStringLiteral("plugin_ev_onevent.so"));
    addRule(QStringLiteral("Event"), 0);
    addStep(QStringLiteral("Event"), 51, QStringLiteral("plugin_ev_onevent"), 1,
            QStringLiteral("result=0\nerror=Servern svarade inte\n"));
    addStep(QStringLiteral("Event"), 52, QStringLiteral("plugin_ev_onevent"), 2, QStringLiteral("result=1\n"));
    dm->RunRule(QStringLiteral("Event"));
    EXPECT_TRUE(tree().contains(QStringLiteral("Servern svarade inte [2]"))) << tree().toStdString();
    EXPECT_EQ(callsOf(QStringLiteral("plugin_ev_onevent"), QStringLiteral("execute")).size(), 2);
}

// A transform that says done but leaves no result has not succeeded: the
// file goes to "felaktiga" with the failure named, and nothing is sent.
TEST_F(RuleRun, ATransformDoneWithoutItsResultHasFailed)
{
    addRule(QStringLiteral("Gone"), 0);
    addStep(QStringLiteral("Gone"), 81, QStringLiteral("plugin_src_get"), 1, sourceFiles({QStringLiteral("g.xml")}));
    addStep(QStringLiteral("Gone"), 82, QStringLiteral("plugin_a_xform"), 2, QStringLiteral("gone=1\n"));
    addStep(QStringLiteral("Gone"), 83, QStringLiteral("plugin_dst_put"), 3, QStringLiteral("dest=") + sent + '\n');
    dm->RunRule(QStringLiteral("Gone"));

    EXPECT_EQ(filesOf(work(0, QStringLiteral("felaktiga"))), QStringList({"g.xml"}));
    EXPECT_TRUE(filesOf(work(0, QStringLiteral("skickas"))).isEmpty());
    EXPECT_TRUE(filesOf(sent).isEmpty());
    EXPECT_TRUE(tree().contains(QStringLiteral("xform::Misslyckades: ") + work(0, QStringLiteral("obehandlade/g.xml"))
                                + QStringLiteral(": resultatet "))
                && tree().contains(QStringLiteral(" finns inte [2]")))
        << tree().toStdString();
}

// Transform copies made in a folder of the test (on another file system
// than the work areas, say), private as temporary files are.
class TempFolderServices : public TWorkAreaRunServices {
public:
    TempFolderServices(const Folders &f, const QString &tmp) : TWorkAreaRunServices(f), m_tmp(tmp) {}
    QString NewTempFileName() override
    {
        const QString name = m_tmp + QStringLiteral("/copy") + QString::number(++m_count) + QStringLiteral(".tmp");
        kvltest::writeFile(name, QByteArray());
        QFile::setPermissions(name, QFile::ReadOwner | QFile::WriteOwner);
        return name;
    }

private:
    QString m_tmp;
    int m_count = 0;
};

TEST_F(RuleRun, TransformCopiesOnAnotherFileSystemStillArrive)
{
    const QString shm = QStringLiteral("/dev/shm");
    struct statfs fs {};
    struct stat a {
    }, b{};
    if (::statfs(QFile::encodeName(shm).constData(), &fs) != 0 || fs.f_type != 0x01021994 /* tmpfs */
        || ::stat(QFile::encodeName(shm).constData(), &a) != 0 || ::stat(QFile::encodeName(base).constData(), &b) != 0
        || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no tmpfs on another file system than the test folders (/dev/shm)";
    const QString tmp =
        shm + QStringLiteral("/kvltest-") + QFileInfo(base).fileName() + QLatin1Char('-') + QString::number(::getpid());
    QDir().mkpath(tmp);
    makeHost(std::make_unique<TempFolderServices>(folders, tmp));

    fetchTransformSendRule(QStringLiteral("Far"), 61);
    dm->RunRule(QStringLiteral("Far"));

    EXPECT_EQ(sentContent(QStringLiteral("f.xml")), QStringLiteral("f.xml\nplugin_a_xform\n"));
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickat"))), QStringList({"f.xml"}));
    EXPECT_TRUE(filesOf(tmp).isEmpty()) << "the copy was moved away from the tmpfs";
    QDir(tmp).removeRecursively();
}

// A send folder that cannot take the copy: the file stays unprocessed and
// no copy is left anywhere; once it can, the copy arrives with the mode of
// a new file.
TEST_F(RuleRun, ACopyThatCannotBePlacedLeavesItsFileAndNoCopy)
{
    const QString tmp = base + QStringLiteral("/copies");
    QDir().mkpath(tmp);
    makeHost(std::make_unique<TempFolderServices>(folders, tmp));
    fetchTransformSendRule(QStringLiteral("Blocked"), 71);
    // "skickas" is a file: no folder can be made there.
    kvltest::writeFile(work(0, QStringLiteral("skickas")), "in the way");

    dm->RunRule(QStringLiteral("Blocked"));

    EXPECT_EQ(filesOf(work(0, QStringLiteral("obehandlade"))), QStringList({"f.xml"}));
    EXPECT_TRUE(filesOf(work(0, QStringLiteral("behandlade"))).isEmpty());
    EXPECT_TRUE(filesOf(tmp).isEmpty()) << filesOf(tmp).join(' ').toStdString();
    EXPECT_TRUE(tree().contains(QStringLiteral("; filen ligger kvar i "))) << tree().toStdString();
    EXPECT_TRUE(tree().contains(QStringLiteral(" [2]"))) << tree().toStdString();

    letUnload();
    QFile::remove(work(0, QStringLiteral("skickas")));
    dm->RunRule(QStringLiteral("Blocked"));
    EXPECT_EQ(filesOf(work(0, QStringLiteral("behandlade"))), QStringList({"f.xml"}));
    EXPECT_EQ(sentContent(QStringLiteral("f.xml")), QStringLiteral("f.xml\nplugin_a_xform\n"));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(modeOf(work(0, QStringLiteral("skickat/f.xml"))), mode_t(0666 & ~mask));
    EXPECT_TRUE(filesOf(tmp).isEmpty());
}

// What a killed run left half-copied in the work folders goes at the start
// of the next run, which says so once and ends without an error; a copy
// that a live process still writes (it holds it locked) stays.
TEST_F(RuleRun, CutShortCopiesOfAKilledRunAreRemoved)
{
    addRule(QStringLiteral("Send"), 0);
    addStep(QStringLiteral("Send"), 81, QStringLiteral("plugin_dst_put"), 1, QStringLiteral("dest=") + sent + '\n');
    kvltest::writeFile(work(0, QStringLiteral("obehandlade/one.xml")), "1");
    kvltest::writeFile(work(0, QStringLiteral("obehandlade/.kvl-transfer-Ab12Cd")), "half");
    kvltest::writeFile(work(0, QStringLiteral("skickat/.kvl-transfer-Xy34Zw")), "half");
    const QString live = work(0, QStringLiteral("behandlade/.kvl-transfer-Live01"));
    kvltest::writeFile(live, "being written");
    const int fd = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    dm->RunRule(QStringLiteral("Send"));
    ::close(fd);

    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickat"))), QStringList({"one.xml"}));
    EXPECT_EQ(filesOf(work(0, QStringLiteral("obehandlade"))), QStringList());
    EXPECT_TRUE(QFileInfo::exists(live));
    EXPECT_FALSE(tree().contains(QStringLiteral("[2]"))) << tree().toStdString();
    EXPECT_EQ(tree().count(QStringLiteral("\n  Ofullständiga kopior från en avbruten körning togs bort: ")), 1)
        << tree().toStdString();
    EXPECT_TRUE(tree().contains(QStringLiteral(".kvl-transfer-Ab12Cd, ")));
}

} // namespace
