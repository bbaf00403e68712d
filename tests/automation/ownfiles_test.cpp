// The program's own files as cron runs meet them: a link planted at one is
// never written through (the run fails, naming it, and the link's target is
// as it was), a file that lands beside one of its name is no trouble (the
// run stays quiet), and a log that cannot be opened is said once in the
// program's own words.
#include "commandlinefixture.h"
#include "import/documentkeystore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file a planted link points at: what must stay as it was.
struct Victim {
    QString path;
    QByteArray bytes;
    ino_t inode = 0;

    explicit Victim(const QString &file, const QByteArray &content = "victim's own bytes\n")
        : path(file),
          bytes(content)
    {
        kvltest::writeFile(path, bytes);
        inode = inodeOf(path);
    }
    static ino_t inodeOf(const QString &file)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_ino : 0;
    }
    void expectUntouched() const
    {
        EXPECT_EQ(inodeOf(path), inode) << path.toStdString() << " was replaced";
        EXPECT_EQ(kvltest::readFile(path), bytes) << path.toStdString() << " was written";
    }
};

void plantLink(const QString &target, const QString &at)
{
    QFile::remove(at);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0)
        << at.toStdString();
}

class OwnFiles : public CommandLineRun {
protected:
    OwnFiles() : CommandLineRun("ownfiles") {}

    QString area(const QString &folder) const { return work + QStringLiteral("/import/") + folder; }
    QStringList files(const QString &folder) const { return QDir(area(folder)).entryList(QDir::Files, QDir::Name); }
    void putSample(const char *name)
    {
        kvltest::writeFile(
            area(QStringLiteral("obehandlade/")) + QString::fromLatin1(name),
            kvltest::readFile(kvltest::fixture(QStringLiteral("import/samples/") + QLatin1String(name))));
    }
    // A script that keeps a time in the timestamp store.
    int saveTimestamp(QByteArray *err)
    {
        const QString script = work + QStringLiteral("/stamp.pas");
        kvltest::writeFile(script, "begin\r\n  SaveTimestampByName('senast', 45000.5);\r\nend.\r\n");
        return kvarnlink({QStringLiteral("/runscript"), script}, QString(), err);
    }
};

TEST_F(OwnFiles, ALinkAtTheTimestampStoreOrItsLockIsNeverWrittenThrough)
{
    for (const char *name : {"timestamps.xml", "timestamps.xml.lock"}) {
        SCOPED_TRACE(name);
        const QString at = work + QLatin1Char('/') + QLatin1String(name);
        const Victim victim(kvltest::makeTempDir(QStringLiteral("elsewhere")) + QStringLiteral("/target.xml"));
        plantLink(victim.path, at);
        QByteArray err;
        EXPECT_EQ(saveTimestamp(&err), 2) << err.constData();
        EXPECT_TRUE(err.contains(QFile::encodeName(at) + " är en symbolisk länk")) << err.constData();
        victim.expectUntouched();
        EXPECT_TRUE(QFileInfo(at).isSymLink());
        QFile::remove(at);
    }
    // Without the links the store is written as ever.
    QByteArray err;
    EXPECT_EQ(saveTimestamp(&err), 0) << err.constData();
    EXPECT_TRUE(kvltest::readFile(work + QStringLiteral("/timestamps.xml")).contains("<senast")) << log().constData();
}

// The instance's copy of the log settings is made when it is missing: a
// link planted in its place (to a file that is not there) is refused, and
// nothing is made at the link's target.
TEST_F(OwnFiles, ALinkAtTheInstancesLogSettingsIsNotFollowed)
{
    const QString at = work + QStringLiteral("/log4d.props");
    const QString target = kvltest::makeTempDir(QStringLiteral("elsewhere")) + QStringLiteral("/planted.props");
    plantLink(target, at);
    QByteArray err;
    kvarnlink({QStringLiteral("/import")}, QString(), &err);
    EXPECT_TRUE(err.contains(QFile::encodeName(at) + " är en symbolisk länk")) << err.constData();
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo(at).isSymLink());
}

