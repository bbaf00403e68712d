/*
 * Turns numbers and dates into text and back by the rules of a Pascal runtime. Floats pass through
 * a few shared helpers that split a value into digits and an exponent or print it with fixed
 * decimals, and the format-string functions build on those. Dates are doubles counting days, and
 * the readers of such a value split it into day and milliseconds in one place, so date and time
 * agree on rounding. Separators and default patterns are looked up in the current format settings
 * at each use. Loops over long text poll for a stop request. The text parsers report bad input as
 * an empty optional, while pascalFormat throws.
 */
#include "platform/script/pascalformat.h"

#include "platform/script/pollingtext.h"
#include "platform/script/scripterror.h"
#include "platform/script/scripttype.h"
#include "platform/script/stoppoll.h"
#include "platform/win/formatsettings.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace script {

namespace {

// Subtracted from a Julian day to get a TDateTime day, and added to get back. 1900-01-01 is Julian
// day 2415021, so its TDateTime is 2.
constexpr qint64 kDelphiEpochJulian = 2415019; // 1899-12-30

QChar decimalSep() { return win::FormatSettings::current().decimalSeparator; }

// Decimal digits and exponent of v (|v| = 0.d1d2d3... * 10^exp).
void decimalDigits(double v, int precision, QString &digits, int &exp)
{
    // Qt's 'e' form has one digit before the point, so precision - 1 decimals give precision
    // significant digits. For 1234.5 at 15 digits the text is 1.23450000000000e+03, which leaves
    // digits "12345" and exp 4. The precision must be at least 1, and the callers clamp it.
    const QString e = QString::number(std::fabs(v), 'e', precision - 1); // d.ddde+XX
    const qsizetype ep = e.indexOf(QLatin1Char('e'));
    digits = e.left(ep);
    digits.remove(QLatin1Char('.'));
    // One more than the printed exponent, because the digits are read as 0.d1d2... and not as
    // d1.d2...
    exp = e.mid(ep + 1).toInt() + 1;
    // Trailing zeros go, but one digit stays, so zero comes out as "0" and callers may read
    // digits.at(0).
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
}

// Never returns: the throw ends the conversion, and callers rely on that instead of leaving by
// themselves after the call.
QString convertError(const QString &msg) { throw EScriptError(msg, QStringLiteral("EConvertError")); }

// Expects bare digits without a sign, since each character counts as a digit. A separator goes in
// wherever a multiple of three digits is still to come: in "1234567" six are left after the 1 and
// three after the 4, which gives 1,234,567 with a comma as separator.
QString groupThousands(const QString &intPart)
{
    const QChar sep = win::FormatSettings::current().thousandSeparator;
    QString out;
    const qsizetype n = intPart.size();
    for (qsizetype k = 0; k < n; ++k) {
        out += intPart.at(k);
        const qsizetype left = n - k - 1;
        if (left > 0 && left % 3 == 0)
            out += sep;
    }
    return out;
}

// Works on the absolute value and puts the sign on last, so that grouping sees digits only.
// Decimals are held to 0..18.
QString fixedWithSep(double v, int decimals, bool thousands)
{
    QString s = QString::number(std::fabs(v), 'f', std::clamp(decimals, 0, 18));
    QString intPart = s, frac;
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        intPart = s.left(dot);
        frac = s.mid(dot + 1);
    }
    if (thousands)
        intPart = groupThousands(intPart);
    QString out = intPart;
    if (!frac.isEmpty())
        out += decimalSep() + frac;
    // Tests the rounded text and not v: -0.004 with two decimals is "0.00" and gets no minus.
    // formatFloat differs here and keeps the sign.
    const bool zero =
        std::none_of(out.cbegin(), out.cend(), [](QChar c) { return c >= QLatin1Char('1') && c <= QLatin1Char('9'); });
    if (std::signbit(v) && !zero)
        out.prepend(QLatin1Char('-'));
    return out;
}

// Builds d.dddE[sign]xx from decimalDigits. precision counts all mantissa digits and expDigits is
// the least width of the exponent, filled with zeros. 1234.5 with 15 digits, 3 exponent digits, no
// trimming and a plus sign gives 1.23450000000000E+003.
QString scientific(double v, int precision, int expDigits, bool trimZeros, bool plusSign)
{
    QString digits;
    int exp = 0;
    decimalDigits(v, precision, digits, exp);
    // decimalDigits has dropped the trailing zeros, so a caller that wants the full precision gets
    // them put back here.
    if (!trimZeros)
        while (digits.size() < precision)
            digits += QLatin1Char('0');
    QString out;
    if (v < 0)
        out += QLatin1Char('-');
    out += digits.at(0);
    if (digits.size() > 1)
        out += decimalSep() + digits.mid(1);
    out += QLatin1Char('E');
    // From 0.ddd back to d.ddd notation, hence one less.
    const int e = v == 0 ? 0 : exp - 1;
    if (e < 0)
        out += QLatin1Char('-');
    else if (plusSign)
        out += QLatin1Char('+');
    out += QStringLiteral("%1").arg(std::abs(e), expDigits, 10, QLatin1Char('0'));
    return out;
}

} // namespace

