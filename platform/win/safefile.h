#pragma once
// Replacing a file's contents so that it is never lost or mixed: the new
// contents go to a unique temporary file beside the file (created with
// O_EXCL|O_NOFOLLOW, so a link planted at that name is never followed),
// which is synced and renamed over the file. Writers of one file serialise
// on an advisory lock (flock) on a lock file beside it, so that a
// read-change-write sequence always starts from the latest file.
#include <QByteArray>
#include <QString>

namespace win {

// The file a save of fileName writes: fileName itself, or the final target
// when fileName is a symbolic link. False (with the reason) for a link
// whose target does not exist: such a link is never replaced by a file.
bool resolveSaveTarget(const QString &fileName, QString &target, QString &error);

// False (with the reason) when target exists and may not be written: no
// write permission for us, or no write bit at all (which also binds root).
bool checkWritable(const QString &target, QString &error);

// Writes bytes to a fresh temporary file beside target, syncs it, gives it
// the mode of the file it replaces and renames it over target. False (with
// the reason) on any failure; target is then as it was.
bool replaceFileContents(const QString &target, const QByteArray &bytes, QString &error);

// The whole save: resolve, check, lock, replace.
bool saveFileSafely(const QString &fileName, const QByteArray &bytes, QString &error);

// Writes all of bytes to the descriptor (a write may take less than it is
// given, or be interrupted); false on an error, with errno set.
bool writeAll(int fd, const QByteArray &bytes);

// An exclusive advisory lock for the writers of one file, held for the
// object's life: flock on "<target>.lock" beside it (opened without
// following links). Waits for the other writer.
class FileWriteLock
{
public:
    explicit FileWriteLock(const QString &target);
    ~FileWriteLock();
    FileWriteLock(const FileWriteLock &) = delete;
    FileWriteLock &operator=(const FileWriteLock &) = delete;

    bool locked() const { return m_fd >= 0; }
    const QString &error() const { return m_error; }

private:
    int m_fd = -1;
    QString m_error;
};

} // namespace win
