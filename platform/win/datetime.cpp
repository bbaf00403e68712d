/*
 * Converts between calendar dates, clock times and a double that counts days. The date and the
 * time are computed apart, and ComposeDateTime joins them by the sign rule for days before the
 * epoch, which TimeOf undoes when reading. The encoders check their ranges and report failure by
 * false or EConvertError.
 */
#include "platform/win/datetime.h"

#include "platform/win/convert.h"

#include <cmath>

namespace win {

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr qint64 kMSecsPerDay = 86400000;
} // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime &out)
{
    const QDate d(year, month, day);
    if (!d.isValid() || year < 1 || year > 9999)
        return false;
    out = FromQDate(d);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime &out)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return false;
    // The 60.0 keeps the sum in floating point; 06:00 gives 21600000 / 86400000 = 0.25.
    out = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime v = 0;
    if (!TryEncodeDate(year, month, day, v))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return v;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec)
{
    TDateTime v = 0;
    if (!TryEncodeTime(hour, minute, second, msec, v))
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return v;
}

// Cuts towards zero, not down: -1.25 belongs to day -1, not -2.
TDateTime DateOf(TDateTime value) { return std::trunc(value); }

TDateTime TimeOf(TDateTime value) { return std::fabs(value - std::trunc(value)); }

TDateTime ComposeDateTime(TDateTime date, TDateTime time)
{
    const double d = std::trunc(date);
    const double t = std::fabs(time - std::trunc(time));
    // Day -1 at 06:00 must be -1.25; adding would give -0.75, which reads as day 0 at 18:00.
    return d < 0 ? d - t : d + t;
}

TDateTime FromQDate(const QDate &date) { return double(kEpoch.daysTo(date)); }

TDateTime FromQTime(const QTime &time) { return double(time.msecsSinceStartOfDay()) / kMSecsPerDay; }

TDateTime FromQDateTime(const QDateTime &dateTime)
{
    return ComposeDateTime(FromQDate(dateTime.date()), FromQTime(dateTime.time()));
}

QDate ToQDate(TDateTime value) { return kEpoch.addDays(qint64(std::trunc(value))); }

QTime ToQTime(TDateTime value)
{
    qint64 ms = std::llround(TimeOf(value) * kMSecsPerDay);
    // A fraction just below 1 can round up to a full day, which QTime cannot hold. It stays at
    // 23:59:59.999, since ToQDate would not move to the next day.
    if (ms >= kMSecsPerDay)
        ms = kMSecsPerDay - 1;
    return QTime::fromMSecsSinceStartOfDay(int(ms));
}

QDateTime ToQDateTime(TDateTime value) { return QDateTime(ToQDate(value), ToQTime(value)); }

TDateTime Now() { return FromQDateTime(QDateTime::currentDateTime()); }

TDateTime Today() { return FromQDate(QDate::currentDate()); }

} // namespace win
