/*
 * Creates missing folders from the topmost down and narrows a file's mode, reporting failure only
 * through the result.
 */
#include "foundation/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>

bool ForcePrivateDirectories(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).absolutePath();
    // A path that is its own parent ends the recursion.
    if (parent != clean && !ForcePrivateDirectories(parent))
        return false;
    // Another process may create the folder after the check above; EEXIST then still counts as
    // success.
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0)
        return errno == EEXIST && QFileInfo(clean).isDir();
    // The process's umask may have taken bits away, never added: 0700 holds.
    return true;
}

bool MakeFilePrivate(const QString &fileName) { return ::chmod(QFile::encodeName(fileName).constData(), 0600) == 0; }
