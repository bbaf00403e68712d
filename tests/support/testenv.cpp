/*
 * Gives a test process its temporary folders, small file helpers, a way to find the programs it
 * started, and a filter for their stderr. The temporary folders lie below one root, made on first
 * use and kept until the process's static objects are destroyed. ProcessMark sets an environment
 * variable that child processes inherit, and pids() searches /proc for it; counting, waiting and
 * killing all rest on that search.
 */
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QDeadlineTimer>
#include <cstdlib>
#include <signal.h>
#include <unistd.h>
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

namespace {
const char kMarkName[] = "KVL_TEST_PROCESS_MARK";
}

ProcessMark::ProcessMark()
{
    const QByteArray value = QByteArray::number(qint64(::getpid())) + '-' + QByteArray::number(++counter);
    // The whole entry as a child's environment holds it, such as KVL_TEST_PROCESS_MARK=4711-3. The
    // counter, shared with makeTempDir, tells marks of the same process apart.
    m_entry = QByteArray(kMarkName) + '=' + value;
    ::setenv(kMarkName, value.constData(), 1);
}

ProcessMark::~ProcessMark() { ::unsetenv(kMarkName); }

int ProcessMark::running() const { return int(pids().size()); }

void ProcessMark::killAll() const
{
    for (const int pid : pids())
        ::kill(pid_t(pid), SIGKILL);
}

QList<int> ProcessMark::pids() const
{
    QList<int> found;
    const QString self = QString::number(qint64(::getpid()));
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // toLongLong gives 0 for names like "sys", which leaves the process folders. Skipping this
        // process keeps killAll from ending the test itself.
        if (pid == self || pid.toLongLong() <= 0)
            continue;
        // A process that has ended has no environment left to read.
        QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/environ"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Entries are separated by zero bytes. Comparing whole entries keeps mark 4711-1 from
        // matching 4711-10.
        for (const QByteArray &e : f.readAll().split('\0'))
            if (e == m_entry) {
                found << pid.toInt();
                break;
            }
    }
    return found;
}

bool ProcessMark::noneLeft(int boundMs) const
{
    const QDeadlineTimer deadline(boundMs);
    while (running() > 0) {
        // Checked after a search, so even a bound of 0 looks once.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

QString fixture(const QString &relative) { return QStringLiteral(KVL_TEST_FIXTURES) + QLatin1Char('/') + relative; }

QString binDir() { return QStringLiteral(KVL_TEST_BIN_DIR); }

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
    // A file that cannot be opened reads the same as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

#if KVL_SANITIZE
namespace {
// The runtime's own words, whatever the process id between the "=="s; one
// word ("positives", "reports") has differed between its versions.
bool isSanitizerContextWarning(const QByteArray &line)
{
    static const QByteArray head = "==WARNING: ASan doesn't fully support makecontext/swapcontext functions and "
                                   "may produce false ";
    static const QByteArray tail = " in some cases!";
    if (!line.startsWith("=="))
        return false;
    // For "==4711==WARNING" the scan stops at 6; stopping at 2 means there was no process id.
    qsizetype at = 2;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9')
        ++at;
    if (at == 2 || line.mid(at, head.size()) != head || !line.endsWith(tail))
        return false;
    // If head and tail overlap in their shared space, the length is -1 and mid returns the whole
    // rest, which contains spaces and is refused.
    const QByteArray word = line.mid(at + head.size(), line.size() - at - head.size() - tail.size());
    return !word.isEmpty() && !word.contains(' ');
}
} // namespace
#endif

QByteArray programStderr(const QByteArray &captured)
{
#if KVL_SANITIZE
    QByteArray out;
    out.reserve(captured.size());
    qsizetype from = 0;
    while (from < captured.size()) {
        const qsizetype nl = captured.indexOf('\n', from);
        // The end takes in the newline while the tested line leaves it out: "a\nb" is copied as
        // bytes 0 to 2, then 2 to 3, so kept lines stay unchanged.
        const qsizetype end = nl < 0 ? captured.size() : nl + 1;
        const QByteArray line = captured.mid(from, (nl < 0 ? captured.size() : nl) - from);
        if (!isSanitizerContextWarning(line))
            out.append(captured.constData() + from, end - from);
        from = end;
    }
    return out;
#else
    return captured;
#endif
}

} // namespace kvltest