QString pascalFloatDefault(double v)
{
    if (std::isnan(v))
        return QStringLiteral("                     Nan");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("                    +Inf") : QStringLiteral("                    -Inf");
    // Sixteen decimals make 17 significant digits, enough to read the same double back. Qt writes
    // at least two exponent digits, so the exponent is taken off and rebuilt with a sign and at
    // least three.
    QString s = QString::number(v, 'E', 16); // d.ddddE+XX
    const qsizetype ep = s.indexOf(QLatin1Char('E'));
    const QString mant = s.left(ep);
    int e = s.mid(ep + 1).toInt();
    // The blank stands where a minus would be, since mant already carries the minus of a negative
    // value. Both signs thus have the same width.
    return (v < 0 || std::signbit(v) ? QString() : QStringLiteral(" ")) + mant + QLatin1Char('E')
        + (e < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1").arg(std::abs(e), 3, 10, QLatin1Char('0'));
}

// Uses a point whatever the settings say, unlike fixedWithSep.
QString pascalFixed(double v, int decimals) { return QString::number(v, 'f', std::clamp(decimals, 0, 30)); }

// Fifteen digits hide binary rounding noise: the double sum 0.1 + 0.2 shows as 0.3.
QString floatToStr(double v) { return floatToStrF(v, 'G', 15, 0); }

// precision counts significant digits and matters for 'E' and the general form; digits is the
// number of decimals for 'F' and 'N' and the least exponent width for 'E'. Any other format letter
// gives the general form.
QString floatToStrF(double v, char format, int precision, int digits)
{
    // As Write gives them, whatever the format.
    if (std::isnan(v))
        return QStringLiteral("Nan");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("+Inf") : QStringLiteral("-Inf");
    precision = std::clamp(precision, 1, 18);
    switch (format) {
    case 'F': return fixedWithSep(v, digits, false);
    case 'N': return fixedWithSep(v, digits, true);
    case 'E': return scientific(v, precision, std::clamp(digits, 0, 4), false, true);
    default: break;
    }
    // Also catches negative zero, which therefore shows without a sign.
    if (v == 0)
        return QStringLiteral("0");
    QString ds;
    int exp = 0;
    // With 15 digits, 1E15 has exp 16 and leaves for the exponent form, while 0.00001 has exp -4
    // and stays fixed.
    decimalDigits(v, precision, ds, exp);
    // Fixed notation from 10^precision down to 0.00001 (four zeros after
    // the separator), the exponent form beyond.
    if (exp > precision || exp < -4)
        return scientific(v, precision, 0, true, false);
    QString out;
    if (v < 0)
        out += QLatin1Char('-');
    // The value is below 1, and -exp zeros follow the separator: 0.00012 has digits "12" and exp
    // -3, so "000" goes before "12".
    if (exp <= 0) {
        out += QLatin1Char('0');
        out += decimalSep();
        out += QString(-exp, QLatin1Char('0'));
        out += ds;
    } else if (ds.size() <= exp) {
        // A whole number whose trailing zeros were trimmed: 1200 has digits "12" and exp 4, so two
        // zeros are put back.
        out += ds + QString(exp - ds.size(), QLatin1Char('0'));
    } else {
        // The separator falls inside the digits: "12345" with exp 4 splits into 1234 and 5.
        out += ds.left(exp) + decimalSep() + ds.mid(exp);
    }
    return out;
}

// Picks the section for the sign of v, measures its placeholders, builds the number, puts a
// one-character mark in place of the placeholders, and then copies the section out with the mark
// swapped for the number. Infinities and NaN ignore the format.
QString formatFloat(const QString &fmt, double v)
{
    if (!std::isfinite(v))
        return floatToStr(v);
    // Sections: positive;negative;zero.
    // Sections: positive;negative;zero.
    const QStringView all(fmt);
    // Gives the text between the semicolon at semi and the next one or the end. A negative semi
    // means there is no such section and gives an empty view, which the choice below treats like a
    // section left empty.
    auto sectionAfter = [&all](qsizetype semi) {
        if (semi < 0)
            return QStringView();
        const qsizetype next = findPolling(all, u";", semi + 1);
        return all.mid(semi + 1, (next < 0 ? all.size() : next) - semi - 1);
    };
    const qsizetype semi1 = findPolling(all, u";", 0);
    const QStringView negative = sectionAfter(semi1);
    const QStringView zero = sectionAfter(semi1 < 0 ? -1 : findPolling(all, u";", semi1 + 1));
    // The first section is the fallback: an empty negative or zero section leaves it in use, and a
    // negative value then gets its own minus.
    QStringView chosen = all.left(semi1 < 0 ? all.size() : semi1);
    bool negSection = false;
    if (v < 0 && !negative.isEmpty()) {
        chosen = negative;
        negSection = true;
    } else if (v == 0 && !zero.isEmpty()) {
        chosen = zero;
    }
    // When there is just one section, fmt is taken as it is and not copied character by character.
    QString f = chosen.size() == fmt.size() ? fmt : copyPolling(chosen);
    if (f.isEmpty())
        return floatToStr(v);
    // Literal text in quotes is copied; the first run of digit placeholders
    // is the number.
    // The exponent: E or e, then a sign.
    qsizetype ePos = -1;
    // Finds the first E or e with a sign behind it. Without a sign the letter is plain text.
    for (qsizetype k = 0; k + 1 < f.size() && ePos < 0; ++k) {
        pollStop();
        if ((f.at(k) == QLatin1Char('E') || f.at(k) == QLatin1Char('e'))
            && (f.at(k + 1) == QLatin1Char('+') || f.at(k + 1) == QLatin1Char('-')))
            ePos = k;
    }
    // f with [from, to) replaced by the number's mark, copied in chunks.
    auto marked = [&f](qsizetype from, qsizetype to) {
        QString g;
        g.reserve(f.size() - (to - from) + 1);
        appendPolling(g, QStringView(f).left(from));
        g += QChar(1);
        appendPolling(g, QStringView(f).mid(to));
        return g;
    };
    int intZeros = 0, fracZeros = 0, fracHashes = 0;
    bool thousands = false, inFrac = false, seenDigit = false;
    // Bounds of the placeholder span, both inclusive; first stays -1 when the section has no
    // placeholder.
    qsizetype first = -1, last = -1;
    const qsizetype numEnd = ePos >= 0 ? ePos : f.size();
    for (qsizetype k = 0; k < numEnd; ++k) {
        pollStop();
        const QChar c = f.at(k);
        // Skips quoted text, so that a 0 or # inside it is no placeholder. Without a closing quote
        // the rest of the section counts as quoted.
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const qsizetype close = f.indexOf(c, k + 1);
            k = close < 0 ? f.size() : close;
            continue;
        }
        if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
            if (first < 0)
                first = k;
            last = k;
            seenDigit = true;
            if (inFrac) {
                // A 0 makes the # marks before it mandatory too: in "0.0#0" the last 0 turns 1
                // zero and 1 hash into 3 zeros and no hash.
                if (c == QLatin1Char('0'))
                    fracZeros = fracZeros + fracHashes + 1, fracHashes = 0;
                else
                    ++fracHashes;
            } else if (c == QLatin1Char('0')) {
                ++intZeros;
            }
        } else if (c == QLatin1Char('.') && seenDigit) {
            inFrac = true;
            last = k;
        } else if (c == QLatin1Char('.')) {
            inFrac = true;
            if (first < 0)
                first = k;
            last = k;
        } else if (c == QLatin1Char(',') && seenDigit && !inFrac) {
            thousands = true;
            last = k;
        }
    }
    QString number;
    // A negative section supplies its own sign: -5 with "0.00;(0.00)" gives (5.00) and not
    // (-5.00).
    const double a = negSection ? std::fabs(v) : v;
    if (ePos >= 0) {
        int expDigits = 0;
        // Starts behind the E and its sign. The zeros there set the least exponent width, and k
        // ends behind them, where the replaced span ends.
        qsizetype k = ePos + 2;
        while (k < f.size() && f.at(k) == QLatin1Char('0')) {
            ++expDigits;
            ++k;
        }
        const bool plus = f.at(ePos + 1) == QLatin1Char('+');
        // One integer digit is counted even without a 0 before the point, because the mantissa
        // always has one. "0.00E+00" makes 3 digits, so 1234.5 becomes 1.23E+03.
        const int totalDigits = std::max(1, intZeros) + fracZeros + fracHashes;
        number = scientific(a, std::clamp(totalDigits, 1, 18), expDigits, false, plus);
        f = marked(first < 0 ? ePos : first, k);
    } else {
        // Rounds to the most decimals the format allows, then trims zeros back to the mandatory
        // ones. "0.0##" prints 1.25 as 1.250 and trims it to 1.25, while 1 goes from 1.000 to 1.0.
        const int decimals = fracZeros + fracHashes;
        QString s = QString::number(std::fabs(a), 'f', decimals);
        QString ip = s, fp;
        const qsizetype dot = s.indexOf(QLatin1Char('.'));
        if (dot >= 0) {
            ip = s.left(dot);
            fp = s.mid(dot + 1);
        }
        while (fp.size() > fracZeros && fp.endsWith(QLatin1Char('0')))
            fp.chop(1);
        // A lone zero before the separator shows only if a 0 asks for it: 0.5 with "#.##" gives .5
        // under a point separator.
        if (ip == QLatin1String("0") && intZeros == 0)
            ip.clear();
        // Filled before grouping, so the added zeros are grouped as well: 7 with "0,000" becomes
        // 0007 and then 0,007.
        while (ip.size() < intZeros)
            ip.prepend(QLatin1Char('0'));
        if (thousands)
            ip = groupThousands(ip);
        // With no '0' placeholder a zero has no digits: '#' gives an empty text.
        number = ip;
        if (!fp.isEmpty())
            number += decimalSep() + fp;
        // A negative value keeps its sign when it rounds to zero: -0.04 is "-0.0".
        if (a < 0)
            number.prepend(QLatin1Char('-'));
        // A section without placeholders stands for the value by itself: zero with "0;;none" gives
        // none.
        if (first < 0)
            return f;
        f = marked(first, last + 1);
    }
    QString out;
    for (qsizetype k = 0; k < f.size(); ++k) {
        pollStop();
        const QChar c = f.at(k);
        if (c == QChar(1)) {
            out += number;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // Copies the quoted text without its quotes. k is left on the closing quote, and the
            // loop's own step moves past it.
            const qsizetype close = findPolling(f, QStringView(&c, 1), k + 1);
            appendPolling(out, QStringView(f).mid(k + 1, (close < 0 ? f.size() : close) - k - 1));
            k = close < 0 ? f.size() : close;
        } else {
            out += c;
        }
    }
    return out;
}

