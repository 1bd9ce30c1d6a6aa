// The text a message box shows for a value.
#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <string>

#include "tests/support/support.h"
#include "value/value.h"

namespace sgb {
namespace {

// Stores a raw word in a Logical value, so the cases can check that any nonzero word (2 as well as
// 1) shows as true and only 0 as false.
Value logicalWord(uint32_t word) {
  Value v = Value::ofType(TypeCode::Logical);
  v.setLow(word);
  return v;
}

// The OLE date of a calendar day and time of day.
double at(double day, int hour, int minute = 0, int second = 0) {
  // Adds the clock time as a fraction of the 86400-second day. For example, at(36526, 12) is 36526
  // + 43200/86400 = 36526.5, and at(36526, 0, 0, 1) adds 1/86400.
  return day + (hour * 3600 + minute * 60 + second) / 86400.0;
}

// The float rows follow %g at 6 significant digits. 1234565 needs exponent 6, which is not below
// the precision, so it prints as 1.23457e+06, while 123456.5 rounds to 123457. The double rows
// keep 13 significant digits, as in 0.3333333333333. Day 60 shows February 28 and day 61 shows
// March 1. Dates below day -657434 show 100年1月1日, and huge values, inf and NaN all show
// 9999年12月31日. The case -1.25 counts back one whole day and then adds 0.25 of a day, which is 6
// hours.
TEST(ValueToDisplayText, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value value;
    std::string expected;  // GBK
  } cases[] = {
      {Value::textCopy("ab\xCE\xD2"), "ab\xCE\xD2"},
      {Value::ofType(TypeCode::Text), ""},
      {logicalWord(2), "真"},
      {logicalWord(1), "真"},
      {logicalWord(0), "假"},
      {Value::byteValue(255), "255"},
      {Value::shortValue(-1), "-1"},
      {Value::shortValue(INT16_MIN), "-32768"},
      {Value::intValue(INT32_MIN), "-2147483648"},
      {Value::intValue(INT32_MAX), "2147483647"},
      {Value::int64Value(-5), "-5"},
      {Value::int64Value(INT64_MIN), "-9223372036854775808"},
      {Value::int64Value(INT64_MAX), "9223372036854775807"},
      // A float shows its value widened to 6 significant digits.
      {Value::floatValue(0.1f), "0.1"},
      {Value::floatValue(1234565.0f), "1.23457e+06"},
      {Value::floatValue(123456.5f), "123457"},
      {Value::floatValue(-FLT_MAX), "-3.40282e+38"},
      {Value::floatValue(std::numeric_limits<float>::infinity()), "inf"},
      {Value::floatValue(std::numeric_limits<float>::quiet_NaN()), "nan"},
      {Value::doubleValue(0.1), "0.1"},
      {Value::doubleValue(1.0 / 3.0), "0.3333333333333"},
      {Value::doubleValue(-2.5), "-2.5"},
      {Value::doubleValue(1e20), "1e+20"},
      {Value::doubleValue(-DBL_MAX), "-1.797693134862e+308"},
      {Value::doubleValue(-inf), "-inf"},
      {Value::doubleValue(nan), "nan"},
      {Value::doubleValue(-nan), "nan"},
      {Value::floatValue(-std::numeric_limits<float>::quiet_NaN()), "nan"},
      // Date-times, by the OLE Automation date rules.
      {Value::dateTime(2958465.0), "9999年12月31日"},
      {Value::dateTime(at(36526, 12)), "2000年1月1日12时"},
      {Value::dateTime(at(36526, 13, 5)), "2000年1月1日13时5分"},
      {Value::dateTime(at(36526, 0, 0, 1)), "2000年1月1日0时0分1秒"},
      {Value::dateTime(at(36526, 23, 59, 59)), "2000年1月1日23时59分59秒"},
      {Value::dateTime(at(36526, 0, 30)), "2000年1月1日0时30分"},
      {Value::dateTime(36526.999999999), "2000年1月2日"},  // rounds to the next midnight
      {Value::dateTime(0.0), "1899年12月30日"},
      {Value::dateTime(60.0), "1900年2月28日"},
      {Value::dateTime(61.0), "1900年3月1日"},
      {Value::dateTime(-1.0), "1899年12月29日"},
      // Before day 0 the whole part counts back and the fraction is still
      // the time of day.
      {Value::dateTime(-1.25), "1899年12月29日6时"},
      {Value::dateTime(-0.5), "1899年12月30日12时"},
      {Value::dateTime(-36521.75), "1800年1月2日18时"},
      {Value::dateTime(-0.999999999), "1899年12月29日"},
      {Value::dateTime(-657434.0), "100年1月1日"},
      {Value::dateTime(-1e9), "100年1月1日"},
      {Value::dateTime(1e9), "9999年12月31日"},
      {Value::dateTime(inf), "9999年12月31日"},
      {Value::dateTime(nan), "9999年12月31日"},
      {Value::dateTime(at(45000, 8, 30, 15)), "2023年3月15日8时30分15秒"},
      // No display text.
      {Value::condition(nullptr, nullptr), ""},
      {Value(), ""},
      {Value::subroutinePointer(5), ""},
      {Value::bytes(reinterpret_cast<const uint8_t*>("ab"), 2), ""},
  };
  for (const Case& c : cases) {
    Text t = valueToDisplayText(c.value);
    // Compares bytes through c_str(). For the null text, which the empty-text and condition cases
    // produce, c_str() reads as "".
    EXPECT_EQ(std::string(t.c_str()), c.expected)
        << "type " << std::hex << static_cast<uint32_t>(c.value.type()) << " shows "
        << test::utf8(t.c_str()) << " instead of " << test::utf8(c.expected);
    // Even the extreme numbers and the longest date-time must stay under 100 bytes.
    EXPECT_LT(t.length(), 100);
  }
}

// An empty display text is the null text, not an allocated empty string.
TEST(ValueToDisplayText, EmptyResultsAreTheNullText) {
  EXPECT_TRUE(valueToDisplayText(Value::ofType(TypeCode::Text)).isNull());
  EXPECT_TRUE(valueToDisplayText(Value::condition(nullptr, nullptr)).isNull());
}

}  // namespace
}  // namespace sgb
