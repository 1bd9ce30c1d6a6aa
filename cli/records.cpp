/*
 * Turns the engine's record listing into RecordRow values and prints them as tab-separated text or
 * JSON. readRecords asks listRecords for every field and converts each record into a 1-based row,
 * collecting each nonzero field status as an unreadable entry. Callers pass each row to
 * reportUnreadable, add up the counts and end with finishReading. printRecords uses isUnreadable
 * to leave those cells empty in text or null in JSON.
 */
#include "cli/records.h"

#include <cstdlib>
#include <string>

#include "cli/field_values.h"
#include "cli/output.h"
#include "db/record_listing.h"
#include "db/status.h"
#include "value/encoding.h"

namespace sgb::cli {

namespace {

// Backslash is escaped as well, so a value holding a backslash followed by t comes out as \\t and
// cannot be mistaken for an escaped tab.
std::string escapeCell(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

// Deleted records store their serial negated, so taking the absolute value gives the serial
// number: -7 becomes 7. Widening to 64 bits first keeps INT32_MIN from overflowing; it becomes
// 2147483648.
int64_t serialNumber(int32_t serial) { return std::llabs(static_cast<int64_t>(serial)); }

}  // namespace

int32_t readRecords(DatabaseFile& db, int32_t first, int32_t end,
                    const std::function<bool(RecordRow&)>& take) {
  std::vector<int32_t> fields;
  for (int32_t f = 1; f <= db.fieldCount; ++f) fields.push_back(f);
  return listRecords(db, first, end, fields, [&](RecordValues& record) {
    RecordRow row;
    // listRecords counts records from 0, while rows are numbered from 1 for display, so record 0
    // is shown as 1.
    row.number = record.record + 1;
    row.serial = record.serial;
    row.values = std::move(record.values);
    for (size_t i = 0; i < record.statuses.size(); ++i) {
      if (record.statuses[i] != 0) {
        // A status of 0 means the value was read. A nonzero status at index 2 is stored as field
        // 3.
        row.unreadable.push_back({static_cast<int32_t>(i) + 1, record.statuses[i]});
      }
    }
    return take(row);
  });
}

int64_t reportUnreadable(const DatabaseFile& db, const RecordRow& row) {
  for (const Unreadable& u : row.unreadable) {
    printErr("sgbdb: record " + std::to_string(row.number) + " (serial " +
             std::to_string(serialNumber(row.serial)) + ") field " + std::to_string(u.field) + " \"" +
             gbkToUtf8(db.fields[u.field - 1].nameView()) + "\": " + std::to_string(u.status) + " " +
             gbkToUtf8(statusMessage(u.status)) + "\n");
  }
  return static_cast<int64_t>(row.unreadable.size());
}

int finishReading(int64_t unreadable) {
  if (unreadable == 0) return EXIT_OK;
  return reportError(std::to_string(unreadable) + (unreadable == 1 ? " value" : " values") +
                     " could not be read");
}

namespace {

// Index is 0-based and fields are 1-based, so index 0 matches field 1. The scan is linear over the
// row's unreadable entries.
bool isUnreadable(const RecordRow& row, size_t index) {
  for (const Unreadable& u : row.unreadable) {
    if (u.field == static_cast<int32_t>(index) + 1) return true;
  }
  return false;
}

}  // namespace

void printRecords(const DatabaseFile& db, const std::vector<RecordRow>& rows, bool json) {
  if (json) {
    JsonWriter w;
    w.beginObject().key("fields").beginArray();
    for (const FieldDescriptor& f : db.fields) writeFieldJson(w, f, false);
    w.endArray().key("records").beginArray();
    for (const RecordRow& row : rows) {
      w.beginObject()
          .key("number")
          .number(static_cast<int64_t>(row.number))
          .key("serial")
          .number(serialNumber(row.serial))
          .key("deleted")
          .boolean(row.serial < 0)
          .key("values")
          .beginArray();
      for (size_t i = 0; i < row.values.size(); ++i) {
        if (isUnreadable(row, i)) {
          w.null();
        } else {
          writeFieldValueJson(w, db.fields[i], row.values[i]);
        }
      }
      w.endArray().endObject();
    }
    w.endArray().endObject();
    printOut(w.text() + "\n");
    return;
  }
  std::string out = "#\tserial\tstate";
  for (const FieldDescriptor& f : db.fields) {
    out += '\t';
    out += escapeCell(gbkToUtf8(f.nameView()));
  }
  out += "\n";
  for (const RecordRow& row : rows) {
    out += std::to_string(row.number) + "\t" + std::to_string(serialNumber(row.serial)) + "\t" +
           (row.serial < 0 ? "deleted" : "live");
    for (size_t i = 0; i < row.values.size(); ++i) {
      out += "\t";
      if (!isUnreadable(row, i)) out += escapeCell(fieldValueText(db.fields[i], row.values[i]));
    }
    out += "\n";
  }
  printOut(out);
}

}  // namespace sgb::cli
