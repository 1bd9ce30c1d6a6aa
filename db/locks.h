// Byte-range locks shared with other processes.
//
// Fixed positions: byte 16 of the main file is the count lock; the first
// byte of record r is its record lock; byte 0 of the auxiliary file is the
// auxiliary header lock; byte n * 512 is the lock of block n.
#pragma once

#include <cstdint>
#include <vector>

#include "db/cipher_file.h"
#include "db/database.h"

namespace sgb {

inline constexpr int32_t COUNT_LOCK = 16;
inline constexpr int32_t AUX_HEADER_LOCK = 0;

// Process-wide lock wait in milliseconds; 0 is a single attempt.
extern int32_t lockWaitTimeout;

// The primitive: takes (lock = true) or releases a 1-byte lock at position,
// or WHOLE_FILE.  Retries a lock refused by a sharing or lock violation every
// 20 to 39 ms within lockWaitTimeout.  Returns a status code.
[[nodiscard]] int32_t lockRegion(CipherFile& file, int64_t position, bool lock);
// The same for a range [start, start + length), used by the exclusive section.
[[nodiscard]] int32_t lockRange(CipherFile& file, int64_t start, int64_t length, bool lock);

// The retry rule of a refused lock, for callers that retry something else
// under it (opening a file meets sharing violations).  Construct it before
// the first attempt; again(error) sleeps 20 to 39 ms and returns true when a
// sharing or lock violation may be tried once more within lockWaitTimeout.
class LockRetry {
 public:
  LockRetry();
  [[nodiscard]] bool again(FileError error);

 private:
  uint32_t start_;
};

// Through heldLocks (skipped while exclusiveDepth > 0).
[[nodiscard]] int32_t lockPosition(DatabaseFile& db, int32_t position);
// The same for a reader: when it locks the file, the lock is shared, which
// keeps every exclusive lock out (writers, and readers that lock
// exclusively) and lets other shared locks in, so two readers never
// exclude each other.  Released by unlockPosition.  A nested lockPosition
// of the same position only counts, as for any held entry.
[[nodiscard]] int32_t lockPositionShared(DatabaseFile& db, int32_t position);
[[nodiscard]] int32_t unlockPosition(DatabaseFile& db, int32_t position);
// r < 0 gives -28 / -29 without touching the file.
[[nodiscard]] int32_t lockRecord(DatabaseFile& db, int32_t r);
[[nodiscard]] int32_t unlockRecord(DatabaseFile& db, int32_t r);

[[nodiscard]] int32_t beginExclusiveSection(DatabaseFile& db);
[[nodiscard]] int32_t endExclusiveSection(DatabaseFile& db);

// Block locks of one auxiliary-file operation; real locks whatever
// exclusiveDepth is.
struct BlockLockList {
  explicit BlockLockList(CipherFile& f) : file(&f) {}
  ~BlockLockList();  // releases whatever is still held
  BlockLockList(const BlockLockList&) = delete;
  BlockLockList& operator=(const BlockLockList&) = delete;
  CipherFile* file;
  std::vector<int64_t> positions;
};
[[nodiscard]] int32_t holdBlock(BlockLockList& list, int64_t position);
[[nodiscard]] int32_t releaseBlock(BlockLockList& list, int64_t position);
[[nodiscard]] int32_t moveToBlock(BlockLockList& list, int64_t position);
// True when position of file lies where only the batch of adds now under
// way can be (FileStage::setPrivateAppends): its lock may be left alone.
bool privateToChange(const CipherFile& file, int64_t position);
[[nodiscard]] int32_t releaseAllBlocks(BlockLockList& list);

// Guards: the lock is released when the guard goes out of scope, on every path.
class PositionLock {
 public:
  // Takes (shared: lockPositionShared); see status().
  PositionLock(DatabaseFile& db, int32_t position, bool shared = false);
  ~PositionLock();
  PositionLock(const PositionLock&) = delete;
  PositionLock& operator=(const PositionLock&) = delete;
  [[nodiscard]] int32_t status() const { return status_; }
  [[nodiscard]] bool held() const { return status_ == 0 && !released_; }
  void release();  // early release

