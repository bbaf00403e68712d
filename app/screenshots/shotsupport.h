#pragma once
// What the documentation screenshot programs share: a start without a
// display on private folders, and saving a rendered widget.
#include "foundation/winutil.h"
#include "platform/ui/dialogservice.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>

namespace shots {

// Before the application exists: offscreen unless a platform is asked for,
// and the data, configuration and runtime folders inside `home`.
inline void isolate(const QTemporaryDir &home)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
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
