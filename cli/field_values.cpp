#include "cli/field_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "value/calendar.h"
#include "value/encoding.h"

namespace sgb::cli {

namespace {

constexpr const char* TYPE_NAMES[] = {"byte",   "short",    "int",    "int64",
                                      "float",  "double",   "logical", "datetime",
                                      "subptr", "text",     "bytes",  "memo"};

// A whole decimal integer, with an optional sign.
[[nodiscard]] bool parseInteger(std::string_view s, int64_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

[[nodiscard]] bool parseReal(std::string_view s, double& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[nodiscard]] bool digits(std::string_view s, size_t pos, size_t n, int64_t& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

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

std::string textOf(const Value& v) {
  const char* t = v.textData();
  return t ? gbkToUtf8(t) : std::string();
}

}  // namespace

const char* fieldTypeName(int32_t type) {
  return isValidFieldType(type) ? TYPE_NAMES[type - 1] : "?";
}

std::optional<FieldType> parseFieldTypeName(std::string_view name) {
  for (int i = 0; i < 12; ++i) {
    if (name == TYPE_NAMES[i]) return static_cast<FieldType>(i + 1);
  }
  return std::nullopt;
}

std::optional<double> parseDateTime(std::string_view s) {
  int64_t y, mo, d, h = 0, mi = 0, se = 0;
  if (s.size() != 10 && s.size() != 19) {
    double days;
    if (parseReal(s, days) && std::isfinite(days)) return days;
    return std::nullopt;
  }
  if (!digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  if (s.size() == 19 && (s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' ||
                         !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)))
    return std::nullopt;
  if (y < 100 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 ||
      se > 59)
    return std::nullopt;
  double day = static_cast<double>(daysFromCivil(y, mo, d) - DATE_TIME_EPOCH_DAYS);
  double fraction = static_cast<double>(h * 3600 + mi * 60 + se) / 86400.0;
  // Before the epoch the whole days count back and the time still forward.
  return day < 0 ? day - fraction : day + fraction;
}

std::optional<std::string> formatDateTime(double days) {
  if (!std::isfinite(days) || days < DATE_TIME_MIN || days >= DATE_TIME_MAX + 1) return std::nullopt;
  double whole = days < 0 ? std::ceil(days) : std::floor(days);
  double fraction = std::fabs(days - whole);
  auto seconds = static_cast<int64_t>(std::llround(fraction * 86400.0));
  if (seconds >= 86400) return std::nullopt;
  const auto [y, m, d] = civilFromDays(static_cast<int64_t>(whole) + DATE_TIME_EPOCH_DAYS);
  char buf[160];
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
  if (!back || std::memcmp(&*back, &days, sizeof days) != 0) return std::nullopt;
  return std::string(buf);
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
        error = "\"" + std::string(s) + "\" is not a whole number";
        return false;
      }
      if (!fitsInteger(type, v)) {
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
      if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        auto r = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
        ok = r.ec == std::errc() && r.ptr == s.data() + s.size();
      } else {
        ok = parseInteger(s, v);
      }
      if (!ok || v < INT32_MIN || v > UINT32_MAX) {
        error = "\"" + std::string(s) + "\" is not a 32-bit value";
        return false;
      }
      out = Value::subroutinePointer(static_cast<uint32_t>(v));
      return true;
    }
    case FieldType::Float:
    case FieldType::Double: {
      double v;
      if (!parseReal(s, v)) {
        error = "\"" + std::string(s) + "\" is not a number";
        return false;
      }
      if (type == FieldType::Double) {
        out = Value::doubleValue(v);
        return true;
      }
      // Read again as a float: rounded once, from the decimal text itself.
      std::string_view digits = s[0] == '+' ? s.substr(1) : s;
      float f = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), f);
      if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
        error = std::string(s) + " is out of range for the field (float)";
        return false;
      }
      out = Value::floatValue(f);
      return true;
    }
    case FieldType::Logical:
      if (s == "true" || s == "false") {
        out = Value::logical(s == "true");
        return true;
      }
      error = "\"" + std::string(s) + "\" is not true or false";
      return false;
    case FieldType::DateTime: {
      auto days = parseDateTime(s);
      if (!days) {
        error = "\"" + std::string(s) + "\" is not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS, year 100 to 9999)";
        return false;
      }
      out = Value::dateTime(*days);
      return true;
    }
    case FieldType::Text:
    case FieldType::Memo: {
      if (!isValidUtf8(s)) {
        error = "the text is not valid UTF-8";
        return false;
      }
      if (s.find('\0') != std::string_view::npos) {
        error = "the text holds a zero byte";
        return false;
      }
      std::string gbk = utf8ToGbk(s);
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
      if (s.size() % 2 != 0 || s.size() / 2 > static_cast<size_t>(INT32_MAX)) {
        error = "a byte set takes an even number of hexadecimal digits";
        return false;
      }
      std::string bytes(s.size() / 2, '\0');
      for (size_t i = 0; i < bytes.size(); ++i) {
        int hi = hexDigit(s[2 * i]), lo = hexDigit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) {
          error = "\"" + std::string(s) + "\" is not hexadecimal";
          return false;
        }
        bytes[i] = static_cast<char>(hi * 16 + lo);
      }
      out = Value::bytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                         static_cast<int32_t>(bytes.size()));
      return true;
    }
  }
  error = "the field's type " + std::to_string(field.type) + " is unknown";
  return false;
}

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

void writeFieldJson(JsonWriter& json, const FieldDescriptor& field, bool withOffset) {
  json.beginObject()
      .key("name")
      .string(gbkToUtf8(field.nameView()))
      .key("type")
      .string(fieldTypeName(field.type));
  if (withOffset) json.key("offset").number(static_cast<int64_t>(field.offset));
  json.key("size").number(static_cast<int64_t>(field.width())).endObject();
}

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
