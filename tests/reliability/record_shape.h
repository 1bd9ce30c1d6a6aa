// Records of the shape the program stores (a 256-byte text and two memos)
// whose three fields can be checked against each other: the text names the
// record and the lengths of its memos, and each memo's bytes follow from the
// name.  A record read while half written, or put together from two
// records, fails the check.  Shared by the driver and the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "db/create_database.h"
#include "db/cursor.h"
#include "db/database.h"
#include "db/find.h"
#include "db/status.h"
#include "value/value.h"

namespace sgb::reliability {

inline constexpr const char* PASSWORD = "5846270";

// The program's fields.
inline std::vector<NewField> appFields() {
  return {{"文件名", FieldType::Text, 256}, {"备注", FieldType::Memo, 0},
          {"地址", FieldType::Memo, 0}};
}

inline uint32_t hashOf(const std::string& s) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// 1 to 1500 bytes: one to three blocks.
inline int32_t memoLength(const std::string& tag, char which) {
  return 1 + static_cast<int32_t>(hashOf(tag + which) % 1500);
}

// Printable bytes (never 0) that depend on the tag, the memo and the place.
inline std::string memoText(const std::string& tag, char which, int32_t length) {
  std::string s(static_cast<size_t>(length), ' ');
  uint32_t h = hashOf(tag) ^ static_cast<uint32_t>(which);
  for (int32_t i = 0; i < length; ++i) {
    h = h * 1103515245u + 12345u;
    s[static_cast<size_t>(i)] = static_cast<char>('!' + (h >> 16) % 90);
  }
  return s;
}

// The name field: "tag|length of memo 2|length of memo 3".
inline std::string nameOf(const std::string& tag) {
  return tag + "|" + std::to_string(memoLength(tag, 'b')) + "|" +
         std::to_string(memoLength(tag, 'c'));
}

inline std::vector<Value> recordValues(const std::string& tag) {
  std::vector<Value> v;
  v.push_back(Value::textCopy(nameOf(tag)));
  v.push_back(Value::textCopy(memoText(tag, 'b', memoLength(tag, 'b'))));
  v.push_back(Value::textCopy(memoText(tag, 'c', memoLength(tag, 'c'))));
  return v;
}

// The tag of a whole record, or "" when its fields do not belong together.
inline std::string tagOfWhole(const std::string& name, const std::string& memo2,
                              const std::string& memo3) {
  size_t bar = name.find('|');
  if (bar == std::string::npos || bar == 0) return "";
  std::string tag = name.substr(0, bar);
  if (name != nameOf(tag)) return "";
  if (memo2 != memoText(tag, 'b', memoLength(tag, 'b'))) return "";
  if (memo3 != memoText(tag, 'c', memoLength(tag, 'c'))) return "";
  return tag;
}

inline std::string textOf(const Value& v) { return v.textData() ? std::string(v.textData()) : ""; }

struct SeenRecord {
  int32_t serial = 0;        // negative when marked deleted
  std::string tag;           // "" when the fields do not belong together
  std::string name;          // as read
  int32_t readStatus = 0;    // first failing field read, else 0
};

// Context of scanRecords' condition routine.
struct ScanContext {
  std::vector<SeenRecord> records;
};

inline Value collectRecord(void* context) {
  auto* scan = static_cast<ScanContext*>(context);
  DatabaseFile* db = currentDatabase();
  SeenRecord seen;
  const uint8_t* r = db->conditionRecord;
  seen.serial = static_cast<int32_t>(uint32_t{r[0]} | uint32_t{r[1]} << 8 | uint32_t{r[2]} << 16 |
                                     uint32_t{r[3]} << 24);
  std::string fields[3];
  for (int32_t f = 0; f < 3; ++f) {
    Value v = readField(f + 1);
    if (dbStatus() != 0 && seen.readStatus == 0) seen.readStatus = dbStatus();
    fields[f] = textOf(v);
  }
  seen.name = fields[0];
  seen.tag = tagOfWhole(fields[0], fields[1], fields[2]);
  scan->records.push_back(std::move(seen));
  return Value::logical(false);
}

// Every record of the current database, in file order, through one
// conditional find (the count lock is held for the whole scan).  Returns the
// find's status.
inline int32_t scanRecords(std::vector<SeenRecord>& out) {
  ScanContext scan;
  goToFirstRecord();
  (void)findRecord(Value::condition(&collectRecord, &scan));  // DbStatus tells
  int32_t status = dbStatus();
  out = std::move(scan.records);
  return status;
}

inline bool isLockStatus(int32_t s) {
  return s == Status::LockViolation || s == Status::SharingViolation;
}

}  // namespace sgb::reliability
