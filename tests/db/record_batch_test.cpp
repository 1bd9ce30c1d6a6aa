// A batch of adds: the same bytes as the adds made one by one (staged
// whole, and with its appends written straight to the files), nothing below
// the files' old lengths before commit, nothing after a rollback or a
// failed add, the count lock and the auxiliary header's lock held
// throughout, and a close in the middle that drops them.

#include "db/journal.h"
#include "db/record_batch.h"
#include "tests/db/records_fixture.h"
#include "tests/support/lock_holder.h"

namespace sgb::test {
namespace {

const std::vector<NewField> FIELDS = {{"n", FieldType::Int, 0},
                                       {"t", FieldType::Text, 8},
                                       {"m", FieldType::Memo, 0}};

std::vector<Value> row(int32_t i) {
  return {Value::intValue(i), textValue("t" + std::to_string(i)),
          textValue(std::string(static_cast<size_t>(i) * 170, static_cast<char>('a' + i)))};
}

class RecordBatchTest : public RecordsTest {
 protected:
  void SetUp() override {
    path_ = create(FIELDS, "b");
    aux_ = auxOf(path_);
    open(path_);
    for (int32_t i = 0; i < 3; ++i) {
      std::vector<Value> v = row(i + 1);
      ASSERT_TRUE(addRecord(v));
    }
    db().cursor = 1;
    ASSERT_TRUE(deleteRecord());
    ASSERT_TRUE(purgeDeletedRecords());  // free blocks for the batch to take
    closeAll();
    main_ = readFile(path_);
    auxBytes_ = readFile(aux_);
  }

  void expectUnchanged() {
    EXPECT_TRUE(readFile(path_) == main_);
    EXPECT_TRUE(readFile(aux_) == auxBytes_);
    JournalState state = JournalState::Missing;
    EXPECT_EQ(inspectJournal(journalPathOf(path_.c_str()).c_str(), state), FileError::None);
    EXPECT_NE(state, JournalState::Valid);
  }

  std::string path_, aux_, main_, auxBytes_;
};

TEST_F(RecordBatchTest, CommitWritesWhatTheAddsOneByOneWrite) {
  open(path_);
  for (int32_t i = 4; i < 9; ++i) {
    std::vector<Value> v = row(i);
    ASSERT_TRUE(addRecord(v));
  }
  closeAll();
  const std::string oneByOne = readFile(path_);
  const std::string oneByOneAux = readFile(aux_);
  writeFile(path_, main_);
  writeFile(aux_, auxBytes_);

  // Staged whole, and with every append written straight to the files.
  for (int64_t limit : {RecordBatch::DEFAULT_STAGE_LIMIT, int64_t{1}}) {
    SCOPED_TRACE("stage limit " + std::to_string(limit));
    writeFile(path_, main_);
    writeFile(aux_, auxBytes_);
    open(path_);
    RecordBatch batch(limit);
    ASSERT_TRUE(batch.begin());
    for (int32_t i = 4; i < 9; ++i) {
      std::vector<Value> v = row(i);
      ASSERT_TRUE(addRecord(v));
      // The batch reads its own adds.
      EXPECT_EQ(readField(1).asInt(), i);
      EXPECT_EQ(textOf(readField(3)), std::string(static_cast<size_t>(i) * 170, 'a' + i));
    }
    // Nothing of them below the old lengths reached the files yet.
    if (limit == RecordBatch::DEFAULT_STAGE_LIMIT) expectUnchanged();
    EXPECT_EQ(readFile(path_).substr(0, main_.size()), main_);
    EXPECT_EQ(readFile(aux_).substr(0, auxBytes_.size()), auxBytes_);
    ASSERT_TRUE(batch.commit()) << dbStatus();
    EXPECT_FALSE(batch.active());
    closeAll();
    EXPECT_TRUE(readFile(path_) == oneByOne);
    EXPECT_TRUE(readFile(aux_) == oneByOneAux);
  }
}

TEST_F(RecordBatchTest, RollbackAndFailedAddsLeaveTheFilesAsTheyWere) {
  for (int64_t limit : {RecordBatch::DEFAULT_STAGE_LIMIT, int64_t{1}}) {
    SCOPED_TRACE("stage limit " + std::to_string(limit));
    open(path_);
    {
      RecordBatch batch(limit);
      ASSERT_TRUE(batch.begin());
      std::vector<Value> v = row(5);
      ASSERT_TRUE(addRecord(v));
      batch.rollback();
      EXPECT_EQ(db().cursor, 0);  // where begin() found it
    }
    {
      RecordBatch batch(limit);  // destroyed open: rolled back
      ASSERT_TRUE(batch.begin());
      std::vector<Value> v = row(6);
      ASSERT_TRUE(addRecord(v));
    }
    expectUnchanged();
    {
      // The free block's header claims bytes, as if it were in use: the add
      // that would take it fails (nothing of the batch touches the files
      // before that, so only a block on disk can make an add fail here).
      closeAll();
      const int64_t freeBlock = intAt(aux_, 24);
      ASSERT_GT(freeBlock, 0);
      patchInt(aux_, freeBlock * 512 + 8, 5);
      const std::string damagedAux = readFile(aux_);
      open(path_);
      RecordBatch batch(limit);
      ASSERT_TRUE(batch.begin());
      std::vector<Value> v = {Value::intValue(6), textValue("t6"), textValue("")};
      ASSERT_TRUE(addRecord(v));
      std::vector<Value> w = row(7);
      EXPECT_FALSE(addRecord(w));
      std::vector<Value> x = {Value::intValue(8), textValue("t8"), textValue("")};
      EXPECT_TRUE(addRecord(x));
      EXPECT_FALSE(batch.commit());  // spoilt: nothing goes in
      EXPECT_EQ(dbStatus(), -59);
      closeAll();
      EXPECT_TRUE(readFile(aux_) == damagedAux);
      writeFile(aux_, auxBytes_);
      open(path_);
    }
    expectUnchanged();
    // A purge waits for the batch to end; a delete joins it.
    {
      RecordBatch batch(limit);
      ASSERT_TRUE(batch.begin());
      RecordBatch second(limit);
      EXPECT_FALSE(second.begin());
      EXPECT_EQ(dbStatus(), -1);
      db().cursor = 0;
      EXPECT_TRUE(deleteRecord());
      EXPECT_FALSE(purgeDeletedRecords());
      EXPECT_EQ(dbStatus(), -1);
    }
    expectUnchanged();
    closeAll();
  }
}

TEST_F(RecordBatchTest, HoldsTheCountLockAndEndsWithAClose) {
  open(path_);
  {
    RecordBatch batch;
    ASSERT_TRUE(batch.begin());
    {
      LockHolder other(path_, 16);
      EXPECT_FALSE(other.locked());  // another process cannot add meanwhile
    }
    {
      LockHolder other(aux_, 0);
      EXPECT_FALSE(other.locked());  // nor free a chain
    }
    std::vector<Value> v = row(4);
    ASSERT_TRUE(addRecord(v));
    closeAll();  // the batch's adds are dropped with the database
    EXPECT_FALSE(batch.commit());
  }
  expectUnchanged();
  // Another process holding the count lock keeps a batch from starting.
  open(path_);
  LockHolder holder(path_, 16);
  ASSERT_TRUE(holder.locked());
  RecordBatch batch;
  EXPECT_FALSE(batch.begin());
  EXPECT_EQ(dbStatus(), -13);
}

}  // namespace
}  // namespace sgb::test
