#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <memory>

namespace kvltest {

namespace {
std::unique_ptr<QTemporaryDir> &rootDir()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}
std::atomic<int> counter{0};
} // namespace

QString tempRoot()
{
    auto &dir = rootDir();
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kvltest-XXXXXX"));
    }
    return dir->path();
}

QString makeTempDir(const QString &hint)
{
    const QString path = tempRoot() + QLatin1Char('/') + hint + QLatin1Char('-') + QString::number(++counter);
    QDir().mkpath(path);
    return path;
}

QString fixture(const QString &relative)
{
    return QStringLiteral(KVL_TEST_FIXTURES) + QLatin1Char('/') + relative;
}

QString binDir()
{
    return QStringLiteral(KVL_TEST_BIN_DIR);
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace kvltest
