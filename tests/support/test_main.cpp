// Common main of every test executable.
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include "platform/win/formatsettings.h"
#include <gtest/gtest.h>
#include <cstdlib>

int main(int argc, char **argv)
{
    // Never touch the user's folders: XDG homes live in a temporary area.
    const QString root = kvltest::tempRoot();
    const QByteArray data = (root + QStringLiteral("/xdg-data")).toLocal8Bit();
    const QByteArray config = (root + QStringLiteral("/xdg-config")).toLocal8Bit();
    const QByteArray runtime = (root + QStringLiteral("/xdg-runtime")).toLocal8Bit();
    QDir().mkpath(QString::fromLocal8Bit(data));
    QDir().mkpath(QString::fromLocal8Bit(config));
    QDir().mkpath(QString::fromLocal8Bit(runtime));
    QFile::setPermissions(QString::fromLocal8Bit(runtime), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("XDG_DATA_HOME", data.constData(), 1);
    setenv("XDG_CONFIG_HOME", config.constData(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    unsetenv("KVARNLINK_REGISTRY");
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The pinned Swedish profile: decimal comma, short date yyyy-MM-dd.
    setenv("KVARNLINK_LOCALE", "sv_SE", 1);

    QApplication app(argc, argv);
    win::FormatSettings::capture();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
