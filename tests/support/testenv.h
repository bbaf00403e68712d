#pragma once
// Test environment: each test process runs with its own temporary XDG folders
// so that no test touches the user's real files.
#include <QList>
#include <QString>

namespace kvltest {

// Root of this process's temporary area (created by the test main).
QString tempRoot();

// A fresh, empty folder below tempRoot(), unique per call.
QString makeTempDir(const QString &hint = QStringLiteral("t"));

// Fixture file path below tests/fixtures.
QString fixture(const QString &relative);

// The build tree's bin folder (what an installation holds).
QString binDir();

// Writes a file (UTF-8 bytes as given), creating its folder.
void writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);

// What a program a test started wrote on stderr, as the program wrote it.
// In a sanitized build (KVL_SANITIZE) AddressSanitizer adds a warning line of
// its own the first time the script engine switches to a script's stack
// ("==PID==WARNING: ASan doesn't fully support makecontext/swapcontext ...");
// every such line is dropped there, and nothing else. Elsewhere the bytes
// come back untouched.
QByteArray programStderr(const QByteArray &captured);

// Marks every program this process starts while it lives: they inherit a
// variable of their own in their environment, and so does everything they
// start. A test of a program that is stopped asks whether any of them is
// still running, without depending on how far the program had come (or
// what it had written down) when it was stopped.
class ProcessMark {
public:
    ProcessMark();
    ~ProcessMark();
    ProcessMark(const ProcessMark &) = delete;
    ProcessMark &operator=(const ProcessMark &) = delete;
    // The marked processes running now (ended ones that are not yet reaped
    // are not counted).
    int running() const;
    // Waits until none is running, up to `boundMs`; true when none is.
    bool noneLeft(int boundMs = 30000) const;
    // Kills the marked processes still running (a test's leftovers).
    void killAll() const;

private:
    QList<int> pids() const;
    QByteArray m_entry;
};

} // namespace kvltest
