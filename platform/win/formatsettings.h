#pragma once
// The number and date formats of the user's locale, captured once at start.
// Every text conversion of numbers and dates (settings files, tables, XML
// values, the ERP's text forms) goes through the one current value.
#include <QChar>
#include <QLocale>
#include <QString>

namespace win {

struct FormatSettings {
    QChar decimalSeparator = QLatin1Char(',');
    QChar thousandSeparator = QChar(0x00A0);
    QChar dateSeparator = QLatin1Char('-');
    QChar timeSeparator = QLatin1Char(':');
    QString shortDateFormat = QStringLiteral("yyyy-MM-dd"); // Qt date format pattern
    QString longTimeFormat = QStringLiteral("HH:mm:ss");    // Qt time format pattern
    QString shortTimeFormat = QStringLiteral("HH:mm");
    QString localeName = QStringLiteral("sv_SE");

    // Formats of the given locale.
    static FormatSettings fromLocale(const QLocale &locale);

    // The captured value. Until capture() or setCurrent() is called this is
    // the Swedish profile above.
    static const FormatSettings &current();
    // Reads the user's locale (QLocale::system(), or the locale named by the
    // environment variable KVARNLINK_LOCALE) and makes it current.
    static void capture();
    static void setCurrent(const FormatSettings &fs);
};

} // namespace win
