/*
 * Converts text between Windows-1252 and UTF-8, builds a byte key for Swedish sorting, and writes
 * and reads numbers as text. Both directions of the code page conversion share the table kHigh for
 * the bytes 0x80 to 0x9F. Decoding goes through nextCodePoint, which advances the caller's index,
 * so its callers loop until that index reaches the end of the text. Nothing is kept between calls
 * except the C locale that parseNumber creates once.
 */
#include "platform/adk/adktext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace adksim {
namespace {

// Windows-1252 bytes 0x80..0x9F; 0 where the code page has no character.
constexpr char32_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Next code point of a UTF-8 text; malformed bytes count as U+FFFD.
char32_t nextCodePoint(const std::string &s, std::size_t &i)
{
    // The index must be below s.size() on entry. Each call consumes at least one byte, so the
    // callers' loops end on malformed input too.
    const auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80)
        return b0;
    int extra = 0;
    char32_t c = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        c = b0 & 0x07;
    } else {
        return 0xFFFD;
    }
    for (int k = 0; k < extra; ++k) {
        // The byte that breaks the sequence is not consumed and starts the next call: C3 41 yields
        // U+FFFD and then 'A'.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return c;
}

// Sort weight of one character: letters by the Swedish alphabet, case ignored.
unsigned weight(char32_t c)
{
    if (c >= 'A' && c <= 'Z')
        c += 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        c += 0x20; // Latin-1 capitals
    switch (c) {
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE3: return 'a';
    case 0xE7: return 'c';
    case 0xE8:
    case 0xE9:
    case 0xEA:
    case 0xEB: return 'e';
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF: return 'i';
    case 0xF1: return 'n';
    case 0xF2:
    case 0xF3:
    case 0xF4:
    case 0xF5: return 'o';
    case 0xF9:
    case 0xFA:
    case 0xFB: return 'u';
    case 0xFC:
    case 0xFD:
    case 0xFF: return 'y';
    case 0xE5: return 'z' + 1; // å
    case 0xE4:
    case 0xE6: return 'z' + 2; // ä æ
    case 0xF6:
    case 0xF8: return 'z' + 3; // ö ø
    default: break;
    }
    if (c < 0x80)
        return static_cast<unsigned>(c);
    // The remaining characters sort after ASCII and the Swedish letters. The cap keeps the weight
    // within the key's two bytes: U+1F600 becomes 0x100 + 0xFEFF = 0xFFFF.
    return 0x100 + static_cast<unsigned>(c > 0xFEFF ? 0xFEFF : c);
}

} // namespace

std::string ansiToUtf8(const char *ansi)
{
    std::string out;
    if (!ansi)
        return out;
    for (const char *p = ansi; *p; ++p) {
        // Where char is signed, a byte such as 0xE5 would be negative without the cast and pass
        // the test for ASCII.
        const auto b = static_cast<unsigned char>(*p);
        if (b < 0x80)
            out += static_cast<char>(b);
        else if (b < 0xA0)
            appendUtf8(out, kHigh[b - 0x80] ? kHigh[b - 0x80] : char32_t(b));
        else
            appendUtf8(out, b);
    }
    return out;
}

std::string utf8ToAnsi(const std::string &utf8)
{
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t c = nextCodePoint(utf8, i);
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        char b = '?';
        // The zero entries cannot match, because c is at least 0x80 here. U+20AC matches at k = 0
        // and becomes byte 0x80.
        for (int k = 0; k < 32; ++k) {
            if (kHigh[k] == c) {
                b = static_cast<char>(0x80 + k);
                break;
            }
        }
        out += b;
    }
    return out;
}

std::size_t textLength(const std::string &utf8)
{
    std::size_t n = 0;
    for (char ch : utf8) {
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80)
            ++n;
    }
    return n;
}

std::string swedishSortKey(const std::string &utf8)
{
    std::string key;
    key.reserve(utf8.size() * 2);
    std::size_t i = 0;
    while (i < utf8.size()) {
        const unsigned w = weight(nextCodePoint(utf8, i));
        // The high byte goes first so that comparing bytes compares weights: 'B' gives 00 62 and
        // 'Å' gives 00 7B. Keys therefore contain zero bytes and must be handled by length, not as
        // C strings.
        key += static_cast<char>((w >> 8) & 0xFF);
        key += static_cast<char>(w & 0xFF);
    }
    return key;
}

std::string formatNumber(double value)
{
    // Catches negative zero as well, which would otherwise print as "-0".
    if (value == 0)
        return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    for (char *p = buf; *p; ++p) {
        if (*p == ',')
            *p = '.'; // whatever the C locale says
    }
    return buf;
}

bool parseNumber(const std::string &text, double *value)
{
    std::string t;
    for (char ch : text) {
        // Blanks are dropped wherever they stand, so "1 234,5" reads as 1234.5.
        if (ch == ' ' || ch == '\t')
            continue;
        t += (ch == ',') ? '.' : ch;
    }
    if (t.empty()) {
        *value = 0;
        return true;
    }
    // Created on the first call and kept. Plain strtod would expect the decimal separator of the
    // process locale, while t holds only points.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char *end = nullptr;
    const double v = strtod_l(t.c_str(), &end, cLocale);
    // The whole text must be a finite number. "1.234,5" has become "1.234.5", stops at the second
    // point and fails, leaving *value untouched.
    if (!end || *end != '\0' || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

} // namespace adksim
