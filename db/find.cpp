// Conditional find.  The count lock is held for the whole scan, so no record
// is added or purged meanwhile; each record is locked from just before its
// read until its condition has been evaluated.  The records are read one
// after another into one buffer, which the condition routine reads its
// fields from (conditionRecord).
//
// A database opened exclusively cannot be opened by any other process and
// takes no record locks, so there the scan reads many records per read.

#include "db/find.h"

#include <algorithm>
#include <vector>

#include "db/database.h"
#include "db/locks.h"
#include "db/record_io.h"
#include "db/status.h"
#include "value/runtime_error.h"

namespace sgb {

namespace {

constexpr int64_t EXCLUSIVE_READ_BYTES = 64 * 1024;

[[noreturn]] void notLogical() {
  raiseRuntimeErrorText("用作进行条件判断的子语句参数只能接受逻辑型数据");
}

// Makes the buffer the record under test while the scan runs, and takes it
// away again on every path.
class ConditionRecordScope {
 public:
  explicit ConditionRecordScope(DatabaseFile& db) : db_(db) {}
  ~ConditionRecordScope() { db_.conditionRecord = nullptr; }
  ConditionRecordScope(const ConditionRecordScope&) = delete;
  ConditionRecordScope& operator=(const ConditionRecordScope&) = delete;
  void set(const uint8_t* record) { db_.conditionRecord = record; }

 private:
  DatabaseFile& db_;
};

struct Scan {
  int32_t status = 0;
  int32_t found = -1;
};

// Reads records from position on, in groups of up to `group` records per
// read.  Returns the number of whole records in the buffer (0 on failure,
// with status set).
int64_t readGroup(DatabaseFile& db, int64_t position, int64_t group, int64_t fileEnd,
                  std::vector<uint8_t>& buffer, int32_t& status) {
  const int64_t size = db.recordSize();
  int64_t got = 0;
  status = readWithin(*db.file, position, group * size, fileEnd, buffer, got);
  return status == 0 ? got / size : 0;
}

void scan(DatabaseFile& db, const Value& condition, int32_t count, ConditionRecordScope& scope,
          RecordLockGuard& held, Scan& result) {
  const int64_t size = db.recordSize();
  int64_t fileEnd = 0;
  result.status = fileLength(*db.file, fileEnd);
  if (result.status != 0) return;
  // Shared modes: one record per read, under its lock.  Exclusive: nobody
  // else can open the file, so records are read in large groups.
  const int64_t group = db.sharingMode == SharingMode::Exclusive
                            ? std::max<int64_t>(1, EXCLUSIVE_READ_BYTES / size)
                            : 1;
  std::vector<uint8_t> buffer;
  int64_t position = db.recordPosition(db.cursor);
  int64_t inBuffer = 0;  // whole records read and not yet tested
  int64_t next = 0;      // index in the buffer of the record to test
  while (db.cursor < count) {
    int32_t s = held.take(db, db.cursor);
    if (s != 0) {
      result.status = s;
      return;
    }
    if (next == inBuffer) {
      const int64_t want = std::min<int64_t>(group, int64_t{count} - db.cursor);
      inBuffer = readGroup(db, position, want, fileEnd, buffer, result.status);
      if (result.status != 0) return;
      position += inBuffer * size;
      next = 0;
      if (inBuffer == 0) {
        result.status = Status::ReadRecordFailed;
        return;
      }
    }
    scope.set(buffer.data() + next * size);
    ++next;
    if (evaluateCondition(condition)) {
      result.found = db.cursor;
      return;
    }
    held.release();
    ++db.cursor;
  }
}

}  // namespace

bool evaluateCondition(const Value& condition) {
  if (condition.type() == TypeCode::Logical) return condition.low() != 0;
  if (condition.type() != TypeCode::Condition || condition.routine() == nullptr) notLogical();
  Value r = condition.routine()(condition.context());
  if (r.type() == TypeCode::Logical) return r.low() != 0;
  if (r.type() == TypeCode::Text || r.type() == TypeCode::Bytes) freeValue(r);
  notLogical();
}

bool findRecord(const Value& condition) {
  DatabaseFile* db = commandDatabase();
  if (db == nullptr) return false;
  // A single attempt while lockWaitTimeout is 0: a find never waits longer
  // than the caller allows.
  PositionLock countLock(*db, COUNT_LOCK);
  if (countLock.status() != 0) {
    setDbStatus(countLock.status());
    return false;
  }

  const int32_t saved = db->cursor;
  Scan result;
  {
    RecordLockGuard held;
    ConditionRecordScope scope(*db);
    uint8_t countBytes[4];
    result.status = readExact(*db->file, COUNT_POSITION, countBytes, 4, Status::RecordCountFailed);
    if (result.status == 0) {
      const int32_t count = getInt32(countBytes);
      if (db->cursor < 0) db->cursor = 0;
      if (count > 0 && db->cursor < count) scan(*db, condition, count, scope, held, result);
    }
    // Clean-up: the record image goes, the cursor comes back, the record
    // still locked is released (here) before the count lock (below).
  }
  db->cursor = saved;
  countLock.release();

  if (result.status != 0) {
    setDbStatus(result.status);
    return false;
  }
  // The condition routine's own field reads set DbStatus as they went; the
  // find's outcome is the scan's alone.
  setDbStatus(0);
  if (result.found < 0) return false;
  db->cursor = result.found;
  return true;
}

}  // namespace sgb
