#include "platform/win/ansicodepage.h"

#include <gtest/gtest.h>

TEST(AnsiCodePage, RoundTripsSwedishLettersAndEuro)
{
    const QString text = QStringLiteral("Åsa Öberg äter – pris 10 €");
    const QByteArray bytes = win::toAnsi(text);
    EXPECT_EQ(bytes.size(), text.size());
    EXPECT_EQ(static_cast<unsigned char>(bytes.at(0)), 0xC5);                // Å
    EXPECT_EQ(static_cast<unsigned char>(bytes.at(bytes.size() - 1)), 0x80); // €
    EXPECT_EQ(win::fromAnsi(bytes), text);
}

TEST(AnsiCodePage, UnrepresentableBecomesQuestionMark)
{
    EXPECT_EQ(win::toAnsi(QStringLiteral("a\u4E2Db")), QByteArray("a?b"));
    EXPECT_FALSE(win::isAnsiRepresentable(QStringLiteral("\u4E2D")));
    EXPECT_TRUE(win::isAnsiRepresentable(QStringLiteral("åäö€")));
}
