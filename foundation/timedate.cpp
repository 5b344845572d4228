#include "quarnelite/timedate.h"

#include <limits>

// Time stamps carry wall-clock fields and no time zone; every conversion here
// works in the stamp's own clock. The count of seconds is formed in 64 bits,
// so that stamps past 2038 (the DOS date reaches 2107) convert correctly
// wherever the count does not have to fit the 32-bit result of GetUnixTime.

namespace {

const int32_t kJulianDayOf1970 = 2440588;
const int32_t kSecondsPerDay = 86400;

// The Julian days whose dates the conversion gives exactly and whose years
// fit the 16-bit field: -4800-03-01 through 32767-12-31. Days outside are
// taken as the nearer end, so that no intermediate value can overflow.
const int32_t kFirstJulianDay = -32044;
const int32_t kLastJulianDay = 13689325;

// A calendar field taken into a 16-bit stamp field, the nearer end of the
// field's range when it does not fit.
int16_t SaturatedField(int64_t value) {
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(value);
}

// Seconds since 1970 of the stamp, 0 for a stamp dated before 1970.
int64_t UnixSeconds(const QNTimeDate& stamp) {
  const int64_t days = static_cast<int64_t>(stamp.ToJulian()) - kJulianDayOf1970;
  if (days < 0) return 0;
  return days * kSecondsPerDay + static_cast<int64_t>(stamp.hour) * 3600 +
         static_cast<int64_t>(stamp.minute) * 60 + stamp.second;
}

// Weekday (0 = Sunday) and day of the year (0-based) computed from Julian
// days, for counts that the C library's time_t cannot hold.
void FillFromCount(int64_t count, struct tm* calendar) {
  const int64_t days = count / kSecondsPerDay;
  const int64_t rest = count % kSecondsPerDay;
  QNTimeDate date;
  date.FromJulian(static_cast<int32_t>(days + kJulianDayOf1970));
  QNTimeDate newYear;
  newYear.year = date.year;
  newYear.month = 1;
  newYear.day = 1;
  calendar->tm_year = date.year - 1900;
  calendar->tm_mon = date.month - 1;
  calendar->tm_mday = date.day;
  calendar->tm_hour = static_cast<int>(rest / 3600);
  calendar->tm_min = static_cast<int>(rest % 3600 / 60);
  calendar->tm_sec = static_cast<int>(rest % 60);
  calendar->tm_wday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday
  calendar->tm_yday = date.ToJulian() - newYear.ToJulian();
}

}  // namespace

QNTimeDate::QNTimeDate() : year(0), month(0), day(0), hour(0), minute(0), second(0) {}

void QNTimeDate::SetTimeDate(const struct tm* calendar) {
  year = SaturatedField(static_cast<int64_t>(calendar->tm_year) + 1900);
  month = SaturatedField(static_cast<int64_t>(calendar->tm_mon) + 1);
  day = SaturatedField(calendar->tm_mday);
  hour = SaturatedField(calendar->tm_hour);
  minute = SaturatedField(calendar->tm_min);
  second = SaturatedField(calendar->tm_sec);
}

void QNTimeDate::GetTimeDate(struct tm* calendar) const {
  const int64_t count = UnixSeconds(*this);
  const time_t seconds = static_cast<time_t>(count);
  struct tm converted;
  if (static_cast<int64_t>(seconds) == count && gmtime_r(&seconds, &converted)) {
    *calendar = converted;
  } else {
    FillFromCount(count, calendar);
  }
  calendar->tm_isdst = 0;
}

int32_t QNTimeDate::ToJulian() const {
  const int32_t y = year;
  const int32_t m = month;
  const int32_t a = (m - 14) / 12;
  return day - 32075 + (1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 -
         (3 * ((y + 4900 + a) / 100)) / 4;
}

void QNTimeDate::FromJulian(int32_t julianDay) {
  if (julianDay < kFirstJulianDay) julianDay = kFirstJulianDay;
  if (julianDay > kLastJulianDay) julianDay = kLastJulianDay;
  int32_t l = julianDay + 68569;
  const int32_t n = (4 * l) / 146097;
  l = l - (146097 * n + 3) / 4;
  const int32_t i = (4000 * (l + 1)) / 1461001;
  l = l - (1461 * i) / 4 + 31;
  const int32_t j = (80 * l) / 2447;
  day = static_cast<int16_t>(l - (2447 * j) / 80);
  l = j / 11;
  month = static_cast<int16_t>(j + 2 - 12 * l);
  year = static_cast<int16_t>(100 * (n - 49) + i + l);
}

int32_t QNTimeDate::GetUnixTime() const {
  const int64_t count = UnixSeconds(*this);
  const int64_t largest = std::numeric_limits<int32_t>::max();
  if (count > largest) return static_cast<int32_t>(largest);
  // Only fields out of their ranges (a negative hour on 1970-01-01) go below 0.
  if (count < 0) return 0;
  return static_cast<int32_t>(count);
}

void QNTimeDate::SetTimeDate(int32_t unixTime) {
  // Floor division, so that a negative count gives the time of day before
  // midnight of the previous day rather than negative fields.
  int32_t days = unixTime / kSecondsPerDay;
  int32_t rest = unixTime % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    days -= 1;
  }
  FromJulian(days + kJulianDayOf1970);
  hour = static_cast<int16_t>(rest / 3600);
  minute = static_cast<int16_t>((rest - 3600 * hour) / 60);
  second = static_cast<int16_t>(rest - 3600 * hour - 60 * minute);
}

uint16_t QNTimeDate::GetDosTime() const {
  const uint32_t word = static_cast<uint32_t>(second / 2) | (static_cast<uint32_t>(minute) << 5) |
                        (static_cast<uint32_t>(hour) << 11);
  return static_cast<uint16_t>(word);
}

uint16_t QNTimeDate::GetDosDate() const {
  const uint32_t word = static_cast<uint32_t>(day) | (static_cast<uint32_t>(month) << 5) |
                        (static_cast<uint32_t>(year - 1980) << 9);
  return static_cast<uint16_t>(word);
}