// Walks fmt once, reading one specifier at a time and taking its argument from args. A null args
// counts as an empty list, so plain text and %% still work, while a specifier that needs an
// argument throws.
QString pascalFormat(const QString &fmt, const Aggregate *args)
{
    QString out;
    const qsizetype n = fmt.size();
    int argIndex = 0;
    const int argCount = args ? int(args->items.size()) : 0;
    for (qsizetype p = 0; p < n; ++p) {
        pollStop();
        const QChar c = fmt.at(p);
        if (c != QLatin1Char('%')) {
            checkStringLength(qint64(out.size()) + 1);
            out += c;
            continue;
        }
        ++p;
        if (p < n && fmt.at(p) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            continue;
        }
        // %[index:][-][width][.prec]type
        // Widths and precisions are taken as they are: one that would make
        // the text longer than a string may be is refused where the piece
        // is made (EOutOfMemory). Digits past that count no further.
        auto readNum = [&](qint64 &v) -> bool {
            if (p < n && fmt.at(p) == QLatin1Char('*')) {
                if (argIndex >= argCount || TypeKind(args->kinds[size_t(argIndex)] & ~kWideIntTag) != TypeKind::Integer)
                    convertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(fmt));
                v = args->items[size_t(argIndex++)].i;
                ++p;
                return true;
            }
            const qsizetype s = p;
            v = 0;
            while (p < n && fmt.at(p).isDigit()) {
                // The cap just above the longest string keeps v * 10 from overflowing on a long
                // row of digits, yet still lets the length checks refuse it.
                v = std::min(v * 10 + fmt.at(p).digitValue(), kMaxStringLength + 1);
                ++p;
            }
            return p != s;
        };
        qint64 num = 0;
        bool left = false;
        qint64 width = -1, prec = -1;
        // An index is digits before ':'; anything else is read again as
        // the width (a '*' takes its argument then, not now).
        const qsizetype save = p;
        const int saveArg = argIndex;
        // The digit test comes first so that a '*' is not consumed while looking for an index. In
        // "%5d" the 5 is read, no colon follows, and p goes back to read it as the width. An index
        // also moves the position for later specifiers: after "%1:s" a plain "%s" takes argument
        // 2, counted from 0.
        if (p < n && fmt.at(p).isDigit() && readNum(num) && p < n && fmt.at(p) == QLatin1Char(':')) {
            argIndex = int(std::min<qint64>(num, INT_MAX));
            ++p;
        } else {
            p = save;
            argIndex = saveArg;
        }
        if (p < n && fmt.at(p) == QLatin1Char('-')) {
            left = true;
            ++p;
        }
        if (readNum(num))
            width = num;
        if (p < n && fmt.at(p) == QLatin1Char('.')) {
            ++p;
            // A point with no digits behind it means precision 0, which is not the same as no
            // precision (-1).
            if (!readNum(num))
                num = 0;
            prec = num;
        }
        // A precision of digits pads with zeros to that many.
        auto zeroPad = [&](QString &digits, bool sign) {
            if (prec > digits.size()) {
                checkStringLength(prec + (sign ? 1 : 0));
                QString padded = filledText(QLatin1Char('0'), prec - digits.size());
                padded += digits;
                digits = std::move(padded);
            }
        };
        // The digits of a float: at most 18 (1 when none are asked for).
        const int floatDigits = int(std::clamp<qint64>(prec, 1, 18));
        if (p >= n)
            convertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(fmt));
        const QChar type = fmt.at(p).toLower();
        if (argIndex >= argCount)
            convertError(QStringLiteral("No argument for format '%1'").arg(fmt));
        const Value &v = args->items[size_t(argIndex)];
        // The kind shares its number with the wide-integer flag, so the flag is masked off before
        // comparing and is read separately below.
        const auto kind = TypeKind(args->kinds[size_t(argIndex)] & ~kWideIntTag);
        const bool wide = (args->kinds[size_t(argIndex)] & kWideIntTag) != 0;
        ++argIndex;
        const bool isInt = kind == TypeKind::Integer;
        const bool isFloat = kind == TypeKind::Float;
        const bool isStr = kind == TypeKind::String || kind == TypeKind::Char;
        auto bad = [&]() {
            convertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(fmt));
        };
        QString piece;
        QStringView text; // the piece, or the part of a string argument it takes
        bool isView = false;
        switch (type.unicode()) {
        case 'd':
        case 'u': {
            if (!isInt)
                bad();
            // %u reads the bits of the argument's own size as unsigned.
            const bool negative = type == QLatin1Char('d') && v.i < 0;
            // Negating as unsigned is defined for the lowest 64-bit value too, where -v.i would
            // overflow.
            quint64 magnitude = negative ? 0ULL - quint64(v.i) : quint64(v.i);
            // -1 thus gives 4294967295 for a narrow argument and 18446744073709551615 for a wide
            // one.
            if (type == QLatin1Char('u') && !wide)
                magnitude &= 0xffffffffULL;
            piece = QString::number(magnitude);
            zeroPad(piece, negative);
            if (negative)
                piece.prepend(QLatin1Char('-'));
            break;
        }
        case 'x':
            if (!isInt)
                bad();
            // Masked like %u: a narrow -1 gives FFFFFFFF, a wide one sixteen F.
            piece = QString::number(quint64(v.i) & (wide ? ~0ULL : 0xffffffffULL), 16).toUpper();
            zeroPad(piece, false);
            break;
        case 's':
            if (kind == TypeKind::String) {
                // A view spares a copy of a long string argument, and a precision then merely
                // shortens the view. It points into args, which must stay unchanged until the text
                // is appended below.
                text = QStringView(v.s);
                isView = true;
            } else if (kind == TypeKind::Char) {
                piece = QString(QChar(char16_t(v.i)));
            } else {
                bad();
            }
            if (prec >= 0 && !isView && piece.size() > prec)
                piece.truncate(prec);
            if (prec >= 0 && isView && text.size() > prec)
                text = text.left(qsizetype(prec));
            break;
        case 'f':
        case 'n':
        case 'e':
        case 'g':
        case 'm': {
            if (!isFloat && !isInt)
                bad();
            if (isInt && type != QLatin1Char('d'))
                bad();
            // bad() throws, so only a Float argument gets here and d is the field to read.
            const double d = v.d;
            const int decimals = prec < 0 ? 2 : int(std::min<qint64>(prec, 18));
            if (!std::isfinite(d))
                piece = floatToStr(d); // one text for every type
            else if (type == QLatin1Char('f'))
                piece = fixedWithSep(d, decimals, false);
            else if (type == QLatin1Char('n') || type == QLatin1Char('m'))
                piece = fixedWithSep(d, decimals, true);
            else if (type == QLatin1Char('e'))
                piece = scientific(d, prec < 0 ? 15 : floatDigits, 3, false, true);
            else
                piece = floatToStrF(d, 'G', prec < 0 ? 15 : floatDigits, 0);
            break;
        }
        default: (void)isStr; bad();
        }
        // A view onto piece may be taken only now, when piece has its final content.
        if (!isView)
            text = QStringView(piece);
        // Checked before anything is added, so a huge width fails here and not while blanks are
        // being filled in. A negative width loses to the text's own size.
        checkStringLength(qint64(out.size()) + std::max<qint64>(width, text.size()));
        const qint64 pad = width > text.size() ? width - text.size() : 0;
        if (!left)
            appendFill(out, QLatin1Char(' '), pad);
        appendPolling(out, text);
        if (left)
            appendFill(out, QLatin1Char(' '), pad);
    }
    return out;
}

