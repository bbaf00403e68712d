#include "app/maindm.h"
#include "app/mainform.h"
#include "app/progressform.h"
#include "foundation/exceptiontext.h"
#include "foundation/winutil.h"
#include "platform/win/fileops.h"
#include "platform/dataset/clientdataset.h"
#include "progressrecorder.h"
#include "testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

class WorkFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        dm = std::make_unique<TMainDM>();
        progress = std::make_unique<kvltest::ProgressRecorder>();
        dm->SetProgress(progress.get());
        InstanceFolderName = QStringLiteral("wf-%1").arg(++counter);
        try {
            dm->loadSettings();
        } catch (const std::exception &) {
            // No constants table here; the settings themselves are loaded.
        }
        base = GetPrefsFolder(QString());
    }
    void TearDown() override { InstanceFolderName.clear(); }
    void force(const QString &folder)
    {
        dm->InstallningarCDS->Edit();
        dm->InstallningarCDS->FieldByName(QStringLiteral("FORCED_WORKFOLDER"))->SetAsString(folder);
        dm->InstallningarCDS->Post();
    }
    QString dump() const { return progress->Model().dump(); }

    static inline int counter = 0;
    std::unique_ptr<kvltest::ProgressRecorder> progress;
    std::unique_ptr<TMainDM> dm;
    QString base;
};

TEST_F(WorkFolders, GettersFollowTheFlagAndTheForcedFolder)
{
    const QString forced = kvltest::makeTempDir(QStringLiteral("xml"));
    struct Case {
        bool forced;
        int flag;
        QString subdir;
        QString expected; // relative to the base
    } cases[] = {
        {false, 0, QString(), QStringLiteral("export/")},
        {false, 1, QStringLiteral("obehandlade"), QStringLiteral("import/obehandlade")},
        {false, 7, QStringLiteral("skickat"), QStringLiteral("import/skickat")},
        {true, 1, QStringLiteral("obehandlade"), QStringLiteral("import/obehandlade")},
        {true, 0, QString(), QStringLiteral("export/")},
    };
    for (const auto &c : cases) {
        force(c.forced ? forced : QString());
        const QString root = c.forced ? forced + QLatin1Char('/') : base;
        EXPECT_EQ(dm->getWorkFolder(c.flag, c.subdir), root + c.expected) << c.flag << c.subdir.toStdString();
        EXPECT_EQ(dm->getArchiveFolder(c.flag, c.subdir), root + c.expected);
    }
    // A settings save lays out both trees of the work area in use.
    dm->saveSettings();
    for (const char *sub : {"obehandlade", "behandlade", "felaktiga", "skickas", "skickat"}) {
        EXPECT_TRUE(QFileInfo(forced + QStringLiteral("/import/") + QLatin1String(sub)).isDir()) << sub;
        EXPECT_TRUE(QFileInfo(forced + QStringLiteral("/export/") + QLatin1String(sub)).isDir()) << sub;
    }
    EXPECT_EQ(EnvironmentInfoValue(QStringLiteral("FolderImportWork")), forced + QStringLiteral("/import/"));
    EXPECT_FALSE(dm->getScriptFolder().endsWith(QLatin1Char('/')));
}

