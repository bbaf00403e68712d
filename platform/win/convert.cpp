/*
 * Turns whole numbers, decimals, dates and times into text and back, using the separator and
 * patterns of the FormatSettings it is given. The Try functions do the parsing: they ignore blanks
 * around the text, write their result only on success and otherwise return false with it
 * untouched. The functions that raise, and StrToIntDef, call them with a zeroed local and turn
 * false into an EConvertError quoting the text, or into the default. Dates and times go through
 * QDate and QTime, with patterns first loosened by lenientPattern.
 */
#include "platform/win/convert.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace win {

namespace {

// A Qt pattern with every two-letter day, month, hour, minute and second
// field shortened to one letter, which Qt parses as one or two digits.
QString lenientPattern(const QString &pattern)
{
    QString out;
    out.reserve(pattern.size());
    const qsizetype n = pattern.size();
    bool quoted = false;
    for (qsizetype i = 0; i < n;) {
        const QChar c = pattern.at(i);
        // A quote is copied alone and flips the state, so a doubled one flips it twice and changes
        // nothing. Letters between quotes are literal text and keep their length.
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out.append(c);
            ++i;
            continue;
        }
        qsizetype run = 1;
        while (i + run < n && pattern.at(i + run) == c)
            ++run;
        // "dd.MM.yyyy" becomes "d.M.yyyy", which reads both 5.3 and 05.03. Longer runs stay as
        // they are, since MMM is a month name and yyyy a full year.
        if (!quoted && run == 2 && QStringLiteral("dMHhms").contains(c))
            out.append(c);
        else
            out.append(pattern.mid(i, run));
        i += run;
    }
    return out;
}

} // namespace

QString IntToStr(qint64 value) { return QString::number(value); }

bool TryStrToInt64(const QString &text, qint64 &out)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    qsizetype i = 0;
    bool negative = false;
    // The sign comes before a hexadecimal prefix: "-$1F" is -31, while "$-1" fails at the minus.
    if (t.at(0) == QLatin1Char('-') || t.at(0) == QLatin1Char('+')) {
        negative = t.at(0) == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < t.size() && t.at(i) == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < t.size() && t.at(i) == QLatin1Char('0')
               && (t.at(i + 1) == QLatin1Char('x') || t.at(i + 1) == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= t.size())
        return false;
    quint64 v = 0;
    // The negative range reaches one further, to 9223372036854775808, so that the lowest qint64
    // can be read.
    const quint64 limit =
        negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    for (; i < t.size(); ++i) {
        // isDigit() also holds for digits of other scripts, where subtracting '0' would give a
        // wrong value; hence the bound of 128.
        const int d = t.at(i).isDigit() && t.at(i).unicode() < 128             ? t.at(i).unicode() - '0'
            : (base == 16 && QStringLiteral("abcdefABCDEF").contains(t.at(i))) ? t.at(i).toLower().unicode() - 'a' + 10
                                                                               : -1;
        if (d < 0)
            return false;
        // Tested before multiplying, so v cannot overflow: for a positive number with
        // 922337203685477580 read so far, a last digit 7 passes and an 8 is refused.
        if (v > (limit - quint64(d)) / quint64(base))
            return false;
        v = v * quint64(base) + quint64(d);
    }
    // Negated while unsigned, where wrapping is defined: the lowest qint64 has no positive
    // counterpart that could be negated.
    out = negative ? qint64(0 - v) : qint64(v);
    return true;
}

