/*
 * Runs saves, replacements, removals, opens and locks of files below a trusted root and checks
 * what they do with symbolic links. The first test crosses a table of operations with three places
 * for a planted link, using new temporary folders for each pair, and compares the link's target
 * before and after. The second goes through the plain work in order: save, overwrite, save through
 * a linked root, remove twice, then two claims on one lock. The steps of the second test build on
 * each other, since they share one root and one file.
 */
#include "platform/win/ownfile.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace win;

namespace {

// lstat looks at the entry itself and does not follow it, so a link put in the victim's place
// would show another inode. A failed lstat gives 0, so a victim that has vanished does not match
// the inode noted earlier.
ino_t inodeOf(const QString &file)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_ino : 0;
}

// ASSERT_EQ returns from this function only. A failed symlink is recorded as a failure, but the
// calling test goes on.
void plantLink(const QString &target, const QString &at)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
}

} // namespace

// Every way of writing one of the program's own files refuses a link at the
// file, at its lock and at a folder below the trusted root; the target of
// the link keeps its inode and bytes, and the text names the link.
TEST(OwnFile, EveryWriteRefusesAPlantedLink)
{
    // The five calls take different arguments, so each lambda brings its own to one form: true
    // when the work was done, and the error text in the last parameter.
    struct Op {
        const char *name;
        std::function<bool(const QString &file, const QString &root, QString &error)> run;
    };
    const Op ops[] = {
        {"save", [](const QString &f, const QString &r, QString &e) { return saveOwnFile(f, "new", r, &e); }},
        {"replace", [](const QString &f, const QString &r, QString &e) { return replaceOwnFile(f, "new", r, &e); }},
        {"remove", [](const QString &f, const QString &r, QString &e) { return removeOwnFile(f, r, &e); }},
        {"open",
         [](const QString &f, const QString &r, QString &e) {
             // Without O_EXCL this opens an existing file as readily as it makes a new one, so a
             // link at the name could be followed if nothing refused it.
             const int fd = openOwnFile(f, O_WRONLY | O_APPEND | O_CREAT, 0644, r, &e);
             if (fd >= 0)
                 ::close(fd);
             return fd >= 0;
         }},
        {"lock",
         [](const QString &f, const QString &r, QString &e) {
             // The name is built just as the link for At::Lock is, so both mean the same lock
             // file.
             OwnFileLock lock(f + QStringLiteral(".lock"), r, 0);
             e = lock.error();
             return lock.locked();
         }},
    };
    enum class At { File, Lock, Folder };
    for (const Op &op : ops) {
        for (const At at : {At::File, At::Lock, At::Folder}) {
            // An append takes no lock of its own; a lock is no write of the file.
            if ((at == At::Lock && QLatin1String(op.name) == QLatin1String("open"))
                || (at == At::File && QLatin1String(op.name) == QLatin1String("lock")))
                continue;
            // The number is the value of the enum: "save 2" is a save with the link at the folder.
            SCOPED_TRACE(std::string(op.name) + " " + std::to_string(int(at)));
            const QString root = kvltest::makeTempDir(QStringLiteral("own"));
            const QString elsewhere = kvltest::makeTempDir(QStringLiteral("elsewhere"));
            const QString victim = elsewhere + QStringLiteral("/victim");
            kvltest::writeFile(victim, "victim");
            // Noted before the link is planted and the operation runs, as the value to compare
            // with afterwards.
            const ino_t inode = inodeOf(victim);
            QString link;
            QString file = root + QStringLiteral("/journal.txt");
            if (at == At::File) {
                link = file;
                plantLink(victim, link);
            } else if (at == At::Lock) {
                link = file + QStringLiteral(".lock");
                plantLink(victim, link);
            } else {
                link = root + QStringLiteral("/runs");
                plantLink(elsewhere, link);
                // Through the link, root/runs/victim is elsewhere/victim, so an operation that
                // followed the folder would hit the victim itself.
                file = link + QStringLiteral("/victim");
            }
            QString error;
            EXPECT_FALSE(op.run(file, root, error));
            // The whole text is compared. With a linked folder it must name root/runs, not the
            // file asked for below it.
            EXPECT_EQ(error, linkRefusedText(link)) << error.toStdString();
            EXPECT_EQ(inodeOf(victim), inode);
            EXPECT_EQ(kvltest::readFile(victim), QByteArray("victim"));
            // A lock or temporary file made through the linked folder would show up here beside
            // the victim, also under a hidden name.
            EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("victim")});
            // The link has to stay as well; a removal may not take it away in place of the file.
            EXPECT_TRUE(QFileInfo(link).isSymLink());
        }
    }
}

TEST(OwnFile, WritesItsOwnFilesAndFoldersAsEver)
{
    const QString root = kvltest::makeTempDir(QStringLiteral("own"));
    // Neither runs nor a exists yet, so the first save has to make both folders.
    const QString file = root + QStringLiteral("/runs/a/journal.txt");
    QString error;
    ASSERT_TRUE(saveOwnFile(file, "one", root, &error)) << error.toStdString();
    ASSERT_TRUE(saveOwnFile(file, "two", root, &error)) << error.toStdString();
    EXPECT_EQ(kvltest::readFile(file), QByteArray("two"));
    // The trusted root itself may lie behind a link of the operator's.
    const QString linkedRoot = kvltest::makeTempDir(QStringLiteral("links")) + QStringLiteral("/area");
    plantLink(root, linkedRoot);
    // The link is passed as the root itself, so it does not lie below the root. Reading the file
    // by its real path then shows that the bytes went to the same place.
    ASSERT_TRUE(saveOwnFile(linkedRoot + QStringLiteral("/runs/a/journal.txt"), "three", linkedRoot, &error))
        << error.toStdString();
    EXPECT_EQ(kvltest::readFile(file), QByteArray("three"));
    ASSERT_TRUE(removeOwnFile(file, root, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(removeOwnFile(file, root, &error)) << "a missing file is removed already";

    // A lock held elsewhere: a try fails at once, busy, naming the lock file.
    const QString lockFile = root + QStringLiteral("/store.lock");
    OwnFileLock first(lockFile, root, 0);
    ASSERT_TRUE(first.locked()) << first.error().toStdString();
    // Both locks belong to this one process, so the lock must also keep out a second holder within
    // it. The first stays in scope to the end of the test.
    OwnFileLock second(lockFile, root, 50);
    EXPECT_FALSE(second.locked());
    EXPECT_TRUE(second.busy());
    EXPECT_TRUE(second.error().contains(lockFile)) << second.error().toStdString();
}
