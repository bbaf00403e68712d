/*
 * Runs a console program through TChildProcess and collects what it prints. f_create_process
 * starts it, f_wait_and_read alternates between draining the output pipe and checking for the end,
 * and do_stop_process then fetches the exit code. Output goes from readAvailable to
 * handle_received, which either passes raw bytes to m_on_data or decodes them into
 * m_received_string. The callbacks run on the caller's thread, in the middle of the reading.
 */
#include "plugins/common/c_stdin_stdout_process.h"

#include "platform/win/exception.h"
#include "platform/win/systemerror.h"
#include "plugins/common/c_display.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <unistd.h>

c_stdin_stdout_process::c_stdin_stdout_process(const QString &p_name) : c_basic_object(p_name) {}

c_stdin_stdout_process::~c_stdin_stdout_process()
{
    // Never leave a program running behind us.
    m_process.stop(200);
}

bool c_stdin_stdout_process::f_create_stdin_stdout_pipes() { return true; }

bool c_stdin_stdout_process::f_create_process()
{
    // The two parts are joined without a separator: "/data/" and "in" give "/data/in", but "/data"
    // and "in" give "/datain". Without m_directory, m_exe_parameters is ignored.
    QString dir;
    if (!m_directory.isEmpty())
        dir = m_directory + m_exe_parameters;
    m_process.setMemoryLimit(m_memory_limit);
    if (!m_process.start(m_exe_name, m_exe_arguments, TChildProcess::Streams::Pipes, dir, m_c_environment_list.get())) {
        handle_error(QStringLiteral("CreateProcess"), m_process.lastError());
        throw Exception(win::systemErrorText(m_last_error));
    }
    return true;
}

void c_stdin_stdout_process::handle_error(const QString &p_text, int p_code)
{
    m_last_error = p_code;
    m_error_text = p_text + QLatin1Char(' ') + win::systemErrorText(p_code);
    if (m_on_error)
        m_on_error(*this);
}

void c_stdin_stdout_process::handle_received(const char *data, int count)
{
    if (m_on_data) {
        m_on_data(data, count);
    } else {
        // The decoder keeps its state between pieces: when byte C3 ends one read and A5 begins the
        // next, the two still become one "å".
        m_received_string += m_decoder.decode(QByteArrayView(data, count));
        if (m_on_output)
            m_on_output(*this);
    }
    if (m_do_call_process_messages && QCoreApplication::instance())
        QCoreApplication::processEvents();
}

bool c_stdin_stdout_process::readAvailable()
{
    const int fd = m_process.outputFd();
    if (fd < 0)
        return false;
    char buffer[kChunkSize];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            handle_received(buffer, int(got));
            continue;
        }
        if (got == 0)
            return false; // every writer has closed its end
        if (errno == EINTR)
            continue;
        // The pipe is non-blocking, so an empty one ends the loop here with true: more may come.
        // Other errors count as the end of the output.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

void c_stdin_stdout_process::read_string()
{
    if (m_process.outputFd() < 0) {
        display_bug_stop(QStringLiteral("BUG ") + QStringLiteral("invalid handle"));
        return;
    }
    readAvailable();
}

bool c_stdin_stdout_process::f_wait_and_read(int timeoutMs)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    bool open = m_process.outputFd() >= 0;
    for (;;) {
        if (open)
            open = readAvailable();
        const bool ended = !m_process.running();
        // Whatever the program left in the pipe is read before we finish;
        // a grandchild that keeps the pipe open does not hold us.
        if (ended) {
            if (open)
                readAvailable();
            return true;
        }
        // Short slices keep the end check and the host's events going: with 120 ms left and a
        // silent program, the waits are about 50, 50 and 20.
        int wait = 50;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0)
                return false;
            wait = int(std::min<long long>(left, 50));
        }
        if (open) {
            pollfd p{m_process.outputFd(), POLLIN, 0};
            ::poll(&p, 1, wait);
        } else {
            // After end of file a poll on the pipe would return at once and the loop would spin,
            // so the wait is on the process itself.
            m_process.waitFor(wait);
        }
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }
}

void c_stdin_stdout_process::do_stop_process()
{
    // Taken before the stop: an end that our own stop brought about is reported as signal 0, so
    // m_end_signal tells only of other signals.
    const bool stopped = m_process.running();
    if (stopped)
        m_process.stop();
    m_exit_code = m_process.exitCode();
    m_end_signal = stopped ? 0 : m_process.endSignal();
}

bool c_stdin_stdout_process::f_is_running() { return m_process.running(); }

void c_stdin_stdout_process::write_string(const QByteArray &p_string)
{
    const int fd = m_process.inputFd();
    // A program that has closed its input must not end us with SIGPIPE.
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    // Runs on each way out. A SIGPIPE raised by the write stays pending while blocked, and must be
    // consumed before the old mask returns, or it would be delivered then.
    const auto restore = qScopeGuard([&pipeSet, &old] {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    });
    qsizetype done = 0;
    while (fd >= 0 && done < p_string.size()) {
        const ssize_t n = ::write(fd, p_string.constData() + done, size_t(p_string.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            handle_error(QStringLiteral("write_string"), errno);
            return;
        }
        // A write may take only a part: if 65536 of 100000 bytes are taken, the next round offers
        // the remaining 34464.
        done += n;
    }
}

void c_stdin_stdout_process::close_stdin_stdout_pipes()
{
    m_process.closeInput();
    m_process.closeOutput();
}

void c_stdin_stdout_process::close_input() { m_process.closeInput(); }