// Checks the whole text against the grammar first and converts afterwards. Only the current
// decimal separator is accepted: under a comma, "1.5" stops at the point and is refused.
std::optional<double> strToFloat(const QString &input)
{
    const QStringView v = QStringView(input).trimmed();
    const QChar sep = decimalSep();
    // [+-]digits[sep digits][(e|E)[+-]digits], or [+-]sep digits..., in
    // one pass that looks at the stop now and then (a text of millions of
    // digits takes long).
    const qsizetype n = v.size();
    qsizetype k = 0;
    auto digits = [&] {
        const qsizetype from = k;
        while (k < n && v.at(k).unicode() >= u'0' && v.at(k).unicode() <= u'9') {
            pollStop();
            ++k;
        }
        return k - from;
    };
    if (k < n && (v.at(k) == QLatin1Char('+') || v.at(k) == QLatin1Char('-')))
        ++k;
    qsizetype mantissa = digits();
    if (k < n && v.at(k) == sep) {
        ++k;
        mantissa += digits();
    }
    // Digits on both sides of the separator count together, so "5." and ".5" pass under a point
    // separator and a lone separator does not.
    if (mantissa == 0)
        return std::nullopt;
    if (k < n && (v.at(k) == QLatin1Char('e') || v.at(k) == QLatin1Char('E'))) {
        ++k;
        if (k < n && (v.at(k) == QLatin1Char('+') || v.at(k) == QLatin1Char('-')))
            ++k;
        if (digits() == 0)
            return std::nullopt;
    }
    if (k != n)
        return std::nullopt;
    QString s = copyPolling(v);
    if (sep != QLatin1Char('.'))
        s.replace(sep, QLatin1Char('.'));
    bool ok = false;
    const double d = s.toDouble(&ok);
    // A well-formed text can still fail here, such as 1e999, which is beyond the range of a
    // double.
    if (!ok)
        return std::nullopt;
    return d;
}

