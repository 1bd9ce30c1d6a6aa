// Deletion marks, the purge (order kept, chunks, cursor), and the free list:
// freed chains at its front, reused first, and trimmed from the end of the
// auxiliary file.

#include "db/chain.h"
#include "db/status.h"
#include "tests/db/records_fixture.h"

namespace sgb::test {
namespace {

const std::vector<NewField> INT_MEMO = {{"n", FieldType::Int, 0}, {"m", FieldType::Memo, 0}};
constexpr int64_t INT_MEMO_START = 116 + 2 * 72;
constexpr int64_t INT_MEMO_SIZE = 12;

class DeletePurgeTest : public RecordsTest {
 protected:
  // Records i = 0..n-1: field 1 = i, memo of memoLength(i) bytes.
  void openWith(int32_t n, const std::vector<int32_t>& memoLengths = {}) {
    path_ = create(INT_MEMO);
    open(path_);
    for (int32_t i = 0; i < n; ++i) {
      int32_t length = i < static_cast<int32_t>(memoLengths.size()) ? memoLengths[i] : 0;
      ASSERT_TRUE(addValues({Value::intValue(i), textValue(std::string(length, 'a' + i % 26))}));
    }
  }
  void remove(std::initializer_list<int32_t> records) {
    for (int32_t r : records) {
      db().cursor = r;
      ASSERT_TRUE(deleteRecord());
    }
  }
  std::vector<int32_t> field1s() {
    std::vector<int32_t> out;
    int32_t count = intAt(path_, 16);
    for (int32_t r = 0; r < count; ++r) out.push_back(intAt(path_, INT_MEMO_START + r * INT_MEMO_SIZE + 4));
    return out;
  }
  int32_t firstBlock(int32_t r) { return intAt(path_, INT_MEMO_START + r * INT_MEMO_SIZE + 8); }
  std::string path_;
};

TEST_F(DeletePurgeTest, PurgeSecondOfFive) {
  openWith(5);
  remove({1});
  db().cursor = 3;
  ASSERT_TRUE(purgeDeletedRecords());
  EXPECT_EQ(db().cursor, 0);
  EXPECT_EQ(intAt(path_, 16), 4);
  EXPECT_EQ(intAt(path_, 20), 6);  // nextSerial untouched
  EXPECT_EQ(fileSize(path_), INT_MEMO_START + 4 * INT_MEMO_SIZE);
  EXPECT_EQ(field1s(), (std::vector<int32_t>{0, 2, 3, 4}));
  EXPECT_EQ(intAt(path_, INT_MEMO_START + INT_MEMO_SIZE), 3);  // serials kept
  EXPECT_TRUE(db().heldLocks.empty());
  EXPECT_EQ(db().exclusiveDepth, 0);
}

TEST_F(DeletePurgeTest, DeleteMarksAndFailures) {
  openWith(3);
  db().cursor = 1;
  ASSERT_TRUE(deleteRecord());
  ASSERT_TRUE(deleteRecord());  // twice: still negative, still success
  EXPECT_EQ(intAt(path_, INT_MEMO_START + INT_MEMO_SIZE), -2);
  EXPECT_EQ(db().cursor, 1);
  EXPECT_EQ(readField(1).asInt(), 1);
  std::string before = readFile(path_);
  struct Case {
    int32_t cursor;
    int32_t status;
  } cases[] = {{-1, Status::NoCurrentRecord},
               {3, Status::NoCurrentRecord},
               {40, Status::NoCurrentRecord},
               {0x7FFFFFFF, Status::NoCurrentRecord}};
  for (const Case& c : cases) {
    db().cursor = c.cursor;
    EXPECT_FALSE(deleteRecord()) << c.cursor;
    EXPECT_EQ(dbStatus(), c.status) << c.cursor;
    EXPECT_EQ(db().cursor, c.cursor);
  }
  EXPECT_EQ(readFile(path_), before);
  EXPECT_TRUE(db().heldLocks.empty());
  closeDatabase();
  EXPECT_FALSE(deleteRecord());
  EXPECT_EQ(dbStatus(), Status::NoCurrentDatabase);
  EXPECT_FALSE(purgeDeletedRecords());
  EXPECT_EQ(dbStatus(), Status::NoCurrentDatabase);
}

TEST_F(DeletePurgeTest, PurgeWithoutMarksWritesNothing) {
  openWith(4, {10, 0, 600, 0});
  std::string mainBefore = readFile(path_);
  std::string auxBefore = readFile(auxOf(path_));
  db().cursor = 2;
  faults.clearFaults();
  ASSERT_TRUE(purgeDeletedRecords());
  EXPECT_EQ(faults.faultCounter(FaultKind::Write), 0);
  EXPECT_EQ(faults.faultCounter(FaultKind::SetLength), 0);
  EXPECT_EQ(db().cursor, 0);
  EXPECT_EQ(readFile(path_), mainBefore);
  EXPECT_EQ(readFile(auxOf(path_)), auxBefore);
}

TEST_F(DeletePurgeTest, PurgeEmptyAndPurgeAll) {
  openWith(0);
  db().cursor = 0;
  EXPECT_TRUE(purgeDeletedRecords());
  EXPECT_EQ(fileSize(path_), INT_MEMO_START);
  for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(addValues({Value::intValue(i), textValue("memo")}));
  remove({0, 1, 2});
  ASSERT_TRUE(purgeDeletedRecords());
  EXPECT_EQ(intAt(path_, 16), 0);
  EXPECT_EQ(intAt(path_, 20), 4);
  EXPECT_EQ(fileSize(path_), INT_MEMO_START);
  EXPECT_EQ(db().cursor, 0);
  EXPECT_EQ(fileSize(auxOf(path_)), 512);  // every block freed and trimmed
  EXPECT_EQ(intAt(auxOf(path_), 16), 1);
  EXPECT_EQ(intAt(auxOf(path_), 20), 0);
  EXPECT_EQ(intAt(auxOf(path_), 24), 0);
  ASSERT_TRUE(addValues({Value::intValue(7)}));
  EXPECT_EQ(intAt(path_, INT_MEMO_START), 4);  // numbering goes on
}

// 163840 / 1638 = 100 records a chunk: 250 records are read as 100, 100, 50.
TEST_F(DeletePurgeTest, PurgeInChunks) {
  path_ = create({{"n", FieldType::Int, 0}, {"t", FieldType::Text, 1630}});
  open(path_);
  ASSERT_EQ(db().recordSize(), 1638);
  for (int32_t i = 0; i < 250; ++i) ASSERT_TRUE(addValues({Value::intValue(i), textValue("t" + std::to_string(i))}));
  std::vector<int32_t> kept;
  for (int32_t i = 0; i < 250; ++i) {
    // Removed: every third, and all of the second chunk's last ten records.
    if (i % 3 == 1 || (i >= 190 && i < 200)) {
      db().cursor = i;
      ASSERT_TRUE(deleteRecord());
    } else {
      kept.push_back(i);
    }
  }
  faults.clearFaults();
  ASSERT_TRUE(purgeDeletedRecords());
  // The header of the journal the adds left (whether a change is to be
  // undone), the count and three chunks, and before the first write the
  // journal's copies of the count and of the records from the first one
  // moved on.
  EXPECT_EQ(faults.faultCounter(FaultKind::Read), 7);
  ASSERT_EQ(intAt(path_, 16), static_cast<int32_t>(kept.size()));
  EXPECT_EQ(fileSize(path_), 116 + 2 * 72 + static_cast<int64_t>(kept.size()) * 1638);
  for (size_t r = 0; r < kept.size(); ++r) {
    db().cursor = static_cast<int32_t>(r);
    ASSERT_EQ(readField(1).asInt(), kept[r]);
    ASSERT_EQ(textOf(readField(2)), "t" + std::to_string(kept[r]));
  }
}

// Freed chains go to the front of the free list in their old order, the
// last purged record's first; the next add takes them first.
TEST_F(DeletePurgeTest, FreedChainsReusedFirst) {
  //           blocks:    1    2,3    4    5,6,7   8
  openWith(5, {100, 1000, 5, 1300, 7});
  ASSERT_EQ(firstBlock(1), 2);
  ASSERT_EQ(firstBlock(3), 5);
  remove({1, 3});
  ASSERT_TRUE(purgeDeletedRecords());
  EXPECT_EQ(freeList(path_), (std::vector<int32_t>{5, 6, 7, 2, 3}));
  EXPECT_EQ(intAt(auxOf(path_), 16), 9);  // block 8 is used: nothing trimmed
  ASSERT_TRUE(addValues({Value::intValue(10), textValue(std::string(1001, 'z'))}));
  EXPECT_EQ(firstBlock(3), 5);
  EXPECT_EQ(freeList(path_), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(intAt(auxOf(path_), 2 * 512), 0);  // the new first free block
  EXPECT_EQ(textOf(readField(2)), std::string(1001, 'z'));
  ASSERT_TRUE(addValues({Value::intValue(11), textValue(std::string(1200, 'y'))}));
  EXPECT_EQ(firstBlock(4), 2);  // 2, 3, then appended 9
  EXPECT_EQ(intAt(auxOf(path_), 3 * 512 + 4), 9);
  EXPECT_EQ(intAt(auxOf(path_), 16), 10);
  EXPECT_TRUE(freeList(path_).empty());
  closeAll();
  WalkResult w = walkDatabase(path_);
  EXPECT_TRUE(w.problems.empty()) << w.problems.front();
  EXPECT_EQ(w.leakedBlocks, 0);
}

// Free blocks at the end of the auxiliary file are taken off the list and
// cut away, older free blocks included.
TEST_F(DeletePurgeTest, TrailingFreeBlocksTrimmed) {
  //           blocks:    1    2,3    4,5
  openWith(3, {100, 1000, 700});
  remove({1});
  ASSERT_TRUE(purgeDeletedRecords());
  EXPECT_EQ(freeList(path_), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(fileSize(auxOf(path_)), 6 * 512);
  remove({1});  // the record that was 2: the file's last blocks
  ASSERT_TRUE(purgeDeletedRecords());
  EXPECT_EQ(intAt(auxOf(path_), 16), 2);
  EXPECT_EQ(intAt(auxOf(path_), 20), 0);
  EXPECT_EQ(intAt(auxOf(path_), 24), 0);
  EXPECT_EQ(fileSize(auxOf(path_)), 2 * 512);
  EXPECT_TRUE(freeList(path_).empty());
  EXPECT_EQ(textOf(readField(2)), std::string(100, 'a'));
  closeAll();
  WalkResult w = walkDatabase(path_);
  EXPECT_TRUE(w.problems.empty()) << w.problems.front();
}

// Trimming stops at a used block; free blocks below it stay listed.
TEST_F(DeletePurgeTest, TrimStopsAtUsedBlock) {
  //           blocks:    1    2    3    4,5
  openWith(4, {100, 100, 100, 600});
  remove({0, 3});
  ASSERT_TRUE(purgeDeletedRecords());
  EXPECT_EQ(freeList(path_), (std::vector<int32_t>{1}));
  EXPECT_EQ(fileSize(auxOf(path_)), 4 * 512);
  closeAll();
  WalkResult w = walkDatabase(path_);
  EXPECT_TRUE(w.problems.empty()) << w.problems.front();
  EXPECT_EQ(w.liveRecords.size(), 2u);
}

// A looping or broken chain of a purged record ends in -59; the purge still
// removes the record, nothing hangs, and the free list stays sound.
TEST_F(DeletePurgeTest, DamagedChainOfPurgedRecord) {
  struct Case {
    const char* what;
    int64_t block;
    int64_t offset;
    int32_t value;
  } cases[] = {{"loop", 3, 4, 2}, {"past the file", 2, 4, 50}, {"already free", 3, 8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    closeAll();
    TempDir dir;
    path_ = dir.file("d.EDB");
    ASSERT_EQ(createDatabaseFiles(path_.c_str(), INT_MEMO, nullptr), 0);
    open(path_);
    for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(addValues({Value::intValue(i), textValue(std::string(1200, 'k'))}));
    // record 0: blocks 1..3; its third block is damaged
    patchInt(auxOf(path_), c.block * 512 + c.offset, c.value);
    std::string auxBefore = readFile(auxOf(path_));
    remove({0});
    EXPECT_FALSE(purgeDeletedRecords());
    EXPECT_EQ(dbStatus(), Status::AuxAccessFailed);
    EXPECT_EQ(intAt(path_, 16), 2);
    EXPECT_EQ(db().cursor, 0);
    EXPECT_EQ(readFile(auxOf(path_)), auxBefore);  // nothing freed
    EXPECT_EQ(freeChain(db().auxFile.get(), 1), Status::AuxAccessFailed);
    EXPECT_EQ(textOf(readField(2)), std::string(1200, 'k'));
    closeAll();
    WalkResult w = walkDatabase(path_);
    EXPECT_TRUE(w.problems.empty()) << w.problems.front();
    EXPECT_EQ(w.leakedBlocks, 3);
  }
}

TEST_F(DeletePurgeTest, FreeChainArguments) {
  openWith(1, {10});
  EXPECT_EQ(freeChain(nullptr, 1), Status::AuxAccessFailed);
  EXPECT_EQ(freeChain(db().auxFile.get(), -1), Status::AuxAccessFailed);
  EXPECT_EQ(freeChain(db().auxFile.get(), 2), Status::AuxAccessFailed);  // past the file
  EXPECT_EQ(freeChain(db().auxFile.get(), 0), 0);
  EXPECT_EQ(intAt(auxOf(path_), 16), 2);
}

TEST_F(DeletePurgeTest, PurgeOfDatabaseWithoutChains) {
  path_ = create({{"n", FieldType::Int, 0}});
  open(path_);
  for (int32_t i = 0; i < 4; ++i) ASSERT_TRUE(addValues({Value::intValue(i)}));
  db().cursor = 0;
  ASSERT_TRUE(deleteRecord());
  db().cursor = 3;
  ASSERT_TRUE(deleteRecord());
  ASSERT_TRUE(purgeDeletedRecords());
  EXPECT_EQ(intAt(path_, 16), 2);
  EXPECT_EQ(intAt(path_, 116 + 72 + 4), 1);
  EXPECT_EQ(intAt(path_, 116 + 72 + 12), 2);
}

}  // namespace
}  // namespace sgb::test
