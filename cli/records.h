// Reading whole records of the current database and printing them, as
// "list" and "find" do.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "db/database.h"
#include "value/value.h"

namespace sgb::cli {

struct Unreadable {
  int32_t field = 0;  // 1-based
  int32_t status = 0;
};

struct RecordRow {
  int32_t number = 0;  // 1-based
  int32_t serial = 0;  // as stored: negative when marked deleted
  std::vector<Value> values;
  // Fields whose value could not be read (a damaged chain): their value is
  // the type's empty value.
  std::vector<Unreadable> unreadable;
};

// Reads the records first .. end - 1 (0-based) of the database, each with
// its serial and every field, and hands each to take in order until take
// returns false.  A field that cannot be read does not stop the others: it
// is named in row.unreadable.  Returns the status of the first record that
// could not be read at all (the rows before it were handed over), else 0.
[[nodiscard]] int32_t readRecords(DatabaseFile& db, int32_t first, int32_t end,
                                  const std::function<bool(RecordRow&)>& take);

// Names every unreadable value of the row on stderr: "sgbdb: record N
// (serial S) field F "name": CODE MESSAGE".  Returns how many.
int64_t reportUnreadable(const DatabaseFile& db, const RecordRow& row);
// The end of a command that went on past unreadable values: EXIT_OK when
// there were none, else "sgbdb: K values could not be read" and EXIT_FAILED.
int finishReading(int64_t unreadable);

// Prints the rows on stdout.  Text: a header line, then one line per record
// with its number, serial, "live" or "deleted" and the values, separated by
// tabs (tabs, line breaks and backslashes in texts written as \t \n \r \\);
// an unreadable value is an empty cell (JSON: null).
// JSON: {"fields":[{"name","type","size"}],"records":[{"number","serial",
// "deleted","values":[...]}]}; the serial is the record's serial number, the
// sign of the deletion mark taken off.
void printRecords(const DatabaseFile& db, const std::vector<RecordRow>& rows, bool json);

}  // namespace sgb::cli
