#include "platform/win/ansicodepage.h"

#include <QStringDecoder>

#include <array>

namespace win {

namespace {
// Bytes 0x80..0x9F of Windows-1252; 0 marks the five undefined bytes, which
// map to the C1 control of the same value (as Windows' converter does).
constexpr std::array<char16_t, 32> kHigh = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool startsWithMark(const QByteArray &bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
}

int ansiByte(char16_t u)
{
    const int b = definedAnsiByte(u);
    if (b >= 0 || u < 0x80 || u > 0x9F)
        return b;
    return kHigh[size_t(u - 0x80)] == 0 ? int(u) : -1;
}
} // namespace

int definedAnsiByte(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return int(c);
    for (int i = 0; i < 32; ++i) {
        if (kHigh[size_t(i)] != 0 && kHigh[size_t(i)] == c)
            return 0x80 + i;
    }
    return -1;
}

QByteArray toAnsi(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    out.resize(text.size());
    char *dst = out.data();
    const QChar *src = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = src[i].unicode();
        const int b = u < 0x80 ? int(u) : ansiByte(u);
        dst[i] = b < 0 ? '?' : char(b);
    }
    return out;
}

QString fromAnsi(const char *data, qsizetype size)
{
    QString out;
    out.resize(size);
    QChar *dst = out.data();
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        char16_t u = b;
        if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0)
            u = kHigh[b - 0x80];
        dst[i] = QChar(u);
    }
    return out;
}

QString fromAnsi(const QByteArray &bytes) { return fromAnsi(bytes.constData(), bytes.size()); }

bool isAnsiRepresentable(const QString &text)
{
    for (QChar c : text) {
        if (ansiByte(c.unicode()) < 0)
            return false;
    }
    return true;
}

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder dec(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = dec(bytes);
    Q_UNUSED(text)
    return !dec.hasError();
}

QString decodeSettingsText(const QByteArray &bytes, TextEncoding *detected)
{
    TextEncoding enc = TextEncoding::Ansi;
    QString text;
    if (startsWithMark(bytes)) {
        text = decodeText(bytes, &enc);
    } else if (isValidUtf8(bytes)) {
        text = QString::fromUtf8(bytes);
    } else {
        text = fromAnsi(bytes);
    }
    if (detected)
        *detected = enc;
    return text;
}

QByteArray encodeSettingsText(const QString &text, TextEncoding readAs)
{
    if (readAs == TextEncoding::Utf16LE || readAs == TextEncoding::Utf16BE)
        return encodeText(text, readAs);
    // A surrogate without its pair (read from a UTF-16 file that held one)
    // has no UTF-8 form: UTF-16 keeps it as it came.
    if (!text.isValidUtf16())
        return encodeText(text, TextEncoding::Utf16LE);
    if (readAs == TextEncoding::Utf8)
        return encodeText(text, readAs);
    if (isAnsiRepresentable(text)) {
        QByteArray bytes = toAnsi(text);
        // Text whose Windows-1252 bytes would be read as UTF-8 or UTF-16 (they
        // form valid UTF-8, "\xC3\xA5" for "Ã¥", or begin like a mark, "ÿþ")
        // would read back as other characters: it takes the UTF-8 mark.
        if (isAscii(bytes) || (!startsWithMark(bytes) && !isValidUtf8(bytes)))
            return bytes;
        return encodeText(text, TextEncoding::Utf8);
    }
    return encodeText(text, TextEncoding::Utf8);
}

} // namespace win
