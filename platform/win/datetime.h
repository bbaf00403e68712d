#pragma once
// Date values as Kvarnlink stores and compares them: a TDateTime is a
// double counting days since 1899-12-30; its fraction is the time of day.
// Before that day the integer part counts backwards and the fraction still
// adds time (-1.25 is 1899-12-29 06:00).
#include <QDate>
#include <QDateTime>
#include <QTime>

using TDateTime = double;

namespace win {

// Days between 1899-12-30 and 1970-01-01.
constexpr double kUnixDateDelta = 25569.0;

bool TryEncodeDate(int year, int month, int day, TDateTime &out);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime &out);
// Raise EConvertError for an invalid date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec = 0);

// The date part and the time part of a value.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);
// Joins a date part and a time of day into one value.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

TDateTime FromQDate(const QDate &date);
TDateTime FromQTime(const QTime &time);
TDateTime FromQDateTime(const QDateTime &dateTime); // local time, no zone shift
QDate ToQDate(TDateTime value);
QTime ToQTime(TDateTime value);
QDateTime ToQDateTime(TDateTime value);

TDateTime Now();
TDateTime Today();

} // namespace win
