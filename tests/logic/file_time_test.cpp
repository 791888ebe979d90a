// FILETIME counts and the UTC calendar: known dates across leap years and
// century years, the ends of the range, and every day of four centuries
// both ways.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/file_time.h"

// Where EXPECT_EQ and the failure messages find them.
bool operator==(const UtcTime& a, const UtcTime& b) {
  // Equality is field by field from year to second, so two spellings of one moment, such as
  // 2100-2-29 and 2100-3-1, compare unequal here even though FileTimeOf gives them the same count.
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

// Prints without zero padding, for example 2024-2-29 23:59:58; SCOPED_TRACE and ASSERT messages
// use it through PrintToString.
void PrintTo(const UtcTime& t, std::ostream* out) {
  *out << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute << ":"
       << t.second;
}

namespace {

// A calendar time and its count of 100-ns units since 1601-1-1 0:0:0, so the first entry below is
// 0.
struct KnownTime {
  UtcTime time;
  std::uint64_t fileTime;
};

// The counts were worked out apart from the program, with Python's datetime.
const KnownTime KnownTimes[] = {
    {{1601, 1, 1, 0, 0, 0}, 0},
    {{1900, 2, 28, 23, 59, 59}, 94405823990000000},  // 1900 is no leap year
    {{1900, 3, 1, 0, 0, 0}, 94405824000000000},
    {{1970, 1, 1, 0, 0, 0}, 116444736000000000},
    {{2000, 2, 29, 12, 0, 0}, 125962992000000000},  // 2000 is one
    {{2024, 2, 29, 23, 59, 58}, 133537247980000000},
    {{2100, 2, 28, 23, 59, 59}, 157520159990000000},
    {{2100, 3, 1, 0, 0, 0}, 157520160000000000},
    {{9999, 12, 31, 23, 59, 59}, 2650467743990000000},
};

// The third check adds the last unit of the second: for 1601-1-1 the count 9999999 still gives
// 0:0:0, so UtcTimeOf truncates to the second and does not round.
TEST(FileTime, KnownDatesBothWays) {
  for (const KnownTime& known : KnownTimes) {
    SCOPED_TRACE(::testing::PrintToString(known.time));
    EXPECT_EQ(FileTimeOf(known.time), known.fileTime);
    EXPECT_EQ(UtcTimeOf(known.fileTime), known.time);
    EXPECT_EQ(UtcTimeOf(known.fileTime + FileTimeUnitsPerSecond - 1), known.time)
        << "the rest of the second belongs to it";
  }
}

// std::chrono::year holds only up to 32767, and the top unsigned count lands in year 60056, so
// both ends must convert without that type's range.
TEST(FileTime, TheLargestCountsPastWhatChronoYearHolds) {
  // The largest signed count is where Windows' own conversion stops.
  EXPECT_EQ(UtcTimeOf(0x7FFFFFFFFFFFFFFFull), (UtcTime{30828, 9, 14, 2, 48, 5}));
  EXPECT_EQ(UtcTimeOf(0xFFFFFFFFFFFFFFFFull), (UtcTime{60056, 5, 28, 5, 36, 10}));
}

// FileTimeOf does not reject a day past the month's end or second 60; it counts on, so 2023-4-31
// 8:00 is 2023-5-1 8:00.
TEST(FileTime, ADayPastTheMonthsEndAndASixtiethSecondCountOn) {
  EXPECT_EQ(FileTimeOf({2100, 2, 29, 0, 0, 0}), FileTimeOf({2100, 3, 1, 0, 0, 0}));
  EXPECT_EQ(FileTimeOf({2023, 4, 31, 8, 0, 0}), FileTimeOf({2023, 5, 1, 8, 0, 0}));
  EXPECT_EQ(FileTimeOf({2016, 12, 31, 23, 59, 60}), FileTimeOf({2017, 1, 1, 0, 0, 0}));
}

// 257 would pass as 1 if the month or day were kept in a byte, so it must be refused outright.
TEST(FileTime, DatesThatExist) {
  EXPECT_TRUE(IsUtcDate(2000, 2, 29));
  EXPECT_TRUE(IsUtcDate(2024, 2, 29));
  EXPECT_FALSE(IsUtcDate(1900, 2, 29));
  EXPECT_FALSE(IsUtcDate(2100, 2, 29));
  EXPECT_FALSE(IsUtcDate(2023, 4, 31));
  EXPECT_TRUE(IsUtcDate(2023, 12, 31));
  EXPECT_FALSE(IsUtcDate(2023, 0, 1));
  EXPECT_FALSE(IsUtcDate(2023, 13, 1));
  EXPECT_FALSE(IsUtcDate(2023, 1, 0));
  EXPECT_FALSE(IsUtcDate(2023, 1, 257)) << "not taken modulo 256";
  EXPECT_FALSE(IsUtcDate(2023, 257, 1));
  EXPECT_TRUE(IsUtcDate(30827, 12, 31));
  EXPECT_FALSE(IsUtcDate(65537, 1, 1));
}

// 146097 days is one 400-year Gregorian cycle; every day from 1601-1-2 to 2001-1-2 is visited at
// 01:02:03, which is 3723 seconds.
TEST(FileTime, EveryDayOfFourCenturiesIsOneDayAfterTheLast) {
  const std::uint64_t day = 86400 * FileTimeUnitsPerSecond;
  UtcTime previous = UtcTimeOf(0);
  // The last count is 146098 days, which is 2001-1-2, as checked after the loop.
  for (std::uint64_t count = day; count < 146097 * day + 2 * day; count += day) {
    const UtcTime time = UtcTimeOf(count + 3723 * FileTimeUnitsPerSecond);
    ASSERT_EQ(FileTimeOf(time), count + 3723 * FileTimeUnitsPerSecond);
    ASSERT_TRUE(IsUtcDate(time.year, time.month, time.day));
    // A day moves on in exactly one of three ways: next day of the month, first of the next month,
    // or 1 January of the next year; anything else, such as a skipped or repeated day, fails.
    const bool nextDay =
        time.year == previous.year && time.month == previous.month && time.day == previous.day + 1;
    const bool nextMonth =
        time.year == previous.year && time.month == previous.month + 1 && time.day == 1;
    const bool nextYear = time.year == previous.year + 1 && time.month == 1 && time.day == 1;
    ASSERT_TRUE(nextDay || nextMonth || nextYear) << ::testing::PrintToString(time);
    EXPECT_EQ(time.hour * 3600 + time.minute * 60 + time.second, 3723);
    previous = time;
  }
  EXPECT_EQ(previous, (UtcTime{2001, 1, 2, 1, 2, 3}));
}

}  // namespace
