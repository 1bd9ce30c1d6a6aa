// Byte-range locks between real processes: the retry rule, the lock table
// with its re-entry counts, the exclusive section and the block locks.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "db/status.h"
#include "tests/db/database_fixture.h"
#include "tests/support/concurrent_child.h"

namespace sgb::test {
namespace {

// Upper end of the ranges an exclusive section locks; the expected ranges below are half-open, so
// a range ends one byte before the position named as its end.
constexpr int32_t SECTION_END = 0x7FFFFFFF;

// The byte that stands for record r's lock lies one record size per record past the data start;
// widening r to 64 bits before the multiply keeps a large r from overflowing.
int64_t recordLock(int32_t r) { return INT_DATA_START + int64_t{r} * INT_RECORD_SIZE; }

// In a child: holds position of path until the parent says so, then waits
// 200 ms and releases it.
int holdUntilTold(ChildChannel& channel, const std::string& path, int64_t position) {
  // The handle is opened shared so the parent, which has the same file open, is not refused at
  // open and meets the byte lock instead.
  std::unique_ptr<CipherFile> file;
  if (CipherFile::open(path.c_str(), Access::ReadWrite, SharingMode::Shared, file) !=
      FileError::None) {
    return 1;
  }
  // Each failing step returns its own code (1 open, 2 lock, 3 unlock), so the parent's wait()
  // result tells which one broke.
  if (lockRegion(*file, position, true) != 0) return 2;
  // The signal comes only once the lock is held, so the parent's first attempt is sure to meet it.
  channel.signal();
  channel.await();
  // The 200 ms pause keeps the byte held after the parent's go, so the parent's next call has to
  // retry within its wait rather than find the byte already free.
  usleep(200 * 1000);
  return lockRegion(*file, position, false) == 0 ? 0 : 3;
}

// Each test gets a freshly created database already open in this process, so database() is that
// file.
class LockTest : public DatabaseTest {
 protected:
  void SetUp() override {
    main_ = create("db");
    ASSERT_EQ(openDatabase(main_.c_str()), 0);
  }
  std::string main_;
};

TEST_F(LockTest, CountLockHeldElsewhereFailsAtOnceThenSucceedsWithinTheWait) {
  ConcurrentChild child([&](ChildChannel& c) { return holdUntilTold(c, main_, COUNT_LOCK); });
  ASSERT_TRUE(child.await());
  DatabaseFile& db = database();

  // With the fixture's wait the first try fails at once and leaves no entry behind in the lock
  // table.
  EXPECT_EQ(lockPosition(db, COUNT_LOCK), Status::LockViolation);
  EXPECT_TRUE(db.heldLocks.empty());

  // A wait long enough to outlast the child's 200 ms pause: the retry loop keeps asking until the
  // child lets go.
  lockWaitTimeout = 20000;
  child.signal();  // released 200 ms from now
  EXPECT_EQ(lockPosition(db, COUNT_LOCK), 0);
  EXPECT_EQ(unlockPosition(db, COUNT_LOCK), 0);
  EXPECT_EQ(child.wait(), 0);
}

// A negative wait is no wait: the elapsed time is not compared with the
// wait read as an unsigned number (which would wait for weeks).
TEST_F(LockTest, NegativeWaitFailsAtOnce) {
  ConcurrentChild child([&](ChildChannel& c) { return holdUntilTold(c, main_, COUNT_LOCK); });
  ASSERT_TRUE(child.await());
  // -1 must be taken as no wait at all, so the call fails on its first refusal.
  lockWaitTimeout = -1;
  EXPECT_EQ(lockPosition(database(), COUNT_LOCK), Status::LockViolation);
  child.signal();
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(DatabaseTest, WholeFileLockElsewhereRefusesTheOpenThenLetsItInWithinTheWait) {
  std::string main = create("db");
  ConcurrentChild child([&](ChildChannel& c) { return holdUntilTold(c, main, WHOLE_FILE); });
  ASSERT_TRUE(child.await());

  // A refused open must also leave the table of open databases empty.
  EXPECT_EQ(openDatabase(main.c_str()), Status::LockViolation);
  EXPECT_TRUE(openDatabaseTable().databases.empty());

  lockWaitTimeout = 20000;
  child.signal();
  EXPECT_EQ(openDatabase(main.c_str()), 0);
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(DatabaseTest, SharingViolationAtOpenIsRetriedWithinTheWait) {
  std::string main = create("db");
  ConcurrentChild child([&](ChildChannel& c) {
    std::unique_ptr<CipherFile> file;
    if (CipherFile::open(main.c_str(), Access::ReadOnly, SharingMode::Exclusive, file) !=
        FileError::None) {
      return 1;
    }
    c.signal();
    c.await();
    usleep(200 * 1000);
    file->close();
    return 0;
  });
  ASSERT_TRUE(child.await());
  // The child holds the file open exclusively, so the open fails with SharingViolation rather than
  // LockViolation; with the longer wait the same open is retried until the child closes the file.
  EXPECT_EQ(openDatabase(main.c_str(), nullptr, true), Status::SharingViolation);
  lockWaitTimeout = 20000;
  child.signal();
  EXPECT_EQ(openDatabase(main.c_str(), nullptr, true), 0);
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(LockTest, RelockRaisesExtraCountAndOneUnlockTooManyFails) {
  DatabaseFile& db = database();
  const int64_t p = recordLock(2);
  // A second lock of the same record adds no second entry; it raises the one entry's extraCount
  // from 0 to 1.
  ASSERT_EQ(lockRecord(db, 2), 0);
  ASSERT_EQ(lockRecord(db, 2), 0);
  ASSERT_EQ(db.heldLocks.size(), 1u);
  EXPECT_EQ(db.heldLocks[0].position, p);
  EXPECT_EQ(db.heldLocks[0].extraCount, 1);

  // The first unlock only lowers the count back to 0, so the byte stays held and another process
  // is still refused.
  EXPECT_EQ(unlockRecord(db, 2), 0);
  EXPECT_EQ(lockFromOtherProcess(main_, p), Status::LockViolation);
  EXPECT_EQ(unlockRecord(db, 2), 0);
  EXPECT_TRUE(db.heldLocks.empty());
  EXPECT_EQ(lockFromOtherProcess(main_, p), 0);
  // With the entry gone, one unlock too many is reported as UnlockFailed.
  EXPECT_EQ(unlockRecord(db, 2), Status::UnlockFailed);
}

TEST_F(LockTest, NegativeRecordTouchesNothing) {
  DatabaseFile& db = database();
  // The fault counter is cleared first so the check below proves a negative record is refused
  // before any byte lock is tried.
  faults.clearFaults();
  EXPECT_EQ(lockRecord(db, -1), Status::LockFailed);
  EXPECT_EQ(unlockRecord(db, -1), Status::UnlockFailed);
  EXPECT_EQ(faults.faultCounter(FaultKind::Lock), 0);
  EXPECT_TRUE(db.heldLocks.empty());
}

// A record whose first byte lies past what a lock entry can name is refused
// rather than wrapped onto another record's byte.
TEST_F(DatabaseTest, RecordLockBeyondTwoGigabytesIsRefused) {
  std::string main = create("db");
  // The patched header value leaves record 1's lock byte within range and puts record 2's past it,
  // so record 2 is refused without a lock call.
  patchInt32(main, 24, 0x40000000);
  ASSERT_EQ(openDatabase(main.c_str()), 0);
  DatabaseFile& db = database();
  EXPECT_EQ(lockRecord(db, 1), 0);
  EXPECT_EQ(unlockRecord(db, 1), 0);
  faults.clearFaults();
  EXPECT_EQ(lockRecord(db, 2), Status::LockFailed);
  EXPECT_EQ(unlockRecord(db, 2), Status::UnlockFailed);
  EXPECT_EQ(faults.faultCounter(FaultKind::Lock), 0);
}

TEST_F(LockTest, NoDatabaseFileGivesMinus27) {
  // A default DatabaseFile has no file: each call returns NoOpenDatabase, and the refused section
  // leaves exclusiveDepth at 0.
  DatabaseFile empty;
  EXPECT_EQ(lockPosition(empty, 16), Status::NoOpenDatabase);
  EXPECT_EQ(unlockPosition(empty, 16), Status::NoOpenDatabase);
  EXPECT_EQ(beginExclusiveSection(empty), Status::NoOpenDatabase);
  EXPECT_EQ(empty.exclusiveDepth, 0);
  EXPECT_EQ(empty.releaseAllLocks(), Status::NoOpenDatabase);
}

TEST_F(LockTest, WholeFileEntryCoversLaterEntriesAndGivesBackEarlierOnes) {
  DatabaseFile& db = database();
  ASSERT_EQ(lockRecord(db, 1), 0);
  ASSERT_EQ(lockPosition(db, WHOLE_FILE), 0);
  // The whole-file lock keeps other processes off bytes no entry names, such as 5000.
  EXPECT_EQ(lockFromOtherProcess(main_, 5000), Status::LockViolation);

  // Covered already: listed, but no byte lock of its own.
  ASSERT_EQ(lockRecord(db, 3), 0);
  // Three entries: record 1, the whole file and record 3.
  EXPECT_EQ(db.heldLocks.size(), 3u);
  ASSERT_EQ(unlockRecord(db, 3), 0);
  // Record 3's entry is gone, but its byte is still refused because the whole-file lock covers it.
  EXPECT_EQ(lockFromOtherProcess(main_, recordLock(3)), Status::LockViolation);

  ASSERT_EQ(unlockPosition(db, WHOLE_FILE), 0);
  // Giving up the whole-file lock leaves record 1's entry, and its byte is held again afterwards.
  ASSERT_EQ(db.heldLocks.size(), 1u);
  EXPECT_EQ(db.heldLocks[0].position, recordLock(1));
  EXPECT_EQ(lockFromOtherProcess(main_, 5000), 0);
  EXPECT_EQ(lockFromOtherProcess(main_, recordLock(1)), Status::LockViolation);
}

TEST_F(LockTest, RefusedWholeFileLockTakesTheByteLocksBack) {
  DatabaseFile& db = database();
  ASSERT_EQ(lockRecord(db, 1), 0);
  ConcurrentChild child([&](ChildChannel& c) { return holdUntilTold(c, main_, 5000); });
  ASSERT_TRUE(child.await());
  // The child holds byte 5000, so the whole-file lock is refused; record 1's entry and its byte
  // must come out of the refusal as they were.
  EXPECT_EQ(lockPosition(db, WHOLE_FILE), Status::LockViolation);
  ASSERT_EQ(db.heldLocks.size(), 1u);
  EXPECT_EQ(lockFromOtherProcess(main_, recordLock(1)), Status::LockViolation);
  child.signal();
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(LockTest, CloseGivesUpEveryHeldLock) {
  DatabaseFile& db = database();
  ASSERT_EQ(lockPosition(db, COUNT_LOCK), 0);
  ASSERT_EQ(lockRecord(db, 0), 0);
  // A leftover error status is set to show that the close resets it to 0 as well as releasing both
  // the count lock and record 0's lock.
  setDbStatus(Status::TooManyOpenFiles);
  closeDatabase();
  EXPECT_EQ(dbStatus(), 0);
  EXPECT_EQ(lockFromOtherProcess(main_, COUNT_LOCK), 0);
  EXPECT_EQ(lockFromOtherProcess(main_, recordLock(0)), 0);
}

TEST_F(LockTest, ExclusiveSectionLeavesAHeldRecordByteOut) {
  DatabaseFile& db = database();
  const int64_t p = recordLock(2);
  ASSERT_EQ(lockRecord(db, 2), 0);
  ASSERT_EQ(beginExclusiveSection(db), 0);
  // With record 2 held, the section takes two ranges around its byte: the one above it first, then
  // the one below.
  ASSERT_EQ(db.exclusiveRanges.size(), 2u);
  EXPECT_EQ(db.exclusiveRanges[0].start, p + 1);
  EXPECT_EQ(db.exclusiveRanges[0].end, SECTION_END);
  EXPECT_EQ(db.exclusiveRanges[1].start, 0);
  EXPECT_EQ(db.exclusiveRanges[1].end, p);
  // Every byte in the file is refused to others, p because of the record lock and the rest because
  // of the two ranges.
  for (int64_t q : {int64_t{0}, int64_t{COUNT_LOCK}, p - 1, p, p + 1, int64_t{SECTION_END} - 1}) {
    EXPECT_EQ(lockFromOtherProcess(main_, q), Status::LockViolation) << q;
  }
  // Nested sections change nothing until the outermost ends.
  ASSERT_EQ(beginExclusiveSection(db), 0);
  ASSERT_EQ(endExclusiveSection(db), 0);
  EXPECT_EQ(lockFromOtherProcess(main_, p + 1), Status::LockViolation);

  // Ending the section gives back its ranges and keeps the record's byte,
  // which it never took.
  ASSERT_EQ(endExclusiveSection(db), 0);
  EXPECT_TRUE(db.exclusiveRanges.empty());
  EXPECT_EQ(lockFromOtherProcess(main_, p - 1), 0);
  EXPECT_EQ(lockFromOtherProcess(main_, p + 1), 0);
  EXPECT_EQ(lockFromOtherProcess(main_, p), Status::LockViolation);
  ASSERT_EQ(unlockRecord(db, 2), 0);
  EXPECT_EQ(lockFromOtherProcess(main_, p), 0);
}

TEST_F(LockTest, ExclusiveSectionRangeCutting) {
  struct Range {
    int64_t start, end;
    bool operator==(const Range&) const = default;
  };
  struct Case {
    std::vector<int32_t> held;
    std::vector<Range> ranges;
  } cases[] = {
      {{}, {{0, SECTION_END}}},
      {{0}, {{1, SECTION_END}}},
      {{SECTION_END - 1}, {{0, SECTION_END - 1}}},
      {{5, 6}, {{7, SECTION_END}, {0, 5}}},
      {{6, 5}, {{7, SECTION_END}, {0, 5}}},
      {{5, 7, 6}, {{8, SECTION_END}, {0, 5}}},
      {{16, 0, 200}, {{201, SECTION_END}, {1, 16}, {17, 200}}},
      {{300, WHOLE_FILE}, {}},
  };
  DatabaseFile& db = database();
  for (const Case& c : cases) {
    // Held bytes are taken in the listed order, so {6, 5} and {5, 7, 6} show the ranges do not
    // depend on that order.
    for (int32_t p : c.held) ASSERT_EQ(lockPosition(db, p), 0);
    ASSERT_EQ(beginExclusiveSection(db), 0);
    std::vector<Range> got;
    for (const ExclusiveRange& r : db.exclusiveRanges) {
      EXPECT_TRUE(r.locked);
      got.push_back({r.start, r.end});
    }
    EXPECT_EQ(got, c.ranges) << c.held.size();
    EXPECT_EQ(endExclusiveSection(db), 0);
    // Each case releases what it took so the next one starts from an empty lock table.
    for (int32_t p : c.held) ASSERT_EQ(unlockPosition(db, p), 0);
    ASSERT_TRUE(db.heldLocks.empty());
  }
}

TEST_F(LockTest, RefusedSectionGivesBackWhatItTookAndTheGuardDoesNotEndItAgain) {
  DatabaseFile& db = database();
  ASSERT_EQ(lockRecord(db, 2), 0);  // two ranges: the second one is refused
  // The child holds byte 10, inside the lower range 0 to p, so the section takes the upper range
  // and is refused on the lower one.
  ConcurrentChild child([&](ChildChannel& c) { return holdUntilTold(c, main_, 10); });
  ASSERT_TRUE(child.await());
  {
    ExclusiveSection section(db);
    // A refused guard leaves depth 0 and no ranges, and on scope exit it must not end the section
    // a second time.
    EXPECT_EQ(section.status(), Status::LockViolation);
    EXPECT_EQ(db.exclusiveDepth, 0);
    EXPECT_TRUE(db.exclusiveRanges.empty());
  }
  EXPECT_EQ(db.exclusiveDepth, 0);
  // p + 1 being free shows the upper range already taken was given back.
  EXPECT_EQ(lockFromOtherProcess(main_, recordLock(2) + 1), 0);
  child.signal();
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(LockTest, GuardsReleaseOnScopeExit) {
  DatabaseFile& db = database();
  {
    PositionLock count(db, COUNT_LOCK);
    ASSERT_TRUE(count.held());
    // Scope exit destroys the section before the count lock, in reverse order of declaration.
    ExclusiveSection section(db);
    ASSERT_EQ(section.status(), 0);
    EXPECT_EQ(lockFromOtherProcess(main_, 1000), Status::LockViolation);
  }
  EXPECT_TRUE(db.heldLocks.empty());
  EXPECT_EQ(db.exclusiveDepth, 0);
  EXPECT_EQ(lockFromOtherProcess(main_, COUNT_LOCK), 0);
  EXPECT_EQ(lockFromOtherProcess(main_, 1000), 0);
  {
    RegionLock header(*db.file, WHOLE_FILE);
    ASSERT_TRUE(header.held());
    // After an early release the guard reports not held, and byte 1000 is free again within the
    // scope.
    header.release();
    EXPECT_FALSE(header.held());
    EXPECT_EQ(lockFromOtherProcess(main_, 1000), 0);
  }
}

TEST_F(DatabaseTest, DenyReadModesTakeNoMainFileLock) {
  std::string main = create("db", MEMO_FIELDS);
  for (int32_t mode : {2, 4}) {
    faults.clearFaults();
    // Modes 2 and 4 open with exclusiveDepth already 1; lock calls then take no byte locks and a
    // section takes no ranges, so the Lock fault count stays at 2.
    ASSERT_EQ(openDatabase(main.c_str(), nullptr, false, mode), 0) << mode;
    // The auxiliary file's whole-file lock and its release, nothing more.
    EXPECT_EQ(faults.faultCounter(FaultKind::Lock), 2) << mode;
    DatabaseFile& db = database();
    EXPECT_EQ(db.exclusiveDepth, 1);
    EXPECT_EQ(lockPosition(db, COUNT_LOCK), 0);
    EXPECT_EQ(lockRecord(db, 0), 0);
    EXPECT_EQ(beginExclusiveSection(db), 0);
    EXPECT_TRUE(db.exclusiveRanges.empty());
    EXPECT_EQ(endExclusiveSection(db), 0);
    EXPECT_EQ(unlockRecord(db, 0), 0);
    EXPECT_EQ(unlockPosition(db, COUNT_LOCK), 0);
    EXPECT_TRUE(db.heldLocks.empty());
    EXPECT_EQ(faults.faultCounter(FaultKind::Lock), 2) << mode;
    closeDatabase();
  }
  faults.clearFaults();
  ASSERT_EQ(openDatabase(main.c_str(), nullptr, false, 1), 0);
  // Mode 1 locks and releases both the main and the auxiliary file, four lock calls in all.
  EXPECT_EQ(faults.faultCounter(FaultKind::Lock), 4);  // both files, lock and release
}

class BlockLockTest : public DatabaseTest {
 protected:
  void SetUp() override {
    // The auxiliary file of a database with memo fields is opened directly; no database is opened
    // in this process.
    aux_ = auxiliaryFileName(create("db", MEMO_FIELDS));
    ASSERT_EQ(CipherFile::open(aux_.c_str(), Access::ReadWrite, SharingMode::Shared, file_),
              FileError::None);
  }
  std::string aux_;
  std::unique_ptr<CipherFile> file_;
};

TEST_F(BlockLockTest, HandOverHandWalk) {
  {
    BlockLockList list(*file_);
    ASSERT_EQ(moveToBlock(list, 512), 0);
    // Moving to a block locks the new one and then releases the old, so the list holds only the
    // last block reached.
    ASSERT_EQ(moveToBlock(list, 1024), 0);
    EXPECT_EQ(list.positions, std::vector<int64_t>{1024});
    EXPECT_EQ(lockFromOtherProcess(aux_, 512), 0);
    EXPECT_EQ(lockFromOtherProcess(aux_, 1024), Status::LockViolation);
    // A chain that links a block to itself keeps that block locked.
    ASSERT_EQ(moveToBlock(list, 1024), 0);
    EXPECT_EQ(lockFromOtherProcess(aux_, 1024), Status::LockViolation);

    ConcurrentChild child([&](ChildChannel& c) { return holdUntilTold(c, aux_, 1536); });
    ASSERT_TRUE(child.await());
    // A refused move leaves the previous block both listed and held.
    EXPECT_EQ(moveToBlock(list, 1536), Status::LockViolation);
    EXPECT_EQ(list.positions, std::vector<int64_t>{1024});
    EXPECT_EQ(lockFromOtherProcess(aux_, 1024), Status::LockViolation);
    child.signal();
    EXPECT_EQ(child.wait(), 0);
  }
  // The list gives up what it still holds when it ends.
  EXPECT_EQ(lockFromOtherProcess(aux_, 1024), 0);
}

TEST_F(BlockLockTest, HoldAndRelease) {
  BlockLockList list(*file_);
  ASSERT_EQ(holdBlock(list, 0), 0);
  // Holding a block twice lists it once, so positions stays {0, 512}.
  ASSERT_EQ(holdBlock(list, 0), 0);
  ASSERT_EQ(holdBlock(list, 512), 0);
  EXPECT_EQ(list.positions, (std::vector<int64_t>{0, 512}));
  // Releasing a block that is not listed is not an error and changes nothing.
  EXPECT_EQ(releaseBlock(list, 2048), 0);  // not held
  ASSERT_EQ(releaseBlock(list, 0), 0);
  EXPECT_EQ(lockFromOtherProcess(aux_, 0), 0);
  EXPECT_EQ(lockFromOtherProcess(aux_, 512), Status::LockViolation);
  EXPECT_EQ(releaseAllBlocks(list), 0);
  EXPECT_TRUE(list.positions.empty());
  EXPECT_EQ(lockFromOtherProcess(aux_, 512), 0);
}

}  // namespace
}  // namespace sgb::test
