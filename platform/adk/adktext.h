#pragma once
// Text conversions of the simulated ERP: Windows-1252 at the library
// boundary, UTF-8 in the store, and the Swedish case-insensitive sort key.
#include <cstddef>
#include <string>

namespace adksim {

std::string ansiToUtf8(const char *ansi);
// Characters Windows-1252 has no byte for become '?'.
std::string utf8ToAnsi(const std::string &utf8);
// Number of characters of a UTF-8 text (its length in the ANSI code page).
std::size_t textLength(const std::string &utf8);

// A byte string whose binary order is the Swedish alphabetical order of the
// text with letter case ignored (a..z, then å, ä, ö; accented letters sort
// with their base letter, ü with y).
std::string swedishSortKey(const std::string &utf8);

// Numbers as text: general format, up to 15 significant digits, '.' as the
// decimal separator; parsing accepts '.' or ','.
std::string formatNumber(double value);
bool parseNumber(const std::string &text, double *value);

} // namespace adksim
