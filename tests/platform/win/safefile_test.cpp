/*
 * Checks a file that is written under a temporary name and then moved to its final one, and the
 * flushing of a folder to disk. The order for the file is create, write, close, moveTo, and an
 * object destroyed before its move takes its temporary file with it. Where a caller has to tell
 * failures apart, errno is checked right after the failing call, before another call can change
 * it.
 */
#include "platform/win/fileops.h"
#include "platform/win/safefile.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace win;

namespace {

// Hidden names are listed too, because the temporary files here may start with a dot and would
// otherwise be missed.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

TEST(AtomicFile, AppearsUnderItsNameWholeOrNotAtAll)
{
    const QString dir = kvltest::makeTempDir();
    const QString taken = dir + QStringLiteral("/a.xml");
    kvltest::writeFile(taken, "old");

    {
        AtomicFile file;
        // The values are the start and the end of the temporary name, the permission bits, and
        // whether the file is locked while it is written.
        ASSERT_TRUE(file.create(dir, {QStringLiteral(".w-"), QStringLiteral(".part"), 0600, false}));
        const QString temp = QFileInfo(QFile::decodeName(file.tempName())).fileName();
        EXPECT_TRUE(temp.startsWith(QStringLiteral(".w-")) && temp.endsWith(QStringLiteral(".part")))
            << temp.toStdString();
        struct stat st {};
        // Asks the open handle, not the name, so the mode is that of the very file being written.
        ASSERT_EQ(::fstat(file.handle(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_TRUE(file.write(QByteArrayLiteral("new")));
        ASSERT_TRUE(file.close());
        // A taken name is refused and kept; the file waits for another name.
        EXPECT_FALSE(file.moveTo(taken, false));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(kvltest::readFile(taken), QByteArray("old"));
        EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(file.tempName())));
        // The same object can be moved after a refused try, without writing the bytes again.
        EXPECT_TRUE(file.moveTo(dir + QStringLiteral("/b.xml"), false));
    }
    EXPECT_EQ(kvltest::readFile(dir + QStringLiteral("/b.xml")), QByteArray("new"));
    EXPECT_EQ(entries(dir), (QStringList{QStringLiteral("a.xml"), QStringLiteral("b.xml")}));

    {
        AtomicFile file;
        ASSERT_TRUE(file.create(dir, {}));
        ASSERT_TRUE(file.write(QByteArrayLiteral("replacing")));
        ASSERT_TRUE(file.close());
        // With true the taken name is replaced; the same target was refused with false above.
        EXPECT_TRUE(file.moveTo(taken, true));
    }
    EXPECT_EQ(kvltest::readFile(taken), QByteArray("replacing"));

    // Never given a name (a failed write, an exception): nothing is left.
    {
        AtomicFile file;
        ASSERT_TRUE(file.create(dir, {}));
        // The block ends with the file neither closed nor moved, so the destructor alone has to
        // clear it away.
        ASSERT_TRUE(file.write(QByteArrayLiteral("half")));
    }
    EXPECT_EQ(entries(dir), (QStringList{QStringLiteral("a.xml"), QStringLiteral("b.xml")}));

    // A missing folder is told apart, so that a caller can make it.
    AtomicFile nowhere;
    EXPECT_FALSE(nowhere.create(dir + QStringLiteral("/missing"), {}));
    EXPECT_EQ(errno, ENOENT);
}

TEST(AtomicFile, LockedWhileItIsWritten)
{
    const QString dir = kvltest::makeTempDir();
    AtomicFile file;
    ASSERT_TRUE(file.create(dir, {QStringLiteral(".kvl-"), QStringLiteral(".tmp"), 0666, true}));
    // An flock belongs to the open file description, so a second open conflicts with the first
    // even within the same process.
    const int other = ::open(file.tempName().constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0); // a clean-up leaves it
    ASSERT_TRUE(file.close());
    // Closing gives up the lock while the file still has its temporary name, and the second
    // descriptor can now take it.
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

TEST(FolderSync, GivesTheSystemsError)
{
    const QString dir = kvltest::makeTempDir();
    EXPECT_TRUE(syncFolder(dir));
    EXPECT_TRUE(syncFolder(dir, true));
    // A folder that is not there is an error with its own errno, not a sync with nothing to do.
    EXPECT_FALSE(syncFolder(dir + QStringLiteral("/missing")));
    EXPECT_EQ(errno, ENOENT);
    // procfs takes no fsync: the failure the settings save reports.
    EXPECT_FALSE(syncFolder(QStringLiteral("/proc")));
    EXPECT_EQ(errno, EINVAL);
}
