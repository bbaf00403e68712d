#pragma once
// What the documentation screenshot programs share: a start without a
// display on a private home, and saving a rendered widget.
#include "foundation/winutil.h"
#include "platform/ui/dialogservice.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shots {

namespace detail {

inline bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

// The run gets a /home of its own: a private, empty file system mounted
// over /home that only this process sees and that goes with it. Must run
// while the process has one thread. False when the system allows no
// private mounts.
inline bool mountPrivateHome(const char *home)
{
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray gid = QByteArray::number(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    writeProcFile("/proc/self/setgroups", "deny");
    if (!writeProcFile("/proc/self/uid_map", uid + ' ' + uid + " 1\n")
        || !writeProcFile("/proc/self/gid_map", gid + ' ' + gid + " 1\n"))
        return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    if (::mount("tmpfs", "/home", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return false;
    return ::mkdir(home, 0700) == 0;
}

} // namespace detail

// Before the application exists: offscreen unless a platform is asked for,
// and the program's folders where a user's are, under the fixed home
// /home/operator, so that every picture shows the same paths on every
// machine and nothing of the user who makes them. Where the system allows
// no private mount, or the program or the output folder (the first
// argument) lies under /home and would be hidden, the folders go into
// `fallback` instead (and the pictures then show its path). Returns the
// home folder.
inline QString isolate(QTemporaryDir &fallback, int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const char *home = "/home/operator";
    const QString out = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".")).absolutePath();
    bool hidden = false;
    for (const QString &path : {out, QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()})
        hidden = hidden || QDir::cleanPath(path).startsWith(QLatin1String("/home/"));
    if (!hidden && detail::mountPrivateHome(home)) {
        qputenv("HOME", home);
        qputenv("USER", "operator");
        qputenv("LOGNAME", "operator");
        for (const char *v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            qunsetenv(v);
        const QString runtime = QStringLiteral("/home/operator/.run");
        ::mkdir(QFile::encodeName(runtime).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        return QString::fromLatin1(home);
    }
    std::fprintf(stderr, "no private /home: the pictures show the folder %s\n", qPrintable(fallback.path()));
    qputenv("XDG_DATA_HOME", fallback.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", fallback.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", fallback.path().toLocal8Bit());
    return fallback.path();
}

// After the application exists: dialogs answer without showing, the title
// is Kvarnlink's. Returns the output folder (the first argument, else the
// current folder), made when missing.
inline QString prepare(int argc, char **argv)
{
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    ui::setHeadless(true);
    SetApplicationTitle(QStringLiteral("Kvarnlink"));
    return out;
}

// Renders `w` into `file` and prints its name; false when it cannot be written.
inline bool save(QWidget &w, const QString &file)
{
    QApplication::processEvents();
    if (!w.grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

} // namespace shots
