// Conditional find.  The count lock is held for the whole scan, so no record
// is added or purged meanwhile.  Records are read a group at a time into
// one buffer, which the condition routine reads its fields from
// (conditionRecord):
// - In the shared modes each group is read under one shared lock over its
//   bytes, held for that read only (SharedRangeLock, which says why this
//   excludes what a lock per record excludes).  A group whose lock cannot
//   be had at once is read record by record, each record locked from just
//   before its read until its condition has been evaluated.
// - A database opened so that nobody else may read it takes no locks.

#include "db/find.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "db/database.h"
#include "db/locks.h"
#include "db/record_io.h"
#include "db/status.h"
#include "value/runtime_error.h"

namespace sgb {

namespace {

constexpr int64_t GROUP_READ_BYTES = 64 * 1024;
constexpr int64_t FIRST_GROUP_BYTES = 4 * 1024;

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

// Reads up to `records` records at position into the buffer, never past
// fileEnd.  Returns the number of whole records read; 0 with status set
// when none could be.
int64_t readRecords(DatabaseFile& db, int64_t position, int64_t records, int64_t fileEnd,
                    std::vector<uint8_t>& buffer, int32_t& status) {
  const int64_t size = db.recordSize();
  int64_t got = 0;
  status = readWithin(*db.file, position, records * size, fileEnd, buffer, got);
  if (status == 0 && got < size) status = Status::ReadRecordFailed;
  return status == 0 ? got / size : 0;
}

// Tests the records in the buffer from the cursor on; true when one passes
// (the cursor stays on it).
bool testRecords(DatabaseFile& db, const Value& condition, ConditionRecordScope& scope,
                 const std::vector<uint8_t>& buffer, int64_t records) {
  const int64_t size = db.recordSize();
  for (int64_t k = 0; k < records; ++k, ++db.cursor) {
    scope.set(buffer.data() + k * size);
    if (evaluateCondition(condition)) return true;
  }
  return false;
}

// The per-record protocol for the group [cursor, end): each record locked,
// read, tested and released in turn.
void scanRecordByRecord(DatabaseFile& db, const Value& condition, int32_t end, int64_t fileEnd,
                        ConditionRecordScope& scope, RecordLockGuard& held,
                        std::vector<uint8_t>& buffer, Scan& result) {
  for (; db.cursor < end; ++db.cursor) {
    result.status = held.take(db, db.cursor);
    if (result.status != 0) return;
    readRecords(db, db.recordPosition(db.cursor), 1, fileEnd, buffer, result.status);
    if (result.status != 0) return;
    scope.set(buffer.data());
    if (evaluateCondition(condition)) {
      result.found = db.cursor;
      return;
    }
    held.release();
  }
}

void scan(DatabaseFile& db, const Value& condition, int32_t count, ConditionRecordScope& scope,
          RecordLockGuard& held, Scan& result) {
  const int64_t size = db.recordSize();
  int64_t fileEnd = 0;
  result.status = fileLength(*db.file, fileEnd);
  if (result.status != 0) return;
  const bool locking = db.exclusiveDepth == 0;
  // Groups start small and double: a find that stops soon (the next of
  // many hits) reads little, a long scan soon reads large groups.
  const int64_t largest = std::max<int64_t>(1, GROUP_READ_BYTES / size);
  int64_t group = std::clamp<int64_t>(FIRST_GROUP_BYTES / size, 1, largest);
  std::vector<uint8_t> buffer;
  for (; db.cursor < count; group = std::min(group * 2, largest)) {
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(count, db.cursor + group));
    const int64_t want = end - db.cursor;
    const int64_t start = db.recordPosition(db.cursor);
    std::optional<SharedRangeLock> lock;
    if (locking) {
      if (mayLockGroup(db, start, want * size)) lock.emplace(*db.file, start, want * size);
      if (!lock || !lock->held()) {
        lock.reset();
        scanRecordByRecord(db, condition, end, fileEnd, scope, held, buffer, result);
        if (result.status != 0 || result.found >= 0) return;
        continue;
      }
    }
    const int64_t records = readRecords(db, start, want, fileEnd, buffer, result.status);
    lock.reset();  // held for the read only
    if (result.status != 0) return;
    if (testRecords(db, condition, scope, buffer, records)) {
      result.found = db.cursor;
      return;
    }
    if (records < want) {  // the file ends inside the group
      result.status = Status::ReadRecordFailed;
      return;
    }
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
  // Shared: other finds and count reads may hold it too; adding and
  // purging, which lock it exclusively, may not.
  PositionLock countLock(*db, COUNT_LOCK, true);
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
