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
    // What chose the formats: "KVARNLINK_LOCALE", "LOCALE", "miljön" (the
    // process's locale) or "standard" (none chosen).
    QString chosenBy = QStringLiteral("standard");

    // Formats of the given locale.
    static FormatSettings fromLocale(const QLocale &locale);

    // The captured value. Until capture() or setCurrent() is called this is
    // the Swedish profile above.
    static const FormatSettings &current();
    // The formats of a run, first of: `forRun` (KVARNLINK_LOCALE, one run),
    // `forInstance` (the instance's LOCALE setting), the process's locale.
    // The C/POSIX locale means that none was chosen, and a name that names
    // no locale chooses nothing: the Swedish profile then holds. `warning`
    // receives what was not understood.
    static FormatSettings choose(const QString &forRun, const QString &forInstance, const QLocale &process,
                                 QString *warning = nullptr);
    // choose() with KVARNLINK_LOCALE and QLocale::system(), made current
    // (also as Qt's default locale, so no conversion follows another one).
    // The choice is also left in the environment (KVARNLINK_HOST_LOCALE) for
    // the modules the program loads, which hold their own copy.
    static void capture(const QString &forInstance = QString(), QString *warning = nullptr);
    // In a loaded module: the formats the program chose, else capture().
    static void captureAsHost();
    static void setCurrent(const FormatSettings &fs);
    // One line naming the formats, for the log.
    QString describe() const;
};

} // namespace win
