#pragma once
// Text conversions of numbers and dates through the captured locale formats
// (FormatSettings::current() unless a value is passed). These are the forms
// Kvarnlink stores in settings files and tables: whole numbers in decimal,
// decimals in general format with 15 significant digits and the locale's
// decimal separator, dates and times in the locale's short date and long
// time formats.
#include "platform/win/datetime.h"
#include "platform/win/formatsettings.h"

#include "platform/win/exception.h"

#include <QString>

namespace win {

// The platform's conversion error: a text that is not a number or a date.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

QString IntToStr(qint64 value);
// Whole numbers: optional blanks around, an optional sign, decimal digits;
// "$1F" and "0x1F" are hexadecimal.
bool TryStrToInt64(const QString &text, qint64 &out);
bool TryStrToInt(const QString &text, int &out);
qint64 StrToInt64(const QString &text); // raises EConvertError
int StrToInt(const QString &text);      // raises EConvertError
int StrToIntDef(const QString &text, int defaultValue);

// General format, 15 significant digits: 12,5 / 0,0001 / 1E-5 / 1,5E20.
QString FloatToStr(double value, const FormatSettings &fs = FormatSettings::current());
// Digits with the locale's decimal separator (no group separators), an
// optional exponent, optional blanks around.
bool TryStrToFloat(const QString &text, double &out, const FormatSettings &fs = FormatSettings::current());
double StrToFloat(const QString &text, const FormatSettings &fs = FormatSettings::current()); // raises EConvertError

QString DateToStr(TDateTime value, const FormatSettings &fs = FormatSettings::current());
QString TimeToStr(TDateTime value, const FormatSettings &fs = FormatSettings::current());
// Date and long time; the time is left out when it is midnight.
QString DateTimeToStr(TDateTime value, const FormatSettings &fs = FormatSettings::current());

// Parsing accepts one- or two-digit days, months, hours, minutes and seconds.
bool TryStrToDate(const QString &text, TDateTime &out, const FormatSettings &fs = FormatSettings::current());
bool TryStrToTime(const QString &text, TDateTime &out, const FormatSettings &fs = FormatSettings::current());
// A date, a time, or a date followed by a blank and a time.
bool TryStrToDateTime(const QString &text, TDateTime &out, const FormatSettings &fs = FormatSettings::current());
TDateTime StrToDate(const QString &text, const FormatSettings &fs = FormatSettings::current()); // raises EConvertError
TDateTime StrToTime(const QString &text, const FormatSettings &fs = FormatSettings::current()); // raises EConvertError
TDateTime StrToDateTime(const QString &text,
                        const FormatSettings &fs = FormatSettings::current()); // raises EConvertError

} // namespace win
