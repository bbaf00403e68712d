#pragma once
// The levels a report is made at: a line of the progress window, a notice
// of a plug-in. Also the state icon of a progress line.
namespace level {
inline constexpr int Info = 1;
inline constexpr int Error = 2;
inline constexpr int Warning = 3;
inline constexpr int Record = 4; // a record created or changed
inline constexpr int Detail = 8;
inline constexpr int Debug = 9;
} // namespace level
