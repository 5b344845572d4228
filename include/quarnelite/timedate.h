// Quarnelite: QNTimeDate, the time stamp that every storage object carries.
//
// A stamp is six wall-clock calendar fields as the file system hands them out
// (local time); no time zone is stored or applied by any conversion here. A
// year of 0 means the stamp is unset; a constructed stamp has all fields 0.
// The stamp converts to and from Julian day numbers, a count of seconds since
// 1970-01-01 00:00:00 of its own clock, the C library's broken-down `tm`
// record, and the packed DOS date and time words of the ZIP format. No
// operation checks ranges. A stamp is a plain value owned by whoever holds it.
#ifndef QUARNELITE_TIMEDATE_H_
#define QUARNELITE_TIMEDATE_H_

#include <cstdint>
#include <ctime>

#include "quarnelite/base.h"

class QN_EXPORT QNTimeDate : public QNHeapObject {
 public:
  // All fields 0: unset.
  QNTimeDate();
  ~QNTimeDate() {}

  // Takes year, month, day and time of day from `calendar` (years since
  // 1900, months 0-11); weekday, day of year and daylight flag are ignored.
  // Addition: a field beyond the 16-bit range takes the range's nearer end.
  void SetTimeDate(const struct tm* calendar);

  // Fills `calendar` with the stamp's fields, the weekday (0 = Sunday) and
  // the day of the year (0-based); the daylight flag is 0. A stamp before
  // 1970, or an unset one, reads as 1970-01-01 00:00:00. Stamps after 2038
  // (up to the last DOS year, 2107, and beyond) read back correctly.
  void GetTimeDate(struct tm* calendar) const;

  // The Julian day number of the calendar date; the time of day is ignored.
  int32_t ToJulian() const;

  // Sets year, month and day from a Julian day number; the time of day stays.
  // Addition: days before -4800-03-01 or after 32767-12-31 give that date.
  void FromJulian(int32_t julianDay);

  // Seconds since 1970-01-01 00:00:00 of the stamp's own clock. Stamps before
  // 1970 and unset stamps give 0; stamps after 2038-01-19 03:14:07 give the
  // largest count, 2147483647, rather than wrapping to a negative one.
  int32_t GetUnixTime() const;

  // Sets all six fields from a count of seconds since 1970-01-01 00:00:00
  // (negative counts give the dates before 1970).
  void SetTimeDate(int32_t unixTime);

  // The DOS time word: second / 2 in bits 0-4, minute in 5-10, hour in 11-15.
  uint16_t GetDosTime() const;

  // The DOS date word: day in bits 0-4, month in 5-8, year - 1980 in 9-15.
  // Years outside 1980-2107 wrap modulo 128; fields out of range spill into
  // their neighbours.
  uint16_t GetDosDate() const;

  int16_t year;    // full year (1996); 0 when unset
  int16_t month;   // 1-12
  int16_t day;     // 1-31
  int16_t hour;    // 0-23
  int16_t minute;  // 0-59
  int16_t second;  // 0-59
};

#endif  // QUARNELITE_TIMEDATE_H_
