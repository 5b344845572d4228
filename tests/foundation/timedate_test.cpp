#include "quarnelite/timedate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>

namespace {

struct Stamp {
  int16_t year, month, day, hour, minute, second;
};

QNTimeDate Make(const Stamp& s) {
  QNTimeDate stamp;
  stamp.year = s.year;
  stamp.month = s.month;
  stamp.day = s.day;
  stamp.hour = s.hour;
  stamp.minute = s.minute;
  stamp.second = s.second;
  return stamp;
}

void ExpectFields(const QNTimeDate& stamp, const Stamp& s) {
  EXPECT_EQ(stamp.year, s.year);
  EXPECT_EQ(stamp.month, s.month);
  EXPECT_EQ(stamp.day, s.day);
  EXPECT_EQ(stamp.hour, s.hour);
  EXPECT_EQ(stamp.minute, s.minute);
  EXPECT_EQ(stamp.second, s.second);
}

const int32_t kLargestCount = std::numeric_limits<int32_t>::max();

TEST(TimeDateTest, ConstructedStampIsUnset) {
  QNTimeDate stamp;
  ExpectFields(stamp, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(stamp.ToJulian(), 1721028);
  EXPECT_EQ(stamp.GetUnixTime(), 0);
}

TEST(TimeDateTest, JulianDaysOfKnownDates) {
  struct Case {
    Stamp date;
    int32_t julian;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 2440588},   {{2000, 1, 1, 0, 0, 0}, 2451545},
      {{1996, 6, 15, 0, 0, 0}, 2450250},  {{1996, 2, 29, 0, 0, 0}, 2450143},
      {{2000, 2, 29, 0, 0, 0}, 2451604},  {{2100, 3, 1, 0, 0, 0}, 2488129},
      {{2107, 12, 31, 0, 0, 0}, 2490990}, {{1980, 1, 1, 0, 0, 0}, 2444240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.date.year << "-" << c.date.month << "-" << c.date.day);
    EXPECT_EQ(Make(c.date).ToJulian(), c.julian);
    QNTimeDate back = Make({0, 0, 0, 7, 8, 9});
    back.FromJulian(c.julian);
    ExpectFields(back, {c.date.year, c.date.month, c.date.day, 7, 8, 9});  // time of day kept
  }
}

// Every day from 1970 through 2107 against the C library's UTC conversion:
// Julian days, the 64-bit count inside GetTimeDate, weekday and day of year.
TEST(TimeDateTest, EveryDayThrough2107AgreesWithTheCLibrary) {
  static_assert(sizeof(time_t) >= 8, "this oracle needs a 64-bit time_t");
  const int64_t lastDay = 2490990 - 2440588;
  for (int64_t day = 0; day <= lastDay; ++day) {
    const time_t seconds = static_cast<time_t>(day * 86400 + 45296 + day % 7);
    struct tm expected;
    ASSERT_NE(gmtime_r(&seconds, &expected), nullptr);
    QNTimeDate stamp;
    stamp.SetTimeDate(&expected);
    ASSERT_EQ(stamp.ToJulian(), 2440588 + day) << "day " << day;

    struct tm got;
    stamp.GetTimeDate(&got);
    ASSERT_EQ(got.tm_year, expected.tm_year) << "day " << day;
    ASSERT_EQ(got.tm_mon, expected.tm_mon) << "day " << day;
    ASSERT_EQ(got.tm_mday, expected.tm_mday) << "day " << day;
    ASSERT_EQ(got.tm_hour, expected.tm_hour) << "day " << day;
    ASSERT_EQ(got.tm_min, expected.tm_min) << "day " << day;
    ASSERT_EQ(got.tm_sec, expected.tm_sec) << "day " << day;
    ASSERT_EQ(got.tm_wday, expected.tm_wday) << "day " << day;
    ASSERT_EQ(got.tm_yday, expected.tm_yday) << "day " << day;

    QNTimeDate back;
    back.FromJulian(stamp.ToJulian());
    ASSERT_EQ(back.year, stamp.year);
    ASSERT_EQ(back.month, stamp.month);
    ASSERT_EQ(back.day, stamp.day);
  }
}

TEST(TimeDateTest, UnixTimeOfStamps) {
  struct Case {
    const char* what;
    Stamp stamp;
    int32_t count;
  } cases[] = {
      {"epoch", {1970, 1, 1, 0, 0, 0}, 0},
      {"last second before 1970", {1969, 12, 31, 23, 59, 59}, 0},
      {"long before 1970, any time of day", {1901, 5, 5, 13, 0, 0}, 0},
      {"1996 stamp", {1996, 6, 15, 12, 30, 45}, 834841845},
      {"millennium", {2000, 1, 1, 0, 0, 0}, 946684800},
      {"last second that fits", {2038, 1, 19, 3, 14, 7}, kLargestCount},
      {"first second past 32 bits saturates", {2038, 1, 19, 3, 14, 8}, kLargestCount},
      {"last DOS second saturates", {2107, 12, 31, 23, 59, 58}, kLargestCount},
      {"far future saturates", {30000, 1, 1, 0, 0, 0}, kLargestCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Make(c.stamp).GetUnixTime(), c.count);
  }
}

TEST(TimeDateTest, StampFromCountOfSeconds) {
  struct Case {
    int32_t count;
    Stamp stamp;
  } cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},          {834841845, {1996, 6, 15, 12, 30, 45}},
      {951782400, {2000, 2, 29, 0, 0, 0}}, {kLargestCount, {2038, 1, 19, 3, 14, 7}},
      {-1, {1969, 12, 31, 23, 59, 59}},    {-86400, {1969, 12, 31, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    QNTimeDate stamp;
    stamp.SetTimeDate(c.count);
    ExpectFields(stamp, c.stamp);
    if (c.count >= 0) {
      EXPECT_EQ(stamp.GetUnixTime(), c.count);
    }
  }
}

TEST(TimeDateTest, CalendarRecordOfStamps) {
  struct Case {
    const char* what;
    Stamp stamp;
    int year, mon, mday, hour, min, sec, wday, yday;
  } cases[] = {
      {"1996 stamp", {1996, 6, 15, 12, 30, 45}, 96, 5, 15, 12, 30, 45, 6, 166},
      {"unset", {0, 0, 0, 0, 0, 0}, 70, 0, 1, 0, 0, 0, 4, 0},
      {"before 1970", {1969, 12, 31, 23, 59, 59}, 70, 0, 1, 0, 0, 0, 4, 0},
      {"past 2038", {2038, 1, 19, 3, 14, 8}, 138, 0, 19, 3, 14, 8, 2, 18},
      {"2100 is no leap year", {2100, 3, 1, 0, 0, 0}, 200, 2, 1, 0, 0, 0, 1, 59},
      {"last DOS second", {2107, 12, 31, 23, 59, 58}, 207, 11, 31, 23, 59, 58, 6, 364},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct tm got;
    got.tm_isdst = 1;
    Make(c.stamp).GetTimeDate(&got);
    EXPECT_EQ(got.tm_year, c.year);
    EXPECT_EQ(got.tm_mon, c.mon);
    EXPECT_EQ(got.tm_mday, c.mday);
    EXPECT_EQ(got.tm_hour, c.hour);
    EXPECT_EQ(got.tm_min, c.min);
    EXPECT_EQ(got.tm_sec, c.sec);
    EXPECT_EQ(got.tm_wday, c.wday);
    EXPECT_EQ(got.tm_yday, c.yday);
    EXPECT_EQ(got.tm_isdst, 0);
  }
}

TEST(TimeDateTest, SetFromCalendarRecordIgnoresDerivedFields) {
  struct tm calendar = {};
  calendar.tm_year = 207;
  calendar.tm_mon = 11;
  calendar.tm_mday = 31;
  calendar.tm_hour = 23;
  calendar.tm_min = 59;
  calendar.tm_sec = 58;
  calendar.tm_wday = 2;
  calendar.tm_yday = 17;
  calendar.tm_isdst = 1;
  QNTimeDate stamp;
  stamp.SetTimeDate(&calendar);
  ExpectFields(stamp, {2107, 12, 31, 23, 59, 58});
}

TEST(TimeDateTest, DosWords) {
  struct Case {
    const char* what;
    Stamp stamp;
    uint16_t date, time;
  } cases[] = {
      {"1996 stamp, odd second rounded down", {1996, 6, 15, 12, 30, 45}, 0x20CF, 0x63D6},
      {"first DOS day", {1980, 1, 1, 0, 0, 0}, 0x0021, 0x0000},
      {"last DOS second", {2107, 12, 31, 23, 59, 58}, 0xFF9F, 0xBF7D},
      {"1979 wraps to the year field of 2107", {1979, 1, 1, 0, 0, 1}, 0xFE21, 0x0000},
      {"2108 wraps to 1980", {2108, 1, 1, 0, 0, 0}, 0x0021, 0x0000},
      {"day 32 spills into the month", {1980, 1, 32, 0, 0, 0}, 0x0020, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QNTimeDate stamp = Make(c.stamp);
    EXPECT_EQ(stamp.GetDosDate(), c.date);
    EXPECT_EQ(stamp.GetDosTime(), c.time);
  }
}

}  // namespace
