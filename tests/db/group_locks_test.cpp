// The find reads its records a group at a time under one shared lock.
// Against real processes: a record lock held in the middle of a group
// fails the find exactly where the lock per record did, and a wait gets
// through; another reader's shared lock keeps out writers and readers that
// lock per record, but not another group reader; two scanners never fail
// each other, also while a third process adds.

#include "tests/db/records_fixture.h"
#include "tests/support/concurrent_child.h"
#include "tests/support/lock_holder.h"

#include <memory>

namespace sgb::test {
namespace {

const std::vector<NewField> FIELDS = {{"n", FieldType::Int, 0}, {"t", FieldType::Text, 16}};
constexpr int64_t START = 116 + 2 * 72;
constexpr int64_t SIZE = 4 + 4 + 16;
constexpr int32_t RECORDS = 600;  // one group: 64 KiB holds 2730 of them
constexpr int32_t HELD = 300;

std::string textFor(int32_t n) { return "t" + std::to_string(n); }

struct Probe {
  int32_t wanted = -1;  // the n that passes; -1: none
  int32_t calls = 0;
  bool broken = false;  // a record whose text does not belong to its number
};

Value probe(void* context) {
  Probe& p = *static_cast<Probe*>(context);
  ++p.calls;
  const int32_t n = readField(1).asInt();
  if (textOf(readField(2)) != textFor(n)) p.broken = true;
  return Value::logical(n == p.wanted);
}

bool addNumbered(int32_t n) { return addValues({Value::intValue(n), textValue(textFor(n))}); }

class GroupLocksTest : public RecordsTest {
 protected:
  void SetUp() override {
    path_ = create(FIELDS);
    open(path_);
    for (int32_t i = 0; i < RECORDS; ++i) ASSERT_TRUE(addNumbered(i));
  }
  std::string path_;
};

TEST_F(GroupLocksTest, RecordHeldInTheMiddleOfAGroupFailsTheFindWhereItDidRecordByRecord) {
  LockHolder holder(path_, START + HELD * SIZE);
  ASSERT_TRUE(holder.locked());
  struct Case {
    int32_t wanted, cursor;
    bool found;
    int32_t status, calls, cursorAfter;
  };
  const Case cases[] = {
      {100, 0, true, 0, 101, 100},      // passes before the held record
      {HELD - 1, 0, true, 0, HELD, HELD - 1},
      {400, 0, false, -13, HELD, 0},    // the scan fails at the held record
      {-1, 7, false, -13, HELD - 7, 7},  // nothing passes: the same failure
      {500, 450, true, 0, 51, 500},     // a scan that starts past it
  };
  for (const Case& c : cases) {
    Probe p;
    p.wanted = c.wanted;
    db().cursor = c.cursor;
    EXPECT_EQ(findRecord(Value::condition(probe, &p)), c.found) << c.wanted;
    EXPECT_EQ(dbStatus(), c.status) << c.wanted;
    EXPECT_EQ(p.calls, c.calls) << c.wanted;
    EXPECT_EQ(db().cursor, c.cursorAfter) << c.wanted;
    EXPECT_FALSE(p.broken);
    EXPECT_TRUE(db().heldLocks.empty());
  }
  // The record by record read keeps its waits: a wait long enough gets
  // through once the other process lets go.
  LockHolder briefly(path_, START + (HELD + 1) * SIZE, 300);
  ASSERT_TRUE(briefly.locked());
  holder.release();
  lockWaitTimeout = 5000;
  Probe p;
  p.wanted = 400;
  db().cursor = 0;
  EXPECT_TRUE(findRecord(Value::condition(probe, &p)));
  EXPECT_EQ(dbStatus(), 0);
  EXPECT_EQ(db().cursor, 400);
}

TEST_F(GroupLocksTest, AnotherReadersGroupLockKeepsWritersOutButNotReaders) {
  // Another process in the middle of a group read: its shared lock covers
  // every record.
  ConcurrentChild reader([this](ChildChannel& parent) {
    std::unique_ptr<CipherFile> file;
    if (CipherFile::open(path_.c_str(), Access::ReadWrite, SharingMode::Shared, file) !=
        FileError::None) {
      return 1;
    }
    SharedRangeLock lock(*file, START, RECORDS * SIZE);
    if (!lock.held()) return 2;
    parent.signal();
    parent.await();
    return 0;
  });
  ASSERT_TRUE(reader.await());

  Probe p;
  p.wanted = RECORDS - 1;
  db().cursor = 0;
  EXPECT_TRUE(findRecord(Value::condition(probe, &p)));  // readers side by side
  EXPECT_EQ(dbStatus(), 0);
  EXPECT_EQ(p.calls, RECORDS);
  EXPECT_FALSE(p.broken);

  // A writer and a reader that locks per record are kept out, as by a
  // record lock.
  db().cursor = 10;
  EXPECT_FALSE(deleteRecord());
  EXPECT_EQ(dbStatus(), -13);
  EXPECT_EQ(readField(1).asInt(), 0);
  EXPECT_EQ(dbStatus(), -13);
  std::unique_ptr<CipherFile> other;
  ASSERT_EQ(CipherFile::open(path_.c_str(), Access::ReadWrite, SharingMode::Shared, other),
            FileError::None);
  EXPECT_EQ(lockRegion(*other, START + 10 * SIZE, true), -13);
  EXPECT_EQ(lockRegion(*other, COUNT_LOCK, true), 0);  // outside the records
  EXPECT_EQ(lockRegion(*other, COUNT_LOCK, false), 0);

  reader.signal();
  EXPECT_EQ(reader.wait(), 0);
  db().cursor = 10;
  EXPECT_TRUE(deleteRecord());
}

// Scans from the first record, none passing, `rounds` times; every scan must
// succeed, see whole records and never see fewer than the scan before.
int scanner(const std::string& path, ChildChannel& parent, int rounds, int32_t wait) {
  lockWaitTimeout = 5000;  // an open waits for a moment without the others' locks
  if (openDatabase(path.c_str(), nullptr, false, 1, nullptr) != 0) return 1;
  lockWaitTimeout = wait;
  parent.signal();
  if (!parent.await()) return 2;
  int32_t seen = 0;
  for (int r = 0; r < rounds; ++r) {
    Probe p;
    goToFirstRecord();
    if (findRecord(Value::condition(probe, &p)) || dbStatus() != 0) return 10 + (r % 10);
    if (p.broken) return 3;
    if (p.calls < seen) return 4;
    seen = p.calls;
  }
  return 0;
}

TEST_F(GroupLocksTest, TwoScannersNeverFailEachOther) {
  closeAll();
  // No wait at all: a reader that locked each record exclusively would now
  // and then find the other's lock and fail with -13.
  ConcurrentChild a([this](ChildChannel& c) { return scanner(path_, c, 300, 0); });
  ConcurrentChild b([this](ChildChannel& c) { return scanner(path_, c, 300, 0); });
  ASSERT_TRUE(a.await());
  ASSERT_TRUE(b.await());
  a.signal();
  b.signal();
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
}

TEST_F(GroupLocksTest, TwoScannersWhileAThirdAdds) {
  closeAll();
  constexpr int32_t ADDED = 300;
  ConcurrentChild a([this](ChildChannel& c) { return scanner(path_, c, 150, 5000); });
  ConcurrentChild b([this](ChildChannel& c) { return scanner(path_, c, 150, 5000); });
  ConcurrentChild adder(adderChild(path_, RECORDS, ADDED, addNumbered));
  ASSERT_TRUE(startTogether({&a, &b, &adder}));
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  EXPECT_EQ(adder.wait(), 0);

  open(path_);
  ASSERT_TRUE(goToLastRecord());
  ASSERT_EQ(db().cursor, RECORDS + ADDED - 1);
  for (int32_t r = 0; r < RECORDS + ADDED; ++r) {
    db().cursor = r;
    ASSERT_EQ(readField(1).asInt(), r);
    ASSERT_EQ(textOf(readField(2)), textFor(r));
  }
}

// A chain whose blocks lie next to each other is read a few blocks at a
// time under one shared lock.
TEST_F(RecordsTest, ChainReadInGroupsKeepsBlockLocksHeldElsewhere) {
  const std::string path = create({{"n", FieldType::Int, 0}, {"m", FieldType::Memo, 0}});
  open(path);
  const std::string memo(2300, 'q');  // blocks 1 to 5: three groups
  ASSERT_TRUE(addValues({Value::intValue(1), textValue(memo)}));
  const std::string aux = auxOf(path);
  db().cursor = 0;
  EXPECT_EQ(textOf(readField(2)), memo);

  for (int32_t heldBlock : {1, 3, 5}) {
    LockHolder holder(aux, int64_t{heldBlock} * 512);
    ASSERT_TRUE(holder.locked());
    Value v = readField(2);
    EXPECT_EQ(dbStatus(), -13) << heldBlock;  // as the walk block by block
    EXPECT_EQ(v.textData(), nullptr);
  }
  // Another reader's shared lock over the blocks keeps nobody out who reads.
  ConcurrentChild reader([&aux](ChildChannel& parent) {
    std::unique_ptr<CipherFile> file;
    if (CipherFile::open(aux.c_str(), Access::ReadWrite, SharingMode::Shared, file) != FileError::None) {
      return 1;
    }
    SharedRangeLock lock(*file, 512, 5 * 512);
    if (!lock.held()) return 2;
    parent.signal();
    parent.await();
    return 0;
  });
  ASSERT_TRUE(reader.await());
  EXPECT_EQ(textOf(readField(2)), memo);
  EXPECT_EQ(dbStatus(), 0);
  reader.signal();
  EXPECT_EQ(reader.wait(), 0);
}

}  // namespace
}  // namespace sgb::test
