// The text forms of values: what parseFieldValue takes for each field type,
// what it refuses, and that fieldValueText writes what it reads back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cli/field_values.h"

namespace sgb::cli {
namespace {

// Checks the text forms of field values by round trip: each accepted input is parsed by
// parseFieldValue into a Value, written back with fieldValueText and compared with the expected
// text, then the written text is parsed and written again to show it is stable. Each refused input
// must make parseFieldValue return false with an exact message. Type names are checked to map
// codes 1 to 12 to names and back. The helper builds a descriptor named "f" of one type and size;
// every case passes size 8, which only the text limits depend on.
FieldDescriptor field(FieldType type, int32_t size = 0) {
  FieldDescriptor f;
  std::strcpy(f.name, "f");
  // The descriptor holds the type as its int32_t code, the same code fieldTypeName and
  // parseFieldTypeName work with.
  f.type = static_cast<int32_t>(type);
  // The text cases show the limit is not counted in UTF-8 bytes: four three-byte characters (12
  // UTF-8 bytes) fit in 8, while five are reported as taking 10.
  f.size = size;
  return f;
}

struct Accepted {
  FieldType type;
  const char* input;
  const char* written;  // fieldValueText of the parsed value
};

TEST(ParseFieldValue, AcceptedFormsAndHowTheyAreWrittenBack) {
  // SubroutinePointer alone takes hex and negative input, which wraps to 32 bits (-1 is written
  // 4294967295). A day number is written as a date when it names a whole second in range (45000.5
  // gives 2023-03-15T12:00:00, so day 0 is 1899-12-30) and stays a number otherwise. A Double NaN
  // with payload 0x8000000000000 is written as plain "nan".
  const Accepted cases[] = {
      {FieldType::Byte, "0", "0"},
      {FieldType::Byte, "255", "255"},
      {FieldType::Byte, "+7", "7"},
      {FieldType::Short, "-32768", "-32768"},
      {FieldType::Short, "32767", "32767"},
      {FieldType::Int, "-2147483648", "-2147483648"},
      {FieldType::Int, "-0", "0"},
      {FieldType::Int64, "-9223372036854775808", "-9223372036854775808"},
      {FieldType::Int64, "9223372036854775807", "9223372036854775807"},
      {FieldType::SubroutinePointer, "0xFFFFFFFF", "4294967295"},
      {FieldType::SubroutinePointer, "0x0", "0"},
      {FieldType::SubroutinePointer, "-1", "4294967295"},
      {FieldType::SubroutinePointer, "-2147483648", "2147483648"},
      {FieldType::Float, "0.1", "0.1"},
      {FieldType::Float, "3.4028235e38", "3.4028235e+38"},
      {FieldType::Float, "1e-45", "1e-45"},
      {FieldType::Float, "-0", "-0"},
      {FieldType::Float, "nan", "nan"},
      {FieldType::Float, "-nan", "-nan"},
      {FieldType::Float, "nan(0x1)", "nan(0x1)"},
      {FieldType::Float, "-nan(0x7fffff)", "-nan(0x7fffff)"},
      {FieldType::Float, "-inf", "-inf"},
      {FieldType::Double, "0.30000000000000004", "0.30000000000000004"},
      {FieldType::Double, "+1e-300", "1e-300"},
      {FieldType::Double, "1.7976931348623157e308", "1.7976931348623157e+308"},
      {FieldType::Double, "5e-324", "5e-324"},
      {FieldType::Double, "inf", "inf"},
      {FieldType::Double, "nan", "nan"},
      {FieldType::Double, "nan(0x8000000000000)", "nan"},
      {FieldType::Double, "-nan(0x1)", "-nan(0x1)"},
      {FieldType::Double, "nan(0xfffffffffffff)", "nan(0xfffffffffffff)"},
      {FieldType::Logical, "true", "true"},
      {FieldType::Logical, "false", "false"},
      {FieldType::DateTime, "1899-12-30", "1899-12-30"},
      {FieldType::DateTime, "1899-12-29T06:00:00", "1899-12-29T06:00:00"},
      {FieldType::DateTime, "0100-01-01", "0100-01-01"},
      {FieldType::DateTime, "0100-01-02T00:00:01", "0100-01-02T00:00:01"},
      {FieldType::DateTime, "9999-12-31", "9999-12-31"},
      {FieldType::DateTime, "9999-12-30T23:59:59", "9999-12-30T23:59:59"},
      {FieldType::DateTime, "2024-02-29T23:59:59", "2024-02-29T23:59:59"},
      {FieldType::DateTime, "45000.5", "2023-03-15T12:00:00"},
      {FieldType::DateTime, "45000.123456789", "45000.123456789"},
      // Day numbers of the length of a date are day numbers all the same.
      {FieldType::DateTime, "12345.6789", "12345.6789"},
      {FieldType::DateTime, "-12345.678", "-12345.678"},
      {FieldType::DateTime, "-657434", "0100-01-01"},
      {FieldType::DateTime, "2958465", "9999-12-31"},
      {FieldType::DateTime, "-0", "-0"},
      // Two day numbers of one moment keep their own bytes.
      {FieldType::DateTime, "0.25", "1899-12-30T06:00:00"},
      {FieldType::DateTime, "-0.25", "-0.25"},
      {FieldType::Text, "", ""},
      {FieldType::Text, "12345678", "12345678"},
      {FieldType::Text, "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B", "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B"},
      {FieldType::Memo, "tab\tand\r\nbreak", "tab\tand\r\nbreak"},
      {FieldType::Bytes, "", ""},
      {FieldType::Bytes, "00FFab", "00ffab"},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(std::string(fieldTypeName(static_cast<int32_t>(c.type))) + " " + c.input);
    // Size 8 matters only to the Text case "12345678", which exactly fills the field.
    const FieldDescriptor f = field(c.type, 8);
    Value v;
    std::string error;
    // An ASSERT inside the loop ends the whole test at the first failing case; the trace names the
    // type and input.
    ASSERT_TRUE(parseFieldValue(f, c.input, v, error)) << error;
    const std::string written = fieldValueText(f, v);
    EXPECT_EQ(written, c.written);
    // What is written reads back to the same value.
    Value again;
    // The second parse checks that the written form is itself accepted, e.g. "4294967295" for a
    // SubroutinePointer, "-nan(0x1)" for a Double or "2023-03-15T12:00:00" for a DateTime.
    ASSERT_TRUE(parseFieldValue(f, written, again, error)) << error;
    // Texts are compared, not Values, so signed zeros and NaN payloads are checked by how they are
    // written.
    EXPECT_EQ(fieldValueText(f, again), written);
  }
}

TEST(ParseFieldValue, RefusedForms) {
  // Both texts are expected after the quoted input, which the loop puts in front for every
  // DateTime case.
  const std::string NOT_A_DATE_TIME = "is not a date-time (YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS or a day number)";
  // The latest date is 9999-12-31T00:00:00, so 9999-12-31T12:00:00 is refused even though
  // 9999-12-30T23:59:59 is accepted.
  const std::string OUT_OF_RANGE =
      "is out of range (0100-01-01 to 9999-12-31T00:00:00, day numbers -657434 to 2958465)";
  // Range messages differ by type: an integer out of Int64 range is "not a whole number" and a
  // Double overflow is "not a number", while smaller types name the field type and leave the input
  // unquoted.
  const struct {
    FieldType type;
    std::string input;
    std::string error;
  } cases[] = {
      {FieldType::Byte, "256", "256 is out of range for the field (byte)"},
      {FieldType::Byte, "-1", "-1 is out of range for the field (byte)"},
      {FieldType::Byte, "", "\"\" is not a whole number"},
      {FieldType::Short, "32768", "32768 is out of range for the field (short)"},
      {FieldType::Int, "2147483648", "2147483648 is out of range for the field (int)"},
      {FieldType::Int, "1.0", "\"1.0\" is not a whole number"},
      {FieldType::Int, "0x10", "\"0x10\" is not a whole number"},
      {FieldType::Int, "++1", "\"++1\" is not a whole number"},
      {FieldType::Int, " 1", "\" 1\" is not a whole number"},
      {FieldType::Int64, "9223372036854775808", "\"9223372036854775808\" is not a whole number"},
      {FieldType::SubroutinePointer, "4294967296", "\"4294967296\" is not a 32-bit value"},
      {FieldType::SubroutinePointer, "-2147483649", "\"-2147483649\" is not a 32-bit value"},
      {FieldType::SubroutinePointer, "0x", "\"0x\" is not a 32-bit value"},
      {FieldType::SubroutinePointer, "0x1G", "\"0x1G\" is not a 32-bit value"},
      {FieldType::Float, "1e39", "1e39 is out of range for the field (float)"},
      {FieldType::Float, "abc", "\"abc\" is not a number"},
      {FieldType::Double, "1e400", "\"1e400\" is not a number"},
      {FieldType::Double, "0x1p3", "\"0x1p3\" is not a number"},
      {FieldType::Double, "nan(0x0)", "\"nan(0x0)\" is not a number"},
      {FieldType::Double, "nan(1)", "\"nan(1)\" is not a number"},
      {FieldType::Double, "nan(0x10000000000000)", "\"nan(0x10000000000000)\" is not a number"},
      {FieldType::Float, "nan(0x800000)", "nan(0x800000) is out of range for the field (float)"},
      {FieldType::Logical, "TRUE", "\"TRUE\" is not true or false"},
      {FieldType::Logical, "1", "\"1\" is not true or false"},
      {FieldType::DateTime, "2023-02-29", NOT_A_DATE_TIME},
      {FieldType::DateTime, "2024-1-01", NOT_A_DATE_TIME},
      {FieldType::DateTime, "2024-01-01 10:00:00", NOT_A_DATE_TIME},
      {FieldType::DateTime, "2024-01-01T24:00:00", NOT_A_DATE_TIME},
      {FieldType::DateTime, "2024-01-01T10:00", NOT_A_DATE_TIME},
      {FieldType::DateTime, "nan", NOT_A_DATE_TIME},
      {FieldType::DateTime, "inf", NOT_A_DATE_TIME},
      {FieldType::DateTime, "today", NOT_A_DATE_TIME},
      // Read back clamped by the engine: refused.
      {FieldType::DateTime, "9999-12-31T12:00:00", OUT_OF_RANGE},
      {FieldType::DateTime, "0100-01-01T06:00:00", OUT_OF_RANGE},
      {FieldType::DateTime, "0099-12-31", OUT_OF_RANGE},
      {FieldType::DateTime, "2958466", OUT_OF_RANGE},
      {FieldType::DateTime, "2958465.5", OUT_OF_RANGE},
      {FieldType::DateTime, "-657434.5", OUT_OF_RANGE},
      {FieldType::DateTime, "1e10", OUT_OF_RANGE},
      {FieldType::DateTime, "-700000", OUT_OF_RANGE},
      {FieldType::Text, "123456789", "the text takes 9 bytes, the field holds 8"},
      {FieldType::Text, "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B\xE4\xBA\x94",
       "the text takes 10 bytes, the field holds 8"},
      {FieldType::Text, "\xFF", "the text is not valid UTF-8"},
      {FieldType::Memo, "\xC0\x80", "the text is not valid UTF-8"},
      {FieldType::Memo, std::string("a\0b", 3), "the text holds a zero byte"},
      {FieldType::Bytes, "0f0", "a byte set takes an even number of hexadecimal digits"},
      {FieldType::Bytes, "zz", "\"zz\" is not hexadecimal"},
  };
  // EXPECT here, not ASSERT, so every refused form is checked even after one fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Value v;
    std::string error;
    // The Text cases rely on size 8: a nine-byte ASCII text is one byte too long.
    EXPECT_FALSE(parseFieldValue(field(c.type, 8), c.input, v, error));
    // A date-time's message begins with the value it refuses.
    const std::string expected =
        c.type == FieldType::DateTime ? "\"" + c.input + "\" " + c.error : c.error;
    EXPECT_EQ(error, expected);
  }
}

// Codes 1 to 12 each have a name that parses back to the same code; 0 and 13 fall outside and are
// named "?".
TEST(ParseFieldTypeName, EveryNameAndNoOther) {
  for (int32_t code = 1; code <= 12; ++code) {
    auto type = parseFieldTypeName(fieldTypeName(code));
    ASSERT_TRUE(type.has_value()) << code;
    EXPECT_EQ(static_cast<int32_t>(*type), code);
  }
  // Names match exactly: "Text" and "text " are refused, so matching is case-sensitive and spaces
  // are not trimmed, and "?", the name given to unknown codes, is not a type either.
  for (const char* name : {"", "Text", "char", "?", "text "}) EXPECT_FALSE(parseFieldTypeName(name)) << name;
  EXPECT_STREQ(fieldTypeName(0), "?");
  EXPECT_STREQ(fieldTypeName(13), "?");
}

}  // namespace
}  // namespace sgb::cli
