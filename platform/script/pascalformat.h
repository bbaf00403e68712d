#pragma once
// Text forms of numbers and dates as the scripts' runtime library gives
// them: FloatToStr, Format, FormatFloat, FormatDateTime, date and time
// encoding. Locale-dependent forms use win::FormatSettings::current().
#include "platform/script/value.h"

#include <QString>
#include <optional>

namespace script {

// Write/WriteLn forms (locale-independent, as the compilers print them).
QString pascalFloatDefault(double v);        // " 1.5000000000000000E+000"
QString pascalFixed(double v, int decimals); // "1.50"

QString floatToStr(double v); // 15 significant digits, general format
QString floatToStrF(double v, char format, int precision, int digits);
QString formatFloat(const QString &fmt, double v);
// Format(fmt, args): args are the values of an array of const with their
// TypeKind tags. Throws EScriptError (EConvertError) on a bad format.
QString pascalFormat(const QString &fmt, const Aggregate *args);
std::optional<double> strToFloat(const QString &s);
std::optional<qint64> strToInt(const QString &s);

// TDateTime: days since 1899-12-30, time of day as the fraction.
bool tryEncodeDate(int y, int m, int d, double &out);
bool tryEncodeTime(int h, int n, int s, int ms, double &out);
void decodeDate(double dt, int &y, int &m, int &d);
void decodeTime(double dt, int &h, int &n, int &s, int &ms);
int dayOfWeek(double dt); // 1 = Sunday
double nowDateTime();
double incMonth(double dt, int months);
QString formatDateTime(const QString &fmt, double dt);
QString dateToStr(double dt);
QString timeToStr(double dt);
QString dateTimeToStr(double dt);
std::optional<double> strToDate(const QString &s);
std::optional<double> strToTime(const QString &s);
std::optional<double> strToDateTime(const QString &s);

} // namespace script
