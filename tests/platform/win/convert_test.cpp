/*
 * Pins the text that numbers and dates are written as, and which texts are accepted back. The
 * current settings are expected to have a decimal comma and yyyy-MM-dd dates; en_US settings are
 * set against them to show that separator and date order follow the settings passed in. Values are
 * mostly written and then parsed again, and a large pseudo-random run compares floats with what
 * snprintf gives.
 */
#include "platform/win/convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
win::FormatSettings pointLocale() { return win::FormatSettings::fromLocale(QLocale(QStringLiteral("en_US"))); }
} // namespace

TEST(Convert, FloatsInGeneralFormatWithTheLocaleSeparator)
{
    const win::FormatSettings comma = win::FormatSettings::current();
    const win::FormatSettings point = pointLocale();
    struct Case {
        double value;
        const char *text; // with '.' for the separator
    };
    // The results keep 15 significant digits: 0.1 + 0.2 loses its trailing error and gives 0.3,
    // and 999999999999999.5 needs 16 digits and rounds to 1E15. The exponent form starts at 1E15
    // and below 0.0001, and negative zero loses its sign.
    const Case cases[] = {
        {12.5, "12.5"},
        {0.1 + 0.2, "0.3"},
        {-3, "-3"},
        {0, "0"},
        {-0.0, "0"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e20, "1.5E20"},
        {1e15, "1E15"},
        {123456789012345.0, "123456789012345"},
        {-123456789012345.0, "-123456789012345"},
        {999999999999999.5, "1E15"},
        {7, "7"},
        {-1e15, "-1E15"},
        {10.5, "10.5"},
        {-0.05, "-0.05"},
        {-1234.0001, "-1234.0001"},
        {99999999999.9999, "99999999999.9999"},
        {0.12345, "0.12345"},
        {2.675, "2.675"},
        {1e11 + 0.5, "100000000000.5"},
    };
    for (const Case &c : cases) {
        const QString dot = QString::fromLatin1(c.text);
        QString withComma = dot;
        withComma.replace('.', ',');
        EXPECT_EQ(win::FloatToStr(c.value, point), dot);
        EXPECT_EQ(win::FloatToStr(c.value, comma), withComma);
        double back = 0;
        EXPECT_TRUE(win::TryStrToFloat(withComma, back, comma)) << c.text;
        // Rounding to 15 digits can shift the value a little, so the comparison allows 4 units in
        // the last place; 1E15 against 999999999999999.5 uses all four, at 0.125 each.
        EXPECT_DOUBLE_EQ(back, c.value);
    }
    double v = 0;
    // Refused with a decimal comma: a point, a second comma, an exponent without digits and a
    // grouping blank.
    for (const char *bad : {"1.5", "1,5,0", "abc", "", "1e", "1 000"})
        EXPECT_FALSE(win::TryStrToFloat(QString::fromLatin1(bad), v, comma)) << bad;
    EXPECT_FALSE(win::TryStrToFloat("1,5", v, point));
    EXPECT_TRUE(win::TryStrToFloat(" -2,5e3 ", v, comma));
    EXPECT_EQ(v, -2500);
    EXPECT_THROW(win::StrToFloat("x"), win::EConvertError);
}

// Amounts of a few decimals take a short way; it must give what the general
// format gives.
TEST(Convert, FewDecimalsGiveTheGeneralFormat)
{
    const win::FormatSettings point = pointLocale();
    // A fixed non-zero start gives the same sequence in each run; zero would stay zero under the
    // shifts.
    std::uint64_t x = 88172645463325252ULL;
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const double scale[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0};
        // Whole numbers from -10^12 to 10^12 divided by up to 100000 have at most 13 digits, so
        // "%.15g" shows them without rounding error: 1234567 / 100 gives 12345.67.
        const double value = double(std::int64_t(x % 2000000000001ULL) - 1000000000000LL) / scale[x % 6];
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", value);
        // snprintf writes exponents differently ("1e-05" against "1E-5"), so those values are left
        // out.
        if (std::strchr(buf, 'e'))
            continue;
        ASSERT_EQ(win::FloatToStr(value, point).toStdString(), std::string(std::strcmp(buf, "-0") == 0 ? "0" : buf))
            << value;
    }
}

TEST(Convert, WholeNumbers)
{
    qint64 v = 0;
    struct Case {
        const char *text;
        bool ok;
        qint64 value;
    };
    // 9223372036854775808 is one above the qint64 maximum and refused, while the same number
    // negated is the minimum and accepted.
    const Case cases[] = {
        {"42", true, 42},
        {" -7 ", true, -7},
        {"0x1F", true, 31},
        {"$ff", true, 255},
        {"12a", false, 0},
        {"", false, 0},
        {"1.0", false, 0},
        {"9223372036854775808", false, 0},
        {"-9223372036854775808", true, std::numeric_limits<qint64>::min()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(win::TryStrToInt64(QString::fromLatin1(c.text), v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    int i = 0;
    EXPECT_FALSE(win::TryStrToInt("3000000000", i));
    EXPECT_EQ(win::StrToIntDef("x", 5), 5);
}

TEST(Convert, DatesAndTimesInTheLocaleFormats)
{
    const TDateTime d = win::EncodeDate(2024, 3, 7);
    // The whole part counts days from 1899-12-30.
    EXPECT_EQ(d, 45358.0);
    EXPECT_EQ(win::DateToStr(d), "2024-03-07");
    const TDateTime dt = win::ComposeDateTime(d, win::EncodeTime(13, 5, 9));
    EXPECT_EQ(win::DateTimeToStr(dt), "2024-03-07 13:05:09");
    // At midnight the time is left out.
    EXPECT_EQ(win::DateTimeToStr(d), "2024-03-07");
    TDateTime back = 0;
    ASSERT_TRUE(win::TryStrToDateTime("2024-3-7 13:05:09", back));
    // The tolerance is in days; 1e-9 is less than a tenth of a millisecond.
    EXPECT_NEAR(back, dt, 1e-9);
    ASSERT_TRUE(win::TryStrToDateTime("2024-03-07 9:30", back));
    EXPECT_EQ(win::TimeToStr(back), "09:30:00");
    EXPECT_FALSE(win::TryStrToDate("07.03.2024", back));
    EXPECT_FALSE(win::TryStrToDate("2024-02-30", back));
    EXPECT_THROW(win::StrToDateTime("igår"), win::EConvertError);
    // Dates before 1899-12-30 keep the fraction as time of day.
    EXPECT_EQ(win::ToQDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    // The fraction counts forward from midnight even when negative: -1 is 1899-12-29 and .25 is
    // 06:00 on that same day.
    EXPECT_EQ(win::FromQDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
    const win::FormatSettings us = pointLocale();
    EXPECT_EQ(win::DateToStr(d, us), QDate(2024, 3, 7).toString(us.shortDateFormat));
    ASSERT_TRUE(win::TryStrToDate(win::DateToStr(d, us), back, us));
    // A swapped month and day would come back as 3 July.
    EXPECT_EQ(back, d);
}
