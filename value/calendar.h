// The proleptic Gregorian calendar in day numbers: the one conversion
// between dates and days that the display of a date-time value and
// sgbdb's date fields share.
#pragma once

#include <cstdint>

namespace sgb {

struct CivilDate {
  int64_t year;
  int64_t month;  // 1 to 12
  int64_t day;    // 1 to 31
};

// Day numbers count from 1 January 1970 (day 0).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);
CivilDate civilFromDays(int64_t days);

// A date-time value's day 0, 30 December 1899, as a day number.
inline constexpr int64_t DATE_TIME_EPOCH_DAYS = -25569;

}  // namespace sgb