bool TryStrToInt(const QString &text, int &out)
{
    qint64 v = 0;
    // A value outside int is refused, not wrapped: "$FFFFFFFF" is 4294967295 here and fails.
    if (!TryStrToInt64(text, v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    out = int(v);
    return true;
}

qint64 StrToInt64(const QString &text)
{
    qint64 v = 0;
    if (!TryStrToInt64(text, v))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return v;
}

int StrToInt(const QString &text)
{
    int v = 0;
    if (!TryStrToInt(text, v))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return v;
}

int StrToIntDef(const QString &text, int defaultValue)
{
    int v = 0;
    return TryStrToInt(text, v) ? v : defaultValue;
}

QString FloatToStr(double value, const FormatSettings &fs)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // Negative zero also compares equal to 0 and so loses its sign.
    if (value == 0)
        return QStringLiteral("0");
    // Whole numbers of at most 15 digits (quantities, most amounts) come
    // out of %.15g as their plain digits.
    if (std::fabs(value) < 1e15 && std::trunc(value) == value)
        return QString::number(static_cast<qint64>(value));
    // So do amounts of at most four decimals below 1e11 (at most 15
    // significant digits): the double nearest to such a decimal rounds to
    // it at 15 digits.
    if (std::fabs(value) < 1e11) {
        const double scaled = std::nearbyint(value * 10000.0);
        // An exact comparison: 12.5 scales to 125000 and back to itself, while 0.00005 does not
        // survive the trip and goes on to the general format.
        if (scaled / 10000.0 == value) {
            qint64 n = static_cast<qint64>(scaled);
            const bool negative = n < 0;
            if (negative)
                n = -n;
            int fraction = int(n % 10000);
            int digits = 4;
            // Ends because the fraction is not 0 here: whole numbers have already returned. For
            // 0.05 the fraction 500 shrinks to 5 and digits to 2, which pads to "05".
            while (fraction % 10 == 0) {
                fraction /= 10;
                --digits;
            }
            QString out = QString::number(negative ? -(n / 10000) : n / 10000);
            // For -0.5 the whole part is 0 and prints without a sign, so the minus is added by
            // hand.
            if (negative && n / 10000 == 0)
                out.prepend(QLatin1Char('-'));
            out += fs.decimalSeparator;
            out += QString::number(fraction).rightJustified(digits, QLatin1Char('0'));
            return out;
        }
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    QString s = QString::fromLatin1(buf);
    const qsizetype e = s.indexOf(QLatin1Char('e'));
    if (e >= 0) {
        // 1.5e+20 -> 1,5E20; 1e-05 -> 1E-5
        QString mantissa = s.left(e);
        QString exponent = s.mid(e + 1);
        bool negative = exponent.startsWith(QLatin1Char('-'));
        if (exponent.startsWith(QLatin1Char('+')) || negative)
            exponent.remove(0, 1);
        while (exponent.size() > 1 && exponent.startsWith(QLatin1Char('0')))
            exponent.remove(0, 1);
        s = mantissa + QLatin1Char('E') + (negative ? QStringLiteral("-") : QString()) + exponent;
    }
    s.replace(QLatin1Char('.'), fs.decimalSeparator);
    return s;
}

bool TryStrToFloat(const QString &text, double &out, const FormatSettings &fs)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    // Rebuild a C-locale number, accepting only the locale's separator.
    QByteArray c;
    c.reserve(t.size());
    qsizetype i = 0;
    if (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+'))
        c.append(char(t.at(i++).unicode()));
    int digits = 0;
    bool seenSep = false;
    for (; i < t.size(); ++i) {
        const QChar ch = t.at(i);
        if (ch.unicode() >= '0' && ch.unicode() <= '9') {
            c.append(char(ch.unicode()));
            ++digits;
        } else if (ch == fs.decimalSeparator && !seenSep) {
            c.append('.');
            seenSep = true;
        } else {
            break;
        }
    }
    // Digits are counted on both sides of the separator, so ",5" and "5," pass but a lone
    // separator does not. The "INF" and "NAN" that FloatToStr writes are refused here too.
    if (digits == 0)
        return false;
    if (i < t.size() && (t.at(i) == QLatin1Char('e') || t.at(i) == QLatin1Char('E'))) {
        c.append('e');
        ++i;
        if (i < t.size() && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+')))
            c.append(char(t.at(i++).unicode()));
        int expDigits = 0;
        for (; i < t.size() && t.at(i).unicode() >= '0' && t.at(i).unicode() <= '9'; ++i, ++expDigits)
            c.append(char(t.at(i).unicode()));
        if (expDigits == 0)
            return false;
    }
    // Anything left over, such as a second separator, a group separator or a blank inside the
    // number, makes the whole text invalid.
    if (i != t.size())
        return false;
    char *end = nullptr;
    const double v = std::strtod(c.constData(), &end);
    // Too large a number, such as 1E999, becomes infinite and is refused.
    if (end != c.constData() + c.size() || std::isinf(v))
        return false;
    out = v;
    return true;
}

double StrToFloat(const QString &text, const FormatSettings &fs)
{
    double v = 0;
    if (!TryStrToFloat(text, v, fs))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return v;
}

QString DateToStr(TDateTime value, const FormatSettings &fs) { return ToQDate(value).toString(fs.shortDateFormat); }

QString TimeToStr(TDateTime value, const FormatSettings &fs) { return ToQTime(value).toString(fs.longTimeFormat); }

QString DateTimeToStr(TDateTime value, const FormatSettings &fs)
{
    const QTime t = ToQTime(value);
    // Midnight is judged after rounding to milliseconds, so a remainder under half a millisecond
    // does not bring out a time of zeros.
    if (t.msecsSinceStartOfDay() == 0)
        return DateToStr(value, fs);
    return DateToStr(value, fs) + QLatin1Char(' ') + t.toString(fs.longTimeFormat);
}

bool TryStrToDate(const QString &text, TDateTime &out, const FormatSettings &fs)
{
    const QDate d = QDate::fromString(text.trimmed(), lenientPattern(fs.shortDateFormat));
    if (!d.isValid())
        return false;
    out = FromQDate(d);
    return true;
}

bool TryStrToTime(const QString &text, TDateTime &out, const FormatSettings &fs)
{
    const QString t = text.trimmed();
    // The long format is tried first; the short one then catches a time typed without the parts it
    // leaves out.
    for (const QString &pattern : {fs.longTimeFormat, fs.shortTimeFormat}) {
        const QTime time = QTime::fromString(t, lenientPattern(pattern));
        if (time.isValid()) {
            out = FromQTime(time);
            return true;
        }
    }
    return false;
}

bool TryStrToDateTime(const QString &text, TDateTime &out, const FormatSettings &fs)
{
    const QString t = text.trimmed();
    // The whole text is tried as a date first, so a date pattern that holds blanks itself still
    // matches.
    if (TryStrToDate(t, out, fs))
        return true;
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    if (blank > 0) {
        // Locals, so that a good date followed by a bad time leaves the caller's value alone. The
        // split is at the first blank, and later blanks stay with the time.
        TDateTime d = 0, tm = 0;
        if (TryStrToDate(t.left(blank), d, fs) && TryStrToTime(t.mid(blank + 1), tm, fs)) {
            out = ComposeDateTime(d, tm);
            return true;
        }
    }
    // A time alone gives a fraction below 1, which as a date and time lies on day 0.
    return TryStrToTime(t, out, fs);
}

TDateTime StrToDate(const QString &text, const FormatSettings &fs)
{
    TDateTime v = 0;
    if (!TryStrToDate(text, v, fs))
        throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(text));
    return v;
}

TDateTime StrToTime(const QString &text, const FormatSettings &fs)
{
    TDateTime v = 0;
    if (!TryStrToTime(text, v, fs))
        throw EConvertError(QStringLiteral("'%1' is not a valid time").arg(text));
    return v;
}

TDateTime StrToDateTime(const QString &text, const FormatSettings &fs)
{
    TDateTime v = 0;
    if (!TryStrToDateTime(text, v, fs))
        throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
    return v;
}

} // namespace win
