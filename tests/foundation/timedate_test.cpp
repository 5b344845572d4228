/*
 * Checks how QNTimeDate turns its six calendar fields into Julian day numbers, seconds since 1970,
 * struct tm records and packed DOS words, and back from the first three. Most tests run a table of
 * cases: Make fills a stamp, one conversion runs, and ExpectFields or direct comparisons judge the
 * result. One long test instead walks through the days of 138 years and compares the stamp with
 * CalendarWalk, a second calendar that shares no code with the class. The tables concentrate on
 * the ends of the ranges, where the conversions clamp, wrap or fall back to a fixed date.
 */
#include "quarnelite/timedate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>

namespace {

// Plain aggregate, so a table row can write a stamp as {1996, 6, 15, 12, 30, 45}. The order of the
// members is the order of those braces, and both helpers below rely on it.
struct Stamp {
  int16_t year, month, day, hour, minute, second;
};

// Copies the fields as they are, without any range check, so tests can also build impossible dates
// such as day 32 or month 0.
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

// Uses EXPECT rather than ASSERT, so one run reports all the fields that differ. A failure is
// located inside this helper, which is why callers in loops add SCOPED_TRACE.
void ExpectFields(const QNTimeDate& stamp, const Stamp& s) {
  EXPECT_EQ(stamp.year, s.year);
  EXPECT_EQ(stamp.month, s.month);
  EXPECT_EQ(stamp.day, s.day);
  EXPECT_EQ(stamp.hour, s.hour);
  EXPECT_EQ(stamp.minute, s.minute);
  EXPECT_EQ(stamp.second, s.second);
}

// 2147483647, which as seconds since 1970 is 2038-01-19 03:14:07. It serves both as the ceiling of
// GetUnixTime and as the largest Julian day passed in.
const int32_t kLargestCount = std::numeric_limits<int32_t>::max();

TEST(TimeDateTest, ConstructedStampIsUnset) {
  QNTimeDate stamp;
  ExpectFields(stamp, {0, 0, 0, 0, 0, 0});
  // Month 0 counts as December of the year before and day 0 as the day before the 1st. 1 January
  // of year 0 is day 1721060; 31 days back is 1 December, 1721029, and one more gives 1721028.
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
    // Starts with a time of day that is not zero, so a FromJulian that cleared or overwrote the
    // time would be noticed.
    QNTimeDate back = Make({0, 0, 0, 7, 8, 9});
    back.FromJulian(c.julian);
    ExpectFields(back, {c.date.year, c.date.month, c.date.day, 7, 8, 9});  // time of day kept
  }
}

// An independent calendar for the oracle below: it walks day by day from
// 1970-01-01, a Thursday, by month lengths and the Gregorian leap rule.
class CalendarWalk {
 public:
  // Weekday and day of year advance before the early returns, because they change on each step
  // whatever happens to the month. The day of year goes back to 0 only when the month passes 12,
  // so 31 December is followed by day 0 of the next year.
  void NextDay() {
    weekday_ = (weekday_ + 1) % 7;
    ++yearDay_;
    if (++day_ <= MonthLength()) return;
    day_ = 1;
    if (++month_ <= 12) return;
    month_ = 1;
    ++year_;
    yearDay_ = 0;
  }
  int year() const { return year_; }
  int month() const { return month_; }
  int day() const { return day_; }
  int weekday() const { return weekday_; }
  int yearDay() const { return yearDay_; }

 private:
  // Needs month_ in 1 to 12, which NextDay restores before it returns. February has 29 days in
  // 2000, divisible by 400, but 28 in 2100, divisible by 100 and not by 400.
  int MonthLength() const {
    static const int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year_ % 4 == 0 && year_ % 100 != 0) || year_ % 400 == 0;
    return month_ == 2 && leap ? 29 : kLengths[month_ - 1];
  }
  // Weekdays count from Sunday as 0, so Thursday is 4, and the day of year counts from 0. Both
  // match tm_wday and tm_yday and can be copied without adjustment.
  int year_ = 1970, month_ = 1, day_ = 1, weekday_ = 4, yearDay_ = 0;
};

