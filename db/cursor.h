// The record cursor and field reads of the current database.  Every command
// sets DbStatus; a command returning a flag returns true exactly when the
// status is 0.
#pragma once

#include <cstdint>
#include <vector>

#include "db/database.h"
#include "value/value.h"

namespace sgb {

// Engine steps.
// The record count under the count lock (waiting up to 2000 ms); a negative
// stored count reads as 0.  Returns a status code.
[[nodiscard]] int32_t readRecordCount(DatabaseFile& db, int32_t& count);
// A field's stored bytes of the current record (or of conditionRecord during
// a find); chains are read whole; texts and memos cut at the first zero.
[[nodiscard]] int32_t readFieldBytes(DatabaseFile& db, const FieldDescriptor& field,
                                     std::vector<uint8_t>& bytes);

// The descriptor that a readField argument names, with readField's runtime
// errors for the rest.
const FieldDescriptor& fieldNamedBy(const DatabaseFile& db, const Value& field);
// The value that readField gives for a field that is not a chain, from the
// image of its record.  Requires: the field lies inside the record.
Value fieldValueFromImage(const FieldDescriptor& field, const uint8_t* record);
// The value that readField gives for a field whose bytes were fetched with
// status (readFieldBytes; a chain's data with finishFieldBytes applied):
// built from the bytes on success, else the type's empty value.
Value fieldValue(const FieldDescriptor& field, int32_t status, std::vector<uint8_t>& bytes);
// Texts and memos end at their first zero; a date-time is limited to the
// years 100 to 9999 (not a number reads as the lower limit).
void finishFieldBytes(FieldType type, std::vector<uint8_t>& bytes);

// Commands on the current database.
void goToFirstRecord();
[[nodiscard]] bool goToLastRecord();
[[nodiscard]] bool goToRecord(int32_t recordNumber);  // 1-based
[[nodiscard]] bool skipRecords(int32_t count = 1);
// field: a number (1-based) or a text (a field name, ASCII case folded).
// Runtime errors for no current database, no such field and an argument
// that is neither; a failed read is a status and the type's empty value.
Value readField(const Value& field);
Value readField(int32_t fieldNumber);

}  // namespace sgb
