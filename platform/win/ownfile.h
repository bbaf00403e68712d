#pragma once
// The files the program keeps for itself (journals, lists, stores, stamps
// and their locks) are written only as themselves. A symbolic link planted
// at such a file, at its lock file, or at a folder the program made for its
// own files is never followed: every write, rewrite, removal and lock
// refuses it with a text that names it, and the link's target is left as it
// was. (Settings files are the operator's and follow safefile.h.)
//
// `root` names the folder the caller trusts (the work area, the base or the
// company folder, which may well lie behind a link of the operator's); every
// folder below it on the way to the file is checked, the file's own folder
// included. An empty root checks no folder.
//
// Failures follow fileops.h: false (or -1), the text in error when given.
#include <QByteArray>
#include <QString>

namespace win {

// "<path> är en symbolisk länk; programmets egna filer skrivs aldrig genom en länk".
QString linkRefusedText(const QString &path);

// False, with linkRefusedText in error, when file, its lock ("<file>.lock")
// or a folder below root on the way to it is a symbolic link.
bool checkOwnFile(const QString &file, const QString &root, QString *error = nullptr);

// Makes folder (with missing parents) and refuses a link at it or at any
// folder between root and it.
bool makeOwnFolder(const QString &folder, const QString &root, QString *error = nullptr);

// Replaces file's contents with bytes (a temporary file beside it, synced
// and renamed over it) under its write lock, refusing links as above. The
// folder is made when missing. False with the reason, the file named.
bool saveOwnFile(const QString &file, const QByteArray &bytes, const QString &root, QString *error = nullptr);
// The same for a caller that holds the file's lock already (OwnFileLock on
// "<file>.lock"): a second lock of the same file would wait on the first.
bool replaceOwnFile(const QString &file, const QByteArray &bytes, const QString &root, QString *error = nullptr);

// Removes file (nothing to do when it is missing), refusing a link.
bool removeOwnFile(const QString &file, const QString &root, QString *error = nullptr);

// Opens file with flags (O_NOFOLLOW and O_CLOEXEC are added) after the
// checks above; -1 with the reason, the file named.
int openOwnFile(const QString &file, int flags, unsigned mode, const QString &root, QString *error = nullptr);

// An exclusive advisory lock (flock) on the lock file lockFile, made when
// missing (mode, less the umask), held for the object's life. The lock file
// and the folders below root are refused when they are links. timeoutMs: -1
// waits for the other holder, 0 tries once, more waits up to that long.
class OwnFileLock {
public:
    OwnFileLock(const QString &lockFile, const QString &root, int timeoutMs = -1, unsigned mode = 0600);
    ~OwnFileLock();
    OwnFileLock(const OwnFileLock &) = delete;
    OwnFileLock &operator=(const OwnFileLock &) = delete;

    bool locked() const { return m_fd >= 0; }
    // Another holder kept the lock for the whole wait.
    bool busy() const { return m_busy; }
    const QString &error() const { return m_error; }
    // Hands the descriptor (and with it the lock) to the caller.
    int release();

private:
    int m_fd = -1;
    bool m_busy = false;
    QString m_error;
};

} // namespace win