// Every day from 1970 through 2107 against the walked calendar: Julian days,
// the 64-bit count inside GetTimeDate, weekday and day of year. Where the
// count fits this platform's time_t, GetTimeDate goes through the C library
// and the walk is checked against the C library too; where it does not (past
// 2038-01-19 with a 32-bit time_t), GetTimeDate takes its own fallback path,
// and the walk is the only oracle.
TEST(TimeDateTest, EveryDayThrough2107AgreesWithAnIndependentCalendar) {
  // Julian days of 2107-12-31 and 1970-01-01, 50402 apart. The loop includes both ends. Its checks
  // are ASSERTs, so the first wrong day ends the test instead of flooding the output.
  const int64_t lastDay = 2490990 - 2440588;
  CalendarWalk walk;
  for (int64_t day = 0; day <= lastDay; ++day, walk.NextDay()) {
    // 45296 is 12 * 3600 + 34 * 60 + 56. Adding day % 7 moves the time between 12:34:56 and
    // 12:35:02, so the minute changes too.
    const int secondOfDay = 45296 + static_cast<int>(day % 7);  // 12:34:56 and on
    struct tm expected = {};
    expected.tm_year = walk.year() - 1900;
    expected.tm_mon = walk.month() - 1;
    expected.tm_mday = walk.day();
    expected.tm_hour = secondOfDay / 3600;
    expected.tm_min = secondOfDay % 3600 / 60;
    expected.tm_sec = secondOfDay % 60;
    expected.tm_wday = walk.weekday();
    expected.tm_yday = walk.yearDay();

    const int64_t count = day * 86400 + secondOfDay;
    const time_t seconds = static_cast<time_t>(count);
    // The round trip through time_t shows whether it can hold the count: a 32-bit time_t would
    // come back with a different value for days after January 2038.
    if (static_cast<int64_t>(seconds) == count) {
      struct tm library;
      ASSERT_NE(gmtime_r(&seconds, &library), nullptr) << "day " << day;
      ASSERT_EQ(library.tm_year, expected.tm_year) << "day " << day;
      ASSERT_EQ(library.tm_mon, expected.tm_mon) << "day " << day;
      ASSERT_EQ(library.tm_mday, expected.tm_mday) << "day " << day;
      ASSERT_EQ(library.tm_wday, expected.tm_wday) << "day " << day;
      ASSERT_EQ(library.tm_yday, expected.tm_yday) << "day " << day;
    }

    QNTimeDate stamp;
    stamp.SetTimeDate(&expected);
    ASSERT_EQ(stamp.ToJulian(), 2440588 + day) << "day " << day;

    // Left uninitialised, so a field that GetTimeDate failed to set would most likely show up in
    // the comparisons.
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
    ASSERT_EQ(got.tm_isdst, 0) << "day " << day;

    QNTimeDate back;
    back.FromJulian(stamp.ToJulian());
    ASSERT_EQ(back.year, stamp.year);
    ASSERT_EQ(back.month, stamp.month);
    ASSERT_EQ(back.day, stamp.day);
  }
  EXPECT_EQ(walk.year(), 2108);  // the walk ended on the day after 2107-12-31
}

// GetUnixTime clamps at both ends: stamps before 1970 give 0 and those past 2038-01-19 03:14:07
// give the largest int32_t. In between, 1996-06-15 is 9662 days after 1970-01-01, and 9662 * 86400
// + 45045 seconds for 12:30:45 make 834841845.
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

// Negative counts go back from 1970 with a proper time of day: -1 is 23:59:59 on the last day of
// 1969, and -86400 is midnight of that same day.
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
    // Negative counts are left out because GetUnixTime answers 0 for stamps before 1970, so they
    // do not survive the way back.
    if (c.count >= 0) {
      EXPECT_EQ(stamp.GetUnixTime(), c.count);
    }
  }
}

