/*
 * Converts between the ERP's date numbers and ISO-style text. Text is first split into digit
 * groups, the leading groups give the date, and for a date-time the groups left over give the
 * time. Date-times go through a day count from 1970-01-01, where daysFromCivil and civilFromDays
 * are each other's inverse. The text parsers report failure through their return value and then
 * leave the caller's number untouched. Nothing is kept between calls.
 */
#include "platform/adk/adkdate.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace adksim {
namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(int y, unsigned m, unsigned d)
{
    // Years are counted from 1 March, so the leap day falls at the end of a year and needs no
    // special case; January and February belong to the year before.
    y -= m <= 2;
    // Rounds down for negative years too: -1 gives era -1, not 0.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year: 1 March is 0, 1 January is (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the days in 400 years, 719468 the days from 0000-03-01 to 1970-01-01. For
    // 1970-01-01 the sum is 4 * 146097 + 135080 - 719468 = 0.
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int *y, unsigned *m, unsigned *d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 cannot land in the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March: 0 is March, 10 is January, which the last line moves into the next
    // calendar year.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yoe + era * 400) + (*m <= 2);
}

bool validDate(int y, int m, int d)
{
    // The month is checked before it indexes the table below; four-digit years keep a date number
    // at eight digits or fewer.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + ((m == 2 && leap) ? 1 : 0);
}

// Groups of digits of a text, separated by anything else.
std::vector<std::string> digitGroups(const std::string &text)
{
    std::vector<std::string> groups;
    std::string cur;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') {
            cur += ch;
        } else if (!cur.empty()) {
            groups.push_back(cur);
            cur.clear();
        }
    }
    // The last group has no separator behind it, so it is stored here.
    if (!cur.empty())
        groups.push_back(cur);
    return groups;
}

// y, m, d from the leading groups: "yyyy-mm-dd" or "yyyymmdd".
bool parseDate(const std::vector<std::string> &g, std::size_t *used, int *y, int *m, int *d)
{
    // The exact group lengths keep std::stoi in range. used tells the caller where a time would
    // start: "20190307 12:30" gives 1, "2019-03-07 12:30" gives 3.
    if (!g.empty() && g[0].size() == 8) {
        const std::string &s = g[0];
        *y = std::stoi(s.substr(0, 4));
        *m = std::stoi(s.substr(4, 2));
        *d = std::stoi(s.substr(6, 2));
        *used = 1;
    } else if (g.size() >= 3 && g[0].size() == 4 && g[1].size() <= 2 && g[2].size() <= 2) {
        *y = std::stoi(g[0]);
        *m = std::stoi(g[1]);
        *d = std::stoi(g[2]);
        *used = 3;
    } else {
        return false;
    }
    return validDate(*y, *m, *d);
}

enum class Leading { Empty, Date, Bad };

// The date at the start of a text: blank text is no date.
Leading leadingDate(const std::string &text, std::vector<std::string> *groups, std::size_t *used, int *y, int *m,
                    int *d)
{
    *groups = digitGroups(text);
    // Without digits, spaces and tabs count as an empty date, while a word such as "abc" is an
    // error.
    if (groups->empty())
        return text.find_first_not_of(" \t") == std::string::npos ? Leading::Empty : Leading::Bad;
    return parseDate(*groups, used, y, m, d) ? Leading::Date : Leading::Bad;
}

bool isZeroDate(int y, int m, int d)
{
    return y == 1899 && m == 12 && d == 30; // the day number 0 of the client's dates
}

} // namespace

bool dateNumberToText(std::int32_t number, std::string *text)
{
    // 20190307 splits into 2019, 3 and 7. The number 0 gives year 0 and is refused, so callers
    // handle "no date" themselves.
    const int y = number / 10000, m = number / 100 % 100, d = number % 100;
    if (!validDate(y, m, d))
        return false;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    *text = buf;
    return true;
}

bool dateTextToNumber(const std::string &text, std::int32_t *number)
{
    std::vector<std::string> g;
    std::size_t used = 0;
    int y = 0, m = 0, d = 0;
    // Groups after the date are ignored, so a date-time text yields its date.
    switch (leadingDate(text, &g, &used, &y, &m, &d)) {
    case Leading::Bad: return false;
    case Leading::Empty: *number = 0; return true;
    case Leading::Date: break;
    }
    *number = isZeroDate(y, m, d) ? 0 : y * 10000 + m * 100 + d;
    return true;
}

bool dateTimeNumberToText(std::int32_t number, std::string *text)
{
    const std::int64_t secs = number;
    std::int64_t days = secs / 86400;
    std::int64_t rest = secs % 86400;
    // Division truncates toward zero, so times before 1970 are moved to the day before: -1 becomes
    // day -1 with 86399 seconds, 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y;
    unsigned m, d;
    civilFromDays(days, &y, &m, &d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", y, m, d, static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    *text = buf;
    return true;
}

bool dateTimeTextToNumber(const std::string &text, std::int32_t *number)
{
    std::vector<std::string> g;
    std::size_t used = 0;
    int y = 0, m = 0, d = 0;
    switch (leadingDate(text, &g, &used, &y, &m, &d)) {
    case Leading::Bad: return false;
    case Leading::Empty: *number = 0; return true;
    case Leading::Date: break;
    }
    int hh = 0, mm = 0, ss = 0;
    // At most three time groups of one or two digits; "12:30:15.250" has a fourth group and is
    // refused. Missing groups count as 0.
    for (std::size_t k = used; k < g.size(); ++k) {
        if (g[k].size() > 2 || k >= used + 3)
            return false;
    }
    if (g.size() > used)
        hh = std::stoi(g[used]);
    if (g.size() > used + 1)
        mm = std::stoi(g[used + 1]);
    if (g.size() > used + 2)
        ss = std::stoi(g[used + 2]);
    if (hh > 23 || mm > 59 || ss > 59)
        return false;
    // The zero date means "no date" only at midnight; with a time it is converted like other
    // dates.
    if (isZeroDate(y, m, d) && hh == 0 && mm == 0 && ss == 0) {
        *number = 0;
        return true;
    }
    const std::int64_t secs =
        daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400 + hh * 3600 + mm * 60 + ss;
    // The sum is made in 64 bits; a 32-bit number reaches only from December 1901 to January 2038.
    if (secs < INT32_MIN || secs > INT32_MAX)
        return false;
    *number = static_cast<std::int32_t>(secs);
    return true;
}

std::int32_t dateToDateTime(std::int32_t date)
{
    const int y = date / 10000, m = date / 100 % 100, d = date % 100;
    // 0 and impossible dates become 0, no date. 20190307 is day 17962 and gives 1551916800.
    if (!validDate(y, m, d))
        return 0;
    return static_cast<std::int32_t>(daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400);
}

std::int32_t dateTimeToDate(std::int32_t dateTime)
{
    // Without this, "no date" would turn into 19700101.
    if (dateTime == 0)
        return 0;
    std::int64_t days = dateTime / 86400;
    // Rounds down, so a time before 1970 keeps its own day.
    if (dateTime % 86400 < 0)
        --days;
    int y;
    unsigned m, d;
    civilFromDays(days, &y, &m, &d);
    return y * 10000 + static_cast<int>(m) * 100 + static_cast<int>(d);
}

std::int32_t currentDateTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The UTC offset turns the clock into local wall time, e.g. plus 7200 at UTC+2, so currentDate
    // changes day at local midnight.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(now) + local.tm_gmtoff);
}

std::int32_t currentDate() { return dateTimeToDate(currentDateTime()); }

} // namespace adksim
