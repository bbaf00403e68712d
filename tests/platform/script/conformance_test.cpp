// The conformance programs: output, compiler messages and run-time errors
// as their expectation files give them.
#include "scriptfixture.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace scripttest;

namespace {

class Conformance : public ::testing::TestWithParam<QString> {};

QString withoutTrailingNewline(QString s)
{
    while (s.endsWith(QLatin1Char('\n')))
        s.chop(1);
    return s;
}

// A run-time error as the test compares it. Under AddressSanitizer a script
// that would pass the bound on nested calls runs out of stack first, at the
// same place: either overflow reads the same there.
std::string errorText(const QString &error)
{
#ifdef KVL_TEST_ASAN
    static const QRegularExpression overflow(
        QStringLiteral("Stack overflow: (more than \\d+|no stack left after \\d+) nested calls$"));
    return QString(error).replace(overflow, QStringLiteral("Stack overflow")).toStdString();
#else
    return error.toStdString();
#endif
}

TEST_P(Conformance, MatchesExpectation)
{
    const QString base = fixtureDir() + QLatin1Char('/') + GetParam();
    const QString source = readText(base + QStringLiteral(".pas"));
    ASSERT_FALSE(source.isEmpty());
    const Outcome o = runScript(source);
    if (QFile::exists(base + QStringLiteral(".msgs"))) {
        EXPECT_FALSE(o.compiled);
        EXPECT_EQ(o.messages.join(QLatin1Char('\n')).toStdString(),
                  withoutTrailingNewline(readText(base + QStringLiteral(".msgs"))).toStdString());
        return;
    }
    ASSERT_TRUE(o.compiled) << o.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(o.output.toStdString(), readText(base + QStringLiteral(".out")).toStdString());
    if (QFile::exists(base + QStringLiteral(".err"))) {
        EXPECT_FALSE(o.executed);
        EXPECT_EQ(errorText(o.error), errorText(withoutTrailingNewline(readText(base + QStringLiteral(".err")))));
    } else {
        EXPECT_TRUE(o.executed) << o.error.toStdString();
    }
}

std::vector<QString> names()
{
    const QStringList n = fixtureNames();
    return std::vector<QString>(n.begin(), n.end());
}

INSTANTIATE_TEST_SUITE_P(Scripts, Conformance, ::testing::ValuesIn(names()),
                         [](const ::testing::TestParamInfo<QString> &info) { return info.param.toStdString(); });

} // namespace
