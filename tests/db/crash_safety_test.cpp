// Power lost at every step of a change: an add with two memo chains (from
// appended blocks, and from blocks on the free list), a delete, a purge of
// several chunks and a batch of adds; an add and a batch whose appends go
// straight to the files, each with the journal file of an earlier change
// beside the database (its header cleared, its old records still there).  For every k the power fails at the
// k-th write, length change, sync or name change, once with every unsynced
// step dropped and once with the last write torn; then the real engine
// reopens.  The records read must be exactly those of before or exactly
// those of after, the check must find nothing, and no journal may be left.
// Once the change has run through, a power loss right after it must keep it.
// A full disk (or an I/O error) at every step leaves both files byte for
// byte as they were.

#include <algorithm>
#include <functional>

#include "db/check.h"
#include "db/journal.h"
#include "db/record_batch.h"
#include "tests/db/records_fixture.h"
#include "tests/support/power_loss_file_system.h"

namespace sgb::test {
namespace {

const std::vector<NewField> FIELDS = {{"n", FieldType::Int, 0},
                                       {"m1", FieldType::Memo, 0},
                                       {"t", FieldType::Text, 200},
                                       {"m2", FieldType::Memo, 0}};
const char* const PASSWORD = "pw";

enum class Op { AddAppending, AddReusing, Delete, Purge, Batch, AddOverOldJournal, BatchAppendingDirect };

const char* opName(Op op) {
  switch (op) {
    case Op::AddAppending: return "add_appending_blocks";
    case Op::AddReusing: return "add_reusing_free_blocks";
    case Op::Delete: return "delete";
    case Op::Purge: return "purge_of_several_chunks";
    case Op::Batch: return "batch";
    case Op::AddOverOldJournal: return "add_over_an_old_journal";
    case Op::BatchAppendingDirect: return "batch_appending_straight_to_the_files";
  }
  return "?";
}

std::vector<Value> row(int32_t i, size_t memo1, size_t memo2) {
  return {Value::intValue(i), textValue(std::string(memo1, static_cast<char>('a' + i % 26))),
          textValue("t" + std::to_string(i)),
          textValue(std::string(memo2, static_cast<char>('A' + i % 26)))};
}

class CrashSafetyTest : public RecordsTest, public ::testing::WithParamInterface<Op> {
 protected:
  void SetUp() override {
    path_ = create(FIELDS, "c", PASSWORD);
    aux_ = auxOf(path_);
    open(path_, 1, PASSWORD);
    RecordBatch batch;
    ASSERT_TRUE(batch.begin());
    // 224-byte records: 731 to a chunk, so 1700 records make three.
    const int32_t records = GetParam() == Op::Purge ? 1700 : 6;
    for (int32_t i = 0; i < records; ++i) {
      std::vector<Value> v = row(i, i % 5 == 0 ? 700 : 20, i % 7 == 0 ? 1100 : 0);
      ASSERT_TRUE(addRecord(v)) << i;
    }
    ASSERT_TRUE(batch.commit());
    if (GetParam() == Op::AddOverOldJournal || GetParam() == Op::BatchAppendingDirect) {
      oldJournal_ = readFile(journalPathOf(path_.c_str()).c_str());
      JournalState state = JournalState::Missing;
      ASSERT_EQ(inspectJournal(journalPathOf(path_.c_str()).c_str(), state), FileError::None);
      ASSERT_EQ(state, JournalState::Empty);
      ASSERT_GT(oldJournal_.size(), 100u);
    }
    if (GetParam() == Op::AddReusing) {
      // Chains of three and two blocks go to the free list.
      for (int32_t r : {0, 2}) {
        db().cursor = r;
        ASSERT_TRUE(deleteRecord());
      }
      ASSERT_TRUE(purgeDeletedRecords());
    }
    if (GetParam() == Op::Purge) {
      // Marked in the first chunk and near the end, so that every chunk
      // moves and chains of the file's last blocks are freed.
      for (int32_t r : {3, 800, 1500, 1699}) {
        db().cursor = r;
        ASSERT_TRUE(deleteRecord());
      }
    }
    closeAll();
    pristine_ = readFile(path_);
    pristineAux_ = readFile(aux_);
    before_ = walkDatabase(path_, PASSWORD);
    ASSERT_TRUE(before_.problems.empty());
  }

  void restore() {
    writeFile(path_, pristine_);
    writeFile(aux_, pristineAux_);
    std::remove(journalPathOf(path_.c_str()).c_str());
    if (!oldJournal_.empty()) writeFile(journalPathOf(path_.c_str()).c_str(), oldJournal_);
  }

  // The change under test on the open database; its success flag.
  bool change() {
    switch (GetParam()) {
      case Op::AddAppending:
      case Op::AddOverOldJournal:
      case Op::AddReusing: {
        std::vector<Value> v = row(99, 1200, 501);
        return addRecord(v);
      }
      case Op::Delete:
        db().cursor = 4;
        return deleteRecord();
      case Op::Purge: return purgeDeletedRecords();
      case Op::Batch:
      case Op::BatchAppendingDirect: {
        // Beyond one byte staged, every append goes straight to the files.
        RecordBatch batch(GetParam() == Op::Batch ? RecordBatch::DEFAULT_STAGE_LIMIT : 1);
        if (!batch.begin()) return false;
        for (int32_t i = 100; i < 104; ++i) {
          std::vector<Value> v = row(i, i == 101 ? 0 : 600, i == 102 ? 1500 : 30);
          if (!addRecord(v)) return false;
        }
        return batch.commit();
      }
    }
    return false;
  }

