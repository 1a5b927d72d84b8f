#include <gtest/gtest.h>

#include <locale.h>

#include <ctime>
#include <string>

#include "platform/clock.h"

namespace kv {
namespace {

std::tm At(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Locales without a date format of their own get year/month/day and an hour without
// a leading zero; C.UTF-8 counts among them, its date is the C locale's.
TEST(ClockTest, StampsWithoutALocaleFormatReadYearFirst) {
    std::string old = setlocale(LC_TIME, nullptr);
    for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
        if (setlocale(LC_TIME, locale) == nullptr) continue;
        EXPECT_EQ(FormatDateTimeStamp(At(2026, 12, 20, 1, 50, 33)), "2026/12/20 1:50:33") << locale;
        EXPECT_EQ(FormatDateTimeStamp(At(2027, 1, 2, 0, 5, 9)), "2027/01/02 0:05:09") << locale;
        EXPECT_EQ(FormatDateTimeStamp(At(2026, 6, 30, 23, 59, 59)), "2026/06/30 23:59:59") << locale;
    }
    setlocale(LC_TIME, old.c_str());
}

}  // namespace
}  // namespace kv