TEST_F(WorkFolders, ArchiveCompleteFileKeepsAnExistingTargetAndArchivesUnderANewName)
{
    const QString in = dm->getWorkFolder(1, QStringLiteral("obehandlade"));
    const QString folder = dm->getWorkFolder(1, QStringLiteral("behandlade/orders"));
    const QString archived = folder + QStringLiteral("/a.xml");
    kvltest::writeFile(archived, "old");
    kvltest::writeFile(in + QStringLiteral("/a.xml"), "new");

    // The web shop's second "a.xml" goes in beside the first, and the log says under which name.
    dm->ArchiveCompleteFile(in + QStringLiteral("/a.xml"), QStringLiteral("orders"), 1, false);
    EXPECT_FALSE(QFileInfo::exists(in + QStringLiteral("/a.xml")));
    EXPECT_EQ(kvltest::readFile(archived), QByteArray("old"));
    QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), 2) << names.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(names[1].startsWith(QStringLiteral("a_")) && names[1].endsWith(QStringLiteral(".xml")))
        << names[1].toStdString();
    EXPECT_EQ(kvltest::readFile(folder + QLatin1Char('/') + names[1]), QByteArray("new"));
    EXPECT_TRUE(dump().contains(QStringLiteral("Filen fanns redan [") + archived + QStringLiteral("], arkiverade som [")
                                + folder + QLatin1Char('/') + names[1] + QLatin1Char(']')))
        << dump().toStdString();

    // A third one in the same second gets a counter.
    kvltest::writeFile(in + QStringLiteral("/a.xml"), "third");
    dm->ArchiveCompleteFile(in + QStringLiteral("/a.xml"), QStringLiteral("orders"), 1, false);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3);

    // Asked to, the file replaces the one of its name.
    kvltest::writeFile(in + QStringLiteral("/a.xml"), "newest");
    dm->ArchiveCompleteFile(in + QStringLiteral("/a.xml"), QStringLiteral("orders"), 1, true);
    EXPECT_FALSE(QFileInfo::exists(in + QStringLiteral("/a.xml")));
    EXPECT_EQ(kvltest::readFile(archived), QByteArray("newest"));
    EXPECT_TRUE(dump().contains(QStringLiteral("Arkiverade fil : +[") + archived));
}

// The web shop's orders.xml fails twice in turn: the first stays in
// "felaktiga" (the report of its failure names it), the second goes in
// beside it under a name with a time stamp, and a warning names both.
TEST_F(WorkFolders, ASecondFaultyFileOfTheSameNameGoesInBesideTheFirst)
{
    const QString in = dm->getWorkFolder(1, QStringLiteral("obehandlade"));
    const QString bad = dm->getWorkFolder(1, QStringLiteral("felaktiga/x"));
    kvltest::writeFile(in + QStringLiteral("/orders.xml"), "first");
    dm->ArchiveFailedFile(in + QStringLiteral("/orders.xml"), QStringLiteral("x"), 1);
    kvltest::writeFile(in + QStringLiteral("/orders.xml"), "second");
    dm->ArchiveFailedFile(in + QStringLiteral("/orders.xml"), QStringLiteral("x"), 1);

    EXPECT_FALSE(QFileInfo::exists(in + QStringLiteral("/orders.xml")));
    EXPECT_EQ(kvltest::readFile(bad + QStringLiteral("/orders.xml")), QByteArray("first"));
    const QStringList names = QDir(bad).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), 2) << names.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^orders_\\d{8}-\\d{6}\\.xml$")).match(names[1]).hasMatch())
        << names[1].toStdString();
    EXPECT_EQ(kvltest::readFile(bad + QLatin1Char('/') + names[1]), QByteArray("second"));
    EXPECT_TRUE(dump().contains(QStringLiteral("Filen fanns redan [") + bad
                                + QStringLiteral("/orders.xml], arkiverade som [") + bad + QLatin1Char('/') + names[1]
                                + QStringLiteral("] [1]")))
        << dump().toStdString();
}

