// Conversions between the six numeric types.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "value/value.h"

namespace sgb {
namespace {

const double INF = std::numeric_limits<double>::infinity();
const float FINF = std::numeric_limits<float>::infinity();
const double NAN_D = std::numeric_limits<double>::quiet_NaN();
const float NAN_F = std::numeric_limits<float>::quiet_NaN();

// One-letter wrappers around the typed Value constructors keep the case tables short.
Value B(uint8_t v) { return Value::byteValue(v); }
Value S(int16_t v) { return Value::shortValue(v); }
Value I(int32_t v) { return Value::intValue(v); }
Value L(int64_t v) { return Value::int64Value(v); }
Value F(float v) { return Value::floatValue(v); }
Value D(double v) { return Value::doubleValue(v); }

// %.9g for floats and %.17g for doubles print enough digits to tell apart any two distinct values.
// Every other type code is shown as a Double.
std::string describe(const Value& v) {
  switch (v.type()) {
    case TypeCode::Byte: return "Byte " + std::to_string(v.asByte());
    case TypeCode::Short: return "Short " + std::to_string(v.asShort());
    case TypeCode::Int: return "Int " + std::to_string(v.asInt());
    case TypeCode::Int64: return "Int64 " + std::to_string(v.asInt64());
    case TypeCode::Float: {
      char b[64];
      std::snprintf(b, sizeof b, "Float %.9g", static_cast<double>(v.asFloat()));
      return b;
    }
    default: {
      char b[64];
      std::snprintf(b, sizeof b, "Double %.17g", v.asDouble());
      return b;
    }
  }
}

struct Case {
  Value from;
  // Its type chooses the target type, and its payload is compared byte by byte with the result.
  Value to;  // the expected result, of the target type
};

void check(const Case& c) {
  Value out = Value::ofType(c.to.type());
  // Filling all 8 payload bytes with 0xCC shows both which bytes convertNumber wrote and that it
  // wrote nothing past the target's width.
  std::memset(out.payload(), 0xCC, 8);
  int32_t width = convertNumber(c.from.type(), c.from.payload(), c.to.type(), out.payload());
  SCOPED_TRACE(describe(c.from) + " -> " + describe(c.to));
  EXPECT_EQ(width, typeWidth(c.to.type()));
  // A NaN target is accepted as any NaN, since the bits of two NaNs need not match.
  if (c.to.type() == TypeCode::Double && std::isnan(c.to.asDouble())) {
    EXPECT_TRUE(std::isnan(out.asDouble()));
  } else if (c.to.type() == TypeCode::Float && std::isnan(c.to.asFloat())) {
    EXPECT_TRUE(std::isnan(out.asFloat()));
  } else {
    EXPECT_EQ(std::memcmp(out.payload(), c.to.payload(), static_cast<size_t>(width)), 0)
        << "got " << describe(out);
  }
  // Nothing is written beyond the target's width.
  for (int32_t i = width; i < 8; ++i) EXPECT_EQ(out.payload()[i], 0xCC);
}

// Narrowing keeps the low bytes: 300 is 0x12C, giving 0x2C = 44; 70000 - 65536 = 4464; INT32_MIN
// has low 16 bits of 0. 16777217 is 2^24 + 1, which has no float, so it becomes 2^24.
TEST(ConvertNumber, FromIntegers) {
  const Case cases[] = {
      // Byte: zero-extended; exact as a float.
      {B(200), I(200)}, {B(255), S(255)}, {B(255), L(255)}, {B(255), F(255.0f)},
      {B(200), D(200.0)}, {B(7), B(7)},
      // Short: sign-extended when widening, the lowest bytes when narrowing.
      {S(-2), I(-2)}, {S(-1), B(255)}, {S(0x1234), B(0x34)}, {S(INT16_MIN), L(INT16_MIN)},
      {S(INT16_MAX), I(INT16_MAX)}, {S(-32768), F(-32768.0f)}, {S(-32768), D(-32768.0)},
      // Int.
      {I(300), B(44)}, {I(70000), S(4464)}, {I(-1), L(-1)}, {I(INT32_MIN), S(0)},
      {I(INT32_MIN), L(INT32_MIN)}, {I(INT32_MAX), D(2147483647.0)},
      {I(16777217), F(16777216.0f)}, {I(INT32_MAX), F(2147483648.0f)},
      // Int64.
      {L(INT64_MIN), I(0)}, {L(0x100000005LL), I(5)}, {L(-1), B(255)}, {L(-1), S(-1)},
      {L(INT64_MAX), D(9223372036854775808.0)}, {L(9007199254740993LL), D(9007199254740992.0)},
      {L(INT64_MIN), F(-9223372036854775808.0f)}, {L(INT64_MAX), F(9223372036854775808.0f)},
  };
  for (const Case& c : cases) check(c);
}

// 40000 - 65536 = -25536. 1e10 - 2 * 2^32 = 1410065408. 1e20 saturates to INT64_MAX, whose low
// four bytes read as -1. -1.5 truncates to -1, whose low byte is 255. For a double, 16777215 keeps
// 6 digits, 1.67772e7, giving 16777200.
TEST(ConvertNumber, FromFloat) {
  const Case cases[] = {
      // Truncated toward zero to 64 bits, then the lowest bytes.
      {F(-2.7f), I(-2)}, {F(255.9f), B(255)}, {F(256.0f), B(0)}, {F(-1.5f), B(255)},
      {F(40000.0f), S(-25536)}, {F(1e10f), I(1410065408)}, {F(1e10f), L(10000000000LL)},
      {F(-0.9f), L(0)},
      // Out of range and not a number: saturated, NaN is 0.
      {F(1e20f), L(INT64_MAX)}, {F(-1e20f), L(INT64_MIN)}, {F(FINF), L(INT64_MAX)},
      {F(-FINF), L(INT64_MIN)}, {F(NAN_F), I(0)}, {F(NAN_F), B(0)}, {F(1e20f), I(-1)},
      // To a double: 6 significant digits, halves away from zero.
      {F(0.1f), D(0.1)}, {F(-0.1f), D(-0.1)}, {F(1.0f / 3.0f), D(0.333333)},
      {F(1234565.0f), D(1234570.0)}, {F(-1234565.0f), D(-1234570.0)},  // ties
      {F(1234564.0f), D(1234560.0)}, {F(1234575.0f), D(1234580.0)},
      {F(999999.5f), D(1000000.0)}, {F(16777215.0f), D(16777200.0)},
      {F(3.14159274f), D(3.14159)}, {F(2.5f), D(2.5)}, {F(1.0f), D(1.0)},
      {F(FLT_MAX), D(3.40282e38)}, {F(FLT_MIN), D(1.17549e-38)},
      {F(1e-45f), D(1.4013e-45)},  // the smallest subnormal, 1.40129846e-45
      {F(0.0f), D(0.0)}, {F(-0.0f), D(-0.0)},
      {F(FINF), D(INF)}, {F(-FINF), D(-INF)}, {F(NAN_F), D(NAN_D)},
      {F(1.5f), F(1.5f)},
  };
  for (const Case& c : cases) check(c);
}

// 65537.9 truncates to 65537, whose low 16 bits are 1; 4294967303 is 2^32 + 7, giving 7. INF
// saturates to INT64_MAX, whose low bytes read as -1, and -INF to INT64_MIN, whose low bytes are
// 0. 2^63 does not fit, so it saturates.
TEST(ConvertNumber, FromDouble) {
  const Case cases[] = {
      {D(-2.7), I(-2)}, {D(2.9999), S(2)}, {D(65537.9), S(1)}, {D(4294967303.0), I(7)},
      {D(-1.0), B(255)}, {D(255.5), B(255)}, {D(1e300), L(INT64_MAX)},
      {D(-1e300), L(INT64_MIN)}, {D(INF), I(-1)}, {D(-INF), I(0)}, {D(NAN_D), I(0)},
      {D(NAN_D), L(0)}, {D(9223372036854775808.0), L(INT64_MAX)},
      // To a float: the nearest single; beyond the range IEEE rounding.
      {D(0.1), F(0.1f)}, {D(1.0 / 3.0), F(1.0f / 3.0f)}, {D(16777217.0), F(16777216.0f)},
      {D(1e39), F(FINF)}, {D(-1e39), F(-FINF)}, {D(INF), F(FINF)}, {D(NAN_D), F(NAN_F)},
      // Above FLT_MAX but below half an ulp past it; the exact half rounds
      // to even, which is infinity.
      {D(static_cast<double>(FLT_MAX) + std::ldexp(1.0, 102)), F(FLT_MAX)},
      {D(static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103)), F(FINF)},
      {D(-static_cast<double>(FLT_MAX) - std::ldexp(1.0, 102)), F(-FLT_MAX)},
      {D(1e-50), F(0.0f)}, {D(-0.0), F(-0.0f)}, {D(1.5), D(1.5)},
  };
  for (const Case& c : cases) check(c);
}

// Non-numeric type codes give a width of 0 and leave the target byte unchanged.
TEST(ConvertNumber, RefusesNonNumericCodes) {
  uint8_t source[8] = {1}, target[8] = {0xCC};
  EXPECT_EQ(convertNumber(TypeCode::Text, source, TypeCode::Int, target), 0);
  EXPECT_EQ(convertNumber(TypeCode::Int, source, TypeCode::Logical, target), 0);
  EXPECT_EQ(target[0], 0xCC);
}

}  // namespace
}  // namespace sgb
