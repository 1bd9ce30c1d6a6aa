// Day numbers and calendar dates, both ways.
#include <gtest/gtest.h>

#include "value/calendar.h"

namespace sgb {
namespace {

TEST(Calendar, KnownDays) {
  const struct {
    int64_t year, month, day, days;
  } cases[] = {
      {1970, 1, 1, 0},       {1899, 12, 30, DATE_TIME_EPOCH_DAYS},
      {1900, 2, 28, -25509}, {1900, 3, 1, -25508},  // 1900 has no 29 February
      {2000, 2, 29, 11016},  {2000, 3, 1, 11017},   // 2000 has one
      {100, 1, 1, -683003},  {9999, 12, 31, 2932896},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month;
    const CivilDate date = civilFromDays(c.days);
    EXPECT_EQ(date.year, c.year) << c.days;
    EXPECT_EQ(date.month, c.month) << c.days;
    EXPECT_EQ(date.day, c.day) << c.days;
  }
}

// Every day a date-time value can name maps to a date and back, and
// consecutive days give consecutive dates.
TEST(Calendar, EveryDayOfTheYears100To9999RoundTrips) {
  CivilDate previous = civilFromDays(daysFromCivil(100, 1, 1) - 1);
  for (int64_t z = daysFromCivil(100, 1, 1); z <= daysFromCivil(9999, 12, 31); ++z) {
    const CivilDate date = civilFromDays(z);
    ASSERT_EQ(daysFromCivil(date.year, date.month, date.day), z);
    const bool nextDay = date.year == previous.year && date.month == previous.month &&
                         date.day == previous.day + 1;
    const bool nextMonth = date.day == 1 && ((date.year == previous.year &&
                                              date.month == previous.month + 1) ||
                                             (date.year == previous.year + 1 && date.month == 1 &&
                                              previous.month == 12));
    ASSERT_TRUE(nextDay || nextMonth) << z;
    previous = date;
  }
}

}  // namespace
}  // namespace sgb