// A processed file that cannot be moved is recorded in the work area's
// journal: the next listing moves it once it can, reports it while it
// cannot, and never offers it for import again; a new file under the same
// name is a new file.
TEST_F(WorkFolders, AFileThatCannotBeArchivedIsJournalledAndNeverOfferedAgain)
{
    const QString in = dm->getWorkFolder(1, QStringLiteral("obehandlade"));
    const QString done = dm->getWorkFolder(1, QStringLiteral("behandlade"));
    const QString file = in + QStringLiteral("/order\nshop.xml");
    kvltest::writeFile(file, "<orders/>");
    // A file where the folder should be: nothing can go in there (also not for root).
    QDir(done).removeRecursively();
    kvltest::writeFile(done, "not a folder");

    dm->ArchiveCompleteFile(file, QString(), 1, false);
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(dump().contains(QStringLiteral("Kunde inte flytta fil, gör detta manuellt: ") + win::escapedName(file)
                                + QStringLiteral(": ")))
        << dump().toStdString();
    EXPECT_TRUE(dump().contains(QStringLiteral("antecknad i arbetsområdets journal"))) << dump().toStdString();

    // Still blocked: left out and reported.
    const QString other = in + QStringLiteral("/other.xml");
    kvltest::writeFile(other, "<x/>");
    EXPECT_EQ(dm->SettleJournal(1, {file, other}), QStringList{other});
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(dump().contains(QStringLiteral("lästes in i en tidigare körning och läses inte in igen")))
        << dump().toStdString();

    // The folder can be written again: the file goes where it was meant to.
    QFile::remove(done);
    EXPECT_TRUE(dm->SettleJournal(1, {file}).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(kvltest::readFile(done + QStringLiteral("/order\nshop.xml")), QByteArray("<orders/>"));

    // The same name with other content later is imported as usual.
    kvltest::writeFile(done + QStringLiteral("x"), "blocker");
    kvltest::writeFile(file, "<orders>1</orders>");
    EXPECT_EQ(dm->SettleJournal(1, {file}), QStringList{file});
}

TEST_F(WorkFolders, CleanUpXFormedNeverDeletesATransformedFileSilently)
{
    const QString in = dm->getWorkFolder(1, QStringLiteral("obehandlade")) + QLatin1Char('/');
    const QString bad = dm->getWorkFolder(1, QStringLiteral("felaktiga")) + QLatin1Char('/');
    kvltest::writeFile(in + QStringLiteral("xformed_1.xml"), "one");
    kvltest::writeFile(in + QStringLiteral("XFORMED_2.xml"), "two");
    kvltest::writeFile(in + QStringLiteral("plain.xml"), "keep");
    kvltest::writeFile(bad + QStringLiteral("XFORMED_2.xml"), "taken");
    ASSERT_TRUE(QFile::link(in + QStringLiteral("plain.xml"), in + QStringLiteral("xformed_link.xml")));

    dm->CleanUpXFormed(1);
    EXPECT_EQ(kvltest::readFile(bad + QStringLiteral("xformed_1.xml")), QByteArray("one"));
    EXPECT_FALSE(QFileInfo::exists(in + QStringLiteral("xformed_1.xml")));
    // The name is taken in "felaktiga": the file goes in beside the one there.
    EXPECT_FALSE(QFileInfo::exists(in + QStringLiteral("XFORMED_2.xml")));
    EXPECT_EQ(kvltest::readFile(bad + QStringLiteral("XFORMED_2.xml")), QByteArray("taken"));
    const QStringList second = QDir(bad).entryList({QStringLiteral("XFORMED_2_*.xml")}, QDir::Files);
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(kvltest::readFile(bad + second[0]), QByteArray("two"));
    EXPECT_TRUE(dump().contains(QStringLiteral("Filen fanns redan [") + bad + QStringLiteral("XFORMED_2.xml]")))
        << dump().toStdString();
    EXPECT_TRUE(QFileInfo::exists(in + QStringLiteral("plain.xml")));
    // A link is no transformed file: it stays where it is, reported.
    EXPECT_TRUE(QFileInfo(in + QStringLiteral("xformed_link.xml")).isSymLink());
    EXPECT_FALSE(QFileInfo(bad + QStringLiteral("xformed_link.xml")).exists());
    EXPECT_TRUE(dump().contains(QStringLiteral("xformed_link.xml"))) << dump().toStdString();
}

// The work areas say what they did into the sink they were given and
// nowhere around it: the window of the moment hears none of it, and given
// no sink they say nothing, though the work is done.
TEST_F(WorkFolders, ReportsReachTheGivenSinkOnly)
{
    TProgressForm window;
    const QString in = dm->getWorkFolder(1, QStringLiteral("obehandlade")) + QLatin1Char('/');
    kvltest::writeFile(in + QStringLiteral("xformed_a.xml"), "a");
    dm->CleanUpXFormed(1);
    EXPECT_TRUE(dump().contains(QStringLiteral("Rensar omvandlade filer: ") + in)) << dump().toStdString();

    // The main window's movers report where the window was told to.
    TMainForm form;
    form.SetProgress(progress.get());
    const QString src = kvltest::makeTempDir(QStringLiteral("src"));
    kvltest::writeFile(in + QStringLiteral("xformed_o.xml"), "waiting");
    kvltest::writeFile(src + QStringLiteral("/o.xml"), "new");
    form.MoveForImport(src + QStringLiteral("/o.xml"), QStringLiteral("o.xml"), 1);
    EXPECT_TRUE(dump().contains(QStringLiteral("Filen fanns redan [") + in
                                + QStringLiteral("xformed_o.xml], flyttade in den nya som [")))
        << dump().toStdString();
    EXPECT_EQ(window.Model().dump(), QString());

    progress->Clear();
    dm->SetProgress(nullptr);
    form.SetProgress(nullptr);
    kvltest::writeFile(in + QStringLiteral("xformed_b.xml"), "b");
    kvltest::writeFile(src + QStringLiteral("/o.xml"), "newer");
    dm->CleanUpXFormed(1);
    form.MoveForImport(src + QStringLiteral("/o.xml"), QStringLiteral("o.xml"), 1);
    kvltest::writeFile(src + QStringLiteral("/o.xml"), "newest");
    form.MoveForImport(src + QStringLiteral("/o.xml"), QStringLiteral("o.xml"), 1);
    EXPECT_FALSE(QFileInfo::exists(in + QStringLiteral("xformed_b.xml")));
    EXPECT_EQ(QDir(in).entryList({QStringLiteral("xformed_o*.xml")}, QDir::Files).size(), 2);
    EXPECT_EQ(dump(), QString());
    EXPECT_EQ(window.Model().dump(), QString());
}

TEST_F(WorkFolders, MainWindowMoversUseTheWorkAreaOfTheFlag)
{
    TMainForm form;
    const QString src = kvltest::makeTempDir(QStringLiteral("src"));
    kvltest::writeFile(src + QStringLiteral("/o.xml"), "t");
    form.MoveForImport(src + QStringLiteral("/o.xml"), QStringLiteral("/any/where/order.xml"), 1);
    EXPECT_EQ(kvltest::readFile(dm->getWorkFolder(1, QStringLiteral("obehandlade/xformed_order.xml"))),
              QByteArray("t"));

    kvltest::writeFile(src + QStringLiteral("/e.xml"), "new");
    kvltest::writeFile(dm->getWorkFolder(0, QStringLiteral("behandlade/e.xml")), "old");
    form.ArchiveContent(src + QStringLiteral("/e.xml"), 0);
    EXPECT_EQ(kvltest::readFile(dm->getWorkFolder(0, QStringLiteral("behandlade/e.xml"))), QByteArray("old"));
    EXPECT_EQ(QDir(dm->getWorkFolder(0, QStringLiteral("behandlade")))
                  .entryList({QStringLiteral("e_*.xml")}, QDir::Files)
                  .size(),
              1);
    try {
        form.MoveToSent(src + QStringLiteral("/gone.xml"), 0);
        FAIL() << "expected a failure";
    } catch (const std::exception &e) {
        EXPECT_TRUE(messageOf(e).startsWith(QStringLiteral("Kunde inte flytta fil, gör detta manuellt: ") + src
                                            + QStringLiteral("/gone.xml: ")))
            << messageOf(e).toStdString();
    }
}

} // namespace