// Reads [sign][$ or 0x]digits into 64 bits. The sign comes before the prefix, so "-$10" is -16.
std::optional<qint64> strToInt(const QString &input)
{
    // Blanks before the number are skipped, none after it is taken.
    qsizetype start = 0;
    while (start < input.size() && input.at(start).isSpace()) {
        pollStop();
        ++start;
    }
    QStringView s = QStringView(input).mid(start);
    if (s.isEmpty())
        return std::nullopt;
    bool neg = false;
    if (s.startsWith(QLatin1Char('-')) || s.startsWith(QLatin1Char('+'))) {
        neg = s.startsWith(QLatin1Char('-'));
        s = s.mid(1);
    }
    int base = 10;
    if (s.startsWith(QLatin1Char('$'))) {
        base = 16;
        s = s.mid(1);
    } else if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        s = s.mid(2);
    }
    if (s.isEmpty())
        return std::nullopt;
    // Digits only: the conversion below would pass blanks at either end.
    for (const QChar ch : s) {
        pollStop();
        const char16_t u = ch.unicode();
        const bool digit = u >= u'0' && u <= u'9';
        const bool hex = (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!digit && !(base == 16 && hex))
            return std::nullopt;
    }
    // Leading zeros give nothing; past them more digits than any 64-bit
    // value has are too large.
    while (s.size() > 1 && s.front() == QLatin1Char('0'))
        s = s.mid(1);
    // The largest unsigned 64-bit value, 18446744073709551615, has 20 digits.
    if (s.size() > 20)
        return std::nullopt;
    bool ok = false;
    const quint64 magnitude = s.toULongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    // Low(Int64) has no positive counterpart; a hexadecimal literal may
    // give all 64 bits.
    if (neg) {
        // 2^63 itself passes, since its negative is the lowest qint64. The unsigned subtraction
        // below gives that bit pattern without signed overflow.
        if (magnitude > quint64(1) << 63)
            return std::nullopt;
        return qint64(0ULL - magnitude);
    }
    if (base == 10 && magnitude > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    // For hexadecimal the top bit becomes the sign: $FFFFFFFFFFFFFFFF is -1.
    return qint64(magnitude);
}

