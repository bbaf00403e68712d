#pragma once
// One update check: runs the outside updater with "checkversion" on a
// thread of its own and reports its exit code to the main thread (exit
// code 1: an update is available). The thread frees itself when it ends.
#include <QThread>
#include <atomic>
#include <cstdint>

class TCheckUpdateThread : public QThread {
    Q_OBJECT
public:
    // The updater program beside the program (the current folder).
    static QString UpdaterFile();
    // The still-active code of an updater that has not ended in time.
    static constexpr std::uint32_t StillActive = 259;

    // updater: full path of the program; waitmax: milliseconds to wait.
    explicit TCheckUpdateThread(const QString &updater, int waitmax = 30000);

    // The updater's exit code once the check has run.
    std::uint32_t FExitcode() const { return m_exitcode; }

signals:
    // Delivered on the main thread (queued); not sent when the updater
    // could not be started.
    void ReportResult(quint32 exitcode);

protected:
    void run() override;

private:
    QString m_updater;
    int m_waitmax;
    std::atomic<std::uint32_t> m_exitcode{0};
};
