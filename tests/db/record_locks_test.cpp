// Record commands against locks held by another real process: the count
// lock, a record lock, the lock of a new record's position and the
// auxiliary header lock.

#include "db/status.h"
#include "tests/db/records_fixture.h"
#include "tests/support/lock_holder.h"

namespace sgb::test {
namespace {

const std::vector<NewField> FIELDS = {{"n", FieldType::Int, 0}, {"m", FieldType::Memo, 0}};
constexpr int64_t START = 116 + 2 * 72;
constexpr int64_t SIZE = 12;

int32_t routineCalls = 0;
Value countAndMiss(void*) {
  ++routineCalls;
  return Value::logical(false);
}

class RecordLocksTest : public RecordsTest {
 protected:
  void SetUp() override {
    path_ = create(FIELDS);
    open(path_);
    for (int32_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(addValues({Value::intValue(i), textValue("memo " + std::to_string(i))}));
    }
  }
  std::string path_;
};

TEST_F(RecordLocksTest, CountLockHeldElsewhere) {
  std::string mainBefore = readFile(path_);
  std::string auxBefore = readFile(auxOf(path_));
  LockHolder holder(path_, 16);
  ASSERT_TRUE(holder.locked());

  // Adding and finding make one attempt while lockWaitTimeout is 0.
  EXPECT_FALSE(addValues({Value::intValue(9), textValue("x")}));
  EXPECT_EQ(dbStatus(), Status::LockViolation);
  routineCalls = 0;
  db().cursor = 1;
  EXPECT_FALSE(findRecord(Value::condition(countAndMiss, nullptr)));
  EXPECT_EQ(dbStatus(), Status::LockViolation);
  EXPECT_EQ(routineCalls, 0);
  EXPECT_EQ(db().cursor, 1);
  // Deleting takes the count lock too: every journaled change is made under
  // it.
  db().cursor = 2;
  EXPECT_FALSE(deleteRecord());
  EXPECT_EQ(dbStatus(), Status::LockViolation);
  EXPECT_FALSE(purgeDeletedRecords());
  EXPECT_EQ(dbStatus(), Status::LockViolation);
  EXPECT_EQ(db().cursor, 2);
  EXPECT_EQ(db().exclusiveDepth, 0);

  // The count read waits (about 2 s) before it gives up, and puts the wait
  // time back.
  lockWaitTimeout = 100;
  db().cursor = 1;
  EXPECT_FALSE(goToLastRecord());
  EXPECT_EQ(dbStatus(), Status::LockViolation);
  EXPECT_EQ(db().cursor, 1);
  EXPECT_EQ(lockWaitTimeout, 100);
  lockWaitTimeout = 0;

  EXPECT_TRUE(db().heldLocks.empty());
  holder.release();
  // Undo the mark, then both files are as they were.
  patchInt(path_, START + 2 * SIZE, 3);
  EXPECT_EQ(readFile(path_), mainBefore);
  EXPECT_EQ(readFile(auxOf(path_)), auxBefore);
  EXPECT_TRUE(addValues({Value::intValue(9), textValue("x")}));
}

TEST_F(RecordLocksTest, CountReadWaitsForRelease) {
  LockHolder holder(path_, 16, 300);
  ASSERT_TRUE(holder.locked());
  db().cursor = 0;
  EXPECT_TRUE(goToLastRecord());
  EXPECT_EQ(db().cursor, 2);
  EXPECT_EQ(lockWaitTimeout, 0);
  EXPECT_TRUE(db().heldLocks.empty());
}

TEST_F(RecordLocksTest, RecordLockHeldElsewhere) {
  std::string mainBefore = readFile(path_);
  LockHolder holder(path_, START + SIZE);  // record 1
  ASSERT_TRUE(holder.locked());
  db().cursor = 1;
  Value v = readField(2);
  EXPECT_EQ(dbStatus(), Status::LockViolation);
  EXPECT_EQ(v.type(), TypeCode::Text);
  EXPECT_EQ(v.textData(), nullptr);
  EXPECT_FALSE(deleteRecord());
  EXPECT_EQ(dbStatus(), Status::LockViolation);
  db().cursor = 0;
  EXPECT_EQ(textOf(readField(2)), "memo 0");
  routineCalls = 0;
  EXPECT_FALSE(findRecord(Value::condition(countAndMiss, nullptr)));
  EXPECT_EQ(dbStatus(), Status::LockViolation);
  EXPECT_EQ(routineCalls, 1);  // record 0, then the find fails at record 1
  EXPECT_EQ(db().cursor, 0);
  EXPECT_TRUE(db().heldLocks.empty());
  EXPECT_EQ(readFile(path_), mainBefore);
}

TEST_F(RecordLocksTest, NewRecordPositionLockedElsewhere) {
  std::string mainBefore = readFile(path_);
  std::string auxBefore = readFile(auxOf(path_));
  LockHolder holder(path_, START + 3 * SIZE);
  ASSERT_TRUE(holder.locked());
  EXPECT_FALSE(addValues({Value::intValue(3), textValue(std::string(900, 'q'))}));
  EXPECT_EQ(dbStatus(), Status::LockViolation);
  EXPECT_EQ(readFile(path_), mainBefore);
  EXPECT_EQ(readFile(auxOf(path_)), auxBefore);
  EXPECT_EQ(db().cursor, 2);
}

// A chain that cannot be written fails the whole add: no record, no block,
// both files as before.
TEST_F(RecordLocksTest, AuxiliaryHeaderLockedElsewhere) {
  std::string mainBefore = readFile(path_);
  std::string auxBefore = readFile(auxOf(path_));
  LockHolder holder(auxOf(path_), 0);
  ASSERT_TRUE(holder.locked());
  EXPECT_FALSE(addValues({Value::intValue(3), textValue(std::string(900, 'q'))}));
  EXPECT_EQ(dbStatus(), Status::LockViolation);
  EXPECT_EQ(db().cursor, 2);
  EXPECT_EQ(readFile(path_), mainBefore);
  EXPECT_EQ(readFile(auxOf(path_)), auxBefore);
  // A memo read takes block locks only: the header lock is not in its way.
  db().cursor = 1;
  EXPECT_EQ(textOf(readField(2)), "memo 1");
}

}  // namespace
}  // namespace sgb::test
