// The text forms of field types and values on the command line, in the
// listings and in CSV files (all UTF-8).
//
//   byte short int int64 subptr   decimal integers in the field's range
//                                 (subptr also 0x hex, 0 to 4294967295)
//   float double                  decimal numbers, "inf", "-inf", "nan"
//                                 (another NaN as "-nan" or "nan(0x1)")
//   logical                       true or false
//   datetime                      YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS, or a
//                                 day number (days since 30 December 1899),
//                                 from 0100-01-01 to 9999-12-31T00:00:00:
//                                 the engine reads others back clamped
//   text memo                     the text; a text field takes at most its
//                                 size in GBK bytes
//   bytes                         hexadecimal digits, two per byte
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "db/database.h"
#include "db/format.h"
#include "value/value.h"

namespace sgb::cli {

// "text", "memo", ... ; "?" for a code outside 1 to 12.
const char* fieldTypeName(int32_t type);
std::optional<FieldType> parseFieldTypeName(std::string_view name);

// Parses the text of a value for the field.  On failure returns false and
// sets error to a message naming what is wrong (without the field).
[[nodiscard]] bool parseFieldValue(const FieldDescriptor& field, std::string_view utf8, Value& out,
                     std::string& error);

// True for the fields whose values are texts (text, memo): parseFieldValue
// takes only well-formed UTF-8 for them, and checks it as it converts.
bool isTextField(const FieldDescriptor& field);

// The text form that parseFieldValue reads back to the same stored value.
std::string fieldValueText(const FieldDescriptor& field, const Value& value);
// The JSON form: texts as strings, byte sets as hex strings, numbers as
// numbers (not finite: null), logicals as true/false, date-times as day
// numbers.
void writeFieldValueJson(JsonWriter& json, const FieldDescriptor& field, const Value& value);

// The values of one row (add's arguments, an imported line) for the fields
// of db, one text per field.  On failure returns false with a message naming
// the field.
[[nodiscard]] bool parseRecordValues(const DatabaseFile& db, const std::vector<std::string>& texts,
                       std::vector<Value>& values, std::string& error);
// The field's description as a JSON object: {"name","type",["offset",]"size"}.
void writeFieldJson(JsonWriter& json, const FieldDescriptor& field, bool withOffset);

// OLE Automation day numbers (days since 30 December 1899; before it the
// fraction still counts forward from midnight).  The form decides: four
// digits and "-" begin a date, anything else is a day number.  The range is
// not checked here.
std::optional<double> parseDateTime(std::string_view text);
// Within the range that the engine reads back unchanged.
bool isDateTimeInRange(double days);
// "YYYY-MM-DDTHH:MM:SS" (or without the time at midnight) when the day
// number is such a date exactly, else nothing.
std::optional<std::string> formatDateTime(double days);

}  // namespace sgb::cli
