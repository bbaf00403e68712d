#include "plugins/common/fileexecutr.h"

#include "plugins/common/childprocess.h"

#include <QCoreApplication>
#include <QThread>

int ExecuteAndWait(const QString &program, const QStringList &arguments, unsigned short ShowWindow,
                   const TExecuteLimits &limits)
{
    Q_UNUSED(ShowWindow); // no windows to show or hide here
    TChildProcess child;
    // The tool's own messages go where ours go (the terminal or the service log).
    if (!child.start(program, arguments, TChildProcess::Streams::Inherit))
        return kExecuteNotStarted;
    int steps = 0;
    while (!child.waitFor(limits.StepMs)) {
        if (++steps >= limits.Steps) {
            child.stop();
            return kExecuteTimedOut;
        }
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        if (child.waitFor(limits.PauseMs))
            break;
    }
    return child.exitCode();
}
