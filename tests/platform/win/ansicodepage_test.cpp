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

TEST(AnsiCodePage, SettingsTextReadsBackAsItWasWritten)
{
    const struct {
        QString text;
        QByteArray written;
    } cases[] = {
        // Windows-1252 wherever every character fits, undefined bytes included.
        {QStringLiteral("Företag €"), "F\xF6retag \x80"},
        {QString(QChar(0x81)) + QStringLiteral("ÿ"), "\x81\xFF"},
        {QStringLiteral("plain"), "plain"},
        // Outside Windows-1252: UTF-8 with a mark.
        {QStringLiteral("Łódź"), "\xEF\xBB\xBF\xC5\x81\xC3\xB3\x64\xC5\xBA"},
        // Windows-1252 bytes that would read as UTF-8 or as a mark take the mark.
        {QStringLiteral("Ã¥"), "\xEF\xBB\xBF\xC3\x83\xC2\xA5"},
        {QStringLiteral("ï»¿x"), "\xEF\xBB\xBF\xC3\xAF\xC2\xBB\xC2\xBFx"},
        {QStringLiteral("ï»¿ÿ"), "\xEF\xBB\xBF\xC3\xAF\xC2\xBB\xC2\xBF\xC3\xBF"},
        {QStringLiteral("ÿþa"), "\xEF\xBB\xBF\xC3\xBF\xC3\xBE\x61"},
        {QStringLiteral("þÿa"), "\xEF\xBB\xBF\xC3\xBE\xC3\xBF\x61"},
        // A pair is one character of UTF-8; a surrogate alone (as a UTF-16
        // file may hold one) has no UTF-8 form and keeps UTF-16.
        {QStringLiteral("\U0001F600"), "\xEF\xBB\xBF\xF0\x9F\x98\x80"},
        {QStringLiteral("a") + QChar(0xDE13) + QStringLiteral("ö"), QByteArray("\xFF\xFE\x61\0\x13\xDE\xF6\0", 8)},
        {QStringLiteral("x") + QChar(0xD83D), QByteArray("\xFF\xFE\x78\0\x3D\xD8", 6)},
    };
    for (const auto &c : cases) {
        const QByteArray bytes = win::encodeSettingsText(c.text);
        EXPECT_EQ(bytes, c.written) << c.text.toStdString();
        EXPECT_EQ(win::decodeSettingsText(bytes), c.text) << c.text.toStdString();
    }
    // So too when the file was read with a UTF-8 mark.
    const QString lone = QStringLiteral("a") + QChar(0xDC00);
    EXPECT_EQ(win::decodeSettingsText(win::encodeSettingsText(lone, win::TextEncoding::Utf8)), lone);
}