// ---- dates -----------------------------------------------------------------------

bool tryEncodeDate(int y, int m, int d, double &out)
{
    const QDate date(y, m, d);
    if (!date.isValid() || y < 1 || y > 9999)
        return false;
    out = double(date.toJulianDay() - kDelphiEpochJulian);
    return true;
}

bool tryEncodeTime(int h, int n, int s, int ms, double &out)
{
    if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999)
        return false;
    // Milliseconds since midnight over those in a day: 18:00 is 64800000 / 86400000 = 0.75.
    out = (h * 3600000.0 + n * 60000.0 + s * 1000.0 + ms) / 86400000.0;
    return true;
}

namespace {
// Milliseconds of the day and the day number, rounded as the native
// runtime does so that 0.999999999 of a second shows as the next second.
void split(double dt, qint64 &day, qint64 &msOfDay)
{
    // Rounding the whole value once, before it is divided, lets a time just short of midnight
    // carry into the next day. 1.75 gives 151200000, which is day 1 and 64800000 ms, or 18:00.
    qint64 total = qint64(std::llround(dt * 86400000.0));
    day = total >= 0 ? total / 86400000 : -((-total + 86399999) / 86400000);
    // Negative dates: the fraction is the time of day counted forward.
    if (dt < 0) {
        // The integer part names the day and the fraction counts forward from its midnight: -1.25
        // is day -1 at 06:00, not six hours before that day.
        day = qint64(std::trunc(dt));
        msOfDay = qint64(std::llround(std::fabs(dt - std::trunc(dt)) * 86400000.0));
        if (msOfDay >= 86400000) {
            msOfDay -= 86400000;
            --day;
        }
        return;
    }
    msOfDay = total - day * 86400000;
}
} // namespace

void decodeDate(double dt, int &y, int &m, int &d)
{
    qint64 day = 0, ms = 0;
    // Uses the same split as decodeTime, so a time that rounds up to midnight also shows the next
    // date.
    split(dt, day, ms);
    const QDate date = QDate::fromJulianDay(day + kDelphiEpochJulian);
    y = date.year();
    m = date.month();
    d = date.day();
}

void decodeTime(double dt, int &h, int &n, int &s, int &ms)
{
    qint64 day = 0, t = 0;
    split(dt, day, t);
    h = int(t / 3600000);
    n = int(t / 60000 % 60);
    s = int(t / 1000 % 60);
    ms = int(t % 1000);
}

