#include "app/maindm.h"
#include "app/mainform.h"
#include "app/progressform.h"
#include "foundation/exceptiontext.h"
#include "foundation/winutil.h"
#include "platform/dataset/clientdataset.h"
#include "testenv.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

class WorkFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        dm = std::make_unique<TMainDM>();
        progress = std::make_unique<TProgressForm>();
        ProgressForm = progress.get();
        InstanceFolderName = QStringLiteral("wf-%1").arg(++counter);
        try {
            dm->loadSettings();
        } catch (const std::exception &) {
            // No constants table here; the settings themselves are loaded.
        }
        base = GetPrefsFolder(QString());
    }
    void TearDown() override
    {
        ProgressForm = nullptr;
        InstanceFolderName.clear();
    }
    void force(const QString &folder)
    {
        dm->InstallningarCDS->Edit();
        dm->InstallningarCDS->FieldByName(QStringLiteral("FORCED_WORKFOLDER"))->SetAsString(folder);
        dm->InstallningarCDS->Post();
    }
    QString dump() const { return progress->Model().dump(); }

    static inline int counter = 0;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TProgressForm> progress;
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

TEST_F(WorkFolders, ArchiveCompleteFileRefusesOrReplacesAnExistingTarget)
{
    const QString in = dm->getWorkFolder(1, QStringLiteral("obehandlade"));
    const QString archived = dm->getWorkFolder(1, QStringLiteral("behandlade/orders")) + QStringLiteral("/a.xml");
    kvltest::writeFile(archived, "old");
    kvltest::writeFile(in + QStringLiteral("/a.xml"), "new");

    dm->ArchiveCompleteFile(in + QStringLiteral("/a.xml"), QStringLiteral("orders"), 1, false);
    EXPECT_TRUE(dump().contains(QStringLiteral("Filen fanns redan [") + archived + QLatin1Char(']'))) << dump().toStdString();
    EXPECT_EQ(kvltest::readFile(in + QStringLiteral("/a.xml")), QByteArray("new"));
    EXPECT_EQ(kvltest::readFile(archived), QByteArray("old"));

    dm->ArchiveCompleteFile(in + QStringLiteral("/a.xml"), QStringLiteral("orders"), 1, true);
    EXPECT_FALSE(QFileInfo::exists(in + QStringLiteral("/a.xml")));
    EXPECT_EQ(kvltest::readFile(archived), QByteArray("new"));
    EXPECT_TRUE(dump().contains(QStringLiteral("Arkiverade fil : +[") + archived));

    // A faulty file always replaces.
    kvltest::writeFile(in + QStringLiteral("/b.xml"), "bad");
    kvltest::writeFile(dm->getWorkFolder(1, QStringLiteral("felaktiga/x/b.xml")), "older");
    dm->ArchiveFailedFile(in + QStringLiteral("/b.xml"), QStringLiteral("x"), 1);
    EXPECT_EQ(kvltest::readFile(dm->getWorkFolder(1, QStringLiteral("felaktiga/x/b.xml"))), QByteArray("bad"));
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
    // The name is taken in "felaktiga": the file stays and is reported.
    EXPECT_EQ(kvltest::readFile(in + QStringLiteral("XFORMED_2.xml")), QByteArray("two"));
    EXPECT_EQ(kvltest::readFile(bad + QStringLiteral("XFORMED_2.xml")), QByteArray("taken"));
    EXPECT_TRUE(dump().contains(QStringLiteral("Kunde inte flytta omvandlad fil"))) << dump().toStdString();
    EXPECT_TRUE(QFileInfo::exists(in + QStringLiteral("plain.xml")));
    // A link is no transformed file: it stays where it is, reported.
    EXPECT_TRUE(QFileInfo(in + QStringLiteral("xformed_link.xml")).isSymLink());
    EXPECT_FALSE(QFileInfo(bad + QStringLiteral("xformed_link.xml")).exists());
    EXPECT_TRUE(dump().contains(QStringLiteral("xformed_link.xml"))) << dump().toStdString();
}

TEST_F(WorkFolders, MainWindowMoversUseTheWorkAreaOfTheFlag)
{
    TMainForm form;
    const QString src = kvltest::makeTempDir(QStringLiteral("src"));
    kvltest::writeFile(src + QStringLiteral("/o.xml"), "t");
    form.MoveForImport(src + QStringLiteral("/o.xml"), QStringLiteral("/any/where/order.xml"), 1);
    EXPECT_EQ(kvltest::readFile(dm->getWorkFolder(1, QStringLiteral("obehandlade/xformed_order.xml"))), QByteArray("t"));

    kvltest::writeFile(src + QStringLiteral("/e.xml"), "new");
    kvltest::writeFile(dm->getWorkFolder(0, QStringLiteral("behandlade/e.xml")), "old");
    form.ArchiveContent(src + QStringLiteral("/e.xml"), 0);
    EXPECT_EQ(kvltest::readFile(dm->getWorkFolder(0, QStringLiteral("behandlade/e.xml"))), QByteArray("new"));
    try {
        form.MoveToSent(src + QStringLiteral("/gone.xml"), 0);
        FAIL() << "expected a failure";
    } catch (const std::exception &e) {
        EXPECT_EQ(messageOf(e), QStringLiteral("Kunde inte flytta fil, gör detta manuellt") + src + QStringLiteral("/gone.xml"));
    }
}

} // namespace
