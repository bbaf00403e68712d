// The conformance programs compiled with Free Pascal (when it is on the
// machine): the expected outputs are what a native Pascal compiler gives.
// Programs marked { nofpc } on their first line use what only the script
// dialect has; programs with expected compiler messages or run-time errors
// are left to the conformance test. Neither becomes a case here, so a
// skipped case means one thing only: the compiler is missing.
#include "scriptfixture.h"
#include "testenv.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace scripttest;

namespace {

QString fpcPath() { return QStandardPaths::findExecutable(QStringLiteral("fpc")); }

// Whether a program's output can be checked against Free Pascal.
bool comparable(const QString &name)
{
    const QString base = fixtureDir() + QLatin1Char('/') + name;
    return comparableWithFpc(readText(base + QStringLiteral(".pas"))) && !QFile::exists(base + QStringLiteral(".msgs"))
        && !QFile::exists(base + QStringLiteral(".err"));
}

// The program as Free Pascal takes it: Delphi mode, the units the script
// dialect has built in, and the compatibility unit.
QString forFpc(const QString &source)
{
    static const QString units = QStringLiteral("uses SysUtils, Classes, DateUtils, StrUtils, Math, kvlcompat;");
    QString s = source;
    static const QRegularExpression usesClause(QStringLiteral("(?im)^\\s*uses\\b[^;]*;"));
    if (usesClause.match(s).hasMatch()) {
        s.replace(usesClause, units);
    } else {
        static const QRegularExpression programLine(QStringLiteral("(?im)^(\\s*program\\s+\\w+\\s*;)"));
        s.replace(programLine, QStringLiteral("\\1\n") + units);
    }
    return QStringLiteral("{$mode delphi}{$H+}") + s;
}

class FreePascal : public ::testing::TestWithParam<QString> {};

TEST_P(FreePascal, GivesTheExpectedOutput)
{
    // tools/install-deps.sh installs the compiler for every build, so a
    // missing one is a broken set-up, not a reason to pass quietly.
    // KVL_TESTS_WITHOUT_FPC=1 skips the comparison on purpose.
    const QString fpc = fpcPath();
    if (fpc.isEmpty()) {
        if (qEnvironmentVariableIntValue("KVL_TESTS_WITHOUT_FPC") == 1)
            GTEST_SKIP() << "fpc is not installed (KVL_TESTS_WITHOUT_FPC=1)";
        FAIL() << "fpc is not on PATH (" << qgetenv("PATH").constData()
               << "): install fp-compiler (tools/install-deps.sh) or set KVL_TESTS_WITHOUT_FPC=1";
    }
    const QString base = fixtureDir() + QLatin1Char('/') + GetParam();
    const QString source = readText(base + QStringLiteral(".pas"));
    const QString dir = kvltest::makeTempDir(QStringLiteral("fpc"));
    const QString file = dir + QLatin1Char('/') + GetParam() + QStringLiteral(".pas");
    kvltest::writeFile(file, forFpc(source).toUtf8());
    QProcess compile;
    compile.setWorkingDirectory(dir);
    compile.start(fpc,
                  {QStringLiteral("-Mdelphi"), QStringLiteral("-v0"),
                   QStringLiteral("-Fu") + fixtureDir() + QStringLiteral("/fpc"), QStringLiteral("-FU") + dir,
                   QStringLiteral("-o") + dir + QStringLiteral("/prog"), file});
    ASSERT_TRUE(compile.waitForFinished(60000));
    ASSERT_EQ(compile.exitCode(), 0) << compile.readAllStandardOutput().toStdString()
                                     << compile.readAllStandardError().toStdString();
    QProcess run;
    run.setWorkingDirectory(dir);
    run.start(dir + QStringLiteral("/prog"), {});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(run.readAllStandardOutput()).toStdString(),
              readText(base + QStringLiteral(".out")).toStdString());
}

std::vector<QString> names()
{
    std::vector<QString> out;
    for (const QString &n : fixtureNames())
        if (comparable(n))
            out.push_back(n);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Scripts, FreePascal, ::testing::ValuesIn(names()),
                         [](const ::testing::TestParamInfo<QString> &info) { return info.param.toStdString(); });

} // namespace