 private:
  DatabaseFile& db_;
  int32_t position_;
  int32_t status_;
  bool released_ = false;
};

// Holds the record lock of one record (lockRecord) until released or
// destroyed.  Empty until take() succeeds.
class RecordLockGuard {
 public:
  RecordLockGuard() = default;
  ~RecordLockGuard() { release(); }
  RecordLockGuard(const RecordLockGuard&) = delete;
  RecordLockGuard& operator=(const RecordLockGuard&) = delete;
  // Takes the lock of record r; returns lockRecord's status.  Requires: no
  // lock held by this guard.
  [[nodiscard]] int32_t take(DatabaseFile& db, int32_t r);
  void release();
  [[nodiscard]] bool held() const { return db_ != nullptr; }
  int32_t record() const { return record_; }

 private:
  DatabaseFile* db_ = nullptr;
  int32_t record_ = -1;
};

// lockRegion on a CipherFile, e.g. the auxiliary header; nothing when the
// change under way holds that lock throughout (FileStage::holdThroughout).
class RegionLock {
 public:
  RegionLock(CipherFile& file, int64_t position);
  ~RegionLock();
  RegionLock(const RegionLock&) = delete;
  RegionLock& operator=(const RegionLock&) = delete;
  [[nodiscard]] int32_t status() const { return status_; }
  [[nodiscard]] bool held() const { return status_ == 0 && !released_; }
  void release();

 private:
  CipherFile& file_;
  int64_t position_;
  bool released_;
  int32_t status_;
};

// Group reads.  A reader may read a group of records (or of auxiliary
// blocks) that lie next to each other under one shared lock over their
// bytes, taken in a single attempt, held for that one read and released,
// instead of one record lock per record.  This excludes exactly what the
// per-record protocol excludes:
// - Every writer (and every process that reads by the per-record protocol)
//   takes an exclusive lock on a record's first byte, or on a range that
//   covers it, before it touches the record.  An exclusive lock conflicts
//   with a shared one on any byte they share, so the group's lock is
//   refused while any such lock is held inside the group, and no such lock
//   is granted while the group's lock is held: no record of the group is
//   read while a writer is in it, and no writer gets into one while it is
//   read; both as with a record lock, byte for byte.
// - Two shared locks never conflict: two group readers read side by side.
// - The group's records are then tested from the copy in memory, as the
//   per-record protocol tests its copy; its record lock during the test
//   only keeps writers waiting, which nobody can tell from the outside.
//   The find holds the count lock all along, so no record is added or
//   moved meanwhile.
// - When the group's lock cannot be had at once, the group is read by the
//   per-record protocol itself, with its waits and statuses, so a record
//   that another process holds fails the read exactly as it did.
// - A lock of this process's own inside the range would be merged into the
//   shared lock and dropped with it (locks of one open file do not
//   stack), so such a group is read by the per-record protocol too.
class SharedRangeLock {
 public:
  // One attempt, no wait; held() tells whether the range is locked.
  SharedRangeLock(CipherFile& file, int64_t start, int64_t length);
  ~SharedRangeLock();
  SharedRangeLock(const SharedRangeLock&) = delete;
  SharedRangeLock& operator=(const SharedRangeLock&) = delete;
  bool held() const { return held_; }
  void release();

 private:
  CipherFile& file_;
  int64_t start_;
  int64_t length_;
  bool held_ = false;
  bool locked_ = false;  // false when the platform cannot lock (held all the same)
};

// Whether the records' bytes [start, start + length) of the main file may
// be read under one SharedRangeLock: none of this database's own held locks
// lies inside.
bool mayLockGroup(const DatabaseFile& db, int64_t start, int64_t length);

class ExclusiveSection {
 public:
  explicit ExclusiveSection(DatabaseFile& db);
  ~ExclusiveSection();
  ExclusiveSection(const ExclusiveSection&) = delete;
  ExclusiveSection& operator=(const ExclusiveSection&) = delete;
  [[nodiscard]] int32_t status() const { return status_; }

 private:
  DatabaseFile& db_;
  int32_t status_;
};

}  // namespace sgb
