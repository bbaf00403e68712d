/*
 * Keeps one process-wide FormatSettings and fills it from a QLocale. choose() picks the locale and
 * turns it into formats through fromLocale(); capture() and captureAsHost() store that result and
 * give Qt the same default locale. A program calls capture() before it loads modules, because a
 * module's captureAsHost() reads the name that capture() leaves in the environment. Readers get
 * the stored object by reference from current().
 */
#include "platform/win/formatsettings.h"

namespace win {

namespace {
// Built on first use, so current() has the Swedish defaults even when it is called before
// capture().
FormatSettings &storage()
{
    static FormatSettings fs;
    return fs;
}

// Qt's CLDR data gives Swedish times as "HH:mm:ss" and dates as "yyyy-MM-dd";
// strip the parts the short forms do not carry.
QString separatorOf(const QString &pattern, const QString &letters, QChar fallback)
{
    // Returns the first character that is no pattern letter, quote or blank: "d/M/yyyy" with the
    // letters "dMy" gives "/".
    for (QChar c : pattern) {
        if (!letters.contains(c) && c != QLatin1Char('\'') && !c.isSpace())
            return QString(c);
    }
    // The result is never empty, which the at(0) calls in fromLocale() rely on.
    return QString(fallback);
}
} // namespace

FormatSettings FormatSettings::fromLocale(const QLocale &locale)
{
    FormatSettings fs;
    fs.localeName = locale.name();
    fs.decimalSeparator = locale.decimalPoint().isEmpty() ? QLatin1Char('.') : locale.decimalPoint().at(0);
    fs.thousandSeparator = locale.groupSeparator().isEmpty() ? QLatin1Char(' ') : locale.groupSeparator().at(0);
    // The test for "yyyy" below matters: replacing "yy" in "yyyy-MM-dd" would double the year to
    // eight letters.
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

const FormatSettings &FormatSettings::current() { return storage(); }

namespace {

// QLocale turns a name it cannot interpret into the C locale, so this catches misspelled names as
// well as "C".
bool namesNoLocale(const QLocale &locale)
{
    return locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage;
}

} // namespace

// The first non-blank name settles the choice. One that is not understood yields the Swedish
// profile at once, without trying the next name or the process's locale.
FormatSettings FormatSettings::choose(const QString &forRun, const QString &forInstance, const QLocale &process,
                                      QString *warning)
{
    const std::pair<QString, const char *> named[] = {{forRun.trimmed(), "KVARNLINK_LOCALE"},
                                                      {forInstance.trimmed(), "LOCALE"}};
    for (const auto &[name, by] : named) {
        if (name.isEmpty())
            continue;
        // "sv_SE.UTF-8" and "sv-SE" name sv_SE.
        const QLocale locale(name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0));
        if (namesNoLocale(locale)) {
            // A deliberate "C", "C.UTF-8" or "POSIX" gets the same profile as an unknown name, but
            // without a warning.
            const bool plainC = name.compare(QLatin1String("C"), Qt::CaseInsensitive) == 0
                || name.startsWith(QLatin1String("C."), Qt::CaseInsensitive)
                || name.compare(QLatin1String("POSIX"), Qt::CaseInsensitive) == 0;
            if (!plainC && warning)
                *warning = QStringLiteral("%1 [%2] är inget känt språkområde; standardformaten används")
                               .arg(QLatin1String(by), name);
            FormatSettings fs;
            fs.chosenBy = QStringLiteral("standard");
            return fs;
        }
        FormatSettings fs = fromLocale(locale);
        fs.chosenBy = QLatin1String(by);
        return fs;
    }
    if (namesNoLocale(process))
        return FormatSettings();
    FormatSettings fs = fromLocale(process);
    fs.chosenBy = QStringLiteral("miljön");
    return fs;
}

void FormatSettings::capture(const QString &forInstance, QString *warning)
{
    storage() = choose(qEnvironmentVariable("KVARNLINK_LOCALE"), forInstance, QLocale::system(), warning);
    // Uses the stored name, so Qt also follows sv_SE when the Swedish profile was the fallback.
    QLocale::setDefault(QLocale(storage().localeName));
    qputenv("KVARNLINK_HOST_LOCALE", storage().localeName.toLatin1());
}

void FormatSettings::captureAsHost()
{
    const QString host = qEnvironmentVariable("KVARNLINK_HOST_LOCALE");
    if (host.isEmpty()) {
        capture();
        return;
    }
    // The host's name goes in as forRun, ahead of the process's locale.
    storage() = choose(host, QString(), QLocale::system());
    QLocale::setDefault(QLocale(storage().localeName));
}

QString FormatSettings::describe() const
{
    return QStringLiteral("Format: %1 (%2), decimaltecken '%3', datum %4, tid %5")
        .arg(localeName, chosenBy, QString(decimalSeparator), shortDateFormat, longTimeFormat);
}

// Replaces the stored value alone; Qt's default locale and KVARNLINK_HOST_LOCALE stay as they
// were.
void FormatSettings::setCurrent(const FormatSettings &fs) { storage() = fs; }

} // namespace win