// The company's key store keeps a lock file per run in its folder "runs":
// planted as a link, the folder is refused and nothing is made behind it.
TEST_F(OwnFiles, ALinkAtTheKeyStoresRunsFolderIsRefused)
{
    const QString elsewhere = kvltest::makeTempDir(QStringLiteral("runs-elsewhere"));
    const Victim kept(elsewhere + QStringLiteral("/kept.txt"));
    const QString runs = company + QStringLiteral("/kvarnlink/runs");
    QDir(runs).removeRecursively();
    QDir().mkpath(company + QStringLiteral("/kvarnlink"));
    plantLink(elsewhere, runs);
    putSample("02_order.xml");
    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 2) << err.constData();
    EXPECT_TRUE(err.contains(QFile::encodeName(runs) + " är en symbolisk länk")) << err.constData();
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.txt")});
    kept.expectUntouched();
    EXPECT_FALSE(erp("atOrder").contains(QStringLiteral("W-4711")));
}

// The lock file on which runs say that they wait for the key store, and the
// journal a run writes its keys' steps to, are the store's own too: planted
// as a link, each is refused and its target kept.
TEST_F(OwnFiles, ALinkAtTheKeyStoresRunFilesIsRefused)
{
    // The store they are beside, as any keyed import leaves it (its runs'
    // folder without it would be a store that is gone).
    TDocumentKeyStore(company + QStringLiteral("/kvarnlink/dokumentnycklar.db"))
        .find(company, QStringLiteral("order"), QStringLiteral("ingen"));
    for (const char *name : {"vantar.lock", "journal-1"}) {
        SCOPED_TRACE(name);
        const QString elsewhere = kvltest::makeTempDir(QStringLiteral("wait-elsewhere"));
        const Victim kept(elsewhere + QStringLiteral("/kept.txt"));
        const QString at = company + QStringLiteral("/kvarnlink/runs/") + QLatin1String(name);
        QDir().mkpath(company + QStringLiteral("/kvarnlink/runs"));
        QFile::remove(at);
        plantLink(elsewhere + QStringLiteral("/kept.txt"), at);
        putSample("02_order.xml");
        QByteArray err;
        EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 2) << err.constData();
        EXPECT_TRUE(err.contains(QFile::encodeName(at) + " är en symbolisk länk")) << err.constData();
        kept.expectUntouched();
        EXPECT_TRUE(QFileInfo(at).isSymLink());
        EXPECT_FALSE(erp("atOrder").contains(QStringLiteral("W-4711")));
        QFile::remove(at);
    }
}

// A shop that always sends the same name: each file is kept beside the one
// before it, and the run says so in the log only.
TEST_F(OwnFiles, AFileArchivedBesideOneOfItsNameKeepsTheRunQuiet)
{
    putSample("07_priser.xml");
    ASSERT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    putSample("07_priser.xml");
    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 0) << log().constData();
    EXPECT_EQ(err, QByteArray());
    EXPECT_TRUE(log().contains("Filen fanns redan ["
                               + QFile::encodeName(area(QStringLiteral("behandlade/07_priser.xml")))
                               + "], arkiverade som ["))
        << log().constData();
    EXPECT_EQ(files(QStringLiteral("behandlade")).size(), 2);
}

// A log that cannot be opened: its folder is a file, or the file a folder.
TEST_F(OwnFiles, ALogThatCannotBeOpenedIsSaidOnceInTheProgramsWords)
{
    const QString logs = work + QStringLiteral("/logs");
    for (const bool folderIsFile : {true, false}) {
        SCOPED_TRACE(folderIsFile ? "logs is a file" : "log.txt is a folder");
        QDir(logs).removeRecursively();
        if (folderIsFile)
            kvltest::writeFile(logs, "not a folder");
        else
            ASSERT_TRUE(QDir().mkpath(logs + QStringLiteral("/log.txt")));
        QByteArray err;
        EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 0) << err.constData();
        const QList<QByteArray> lines = err.trimmed().split('\n');
        ASSERT_EQ(lines.size(), 1) << err.constData();
        EXPECT_TRUE(lines[0].startsWith("Kvarnlink: loggen kan inte skrivas (")) << err.constData();
        EXPECT_TRUE(lines[0].contains(folderIsFile ? QFile::encodeName(logs) + " är en fil, inte en mapp"
                                                   : QFile::encodeName(logs) + "/log.txt är en mapp"))
            << err.constData();
        EXPECT_TRUE(lines[0].endsWith("); körningen fortsätter utan logg")) << err.constData();
        QFile::remove(logs);
    }
}

} // namespace
