#pragma once
// Test environment: each test process runs with its own temporary XDG folders
// so that no test touches the user's real files.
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

} // namespace kvltest