int dayOfWeek(double dt)
{
    int y, m, d;
    decodeDate(dt, y, m, d);
    // Qt counts Monday as 1 to Sunday as 7. The remainder turns Sunday into 0, so after adding 1
    // Sunday is 1 and Saturday 7.
    return QDate(y, m, d).dayOfWeek() % 7 + 1;
}

double nowDateTime()
{
    // The clock is read once, so the date and the time cannot come from different sides of
    // midnight.
    const QDateTime now = QDateTime::currentDateTime();
    double date = 0, time = 0;
    tryEncodeDate(now.date().year(), now.date().month(), now.date().day(), date);
    const QTime t = now.time();
    tryEncodeTime(t.hour(), t.minute(), t.second(), t.msec(), time);
    return date + time;
}

double incMonth(double dt, int months)
{
    int y, m, d;
    decodeDate(dt, y, m, d);
    // Moves from the first of the month, which exists in every month, and then limits the day to
    // the target's length: January 31 plus one month is the last day of February.
    const QDate nd = QDate(y, m, 1).addMonths(months);
    const int day = std::min(d, nd.daysInMonth());
    double out = 0;
    tryEncodeDate(nd.year(), nd.month(), day, out);
    const double frac = std::fabs(dt - std::trunc(dt));
    // The time of day is counted away from zero, so for a day before the epoch it is subtracted:
    // day -1 at 06:00 is -1.25.
    return out >= 0 ? out + frac : out - frac;
}

