#include "foundation/textutil.h"

#include <gtest/gtest.h>

TEST(ExtractDelimitedField, FieldsByIndex)
{
    const QString t = QStringLiteral("a;b;;d");
    const QString semi = QStringLiteral(";");
    EXPECT_EQ(ExtractDelimitedField(t, semi, 0), QStringLiteral("a"));
    EXPECT_EQ(ExtractDelimitedField(t, semi, 1), QStringLiteral("b"));
    EXPECT_EQ(ExtractDelimitedField(t, semi, 2), QString());
    EXPECT_EQ(ExtractDelimitedField(t, semi, 3), QStringLiteral("d"));
    EXPECT_EQ(ExtractDelimitedField(t, semi, 4), QString());
    EXPECT_EQ(ExtractDelimitedField(t, semi, -1), QString());
    EXPECT_EQ(ExtractDelimitedField(QStringLiteral("a,b;c"), QStringLiteral(";,"), 1), QStringLiteral("b"));
    EXPECT_EQ(ExtractDelimitedField(QStringLiteral("a,b;c"), QStringLiteral(";,"), 2), QStringLiteral("c"));
    // A trailing delimiter is followed by one empty field, and no more.
    EXPECT_EQ(ExtractDelimitedField(QStringLiteral("x;"), semi, 1), QString());
    EXPECT_EQ(ExtractDelimitedField(QString(), semi, 0), QString());
}

TEST(ExtractDelimitedField, OnlySingleByteCharactersDelimit)
{
    const QString euro(QChar(0x20AC));
    EXPECT_EQ(ExtractDelimitedField(QStringLiteral("a") + euro + QStringLiteral("b"), euro, 1), QString());
    EXPECT_EQ(ExtractDelimitedField(QStringLiteral("a\u00A7b"), QStringLiteral("\u00A7"), 1), QStringLiteral("b"));
}

TEST(EscapeControlChars, TableAndRoundTrip)
{
    const QString three = QStringLiteral("\t\"\\");
    EXPECT_EQ(EscapeControlChars(three), QStringLiteral("\\t\\\"\\\\"));
    EXPECT_EQ(EscapeControlChars(three).size(), 6);
    EXPECT_EQ(UnescapeControlChars(EscapeControlChars(three)), three);

    const QString all = QString::fromUtf16(u"\a\b\t\n\v\f\r\x1b\"\\");
    EXPECT_EQ(EscapeControlChars(all), QStringLiteral("\\a\\b\\t\\n\\v\\f\\r\\e\\\"\\\\"));

    // Every character of 0..300 round-trips, and the escaped form stays on one line.
    QString every;
    for (int c = 0; c < 300; ++c)
        every.append(QChar(c));
    every += QStringLiteral("\\n\\\\x åäö");
    const QString escaped = EscapeControlChars(every);
    EXPECT_FALSE(escaped.contains(QLatin1Char('\n')));
    EXPECT_FALSE(escaped.contains(QLatin1Char('\r')));
    EXPECT_EQ(UnescapeControlChars(escaped), every);
}

TEST(UnescapeControlChars, UnknownAndNestedEscapes)
{
    struct Case {
        const char16_t *in;
        const char16_t *out;
    };
    const Case cases[] = {
        {u"\\x", u"\\x"},      // unknown escape unchanged
        {u"\\\\n", u"\\n"},    // literal backslash followed by n, not a line break
        {u"\\\\\\n", u"\\\n"}, // literal backslash, then a line break
        {u"end\\", u"end\\"},  // trailing backslash kept
        {u"\\\\\\", u"\\\\"},  // pair, then a lone trailing backslash
        {u"a\\tb\\\"c", u"a\tb\"c"},
        {u"\x01", u"\x01"}, // code 1 is ordinary text
    };
    for (const Case &c : cases)
        EXPECT_EQ(UnescapeControlChars(QString::fromUtf16(c.in)), QString::fromUtf16(c.out))
            << QString::fromUtf16(c.in).toStdString();
}
