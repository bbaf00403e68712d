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
        explicit Scope(const QString &what)
            : m_acquired(instance().tryBegin(what))
        {
        }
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