  // Opens with the real file system (which rolls back what is left), checks
  // and walks.
  WalkResult reopenAndWalk() {
    EXPECT_EQ(openDatabase(path_.c_str(), nullptr, false, 1, PASSWORD), 0);
    if (currentDatabase() != nullptr) {
      CheckReport report = checkDatabase(db());
      EXPECT_EQ(report.status, 0);
      for (const CheckFinding& f : report.findings) ADD_FAILURE() << f.message;
    }
    closeAll();
    EXPECT_FALSE(fileExists(journalPathOf(path_.c_str()).c_str()));
    return walkDatabase(path_, PASSWORD);
  }

  std::string path_, aux_, pristine_, pristineAux_, oldJournal_;
  WalkResult before_;
};

TEST_P(CrashSafetyTest, PowerLostAtEveryStep) {
  // The change run through once gives the state after it.
  open(path_, 1, PASSWORD);
  ASSERT_TRUE(change()) << dbStatus();
  closeAll();
  const WalkResult after = walkDatabase(path_, PASSWORD);
  ASSERT_TRUE(after.problems.empty());
  ASSERT_NE(after.allRecords, before_.allRecords);

  for (CrashMode mode : {CrashMode::DropUnsynced, CrashMode::TearLastWrite}) {
    bool ranThrough = false;
    int64_t k = 1;
    for (; !ranThrough && k < 2000; ++k) {
      SCOPED_TRACE(::testing::Message() << "power lost at step " << k << ", mode "
                                        << static_cast<int>(mode));
      restore();
      {
        PowerLossFileSystem disk;
        ScopedFileSystem installed(disk);
        open(path_, 1, PASSWORD);
        disk.crashAt(k, mode);
        const bool ok = change();
        ranThrough = !disk.crashed();
        if (ranThrough) {
          EXPECT_TRUE(ok) << dbStatus();
        }
        closeAll();
        // Without a crash the power fails right after the change: what it
        // reported done must stay.
        ASSERT_EQ(disk.reboot(), FileError::None);
      }
      const WalkResult now = reopenAndWalk();
      for (const std::string& p : now.problems) ADD_FAILURE() << p;
      if (ranThrough) {
        EXPECT_EQ(now.allRecords, after.allRecords);
      } else {
        EXPECT_TRUE(now.allRecords == before_.allRecords || now.allRecords == after.allRecords);
      }
      if (HasFailure()) return;
    }
    EXPECT_TRUE(ranThrough);
    std::printf("%s: %lld steps\n", opName(GetParam()), static_cast<long long>(k - 2));
  }
}

// Every failing call of the file layer, for every k: the change fails and
// both files are byte for byte as before.  The one exception is the sync
// of a journal's clearing (see below): the change is made then, and the
// failure is reported.
TEST_P(CrashSafetyTest, AFailingStepLeavesTheFilesAsTheyWere) {
  for (auto [kind, error] : {std::pair{FaultKind::Write, FileError::DiskFull},
                             std::pair{FaultKind::SetLength, FileError::DiskFull},
                             std::pair{FaultKind::Sync, FileError::HardwareIo},
                             std::pair{FaultKind::Names, FileError::DiskFull}}) {
    restore();
    open(path_, 1, PASSWORD);
    faults.clearFaults();
    ASSERT_TRUE(change());
    const int64_t calls = faults.faultCounter(kind);
    closeAll();
    const std::string afterMain = readFile(path_);
    for (int64_t k = 1; k <= calls; ++k) {
      SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << ", call " << k);
      restore();
      open(path_, 1, PASSWORD);
      faults.clearFaults();
      faults.injectFault(kind, k, error);
      const bool ok = change();
      const int32_t status = dbStatus();
      faults.clearFaults();
      EXPECT_TRUE(db().heldLocks.empty());
      closeAll();
      EXPECT_FALSE(ok);
      EXPECT_NE(status, 0);
      EXPECT_FALSE(fileExists(journalPathOf(path_.c_str()).c_str()));
      // The last sync of a change that wrote straight to the files (the
      // purge, a batch past its stage limit) is its journal's clearing: the
      // change stands then, and the failure is reported.  A change made
      // whole in memory ends with the files' syncs: a failure there undoes
      // it.
      const bool lastSyncClears = GetParam() == Op::Purge || GetParam() == Op::BatchAppendingDirect;
      if (kind == FaultKind::Sync && k == calls && lastSyncClears) {
        EXPECT_TRUE(readFile(path_) == afterMain);
      } else {
        EXPECT_TRUE(readFile(path_) == pristine_) << "main file changed";
        EXPECT_TRUE(readFile(aux_) == pristineAux_) << "auxiliary file changed";
      }
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, CrashSafetyTest,
                         ::testing::Values(Op::AddAppending, Op::AddReusing, Op::Delete, Op::Purge,
                                           Op::Batch, Op::AddOverOldJournal,
                                           Op::BatchAppendingDirect),
                         [](const ::testing::TestParamInfo<Op>& info) {
                           return std::string(opName(info.param));
                         });

}  // namespace
}  // namespace sgb::test
