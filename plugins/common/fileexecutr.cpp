/*
 * Runs a child program to its end by alternating short waits with emptying its output pipe and
 * pumping Qt events. ExecuteAndWait does the work and returns a code; ExecuteLogged collects the
 * output, passes its lines to a callback and turns a nonzero code into EExecuteFailed. Draining
 * between waits keeps a talkative child from staying blocked on a full pipe.
 */
#include "plugins/common/fileexecutr.h"

#include "platform/win/exception.h"
#include "plugins/common/childprocess.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cerrno>
#include <unistd.h>

namespace {

constexpr qsizetype kMaxOutput = 64 * 1024;

// Reads what the program has printed so far (the pipe never blocks);
// returns how many bytes came. NUL bytes are progress marks, not text.
qint64 drain(TChildProcess &child, QByteArray &out)
{
    const int fd = child.outputFd();
    if (fd < 0)
        return 0;
    qint64 total = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            total += got;
            // Past kMaxOutput the bytes are still read and then dropped, since the child would
            // otherwise block on a full pipe. total counts them and the NUL marks too, so both
            // show as progress.
            for (ssize_t i = 0; i < got && out.size() < kMaxOutput; ++i)
                if (buffer[i] != '\0')
                    out.append(buffer[i]);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            child.closeOutput();
        return total;
    }
}

} // namespace

int ExecuteAndWait(const QString &program, const QStringList &arguments, unsigned short ShowWindow,
                   const TExecuteLimits &limits, QString *output)
{
    Q_UNUSED(ShowWindow); // no windows to show or hide here
    TChildProcess child;
    // Without `output` the program's messages go where ours go.
    const auto streams = output ? TChildProcess::Streams::Pipes : TChildProcess::Streams::Inherit;
    if (!child.start(program, arguments, streams))
        return kExecuteNotStarted;
    child.closeInput();
    QByteArray printed;
    // Hands over the text on whichever return follows, a timeout included. It must be declared
    // after printed so that it is destroyed first, while the bytes still exist.
    struct Deliver {
        QString *output;
        QByteArray &printed;
        ~Deliver()
        {
            if (output)
                *output = QString::fromUtf8(printed);
        }
    } deliver{output, printed};
    int steps = 0;
    for (;;) {
        if (drain(child, printed) > 0 && limits.ProgressResets)
            steps = 0;
        if (child.waitFor(limits.StepMs))
            break;
        // Checked before the pause: with Steps 3, StepMs 100 and PauseMs 50 a silent child is
        // stopped after about 400 ms, three waits and two pauses.
        if (++steps >= limits.Steps) {
            child.stop();
            drain(child, printed);
            return kExecuteTimedOut;
        }
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        drain(child, printed);
        if (child.waitFor(limits.PauseMs))
            break;
    }
    // Text written just before the exit may still be in the pipe.
    drain(child, printed);
    return child.exitCode();
}

EExecuteFailed::EExecuteFailed(int code, QStringList printed)
    : Exception(QStringLiteral("Felkod: ") + QString::number(code)),
      code(code),
      printed(std::move(printed))
{}

QString EExecuteFailed::details() const
{
    return printed.isEmpty() ? message()
                             : printed.join(QStringLiteral("; ")) + QStringLiteral(" (") + message() + QLatin1Char(')');
}

QStringList ExecuteLogged(const QString &program, const QStringList &arguments, const TExecuteLimits &limits,
                          const std::function<void(const QString &)> &log)
{
    QString printed;
    const int code = ExecuteAndWait(program, arguments, 0, limits, &printed);
    QStringList lines;
    // The text "a\r\n\nb" is logged as a and b. Logging comes before the code is checked, so a
    // failed run's messages reach the log too.
    for (const QString &line : printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString text = line.endsWith(QLatin1Char('\r')) ? line.chopped(1) : line;
        log(text);
        lines << text;
    }
    if (code != 0)
        throw EExecuteFailed(code, std::move(lines));
    return lines;
}
