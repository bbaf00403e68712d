#pragma once
// Replacing a file's contents so that it is never lost or mixed: the new
// contents go to a unique temporary file beside the file (created with
// O_EXCL|O_NOFOLLOW, so a link planted at that name is never followed),
// which is synced and renamed over the file. Writers of one file serialise
// on an advisory lock (flock) on a lock file beside it, so that a
// read-change-write sequence always starts from the latest file.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace win {

// The file a save of fileName writes: fileName itself, or the final target
// when fileName is a symbolic link. False (with the reason) for a link
// whose target does not exist: such a link is never replaced by a file.
bool resolveSaveTarget(const QString &fileName, QString &target, QString *error = nullptr);

// False (with the reason) when target exists and may not be written: no
// write permission for us, or no write bit at all (which also binds root).
bool checkWritable(const QString &target, QString *error = nullptr);

// Writes bytes to a fresh temporary file beside target, syncs it, gives it
// the mode of the file it replaces, renames it over target and syncs the
// folder (atomicwrite::writeFile). False (with the reason) on any failure;
// target is then as it was, except when only the folder could not be
// synced: the new contents are in place then, but may not outlast a crash.
bool replaceFileContents(const QString &target, const QByteArray &bytes, QString *error = nullptr);

// Removes what writers of target that died mid-way left beside it: its
// temporary files (replaceFileContents) that are regular files no live
// writer holds locked. The names removed.
QStringList removeDeadTemporaries(const QString &target);

// The whole save: resolve, check, lock, replace.
bool saveFileSafely(const QString &fileName, const QByteArray &bytes, QString *error = nullptr);

// A file that appears under its name whole or not at all, for a writer that
// writes it piece by piece (atomicwrite.h does the work): it is written to a
// fresh temporary file in the folder it goes into (created with
// O_EXCL|O_NOFOLLOW, so a link planted at that name is never followed),
// synced and closed, and then given its name. The temporary file is removed
// unless it was given its name. A failure gives false, errno set to the
// cause and, when error is given, the text that names the file.
class AtomicFile {
public:
    struct Options {
        // The temporary file's name in the folder: prefix, a random part,
        // suffix.
        QString prefix = QStringLiteral(".kvl-");
        QString suffix = QStringLiteral(".tmp");
        // Its mode when it is made (less the umask).
        unsigned mode = 0666;
        // An exclusive flock on it until it is closed, by which a clean-up
        // of the files of dead writers knows it is still being written.
        bool lock = false;
        // Where the file system can neither rename without replacing nor
        // link, a name found free is taken by a plain rename (see
        // renameNoReplace).
        bool checkedFallback = false;
    };

    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Makes the temporary file in folder (errno ENOENT: no such folder).
    bool create(const QString &folder, const Options &options, QString *error = nullptr);
    int handle() const { return m_fd; }
    const QByteArray &tempName() const { return m_temp; }
    bool write(const char *data, qsizetype size, QString *error = nullptr);
    bool write(const QByteArray &bytes, QString *error = nullptr)
    {
        return write(bytes.constData(), bytes.size(), error);
    }
    // Syncs the file (when sync) and closes it.
    bool close(bool sync = true, QString *error = nullptr);
    // Gives the closed file the name target (in the same folder), over a
    // file of that name when replace, else never (errno EEXIST: the name is
    // taken). A file not given its name stays to be given another one. The
    // folder is not synced (syncFolder).
    bool moveTo(const QString &target, bool replace, QString *error = nullptr);
    // The same for a target named in the file system's bytes.
    bool moveTo(const QByteArray &target, bool replace, QString *error = nullptr);
    // From now on the temporary file stays when it is not given its name:
    // a record names it, and only what reads that record removes it.
    void keep() { m_kept = true; }

private:
    int m_fd = -1;
    QByteArray m_temp;
    bool m_checkedFallback = false;
    bool m_placed = false;
    bool m_kept = false;
};

// An exclusive advisory lock for the writers of one file, held for the
// object's life: flock on "<target>.lock" beside it (opened without
// following links). Waits for the other writer.
class FileWriteLock {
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
