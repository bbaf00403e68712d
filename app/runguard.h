#pragma once
// One run at a time. An import, export, script or rule run holds the guard
// for its duration; a second run started from the window, a timer or an
// event handled while the first processes events is refused. What the
// running work itself calls runs inside the first run without taking the
// guard again.
#include <QObject>
#include <QString>

class TRunGuard : public QObject {
    Q_OBJECT
public:
    static TRunGuard &instance();

    bool isRunning() const { return !m_current.isEmpty(); }
    // What runs now ("script import/default_import.pas", ...); empty when idle.
    QString currentRun() const { return m_current; }

    // Takes the guard for a run; false when another run holds it.
    bool tryBegin(const QString &what);
    void end();

    // The message a refused start shows.
    static QString refusalText(const QString &current);

    // Holds the guard for one scope when it was free.
    class Scope {
    public:
        explicit Scope(const QString &what) : m_acquired(instance().tryBegin(what)) {}
        ~Scope()
        {
            if (m_acquired)
                instance().end();
        }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        bool acquired() const { return m_acquired; }

    private:
        bool m_acquired;
    };

signals:
    void runningChanged(bool running);

private:
    TRunGuard() = default;
    QString m_current;
};

// One run per instance, across processes: an exclusive advisory lock
// (flock) on the instance's base folder, held until the object is
// destroyed (or the process ends). Programs the run starts do not inherit it.
class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock &) = delete;
    TInstanceLock &operator=(const TInstanceLock &) = delete;

    // Default wait for a run that holds the lock (seconds); the settings
    // file's key RUN_LOCK_WAIT_SECONDS of section "general" changes it.
    static constexpr int DefaultWaitSeconds = 60;
    // The message of a run that gave up waiting.
    static QString busyText();

    // Creates the folder when missing and takes the lock, waiting up to
    // waitMs for another holder; false (with the reason) when it could not.
    bool acquire(const QString &folder, int waitMs, QString &error);
    bool held() const { return m_fd >= 0; }
    void release();

private:
    int m_fd = -1;
};