// Unlike GetUnixTime, GetTimeDate does not stop at 2038 and fills the record even for the year
// 30000. Stamps before 1970, the unset one included, come out as 1970-01-01 00:00:00. The day of
// year counts from 0: 15 June 1996 is 152 days of earlier months plus 15, less 1, so 166.
TEST(TimeDateTest, CalendarRecordOfStamps) {
  struct Case {
    const char* what;
    Stamp stamp;
    int year, mon, mday, hour, min, sec, wday, yday;
  } cases[] = {
      {"1996 stamp", {1996, 6, 15, 12, 30, 45}, 96, 5, 15, 12, 30, 45, 6, 166},
      {"unset", {0, 0, 0, 0, 0, 0}, 70, 0, 1, 0, 0, 0, 4, 0},
      {"before 1970", {1969, 12, 31, 23, 59, 59}, 70, 0, 1, 0, 0, 0, 4, 0},
      {"last second of a 32-bit count", {2038, 1, 19, 3, 14, 7}, 138, 0, 19, 3, 14, 7, 2, 18},
      {"past 2038", {2038, 1, 19, 3, 14, 8}, 138, 0, 19, 3, 14, 8, 2, 18},
      {"2100 is no leap year", {2100, 3, 1, 0, 0, 0}, 200, 2, 1, 0, 0, 0, 1, 59},
      {"last DOS second", {2107, 12, 31, 23, 59, 58}, 207, 11, 31, 23, 59, 58, 6, 364},
      {"far future", {30000, 1, 1, 0, 0, 0}, 28100, 0, 1, 0, 0, 0, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct tm got;
    // Set to the wrong value on purpose: GetTimeDate has to overwrite it with 0.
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

// The weekday and day of year given here contradict the date, which is a Saturday and day 364. The
// stamp must follow year, month, day and time alone, and the daylight saving flag must not shift
// the hour.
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

// Days beyond what the fields can hold take the nearest date they can, with
// no overflow on the way (UBSan reports one otherwise).
TEST(TimeDateTest, JulianDaysOutOfRangeSaturate) {
  // The rows straddle both limits. Day -32044 is 1 March of year -4800, the earliest date given
  // out, and 13689325 is 31 December 32767, after which the year would no longer fit 16 bits.
  const int32_t smallest = std::numeric_limits<int32_t>::min();
  struct Case {
    int32_t julian;
    Stamp date;
  } cases[] = {
      {smallest, {-4800, 3, 1, 7, 8, 9}},   {-32045, {-4800, 3, 1, 7, 8, 9}},
      {-32044, {-4800, 3, 1, 7, 8, 9}},     {13689325, {32767, 12, 31, 7, 8, 9}},
      {13689326, {32767, 12, 31, 7, 8, 9}}, {kLargestCount, {32767, 12, 31, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Julian day " << c.julian);
    QNTimeDate stamp = Make({0, 0, 0, 7, 8, 9});
    stamp.FromJulian(c.julian);
    ExpectFields(stamp, c.date);
  }
}

// Calendar fields beyond 16 bits, years counted from 1900 up to the largest
// int, take the nearer end of the field's range.
TEST(TimeDateTest, CalendarFieldsOutOfRangeSaturate) {
  const int largest = std::numeric_limits<int>::max();
  const int smallest = std::numeric_limits<int>::min();
  struct tm high = {};
  // tm_year needs 1900 added and tm_mon needs 1, and at the largest int either sum would overflow
  // if it were done in int before clamping.
  high.tm_year = high.tm_mon = high.tm_mday = largest;
  high.tm_hour = high.tm_min = high.tm_sec = largest;
  struct tm low = {};
  low.tm_year = low.tm_mon = low.tm_mday = smallest;
  low.tm_hour = low.tm_min = low.tm_sec = smallest;
  QNTimeDate stamp;
  stamp.SetTimeDate(&high);
  ExpectFields(stamp, {32767, 32767, 32767, 32767, 32767, 32767});
  stamp.SetTimeDate(&low);
  ExpectFields(stamp, {-32768, -32768, -32768, -32768, -32768, -32768});
}

// The date word holds year - 1980 from bit 9, month from bit 5 and day from bit 0; the time word
// holds hour from bit 11, minute from bit 5 and half the seconds. For 1996-06-15 that is 16 << 9 |
// 6 << 5 | 15 = 0x20CF, and 12:30:45 gives 12 << 11 | 30 << 5 | 22 = 0x63D6. Fields are not
// clamped: 1979 gives -1, whose low seven bits are 127, the year field of 2107.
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
