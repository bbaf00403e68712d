#include "platform/win/formatsettings.h"

namespace win {

namespace {
FormatSettings &storage()
{
    static FormatSettings fs;
    return fs;
}

// Qt's CLDR data gives Swedish times as "HH:mm:ss" and dates as "yyyy-MM-dd";
// strip the parts the short forms do not carry.
QString separatorOf(const QString &pattern, const QString &letters, QChar fallback)
{
    for (QChar c : pattern) {
        if (!letters.contains(c) && c != QLatin1Char('\'') && !c.isSpace())
            return QString(c);
    }
    return QString(fallback);
}
} // namespace

FormatSettings FormatSettings::fromLocale(const QLocale &locale)
{
    FormatSettings fs;
    fs.localeName = locale.name();
    fs.decimalSeparator = locale.decimalPoint().isEmpty() ? QLatin1Char('.') : locale.decimalPoint().at(0);
    fs.thousandSeparator = locale.groupSeparator().isEmpty() ? QLatin1Char(' ') : locale.groupSeparator().at(0);
    fs.shortDateFormat = locale.dateFormat(QLocale::ShortFormat);
    // Two-digit years are ambiguous when read back; widen them.
    if (!fs.shortDateFormat.contains(QLatin1String("yyyy")))
        fs.shortDateFormat.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    fs.longTimeFormat = locale.timeFormat(QLocale::LongFormat);
    // Long formats may carry a zone name; keep hours, minutes, seconds.
    fs.longTimeFormat.remove(QLatin1Char('t')).replace(QLatin1String("  "), QLatin1String(" "));
    fs.longTimeFormat = fs.longTimeFormat.trimmed();
    fs.shortTimeFormat = locale.timeFormat(QLocale::ShortFormat);
    fs.dateSeparator = separatorOf(fs.shortDateFormat, QStringLiteral("dMy"), QLatin1Char('-')).at(0);
    fs.timeSeparator = separatorOf(fs.shortTimeFormat, QStringLiteral("hHmsapAP"), QLatin1Char(':')).at(0);
    return fs;
}

const FormatSettings &FormatSettings::current()
{
    return storage();
}

void FormatSettings::capture()
{
    const QByteArray forced = qgetenv("KVARNLINK_LOCALE");
    storage() = fromLocale(forced.isEmpty() ? QLocale::system() : QLocale(QString::fromLatin1(forced)));
}

void FormatSettings::setCurrent(const FormatSettings &fs)
{
    storage() = fs;
}

} // namespace win
