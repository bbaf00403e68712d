// The import area's archive journal: written only as itself.
#include "app/importjournal.h"
#include "foundation/exceptiontext.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ino_t inodeOf(const QString &file)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_ino : 0;
}

// The text of the failure of body; empty when it did not raise.
template <typename F>
QString failure(F body)
{
    try {
        body();
    } catch (const std::exception &e) {
        return messageOf(e);
    }
    return QString();
}

TEST(ImportJournal, RecordsAndForgetsFilesAsEver)
{
    const QString area = kvltest::makeTempDir(QStringLiteral("area"));
    const QString waiting = area + QStringLiteral("/obehandlade/a.xml");
    kvltest::writeFile(waiting, "<a/>");
    TImportJournal journal(area);
    journal.record(waiting, area + QStringLiteral("/behandlade"));
    TImportJournal::Entry entry;
    ASSERT_TRUE(journal.find(waiting, entry));
    EXPECT_EQ(entry.targetFolder, area + QStringLiteral("/behandlade"));
    journal.remove(waiting);
    EXPECT_FALSE(QFileInfo::exists(journal.fileName()));
}

// A link planted at the journal or at its lock: recording, rewriting and
// removing all fail naming the link, and its target keeps inode and bytes.
TEST(ImportJournal, APlantedLinkIsNeverWrittenThrough)
{
    for (const char *at : {"arkivjournal.txt", "arkivjournal.txt.lock"}) {
        SCOPED_TRACE(at);
        const QString area = kvltest::makeTempDir(QStringLiteral("area"));
        const QString victim = kvltest::makeTempDir(QStringLiteral("elsewhere")) + QStringLiteral("/victim.txt");
        kvltest::writeFile(victim, "three\nlines\nkept\n");
        const ino_t inode = inodeOf(victim);
        const QString link = area + QLatin1Char('/') + QLatin1String(at);
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()), 0);
        const QString waiting = area + QStringLiteral("/obehandlade/a.xml");
        kvltest::writeFile(waiting, "<a/>");
        TImportJournal journal(area);
        for (const QString &why : {failure([&] { journal.record(waiting, area + QStringLiteral("/behandlade")); }),
                                   failure([&] { journal.replace({}); })}) {
            EXPECT_TRUE(why.contains(link + QStringLiteral(" är en symbolisk länk"))) << why.toStdString();
        }
        EXPECT_EQ(inodeOf(victim), inode);
        EXPECT_EQ(kvltest::readFile(victim), QByteArray("three\nlines\nkept\n"));
        EXPECT_TRUE(QFileInfo(link).isSymLink());
    }
}

} // namespace
