#include "foundation/textutil.h"

QString ExtractDelimitedField(const QString &text, const QString &delimiters, int index)
{
    if (index < 0)
        return QString();
    auto isDelimiter = [&delimiters](QChar c) { return c.unicode() <= 0xFF && delimiters.contains(c); };
    const qsizetype n = text.size();
    qsizetype pos = 0;
    for (int field = 0; field < index; ++field) {
        while (pos < n && !isDelimiter(text.at(pos)))
            ++pos;
        if (pos >= n)
            return QString(); // the text ends before the wanted field starts
        ++pos;                // step over the delimiter: the next field starts
    }
    qsizetype end = pos;
    while (end < n && !isDelimiter(text.at(end)))
        ++end;
    return text.mid(pos, end - pos);
}

QString EscapeControlChars(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        char esc = 0;
        switch (c.unicode()) {
        case 7: esc = 'a'; break;
        case 8: esc = 'b'; break;
        case 9: esc = 't'; break;
        case 10: esc = 'n'; break;
        case 11: esc = 'v'; break;
        case 12: esc = 'f'; break;
        case 13: esc = 'r'; break;
        case 27: esc = 'e'; break;
        case '"': esc = '"'; break;
        case '\\': esc = '\\'; break;
        default: break;
        }
        if (esc) {
            out.append(QLatin1Char('\\'));
            out.append(QLatin1Char(esc));
        } else {
            out.append(c);
        }
    }
    return out;
}

// One left-to-right pass: "\\" is a literal backslash and is consumed as a
// pair before anything else, so "\\n" is a backslash and n. This gives the
// same result as replacing "\\" first and the other escapes afterwards, but
// leaves every other character (code 1 included) untouched.
QString UnescapeControlChars(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= n) {
            out.append(c);
            continue;
        }
        const char16_t next = text.at(i + 1).unicode();
        char16_t plain = 0;
        switch (next) {
        case '\\': plain = '\\'; break;
        case 'a': plain = 7; break;
        case 'b': plain = 8; break;
        case 't': plain = 9; break;
        case 'n': plain = 10; break;
        case 'v': plain = 11; break;
        case 'f': plain = 12; break;
        case 'r': plain = 13; break;
        case 'e': plain = 27; break;
        case '"': plain = '"'; break;
        default: break;
        }
        if (plain) {
            out.append(QChar(plain));
            ++i;
        } else {
            out.append(c); // unknown escape: the backslash stays, the next character follows as usual
        }
    }
    return out;
}
