#include "db/locks.h"

#include <time.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <limits>

#include "db/file_stage.h"
#include "db/status.h"

namespace sgb {

int32_t lockWaitTimeout = 0;

namespace {

constexpr int64_t SECTION_END = 0x7FFFFFFF;

// A millisecond counter that wraps like a 32-bit tick count; only
// differences taken in unsigned 32-bit arithmetic are meaningful.
uint32_t tickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void sleepMilliseconds(uint32_t ms) {
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Runs one lock or release attempt until it succeeds or may no longer be
// retried.  Only a refused lock is retried, never a release.  The wait
// starts at the first refusal, not before the first attempt: a lock that is
// granted at once, as nearly every one is, never reads the clock.
template <typename Attempt>
[[nodiscard]] FileError attemptWithRetry(bool lock, Attempt attempt) {
  FileError error = attempt();
  if (error == FileError::None || error == FileError::NotSupported || !lock) return error;
  LockRetry retry;
  while (retry.again(error)) {
    error = attempt();
    if (error == FileError::None || error == FileError::NotSupported) return error;
  }
  return error;
}

[[nodiscard]] int32_t statusOf(FileError error, bool lock) {
  if (error == FileError::None || error == FileError::NotSupported) return 0;
  if (int32_t status = fileErrorStatus(error)) return status;
  return lock ? Status::LockFailed : Status::UnlockFailed;
}

std::vector<HeldLock>::iterator findHeld(DatabaseFile& db, int32_t position) {
  return std::find_if(db.heldLocks.begin(), db.heldLocks.end(),
                      [position](const HeldLock& h) { return h.position == position; });
}

bool holdsWholeFile(DatabaseFile& db) { return findHeld(db, WHOLE_FILE) != db.heldLocks.end(); }

// After the whole-file lock is given up (or could not be taken) the byte
// locks of the remaining entries are taken again; an entry whose lock is
// refused now is dropped, since it no longer protects anything.
void retakeByteLocks(DatabaseFile& db) {
  std::vector<HeldLock> kept;
  for (const HeldLock& h : db.heldLocks) {
    if (h.position == WHOLE_FILE) continue;
    if (lockRegion(*db.file, h.position, true) == 0) kept.push_back(h);
  }
  db.heldLocks = std::move(kept);
}

// The lock position of record r, or -1 when r is negative or the record's
// first byte lies beyond what a held-lock entry (32 bits) can name.
int64_t recordLockPosition(const DatabaseFile& db, int32_t r) {
  if (r < 0) return -1;
  int64_t position = db.recordPosition(r);
  if (position < 0 || position > std::numeric_limits<int32_t>::max()) return -1;
  return position;
}

}  // namespace

LockRetry::LockRetry() : start_(tickCount()) {}

// The sleep follows the tick count so that two waiting processes don't retry
// in step.  A negative wait is no wait: the elapsed time is compared as a
// number, never against the wait read as a huge unsigned value.
bool LockRetry::again(FileError error) {
  if (error != FileError::SharingViolation && error != FileError::LockViolation) return false;
  if (lockWaitTimeout == 0) return false;
  const uint32_t elapsed = tickCount() - start_;
  if (static_cast<int64_t>(elapsed) > static_cast<int64_t>(lockWaitTimeout)) return false;
  sleepMilliseconds(tickCount() % 20 + 20);
  return true;
}

int32_t lockRegion(CipherFile& file, int64_t position, bool lock) {
  if (!file.isOpen() || position < WHOLE_FILE) {
    return lock ? Status::LockFailed : Status::UnlockFailed;
  }
  FileError error = attemptWithRetry(lock, [&] { return file.lock(position, lock); });
  return statusOf(error, lock);
}

int32_t lockRange(CipherFile& file, int64_t start, int64_t length, bool lock) {
  if (!file.isOpen() || start < 0 || length <= 0) {
    return lock ? Status::LockFailed : Status::UnlockFailed;
  }
  FileError error = attemptWithRetry(lock, [&] { return file.lockRange(start, length, lock); });
  return statusOf(error, lock);
}

namespace {

// lockRegion's retry rule for a shared byte lock.
int32_t lockRegionShared(CipherFile& file, int64_t position) {
  if (!file.isOpen() || position < 0) return Status::LockFailed;
  FileError error = attemptWithRetry(true, [&] { return file.lockRangeShared(position, 1, true); });
  return statusOf(error, true);
}

int32_t lockPositionAs(DatabaseFile& db, int32_t position, bool shared);

}  // namespace

int32_t lockPosition(DatabaseFile& db, int32_t position) {
  return lockPositionAs(db, position, false);
}

int32_t lockPositionShared(DatabaseFile& db, int32_t position) {
  return lockPositionAs(db, position, position != WHOLE_FILE);
}

namespace {

int32_t lockPositionAs(DatabaseFile& db, int32_t position, bool shared) {
  if (!hasMainFile(db)) return Status::NoOpenDatabase;
  if (db.exclusiveDepth > 0) return 0;
  if (auto held = findHeld(db, position); held != db.heldLocks.end()) {
    ++held->extraCount;
    return 0;
  }
  if (holdsWholeFile(db)) {  // already covered
    db.heldLocks.push_back({position, 0});
    return 0;
  }
  if (position == WHOLE_FILE) {
    // The whole-file lock replaces the byte locks; the entries stay listed
    // (a byte that will not unlock stays covered all the same).
    for (const HeldLock& h : db.heldLocks) (void)lockRegion(*db.file, h.position, false);
  }
  int32_t status = shared ? lockRegionShared(*db.file, position) : lockRegion(*db.file, position, true);
  if (status != 0) {
    if (position == WHOLE_FILE) retakeByteLocks(db);
    return status;
  }
  db.heldLocks.push_back({position, 0});
  return 0;
}

}  // namespace

int32_t unlockPosition(DatabaseFile& db, int32_t position) {
  if (!hasMainFile(db)) return Status::NoOpenDatabase;
  if (db.exclusiveDepth > 0) return 0;
  auto held = findHeld(db, position);
  if (held == db.heldLocks.end()) return Status::UnlockFailed;
  if (held->extraCount > 0) {
    --held->extraCount;
    return 0;
  }
  // A release that fails is not reported: the entry goes either way.
  if (position == WHOLE_FILE) {
    (void)lockRegion(*db.file, WHOLE_FILE, false);
    retakeByteLocks(db);  // drops the whole-file entry too
    return 0;
  }
  // Under a whole-file lock this byte was never locked on its own.
  if (!holdsWholeFile(db)) (void)lockRegion(*db.file, position, false);
  db.heldLocks.erase(held);
  return 0;
}

int32_t lockRecord(DatabaseFile& db, int32_t r) {
  int64_t position = recordLockPosition(db, r);
  if (position < 0) return Status::LockFailed;
  return lockPosition(db, static_cast<int32_t>(position));
}

int32_t unlockRecord(DatabaseFile& db, int32_t r) {
  int64_t position = recordLockPosition(db, r);
  if (position < 0) return Status::UnlockFailed;
  return unlockPosition(db, static_cast<int32_t>(position));
}

int32_t beginExclusiveSection(DatabaseFile& db) {
  if (!hasMainFile(db)) return Status::NoOpenDatabase;
  if (++db.exclusiveDepth > 1) return 0;

  // Everything up to WHOLE_FILE's end, minus the bytes this database already
  // holds: locking them again would merge with (and on release drop) the
  // byte locks that the caller still relies on.
  db.exclusiveRanges.assign(1, ExclusiveRange{false, 0, SECTION_END});
  if (holdsWholeFile(db)) {
    db.exclusiveRanges.clear();
    return 0;
  }
  for (const HeldLock& h : db.heldLocks) {
    const int64_t p = h.position;
    auto range = std::find_if(db.exclusiveRanges.begin(), db.exclusiveRanges.end(),
                              [p](const ExclusiveRange& r) { return r.start <= p && p < r.end; });
    if (range == db.exclusiveRanges.end()) continue;
    if (p == range->start && range->end == p + 1) {
      db.exclusiveRanges.erase(range);
    } else if (p == range->start) {
      range->start = p + 1;
    } else if (range->end == p + 1) {
      range->end = p;
    } else {
      int64_t start = range->start;
      range->start = p + 1;
      db.exclusiveRanges.push_back(ExclusiveRange{false, start, p});
    }
  }

  for (ExclusiveRange& range : db.exclusiveRanges) {
    const int64_t length = range.end - range.start;
    FileError error = attemptWithRetry(
        true, [&] { return db.file->lockRange(range.start, length, true); });
    if (error == FileError::None) {
      range.locked = true;
    } else if (error != FileError::NotSupported) {
      (void)endExclusiveSection(db);  // gives back the ranges taken so far; never fails
      return statusOf(error, true);
    }
  }
  return 0;
}

int32_t endExclusiveSection(DatabaseFile& db) {
  assert(db.exclusiveDepth > 0);
  if (db.exclusiveDepth <= 0) return 0;
  if (--db.exclusiveDepth > 0) return 0;
  if (hasMainFile(db)) {
    for (const ExclusiveRange& range : db.exclusiveRanges) {
      // Ending never fails: a range that will not unlock goes with the file.
      if (range.locked) (void)db.file->lockRange(range.start, range.end - range.start, false);
    }
  }
  db.exclusiveRanges.clear();
  return 0;
}

BlockLockList::~BlockLockList() {
  if (!positions.empty()) (void)releaseAllBlocks(*this);  // a destructor reports nothing
}

int32_t holdBlock(BlockLockList& list, int64_t position) {
  auto& held = list.positions;
  if (std::find(held.begin(), held.end(), position) != held.end()) return 0;
  int32_t status = lockRegion(*list.file, position, true);
  if (status != 0) return status;
  held.push_back(position);
  return 0;
}

int32_t releaseBlock(BlockLockList& list, int64_t position) {
  auto& held = list.positions;
  auto it = std::find(held.begin(), held.end(), position);
  if (it == held.end()) return 0;
  int32_t status = lockRegion(*list.file, position, false);
  if (status != 0) return status;
  held.erase(it);
  return 0;
}

int32_t moveToBlock(BlockLockList& list, int64_t position) {
  auto& held = list.positions;
  // Moving onto the block already held (a chain that links to itself) must
  // keep its lock: locking it again is a no-op for this handle, and the
  // release below would give it up.
  if (!held.empty() && held.back() == position) return 0;
  int32_t status = lockRegion(*list.file, position, true);
  if (status != 0) return status;
  if (held.empty()) {
    held.push_back(position);
    return 0;
  }
  status = lockRegion(*list.file, held.back(), false);
  if (status != 0) {
    (void)lockRegion(*list.file, position, false);  // the move has already failed
    return status;
  }
  held.back() = position;
  return 0;
}

bool privateToChange(const CipherFile& file, int64_t position) {
  return file.stage() != nullptr && file.stage()->isPrivate(position);
}

int32_t releaseAllBlocks(BlockLockList& list) {
  int32_t last = 0;
  for (int64_t position : list.positions) {
    int32_t status = lockRegion(*list.file, position, false);
    if (status != 0) last = status;
  }
  list.positions.clear();
  return last;
}

PositionLock::PositionLock(DatabaseFile& db, int32_t position, bool shared)
    : db_(db),
      position_(position),
      status_(shared ? lockPositionShared(db, position) : lockPosition(db, position)) {}

PositionLock::~PositionLock() { release(); }

void PositionLock::release() {
  if (!held()) return;
  (void)unlockPosition(db_, position_);  // a guard's release has no one to report to
  released_ = true;
}

int32_t RecordLockGuard::take(DatabaseFile& db, int32_t r) {
  assert(db_ == nullptr);
  int32_t status = lockRecord(db, r);
  if (status == 0) {
    db_ = &db;
    record_ = r;
  }
  return status;
}

void RecordLockGuard::release() {
  if (db_ == nullptr) return;
  (void)unlockRecord(*db_, record_);  // a guard's release has no one to report to
  db_ = nullptr;
  record_ = -1;
}

RegionLock::RegionLock(CipherFile& file, int64_t position)
    : file_(file),
      position_(position),
      released_(file.stage() != nullptr && file.stage()->heldThroughout(position)),
      status_(released_ ? 0 : lockRegion(file, position, true)) {}

RegionLock::~RegionLock() { release(); }

void RegionLock::release() {
  if (!held()) return;
  (void)lockRegion(file_, position_, false);  // a guard's release has no one to report to
  released_ = true;
}

SharedRangeLock::SharedRangeLock(CipherFile& file, int64_t start, int64_t length)
    : file_(file), start_(start), length_(length) {
  if (!file.isOpen() || start < 0 || length <= 0) return;
  const FileError error = file.lockRangeShared(start, length, true);
  held_ = error == FileError::None || error == FileError::NotSupported;
  locked_ = error == FileError::None;
}

SharedRangeLock::~SharedRangeLock() { release(); }

void SharedRangeLock::release() {
  // A release that fails leaves the lock until the file is closed; the read
  // it guarded is done.
  if (locked_) (void)file_.lockRangeShared(start_, length_, false);
  held_ = locked_ = false;
}

bool mayLockGroup(const DatabaseFile& db, int64_t start, int64_t length) {
  return std::none_of(db.heldLocks.begin(), db.heldLocks.end(), [&](const HeldLock& h) {
    return h.position == WHOLE_FILE || (h.position >= start && h.position < start + length);
  });
}

ExclusiveSection::ExclusiveSection(DatabaseFile& db)
    : db_(db), status_(beginExclusiveSection(db)) {}

ExclusiveSection::~ExclusiveSection() {
  // A failed begin has already ended the section it started.
  if (status_ == 0) (void)endExclusiveSection(db_);  // never fails
}

}  // namespace sgb
