/*
 * Starts the tool as a child process with its registry passed in the environment, blocks until it
 * ends, and collects its exit code and output.
 */
#include "erpsimrun.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace kvltest {

ErpSimRun runErpSimCapturing(const QString &erpsim, const QStringList &args, const QString &registry, int timeoutMs)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KVARNLINK_REGISTRY"), registry);
    p.setProcessEnvironment(env);
    p.start(erpsim, args);
    ErpSimRun r;
    // waitForFinished also returns false when the program never started, so a failed start, a
    // timeout and a crash all leave -1 and empty texts.
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

int runErpSim(const QString &erpsim, const QStringList &args, const QString &registry, int timeoutMs)
{
    return runErpSimCapturing(erpsim, args, registry, timeoutMs).exitCode;
}

} // namespace kvltest
