/*
 * Checks the separators and date formats that the conversions rely on, for the current settings
 * and for en_US.
 */
#include "platform/win/formatsettings.h"

#include <gtest/gtest.h>

TEST(FormatSettings, SwedishProfileIsPinnedForTests)
{
    const auto &fs = win::FormatSettings::current();
    EXPECT_EQ(fs.decimalSeparator, QLatin1Char(','));
    EXPECT_EQ(fs.shortDateFormat, QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(fs.timeSeparator, QLatin1Char(':'));
}

TEST(FormatSettings, EnglishLocaleUsesDecimalPoint)
{
    const auto fs = win::FormatSettings::fromLocale(QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(fs.decimalSeparator, QLatin1Char('.'));
    // The year must have four digits, even where a locale's own short form uses two.
    EXPECT_TRUE(fs.shortDateFormat.contains(QLatin1String("yyyy")));
}
