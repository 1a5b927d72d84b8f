// Time for the logs and for the frame loop.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace kv {

// The local date and time as the logs stamp it: the locale's date, a space, its time
// (LC_TIME as the program set it). Under the C locale, or one whose text is not UTF-8,
// the stamp reads "2026/12/20 1:50:33" (year/month/day, hour without a leading zero).
std::string DateTimeStamp();
std::string FormatDateTimeStamp(const std::tm& local);

// Milliseconds since an arbitrary start; never goes backwards, whatever the wall
// clock does.
std::uint64_t MonotonicMilliseconds();

}  // namespace kv
