#pragma once
// Runs the conformance programs of tests/fixtures/scripts: each NAME.pas
// comes with NAME.out (expected Write/WriteLn output), NAME.msgs (expected
// compiler messages, one a line) and/or NAME.err (expected run-time error).
#include <QString>
#include <QStringList>

// Under AddressSanitizer the engine's stack is at most 64 MB and every
// frame is larger: deep recursions run out of stack sooner there.
#if defined(__SANITIZE_ADDRESS__)
#define KVL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVL_TEST_ASAN 1
#endif
#endif

namespace scripttest {

struct Outcome {
    bool compiled = false;
    QStringList messages;
    bool executed = false;
    QString output;
    QString error; // "[Runtime error] (line:col): message"
};

QString fixtureDir();
QStringList fixtureNames();
QString readText(const QString &path);
// Compiles and runs a program in a fresh engine; ShowMessage writes
// "ShowMessage: <text>" to the output.
Outcome runScript(const QString &source);
// Marked { nofpc } on its first line: not comparable with Free Pascal.
bool comparableWithFpc(const QString &source);

} // namespace scripttest

#include <ostream>
// Test names print as text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << s.toStdString(); }
