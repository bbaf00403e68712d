#pragma once
// Date numbers of the simulated ERP. A date is yyyymmdd (20190307); a
// date-time (the change-time fields) is the count of seconds since
// 1970-01-01 00:00 of the local wall-clock time, which is also what a
// file-based company's SQL reads. 0 is no date in both.
#include <cstdint>
#include <string>

namespace adksim {

bool dateNumberToText(std::int32_t number, std::string *text); // "yyyy-mm-dd"
bool dateTextToNumber(const std::string &text, std::int32_t *number);
bool dateTimeNumberToText(std::int32_t number, std::string *text); // "yyyy-mm-dd hh:mm:ss"
bool dateTimeTextToNumber(const std::string &text, std::int32_t *number);

// A date number as a date-time number (midnight) and back.
std::int32_t dateToDateTime(std::int32_t date);
std::int32_t dateTimeToDate(std::int32_t dateTime);

// Now, as a date-time number.
std::int32_t currentDateTime();
// Today, as a date number.
std::int32_t currentDate();

} // namespace adksim
