// Reading whole records of the current database and printing them, as
// "list" and "find" do.
#pragma once

#include <cstdint>
#include <vector>

#include "db/database.h"
#include "value/value.h"

namespace sgb::cli {

struct RecordRow {
  int32_t number = 0;  // 1-based
  int32_t serial = 0;  // as stored: negative when marked deleted
  std::vector<Value> values;
};

// Reads the record at the cursor of the current database: its serial and
// every field.  Returns the first failing status, else 0.
[[nodiscard]] int32_t readCurrentRecord(DatabaseFile& db, RecordRow& row);

// Prints the rows on stdout.  Text: a header line, then one line per record
// with its number, serial, "live" or "deleted" and the values, separated by
// tabs (tabs, line breaks and backslashes in texts written as \t \n \r \\).
// JSON: {"fields":[{"name","type","size"}],"records":[{"number","serial",
// "deleted","values":[...]}]}; the serial is the record's serial number, the
// sign of the deletion mark taken off.
void printRecords(const DatabaseFile& db, const std::vector<RecordRow>& rows, bool json);

}  // namespace sgb::cli