// Reads fmt in runs of the same letter, where the length of the run picks the form. Each branch
// may shorten run to what it has used, and the step at the end of the loop moves on by that much.
QString formatDateTime(const QString &fmt, double dt)
{
    int y, mo, d, h, mi, s, ms;
    decodeDate(dt, y, mo, d);
    decodeTime(dt, h, mi, s, ms);
    const win::FormatSettings &fs = win::FormatSettings::current();
    const QDate date(y, mo, d);
    const QLocale loc(fs.localeName);
    // "m" after "h" means minutes.
    QString out;
    const qsizetype n = fmt.size();
    // Set by an hour and cleared by year, month, day, minute and second. Separators and quoted
    // text leave it alone, so in "hh:mm" the colon does not stop mm from meaning minutes.
    bool lastWasHour = false;
    // am/pm switches the hour to 12-hour form.
    const bool twelve = findPolling(fmt, u"am/pm", 0, Qt::CaseInsensitive) >= 0
        || findPolling(fmt, u"a/p", 0, Qt::CaseInsensitive) >= 0
        || findPolling(fmt, u"ampm", 0, Qt::CaseInsensitive) >= 0;
    for (qsizetype p = 0; p < n;) {
        pollStop();
        const QChar c = fmt.at(p);
        const QChar lc = c.toLower();
        qsizetype run = 1;
        while (p + run < n && fmt.at(p + run).toLower() == lc) {
            pollStop();
            ++run;
        }
        auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const qsizetype close = findPolling(fmt, QStringView(&c, 1), p + 1);
            appendPolling(out, QStringView(fmt).mid(p + 1, (close < 0 ? n : close) - p - 1));
            p = close < 0 ? n : close + 1;
            continue;
        }
        if (lc == QLatin1Char('y')) {
            out += run <= 2 ? two(y % 100) : QStringLiteral("%1").arg(y, 4, 10, QLatin1Char('0'));
            lastWasHour = false;
        } else if (lc == QLatin1Char('m')) {
            // Three or more letters are a month name even right after an hour.
            if (lastWasHour && run <= 2) {
                out += run == 1 ? QString::number(mi) : two(mi);
            } else if (run == 1) {
                out += QString::number(mo);
            } else if (run == 2) {
                out += two(mo);
            } else if (run == 3) {
                out += loc.monthName(mo, QLocale::ShortFormat);
            } else {
                out += loc.monthName(mo, QLocale::LongFormat);
            }
            lastWasHour = false;
        } else if (lc == QLatin1Char('d')) {
            if (run == 1)
                out += QString::number(d);
            else if (run == 2)
                out += two(d);
            else if (run == 3)
                out += loc.dayName(date.dayOfWeek(), QLocale::ShortFormat);
            else if (run == 4)
                out += loc.dayName(date.dayOfWeek(), QLocale::LongFormat);
            else if (run == 5)
                out += dateToStr(dt);
            else
                out += loc.toString(date, QLocale::LongFormat);
            lastWasHour = false;
        } else if (lc == QLatin1Char('h')) {
            int hh = h;
            if (twelve) {
                // Hours 0 and 12 both show as 12, and 13 shows as 1.
                hh = h % 12;
                if (hh == 0)
                    hh = 12;
            }
            out += run == 1 ? QString::number(hh) : two(hh);
            // A run takes at most two letters at a time, and a longer one is read again from the
            // third.
            run = std::min<qsizetype>(run, 2);
            lastWasHour = true;
        } else if (lc == QLatin1Char('n')) {
            out += run == 1 ? QString::number(mi) : two(mi);
            run = std::min<qsizetype>(run, 2);
            lastWasHour = false;
        } else if (lc == QLatin1Char('s')) {
            out += run == 1 ? QString::number(s) : two(s);
            run = std::min<qsizetype>(run, 2);
            lastWasHour = false;
        } else if (lc == QLatin1Char('z')) {
            out += run >= 3 ? QStringLiteral("%1").arg(ms, 3, 10, QLatin1Char('0')) : QString::number(ms);
            run = run >= 3 ? 3 : 1;
        } else if (lc == QLatin1Char('t')) {
            out += run == 1 ? QTime(h, mi, s).toString(fs.shortTimeFormat) : timeToStr(dt);
            run = std::min<qsizetype>(run, 2);
        } else if (lc == QLatin1Char('c')) {
            out += dateTimeToStr(dt);
            run = 1;
        } else if (lc == QLatin1Char('a') && fmt.mid(p, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            const QString t = h < 12 ? QStringLiteral("am") : QStringLiteral("pm");
            // The case of the marker's first letter decides the case of the whole text.
            out += fmt.at(p).isUpper() ? t.toUpper() : t;
            run = 5;
        } else if (lc == QLatin1Char('a') && fmt.mid(p, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
            const QString t = h < 12 ? QStringLiteral("a") : QStringLiteral("p");
            out += fmt.at(p).isUpper() ? t.toUpper() : t;
            run = 3;
        } else if (c == QLatin1Char('/')) {
            out += fs.dateSeparator;
            run = 1;
        } else if (c == QLatin1Char(':')) {
            out += fs.timeSeparator;
            run = 1;
        } else {
            appendFill(out, c, run);
        }
        p += run;
    }
    return out;
}

QString dateToStr(double dt)
{
    int y, m, d;
    decodeDate(dt, y, m, d);
    // The pattern goes to QDate::toString, so the setting must be in Qt's pattern language, not
    // the one formatDateTime reads. The same holds for the time patterns.
    return QDate(y, m, d).toString(win::FormatSettings::current().shortDateFormat);
}

QString timeToStr(double dt)
{
    int h, n, s, ms;
    decodeTime(dt, h, n, s, ms);
    // Milliseconds are left out, so a pattern that shows them prints zeros.
    return QTime(h, n, s).toString(win::FormatSettings::current().longTimeFormat);
}

QString dateTimeToStr(double dt)
{
    int h, n, s, ms;
    decodeTime(dt, h, n, s, ms);
    // At midnight the date stands alone. Milliseconds are not looked at, so 0.4 seconds past
    // midnight gives the date alone too.
    if (h == 0 && n == 0 && s == 0)
        return dateToStr(dt);
    return dateToStr(dt) + QLatin1Char(' ') + timeToStr(dt);
}

std::optional<double> strToDate(const QString &s)
{
    const QString t = s.trimmed();
    // The user's own pattern has precedence, and the ISO form such as 2024-03-15 is the second
    // try.
    QDate d = QDate::fromString(t, win::FormatSettings::current().shortDateFormat);
    if (!d.isValid())
        d = QDate::fromString(t, Qt::ISODate);
    if (!d.isValid())
        return std::nullopt;
    double out = 0;
    // Qt accepts years that tryEncodeDate refuses, so a parsed date can still fail here.
    if (!tryEncodeDate(d.year(), d.month(), d.day(), out))
        return std::nullopt;
    return out;
}

std::optional<double> strToTime(const QString &s)
{
    const QString t = s.trimmed();
    const win::FormatSettings &fs = win::FormatSettings::current();
    // Tries the long pattern, then the short one, then two fixed forms, so "7:05" is read whatever
    // the settings are. Each try must match the whole text.
    QTime tm = QTime::fromString(t, fs.longTimeFormat);
    if (!tm.isValid())
        tm = QTime::fromString(t, fs.shortTimeFormat);
    if (!tm.isValid())
        tm = QTime::fromString(t, QStringLiteral("H:mm:ss"));
    if (!tm.isValid())
        tm = QTime::fromString(t, QStringLiteral("H:mm"));
    if (!tm.isValid())
        return std::nullopt;
    double out = 0;
    // The result needs no check: a valid QTime has its parts within the ranges tested there.
    tryEncodeTime(tm.hour(), tm.minute(), tm.second(), tm.msec(), out);
    return out;
}

std::optional<double> strToDateTime(const QString &s)
{
    const QString t = s.trimmed();
    const qsizetype sp = t.indexOf(QLatin1Char(' '));
    // Text without a blank must be a date, so a time alone gives no value.
    if (sp < 0)
        return strToDate(t);
    auto d = strToDate(t.left(sp));
    // Further blanks between date and time do no harm, since strToTime trims its text.
    auto tm = strToTime(t.mid(sp + 1));
    if (!d || !tm)
        return std::nullopt;
    return *d + *tm;
}

} // namespace script
