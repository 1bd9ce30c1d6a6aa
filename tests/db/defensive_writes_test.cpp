// Damaged files that an add must refuse without writing a byte: a free list
// that names a live block, a free list shorter than its count, a nextSerial
// at its limit.  A FIFO given as the database is refused at once.  The find
// reports its own scan's status, not what the condition's reads left.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "db/journal.h"
#include "tests/db/records_fixture.h"

namespace sgb::test {
namespace {

const std::vector<NewField> FIELDS = {{"n", FieldType::Int, 0}, {"m", FieldType::Memo, 0}};

// AuxHeader fields.
constexpr int64_t FREE_COUNT = 20;
constexpr int64_t FIRST_FREE = 24;
constexpr int64_t NEXT_SERIAL = 20;

class DefensiveWritesTest : public RecordsTest {
 protected:
  // Records 0 to 4 with memos of 1, 2, 1, 1 and 1 blocks (blocks 1, 2-3,
  // 4, 5, 6); with freed set, record 2 is purged: block 4 is the free list.
  void build(bool freed) {
    path_ = create(FIELDS);
    aux_ = auxOf(path_);
    open(path_);
    const size_t sizes[] = {10, 700, 20, 30, 40};
    for (int32_t i = 0; i < 5; ++i) {
      ASSERT_TRUE(addValues({Value::intValue(i), textValue(std::string(sizes[i], 'a' + i))}));
    }
    if (freed) {
      db().cursor = 2;
      ASSERT_TRUE(deleteRecord());
      ASSERT_TRUE(purgeDeletedRecords());
      ASSERT_EQ(freeList(path_), std::vector<int32_t>{4});
    }
    closeAll();
  }

  // The add of a memo of memoBytes fails with status and leaves both files
  // as they were; the files still open.
  void expectRefused(size_t memoBytes, int32_t status) {
    const std::string main = readFile(path_);
    const std::string aux = readFile(aux_);
    open(path_);
    EXPECT_FALSE(addValues({Value::intValue(9), textValue(std::string(memoBytes, 'z'))}));
    EXPECT_EQ(dbStatus(), status);
    closeAll();
    EXPECT_TRUE(readFile(path_) == main);
    EXPECT_TRUE(readFile(aux_) == aux);
    EXPECT_FALSE(fileExists(journalPathOf(path_.c_str()).c_str()));
    EXPECT_EQ(openDatabase(path_.c_str()), 0);
    closeAll();
  }

  std::string path_, aux_;
};

TEST_F(DefensiveWritesTest, AFreeListThatNamesALiveBlockIsNotTaken) {
  build(false);
  patchInt(aux_, FREE_COUNT, 1);
  patchInt(aux_, FIRST_FREE, 1);  // record 0's memo
  expectRefused(10, -59);
  // The memo that the add would have overwritten reads back whole.
  open(path_);
  ASSERT_TRUE(goToRecord(1));
  EXPECT_EQ(textOf(readField(2)), std::string(10, 'a'));
}

TEST_F(DefensiveWritesTest, AFreeListShorterThanItsCountIsNotFollowed) {
  build(true);
  patchInt(aux_, FREE_COUNT, 2);  // one block on the list
  // One block would leave the count at 1 with no block to name; two would
  // take block 0.
  expectRefused(20, -59);
  expectRefused(900, -59);
}

TEST_F(DefensiveWritesTest, AFreeBlockWithTheWrongBackLinkIsNotTaken) {
  build(true);
  // The records with blocks 1 and 5 purged as well: the list is 5, 1, 4.
  open(path_);
  for (int32_t r : {0, 2}) {
    db().cursor = r;
    ASSERT_TRUE(deleteRecord());
  }
  ASSERT_TRUE(purgeDeletedRecords());
  closeAll();
  ASSERT_EQ(freeList(path_), (std::vector<int32_t>{5, 1, 4}));
  patchInt(aux_, 1 * 512, 3);  // block 1's prevBlock names a block of a live chain
  expectRefused(900, -59);
  // A memo that needs only the head is added.
  open(path_);
  EXPECT_TRUE(addValues({Value::intValue(9), textValue("short")}));
}

TEST_F(DefensiveWritesTest, AnAddAtTheLastSerialIsRefused) {
  build(false);
  patchInt(path_, NEXT_SERIAL, 2147483647);
  expectRefused(0, -63);
  expectRefused(10, -63);
  // One below the limit is the last add there can be.
  patchInt(path_, NEXT_SERIAL, 2147483646);
  open(path_);
  EXPECT_TRUE(addValues({Value::intValue(9)}));
  EXPECT_FALSE(addValues({Value::intValue(10)}));
  EXPECT_EQ(dbStatus(), -63);
  closeAll();
  EXPECT_EQ(intAt(path_, NEXT_SERIAL), 2147483647);
  EXPECT_EQ(openDatabase(path_.c_str()), 0);
}

TEST_F(DefensiveWritesTest, AFifoIsRefusedAtOnce) {
  const std::string fifo = dir_.file("pipe.EDB");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly);
    // In a child, so that a blocking open cannot hang the test: the alarm
    // ends it after a second.
    ProcessResult r = runInChild([&] {
      alarm(1);
      return openDatabase(fifo.c_str(), nullptr, readOnly) == -6 ? 0 : 1;
    });
    EXPECT_EQ(r.exitCode, 0) << "signal " << r.signal;
  }
  // So is a device.
  ASSERT_EQ(symlink("/dev/null", dir_.file("device.EDB").c_str()), 0);
  EXPECT_EQ(openDatabase(dir_.file("device.EDB").c_str()), -6);
}

// Record 0's memo chain is damaged; record 1 is the one looked for.
struct MemoProbe {
  int32_t wanted = 0;
  int32_t calls = 0;
};

Value memoThenNumber(void* context) {
  MemoProbe& p = *static_cast<MemoProbe*>(context);
  ++p.calls;
  readField(2);  // a damaged chain sets DbStatus -59 here
  return Value::logical(readField(1).asInt() == p.wanted);
}

TEST_F(DefensiveWritesTest, TheFindsStatusIsItsScansOwn) {
  build(false);
  patchInt(aux_, 1 * 512 + 8, 600);  // record 0's only block claims 600 bytes
  open(path_);
  for (int32_t wanted : {1, 4, 7}) {
    SCOPED_TRACE(wanted);
    goToFirstRecord();
    MemoProbe probe;
    probe.wanted = wanted;
    const bool found = findRecord(Value::condition(memoThenNumber, &probe));
    EXPECT_EQ(found, wanted != 7);
    EXPECT_EQ(dbStatus(), 0);
    EXPECT_EQ(db().cursor, wanted != 7 ? wanted : 0);
    EXPECT_EQ(probe.calls, wanted != 7 ? wanted + 1 : 5);
  }
}

}  // namespace
}  // namespace sgb::test
