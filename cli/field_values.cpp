/*
 * Converts field values between text and Value, and writes fields and values as JSON. Parsing
 * checks the text's form and the range of the field's type before building a Value, and
 * parseRecordValues applies this to a whole row, naming the first field that fails. Formatting
 * goes back the other way. Date-times are written as dates only when that text reads back to
 * exactly the same number, and otherwise as a day number.
 */
#include "cli/field_values.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "value/calendar.h"
#include "value/encoding.h"

namespace sgb::cli {

namespace {

// The index is the numeric field type minus one: type 1 is "byte", type 12 "memo". Both
// fieldTypeName and parseFieldTypeName rely on this order.
constexpr const char* TYPE_NAMES[] = {"byte",   "short",    "int",    "int64",
                                      "float",  "double",   "logical", "datetime",
                                      "subptr", "text",     "bytes",  "memo"};

// A whole decimal integer, with an optional sign.
[[nodiscard]] bool parseInteger(std::string_view s, int64_t& out) {
  // Accepts "5", "+5" and "-5". It refuses "", "+", "++5", " 5" and "5x", since from_chars must
  // consume the whole text. Text beyond the int64 range sets ec and fails.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "nan" in any letter case, as for "inf", with or without a "-".
bool beginsWithNan(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  // OR with 0x20 folds ASCII upper case to lower, so "NaN" and "-NAN" count. Only the first three
  // letters are checked here; parseNan checks the rest.
  return s.size() >= 3 && (s[0] | 0x20) == 'n' && (s[1] | 0x20) == 'a' && (s[2] | 0x20) == 'n';
}

// "nan", "-nan", "nan(0x1f)", "-nan(0x1f)": the forms formatDouble and
// formatFloat write.  payload is 0 when none is given.
[[nodiscard]] bool parseNan(std::string_view s, bool& negative, uint64_t& payload) {
  // Example: "-nan(0x1f)" gives negative true and payload 0x1f. "nan(0x0)" is refused, since a
  // zero payload means none, and "nanx" fails the "(0x" test.
  negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  s.remove_prefix(3);
  payload = 0;
  if (s.empty()) return true;
  if (s.size() < 5 || s.substr(0, 3) != "(0x" || s.back() != ')') return false;
  std::string_view hex = s.substr(3, s.size() - 4);
  auto r = std::from_chars(hex.data(), hex.data() + hex.size(), payload, 16);
  return r.ec == std::errc() && r.ptr == hex.data() + hex.size() && payload != 0;
}

// A NaN of the given width with its sign and payload (the usual quiet NaN
// without one); false when the payload does not fit the mantissa.
template <typename Bits, typename F>
[[nodiscard]] bool makeNan(bool negative, uint64_t payload, int mantissaBits, F& out) {
  // Builds the sign, an all-ones exponent and the mantissa by hand. For a double (52 mantissa
  // bits, width 64), the exponent part is ((1<<11)-1)<<52 = 0x7FF0000000000000. With no payload
  // the mantissa is the top bit 1<<51, giving 0x7FF8000000000000. A payload of 1<<52 or more does
  // not fit and is refused.
  const uint64_t mantissa = payload == 0 ? uint64_t{1} << (mantissaBits - 1) : payload;
  if (mantissa >> mantissaBits != 0) return false;
  const int width = static_cast<int>(sizeof(Bits)) * 8;
  Bits bits = static_cast<Bits>((((Bits{1} << (width - 1 - mantissaBits)) - 1) << mantissaBits) | mantissa);
  if (negative) bits |= Bits{1} << (width - 1);
  out = std::bit_cast<F>(bits);
  return true;
}

// NaN text goes through makeNan so that its sign and payload survive. Everything else, including
// "inf", goes to from_chars, where out-of-range text such as "1e999" sets ec and fails.
[[nodiscard]] bool parseReal(std::string_view s, double& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  bool negative;
  uint64_t payload;
  if (beginsWithNan(s)) return parseNan(s, negative, payload) && makeNan<uint64_t>(negative, payload, 52, out);
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Text beyond the range of a float, such as "1e39", fails here even though parseReal accepted it.
// parseFieldValue reports this as out of range.
[[nodiscard]] bool parseFloat(std::string_view s, float& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  bool negative;
  uint64_t payload;
  if (beginsWithNan(s)) return parseNan(s, negative, payload) && makeNan<uint32_t>(negative, payload, 23, out);
  // Rounded once, from the decimal text itself.
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A value named in a message: "<s>" and what it is not.  Built by appends:
// g++ 12 at -O3 misreads the chains of operator+ that spelled it before as
// overlapping copies (-Wrestrict).
std::string notA(std::string_view s, std::string_view what) {
  // The two quotes and the space are the 3 extra bytes.
  std::string message;
  message.reserve(s.size() + what.size() + 3);
  message += '"';
  message += s;
  message += "\" ";
  message += what;
  return message;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly n ASCII digits starting at pos, and fails if the text is too short or any
// character is not a digit. No sign is accepted.
[[nodiscard]] bool digits(std::string_view s, size_t pos, size_t n, int64_t& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12. parseDateTime tests the month before calling this.
int64_t daysInMonth(int64_t y, int64_t m) {
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : DAYS[m - 1];
}

// Integer range of a field width.
bool fitsInteger(FieldType type, int64_t v) {
  switch (type) {
    case FieldType::Byte: return v >= 0 && v <= 255;
    case FieldType::Short: return v >= INT16_MIN && v <= INT16_MAX;
    case FieldType::Int: return v >= INT32_MIN && v <= INT32_MAX;
    default: return true;
  }
}

// A Value without text data gives "".
std::string textOf(const Value& v) {
  const char* t = v.textData();
  return t ? gbkToUtf8(t) : std::string();
}

}  // namespace

// A type number outside the valid range gives "?" instead of reading past the table.
const char* fieldTypeName(int32_t type) {
  return isValidFieldType(type) ? TYPE_NAMES[type - 1] : "?";
}

std::optional<FieldType> parseFieldTypeName(std::string_view name) {
  // Exact, case-sensitive match: "Byte" is not found.
  for (int i = 0; i < 12; ++i) {
    if (name == TYPE_NAMES[i]) return static_cast<FieldType>(i + 1);
  }
  return std::nullopt;
}

// The date forms begin with four digits and a "-"; a day number never does.
bool hasDateForm(std::string_view s) {
  int64_t year;
  return s.size() >= 5 && digits(s, 0, 4, year) && s[4] == '-';
}

// Without the date form, the text is read as a day number: any finite real, including negatives
// and fractions. "2024-1-5" has the form but not 10 characters, so it fails, and "2024-02-30"
// fails because February 2024 has 29 days.
std::optional<double> parseDateTime(std::string_view s) {
  if (!hasDateForm(s)) {
    double days;
    if (parseReal(s, days) && std::isfinite(days)) return days;
    return std::nullopt;
  }
  int64_t y, mo, d, h = 0, mi = 0, se = 0;
  if (s.size() != 10 && s.size() != 19) return std::nullopt;
  if (!digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  if (s.size() == 19 && (s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' ||
                         !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || se > 59)
    return std::nullopt;
  double day = static_cast<double>(daysFromCivil(y, mo, d) - DATE_TIME_EPOCH_DAYS);
  // Example: 12:00:00 gives 43200 / 86400 = 0.5 of a day.
  double fraction = static_cast<double>(h * 3600 + mi * 60 + se) / 86400.0;
  // Before the epoch the whole days count back and the time still forward.
  return day < 0 ? day - fraction : day + fraction;
}

bool isDateTimeInRange(double days) { return days >= DATE_TIME_MIN && days <= DATE_TIME_MAX; }

std::optional<std::string> formatDateTime(double days) {
  if (!std::isfinite(days) || !isDateTimeInRange(days)) return std::nullopt;
  // Truncates toward zero, mirroring parseDateTime's sign rule. For example, -1.25 splits into
  // whole day -1 and fraction 0.25, which is 06:00 on the day before the epoch.
  double whole = days < 0 ? std::ceil(days) : std::floor(days);
  double fraction = std::fabs(days - whole);
  // Rounds to whole seconds. A fraction that rounds up to 86400 cannot be written as a time of
  // that day, so no form is returned.
  auto seconds = static_cast<int64_t>(std::llround(fraction * 86400.0));
  if (seconds >= 86400) return std::nullopt;
  const auto [y, m, d] = civilFromDays(static_cast<int64_t>(whole) + DATE_TIME_EPOCH_DAYS);
  char buf[160];
  // Midnight gives the short form "2024-03-01"; any other time gives the long form, such as
  // "2024-03-01T06:00:00".
  if (seconds == 0) {
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d));
  } else {
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
  }
  // Only a form that reads back to the very same number is used.
  auto back = parseDateTime(buf);
  // The bitwise comparison also refuses -0.0, which reads back as +0.0, and any sub-second part
  // lost by the text. fieldValueText then falls back to the day number.
  if (!back || std::memcmp(&*back, &days, sizeof days) != 0) return std::nullopt;
  return std::string(buf);
}

bool isTextField(const FieldDescriptor& field) {
  return field.fieldType() == FieldType::Text || field.fieldType() == FieldType::Memo;
}

bool parseFieldValue(const FieldDescriptor& field, std::string_view s, Value& out,
                     std::string& error) {
  const FieldType type = field.fieldType();
  switch (type) {
    case FieldType::Byte:
    case FieldType::Short:
    case FieldType::Int:
    case FieldType::Int64: {
      int64_t v;
      if (!parseInteger(s, v)) {
        error = notA(s, "is not a whole number");
        return false;
      }
      if (!fitsInteger(type, v)) {
        // field.type is the numeric type, named through fieldTypeName.
        error = std::string(s) + " is out of range for the field (" + fieldTypeName(field.type) + ")";
        return false;
      }
      if (type == FieldType::Byte) out = Value::byteValue(static_cast<uint8_t>(v));
      if (type == FieldType::Short) out = Value::shortValue(static_cast<int16_t>(v));
      if (type == FieldType::Int) out = Value::intValue(static_cast<int32_t>(v));
      if (type == FieldType::Int64) out = Value::int64Value(v);
      return true;
    }
    case FieldType::SubroutinePointer: {
      int64_t v = 0;
      bool ok;
      // Takes "0x" or "0X" followed by hex, or a decimal. The accepted range, INT32_MIN to
      // UINT32_MAX, covers both signed and unsigned readings of 32 bits. The cast keeps the low 32
      // bits, so "-1" and "0xFFFFFFFF" store the same value.
      if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        auto r = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
        ok = r.ec == std::errc() && r.ptr == s.data() + s.size();
      } else {
        ok = parseInteger(s, v);
      }
      if (!ok || v < INT32_MIN || v > UINT32_MAX) {
        error = notA(s, "is not a 32-bit value");
        return false;
      }
      out = Value::subroutinePointer(static_cast<uint32_t>(v));
      return true;
    }
    case FieldType::Float:
    case FieldType::Double: {
      double v;
      // A Float field is parsed twice: first as a double to check the form, then as a float so the
      // text is rounded only once.
      if (!parseReal(s, v)) {
        error = notA(s, "is not a number");
        return false;
      }
      if (type == FieldType::Double) {
        out = Value::doubleValue(v);
        return true;
      }
      float f = 0;
      if (!parseFloat(s, f)) {
        error = std::string(s) + " is out of range for the field (float)";
        return false;
      }
      out = Value::floatValue(f);
      return true;
    }
    case FieldType::Logical:
      // Only the lower-case words are accepted; "True" and "1" are refused.
      if (s == "true" || s == "false") {
        out = Value::logical(s == "true");
        return true;
      }
      error = notA(s, "is not true or false");
      return false;
    case FieldType::DateTime: {
      auto days = parseDateTime(s);
      if (!days) {
        error = notA(s,
                     "is not a date-time (YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS or a day number)");
        return false;
      }
      // The engine reads a day number beyond these as the nearest end.
      if (!isDateTimeInRange(*days)) {
        error = notA(s,
                     "is out of range (0100-01-01 to 9999-12-31T00:00:00, day numbers -657434 "
                     "to 2958465)");
        return false;
      }
      out = Value::dateTime(*days);
      return true;
    }
    case FieldType::Text:
    case FieldType::Memo: {
      std::string gbk;
      // The text is converted to GBK first, so size limits apply to the GBK bytes stored. A Text
      // field is capped by its size, while a Memo field has only the INT32_MAX - 1 cap. Text
      // containing a zero byte is refused.
      if (!utf8ToGbkIfValid(s, gbk)) {
        error = "the text is not valid UTF-8";
        return false;
      }
      if (s.find('\0') != std::string_view::npos) {
        error = "the text holds a zero byte";
        return false;
      }
      if (type == FieldType::Text && static_cast<int64_t>(gbk.size()) > field.size) {
        error = "the text takes " + std::to_string(gbk.size()) + " bytes, the field holds " +
                std::to_string(field.size);
        return false;
      }
      if (gbk.size() > static_cast<size_t>(INT32_MAX) - 1) {
        error = "the text is too long";
        return false;
      }
      out = Value::textCopy(gbk);
      return true;
    }
    case FieldType::Bytes: {
      // Two hex digits make one byte, in either case: "0aFF" gives 0x0A and 0xFF, and "" gives an
      // empty byte set.
      if (s.size() % 2 != 0 || s.size() / 2 > static_cast<size_t>(INT32_MAX)) {
        error = "a byte set takes an even number of hexadecimal digits";
        return false;
      }
      std::string bytes(s.size() / 2, '\0');
      for (size_t i = 0; i < bytes.size(); ++i) {
        int hi = hexDigit(s[2 * i]), lo = hexDigit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) {
          error = notA(s, "is not hexadecimal");
          return false;
        }
        bytes[i] = static_cast<char>(hi * 16 + lo);
      }
      out = Value::bytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                         static_cast<int32_t>(bytes.size()));
      return true;
    }
  }
  // Reached only for a type number that matches none of the cases above.
  error = "the field's type " + std::to_string(field.type) + " is unknown";
  return false;
}

// Reverses parseFieldValue type by type. A date-time with no exact date form is written as its day
// number, and bytes as hex digits.
std::string fieldValueText(const FieldDescriptor& field, const Value& v) {
  switch (field.fieldType()) {
    case FieldType::Byte: return std::to_string(v.asByte());
    case FieldType::Short: return std::to_string(v.asShort());
    case FieldType::Int: return std::to_string(v.asInt());
    case FieldType::Int64: return std::to_string(v.asInt64());
    case FieldType::SubroutinePointer: return std::to_string(v.low());
    case FieldType::Float: return formatFloat(v.asFloat());
    case FieldType::Double: return formatDouble(v.asDouble());
    case FieldType::Logical: return v.asLogical() ? "true" : "false";
    case FieldType::DateTime: {
      auto iso = formatDateTime(v.asDouble());
      return iso ? *iso : formatDouble(v.asDouble());
    }
    case FieldType::Text:
    case FieldType::Memo: return textOf(v);
    case FieldType::Bytes: {
      const BytesBlock* b = v.bytesBlock();
      return hexBytes(bytesBlockData(b), static_cast<size_t>(bytesBlockLength(b)));
    }
  }
  return "";
}

bool parseRecordValues(const DatabaseFile& db, const std::vector<std::string>& texts,
                       std::vector<Value>& values, std::string& error) {
  // A row must carry exactly one text per field. values is cleared first and, on a failure, keeps
  // the fields parsed before it. Fields are numbered from 1 in the message.
  if (static_cast<int64_t>(texts.size()) != db.fieldCount) {
    error = std::to_string(texts.size()) + " values for " + std::to_string(db.fieldCount) +
            " fields";
    return false;
  }
  values.clear();
  for (int32_t i = 0; i < db.fieldCount; ++i) {
    const FieldDescriptor& f = db.fields[i];
    Value v;
    std::string why;
    if (!parseFieldValue(f, texts[i], v, why)) {
      error = "field " + std::to_string(i + 1) + " (" + gbkToUtf8(f.nameView()) + ", " +
              fieldTypeName(f.type) + "): " + why;
      return false;
    }
    values.push_back(std::move(v));
  }
  return true;
}

// The offset is written only when withOffset is set. The size is field.width().
void writeFieldJson(JsonWriter& json, const FieldDescriptor& field, bool withOffset) {
  json.beginObject()
      .key("name")
      .string(gbkToUtf8(field.nameView()))
      .key("type")
      .string(fieldTypeName(field.type));
  if (withOffset) json.key("offset").number(static_cast<int64_t>(field.offset));
  json.key("size").number(static_cast<int64_t>(field.width())).endObject();
}

// Date-times go out as raw day numbers here, unlike in fieldValueText. A type matching no case is
// written as null.
void writeFieldValueJson(JsonWriter& json, const FieldDescriptor& field, const Value& v) {
  switch (field.fieldType()) {
    case FieldType::Byte: json.number(static_cast<int64_t>(v.asByte())); return;
    case FieldType::Short: json.number(static_cast<int64_t>(v.asShort())); return;
    case FieldType::Int: json.number(static_cast<int64_t>(v.asInt())); return;
    case FieldType::Int64: json.number(v.asInt64()); return;
    case FieldType::SubroutinePointer: json.number(static_cast<int64_t>(v.low())); return;
    case FieldType::Float: json.numberFloat(v.asFloat()); return;
    case FieldType::Double:
    case FieldType::DateTime: json.number(v.asDouble()); return;
    case FieldType::Logical: json.boolean(v.asLogical()); return;
    case FieldType::Text:
    case FieldType::Memo: json.string(textOf(v)); return;
    case FieldType::Bytes: {
      const BytesBlock* b = v.bytesBlock();
      json.string(hexBytes(bytesBlockData(b), static_cast<size_t>(bytesBlockLength(b))));
      return;
    }
  }
  json.null();
}

}  // namespace sgb::cli
