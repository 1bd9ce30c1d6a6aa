// Fault injection: adding (with memos), deleting and purging, with the k-th
// read, write, length change or lock of the file layer failing, for every k
// until the command runs through.  Afterwards the database opens, both files
// are sound (no chain shared, dangling or looping; the free list exact),
// every record live before is still there (but the one deleted), and the
// status is the failing step's.

#include <algorithm>

#include "db/status.h"
#include "tests/db/records_fixture.h"

namespace sgb::test {
namespace {

const std::vector<NewField> FIELDS = {{"n", FieldType::Int, 0},
                                       {"m1", FieldType::Memo, 0},
                                       {"t", FieldType::Text, 8},
                                       {"m2", FieldType::Memo, 0}};

enum class Op { Add, Delete, Purge };

const char* opName(Op op) {
  switch (op) {
    case Op::Add: return "add";
    case Op::Delete: return "delete";
    case Op::Purge: return "purge";
  }
  return "?";
}

const char* kindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::Read: return "read";
    case FaultKind::Write: return "write";
    case FaultKind::SetLength: return "setLength";
    case FaultKind::Lock: return "lock";
    case FaultKind::Sync: return "sync";
    case FaultKind::Names: return "names";
  }
  return "?";
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class RecordFaultsTest : public RecordsTest,
                         public ::testing::WithParamInterface<std::tuple<Op, FaultKind>> {
 protected:
  // Six records, one purged before (so the free list holds three blocks);
  // the last records' chains are the file's last blocks.
  std::string build(const TempDir& dir) {
    std::string path = dir.file("f.EDB");
    EXPECT_EQ(createDatabaseFiles(path.c_str(), FIELDS, nullptr), 0);
    EXPECT_EQ(openDatabase(path.c_str()), 0);
    const int32_t lengths[][2] = {{0, 300}, {1200, 0}, {501, 10}, {20, 1000}, {0, 0}, {700, 700}};
    int32_t i = 0;
    for (const auto& l : lengths) {
      EXPECT_TRUE(addValues({Value::intValue(i), textValue(std::string(l[0], 'a' + i)),
                             textValue("t" + std::to_string(i)),
                             textValue(std::string(l[1], 'A' + i))}));
      ++i;
    }
    db().cursor = 2;
    EXPECT_TRUE(deleteRecord());
    EXPECT_TRUE(purgeDeletedRecords());
    return path;
  }
};

TEST_P(RecordFaultsTest, EveryStepFailing) {
  const Op op = std::get<0>(GetParam());
  const FaultKind kind = std::get<1>(GetParam());
  bool ranThrough = false;
  for (int64_t k = 1; k <= 400 && !ranThrough; ++k) {
    SCOPED_TRACE(::testing::Message() << opName(op) << ", " << kindName(kind) << " " << k);
    closeAll();
    TempDir dir;
    std::string path = build(dir);
    ASSERT_EQ(freeList(path).size(), 3u);
    std::string target;  // the record that the delete removes
    if (op == Op::Purge) {
      for (int32_t r : {1, 4}) {  // a middle record, and the one with the last blocks
        db().cursor = r;
        ASSERT_TRUE(deleteRecord());
      }
    }
    WalkResult before = walkDatabase(path);
    ASSERT_TRUE(before.problems.empty());
    if (op == Op::Delete) target = before.allRecords[3];

    db().cursor = 3;
    faults.clearFaults();
    faults.injectFault(kind, k);
    switch (op) {
      case Op::Add:
        addValues({Value::intValue(99), textValue(std::string(1100, 'x')), textValue("new"),
                   textValue(std::string(300, 'y'))});
        break;
      // DbStatus is read below.
      case Op::Delete: (void)deleteRecord(); break;
      case Op::Purge: (void)purgeDeletedRecords(); break;
    }
    const int32_t status = dbStatus();
    const bool consumed = faults.faultCounter(kind) >= k;
    faults.clearFaults();
    EXPECT_TRUE(db().heldLocks.empty());
    EXPECT_EQ(db().exclusiveDepth, 0);
    closeAll();

    WalkResult after = walkDatabase(path);
    ASSERT_TRUE(after.opened);
    for (const std::string& p : after.problems) ADD_FAILURE() << p;
    EXPECT_EQ(openDatabase(path.c_str()), 0);
    closeAll();

    std::vector<std::string> was = sorted(before.liveRecords);
    std::vector<std::string> is = sorted(after.liveRecords);
    switch (op) {
      case Op::Add:
        EXPECT_TRUE(std::includes(is.begin(), is.end(), was.begin(), was.end()));
        EXPECT_LE(is.size(), was.size() + 1);
        break;
      case Op::Delete: {
        std::vector<std::string> without = was;
        without.erase(std::find(without.begin(), without.end(), target));
        EXPECT_TRUE(is == was || is == without);
        break;
      }
      case Op::Purge:
        EXPECT_EQ(is, was);
        EXPECT_TRUE(after.allRecords.size() == was.size() ||
                    after.allRecords.size() == before.allRecords.size());
        break;
    }

    if (!consumed) {
      EXPECT_EQ(status, 0);
      ranThrough = true;
    } else if (kind == FaultKind::Lock) {
      // A refused release is not reported; a refused lock is.
      EXPECT_TRUE(status == 0 || status == Status::HardwareFault) << status;
    } else {
      EXPECT_EQ(status, Status::HardwareFault);
    }
  }
  EXPECT_TRUE(ranThrough);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RecordFaultsTest,
    ::testing::Combine(::testing::Values(Op::Add, Op::Delete, Op::Purge),
                       ::testing::Values(FaultKind::Read, FaultKind::Write, FaultKind::SetLength,
                                         FaultKind::Lock)),
    [](const ::testing::TestParamInfo<std::tuple<Op, FaultKind>>& info) {
      return std::string(opName(std::get<0>(info.param))) + "_" + kindName(std::get<1>(info.param));
    });

}  // namespace
}  // namespace sgb::test
