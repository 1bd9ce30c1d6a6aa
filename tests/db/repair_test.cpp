// Repair of damaged databases: each damage made by patching the files
// through the engine's own files (so the same patches work enciphered), then
// the repair, then the check and every value read back.
//
// Fixture: fields n int at 4, m memo at 8, k memo at 12 (recordSize 16,
// dataStart 332).  Record i (1-based, serial i) holds n = i, a memo m of
// 1 + 90 * i bytes (two blocks from record 6 on) and k = "k<i>".
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/add_record.h"
#include "db/check.h"
#include "db/cursor.h"
#include "db/delete_purge.h"
#include "db/journal.h"
#include "db/record_io.h"
#include "db/repair.h"
#include "tests/db/database_fixture.h"
#include "tests/support/power_loss_file_system.h"

namespace sgb::test {
namespace {

// A journal may stay beside the database after its change (empty); none
// may hold a change still to be undone.
bool changeLeftToUndo(const std::string& mainPath) {
  JournalState state = JournalState::Missing;
  EXPECT_EQ(inspectJournal((mainPath + "-journal").c_str(), state), FileError::None);
  return state == JournalState::Valid;
}

const std::vector<NewField> FIELDS = {
    {"n", FieldType::Int, 0}, {"m", FieldType::Memo, 0}, {"k", FieldType::Memo, 0}};
constexpr int64_t DATA_START = 116 + 3 * 72;
constexpr int64_t RECORD_SIZE = 16;
constexpr int64_t M_OFFSET = 8;
constexpr int RECORDS = 12;

int64_t recordAt(int r) { return DATA_START + (r - 1) * RECORD_SIZE; }  // 1-based

std::string textOf(const Value& v) { return v.textData() ? v.textData() : ""; }
std::string memoOf(int i) { return std::string(static_cast<size_t>(1 + 90 * i), static_cast<char>('a' + i)); }
std::string keyOf(int i) { return "k" + std::to_string(i); }

struct Row {
  int32_t serial;
  int32_t n;
  std::string m, k;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.serial << ", " << r.n << ", " << r.m.size() << " bytes, " << r.k << "}";
}

class RepairTest : public DatabaseTest, public ::testing::WithParamInterface<const char*> {
 public:
  void SetUp() override {
    main_ = create("r", FIELDS, password());
    aux_ = auxiliaryFileName(main_);
    ASSERT_EQ(openDatabase(main_.c_str(), nullptr, false, 1, password()), 0);
    for (int i = 1; i <= RECORDS; ++i) {
      Value values[3] = {Value::intValue(i), Value::textCopy(memoOf(i)), Value::textCopy(keyOf(i))};
      ASSERT_TRUE(addRecord(values));
    }
    closeDatabase();
  }

  const char* password() const { return GetParam()[0] ? GetParam() : nullptr; }

  // Changes the files through an open database: plain bytes at positions,
  // enciphered as the database is.
  void patch(const std::function<void(DatabaseFile&)>& change) {
    ASSERT_EQ(openDatabase(main_.c_str(), nullptr, false, 1, password()), 0);
    change(*currentDatabase());
    closeDatabase();
  }
  static void put(CipherFile& file, int64_t position, int32_t value) {
    uint8_t bytes[4];
    putInt32(bytes, value);
    ASSERT_EQ(writeAll(file, position, bytes, 4), 0);
  }
  static int32_t get(CipherFile& file, int64_t position) {
    uint8_t bytes[4] = {};
    EXPECT_EQ(readExact(file, position, bytes, 4, -62), 0);
    return getInt32(bytes);
  }

  std::vector<Row> rows() {
    std::vector<Row> out;
    EXPECT_EQ(openDatabase(main_.c_str(), nullptr, true, 1, password()), 0);
    DatabaseFile& db = *currentDatabase();
    int32_t count = 0;
    EXPECT_EQ(readRecordCount(db, count), 0);
    for (int32_t r = 0; r < count; ++r) {
      db.cursor = r;
      Row row;
      uint8_t serial[4];
      EXPECT_EQ(readExact(*db.file, db.recordPosition(r), serial, 4, -62), 0);
      row.serial = getInt32(serial);
      row.n = readField(1).asInt();
      EXPECT_EQ(dbStatus(), 0);
      row.m = textOf(readField(2));
      EXPECT_EQ(dbStatus(), 0) << "record " << r + 1;
      row.k = textOf(readField(3));
      EXPECT_EQ(dbStatus(), 0) << "record " << r + 1;
      out.push_back(row);
    }
    closeDatabase();
    return out;
  }

  static std::vector<Row> expected(const std::vector<int>& serials) {
    std::vector<Row> out;
    for (int i : serials) out.push_back({i, i, memoOf(i), keyOf(i)});
    return out;
  }

  CheckReport check() {
    CheckReport report;
    EXPECT_EQ(openDatabase(main_.c_str(), nullptr, true, 1, password()), 0);
    report = checkDatabase(*currentDatabase());
    closeDatabase();
    return report;
  }

  static std::string describe(const RepairReport& r) {
    std::string s = "status " + std::to_string(r.status) + " " + r.error + "\n";
    for (const std::string& step : r.steps) s += "  " + step + "\n";
    return s;
  }
  static std::string describe(const CheckReport& r) {
    std::string s;
    for (const auto& f : r.findings) s += (f.corrupt ? "corrupt: " : "warning: ") + f.message + "\n";
    return s;
  }
  static bool mentions(const RepairReport& r, const std::string& text) {
    for (const std::string& step : r.steps) {
      if (step.find(text) != std::string::npos) return true;
    }
    return false;
  }

  RepairReport repairClean() {
    const std::string mainBefore = readFile(main_), auxBefore = readFile(aux_);
    RepairReport r = repairDatabase(main_.c_str(), password());
    EXPECT_EQ(r.status, 0) << describe(r);
    // The copies hold the damaged files as they were.
    EXPECT_EQ(readFile(main_ + ".bak"), mainBefore);
    EXPECT_EQ(readFile(aux_ + ".bak"), auxBefore);
    CheckReport c = check();
    EXPECT_EQ(c.status, 0);
    EXPECT_TRUE(c.findings.empty()) << describe(c);
    return r;
  }

  std::string main_, aux_;
};

std::vector<int> oneTo(int n) {
  std::vector<int> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

// A compaction stopped after moving records down but before it counted and
// cut them: the last record is there twice, sharing its chains, and the
// purged record's chains are already free.
TEST_P(RepairTest, InterruptedCompactionLosesOnlyTheCopy) {
  patch([](DatabaseFile& db) {
    db.cursor = 4;  // record 5
    ASSERT_TRUE(deleteRecord());
    ASSERT_TRUE(purgeDeletedRecords());
    std::vector<uint8_t> last(RECORD_SIZE);
    ASSERT_EQ(readExact(*db.file, recordAt(RECORDS - 1), last.data(), RECORD_SIZE, -62), 0);
    ASSERT_EQ(writeAll(*db.file, recordAt(RECORDS), last.data(), RECORD_SIZE), 0);
    put(*db.file, COUNT_POSITION, RECORDS);
  });
  ASSERT_TRUE(check().corrupt());
  RepairReport r = repairClean();
  EXPECT_TRUE(mentions(r, "record 12 (serial 12) removed: a byte-identical copy of record 11")) << describe(r);
  std::vector<int> serials = oneTo(RECORDS);
  serials.erase(serials.begin() + 4);
  EXPECT_EQ(rows(), expected(serials));
}

// One broken chain among many: that one field comes back empty and is
// named; every other value of every record comes back.
TEST_P(RepairTest, BrokenChainEmptiesOnlyItsField) {
  const struct {
    const char* name;
    int32_t at;  // position in the first block of record 7's memo m
    int32_t value;
    const char* why;
  } cases[] = {
      {"next out of range", 4, 9999, "block 9999 is not a block of the auxiliary file"},
      {"length out of range", 8, 600, "has length 600"},
      {"loop", 4, -1, "loops back"},  // -1: the block's own number
  };
  const std::string cleanMain = readFile(main_), cleanAux = readFile(aux_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(main_, cleanMain);
    writeFile(aux_, cleanAux);
    std::remove((main_ + ".bak").c_str());
    std::remove((aux_ + ".bak").c_str());
    patch([&](DatabaseFile& db) {
      const int32_t first = get(*db.file, recordAt(7) + M_OFFSET);
      put(*db.auxFile, int64_t{first} * 512 + c.at, c.value == -1 ? first : c.value);
    });
    ASSERT_TRUE(check().corrupt());
    RepairReport r = repairClean();
    EXPECT_TRUE(mentions(r, "record 7 (serial 7) field 2 \"m\": its chain from block")) << describe(r);
    EXPECT_TRUE(mentions(r, c.why)) << describe(r);
    std::vector<Row> want = expected(oneTo(RECORDS));
    want[6].m.clear();
    EXPECT_EQ(rows(), want);
  }
}

// Blocks that nothing uses, a free list that names a used block, and bytes
// after the last record and block.
TEST_P(RepairTest, LeakedBlocksAndTrailingBytes) {
  patch([](DatabaseFile& db) {
    put(*db.file, recordAt(3) + M_OFFSET, 0);  // record 3's memo m leaks
    int64_t mainLength = 0, auxLength = 0;
    ASSERT_EQ(fileLength(*db.file, mainLength), 0);
    ASSERT_EQ(fileLength(*db.auxFile, auxLength), 0);
    uint8_t junk[700] = {1, 2, 3};
    ASSERT_EQ(writeAll(*db.file, mainLength, junk, 7), 0);
    ASSERT_EQ(writeAll(*db.auxFile, auxLength, junk, 700), 0);
    put(*db.auxFile, 20, 1);  // freeBlockCount 1, firstFreeBlock 1: in use
    put(*db.auxFile, 24, 1);
  });
  RepairReport r = repairClean();
  EXPECT_TRUE(mentions(r, "that nothing used are free again")) << describe(r);
  EXPECT_TRUE(mentions(r, "7 bytes after the last record cut away")) << describe(r);
  EXPECT_EQ(fileSize(main_), DATA_START + RECORDS * RECORD_SIZE);
  std::vector<Row> want = expected(oneTo(RECORDS));
  want[2].m.clear();
  EXPECT_EQ(rows(), want);
  // The next add takes a free block, never a used one.
  ASSERT_EQ(openDatabase(main_.c_str(), nullptr, false, 1, password()), 0);
  Value values[3] = {Value::intValue(13), Value::textCopy(memoOf(13)), Value::textCopy(keyOf(13))};
  ASSERT_TRUE(addRecord(values));
  closeDatabase();
  want.push_back({13, 13, memoOf(13), keyOf(13)});
  EXPECT_EQ(rows(), want);
  EXPECT_TRUE(check().findings.empty()) << describe(check());
}

// A lowered recordCount: the records after it are counted again, an add's
// uncounted record after them is cut away.
TEST_P(RepairTest, LoweredCountTakesRecordsBack) {
  patch([](DatabaseFile& db) {
    std::vector<uint8_t> uncounted(RECORD_SIZE, 0);
    putInt32(uncounted.data(), RECORDS + 1);  // serial nextSerial: not yet counted
    ASSERT_EQ(writeAll(*db.file, recordAt(RECORDS + 1), uncounted.data(), RECORD_SIZE), 0);
    put(*db.file, COUNT_POSITION, 9);
  });
  ASSERT_TRUE(check().corrupt());
  RepairReport r = repairClean();
  EXPECT_TRUE(mentions(r, "3 records after the last counted one (records 10 to 12)")) << describe(r);
  EXPECT_EQ(rows(), expected(oneTo(RECORDS)));
}

TEST_P(RepairTest, CleanDatabaseIsLeftAloneWithoutCopies) {
  const std::string mainBefore = readFile(main_), auxBefore = readFile(aux_);
  RepairReport r = repairDatabase(main_.c_str(), password());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.steps.empty()) << describe(r);
  EXPECT_EQ(readFile(main_), mainBefore);
  EXPECT_EQ(readFile(aux_), auxBefore);
  EXPECT_FALSE(fileExists(main_ + ".bak"));
}

TEST_P(RepairTest, RefusesWhenACopyExistsAndKeepsPermissions) {
  patch([](DatabaseFile& db) { put(*db.file, recordAt(3) + M_OFFSET, 0); });
  const std::string mainBefore = readFile(main_), auxBefore = readFile(aux_);
  writeFile(aux_ + ".bak", "older");
  RepairReport r = repairDatabase(main_.c_str(), password());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.error.find(".bak exists"), std::string::npos) << r.error;
  EXPECT_EQ(readFile(main_), mainBefore);
  EXPECT_EQ(readFile(aux_), auxBefore);
  EXPECT_EQ(readFile(aux_ + ".bak"), "older");
  EXPECT_FALSE(fileExists(main_ + ".bak"));

  std::remove((aux_ + ".bak").c_str());
  ASSERT_EQ(::chmod(main_.c_str(), 0640), 0);
  ASSERT_EQ(::chmod(aux_.c_str(), 0604), 0);
  repairClean();
  struct stat st;
  ASSERT_EQ(::stat((main_ + ".bak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat((aux_ + ".bak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST_P(RepairTest, WrongPasswordChangesNothing) {
  patch([](DatabaseFile& db) { put(*db.file, recordAt(3) + M_OFFSET, 0); });
  const std::string mainBefore = readFile(main_);
  RepairReport r = repairDatabase(main_.c_str(), password() ? "wrong" : "given");
  EXPECT_EQ(r.status, -78);
  EXPECT_EQ(readFile(main_), mainBefore);
  EXPECT_FALSE(fileExists(main_ + ".bak"));
}

// The damage of the failure tests: an interrupted compaction and a leaked
// memo.  Returns the rows the repair gives.
std::vector<Row> damageForFailures(RepairTest& t);

// A repair that fails at any write, sync or change of a name (its copies,
// its journal, the files, the journal's removal) leaves the damaged files
// exactly as they were, or, when only the journal's removal could not be
// made durable, repaired; it never leaves anything between.
TEST_P(RepairTest, FailureAtAnyStepLeavesTheOldFilesOrTheRepairedOnes) {
  const std::vector<Row> repaired = damageForFailures(*this);
  const std::string damagedMain = readFile(main_), damagedAux = readFile(aux_);
  for (FaultKind kind : {FaultKind::Write, FaultKind::Sync, FaultKind::Names}) {
    for (int64_t k = 1;; ++k) {
      SCOPED_TRACE("fault kind " + std::to_string(static_cast<int>(kind)) + " at " + std::to_string(k));
      writeFile(main_, damagedMain);
      writeFile(aux_, damagedAux);
      std::remove((main_ + ".bak").c_str());
      std::remove((aux_ + ".bak").c_str());
      faults.clearFaults();
      faults.injectFault(kind, k);
      RepairReport r = repairDatabase(main_.c_str(), password());
      const bool fired = faults.faultCounter(kind) >= k;
      faults.clearFaults();
      if (!fired) {
        EXPECT_EQ(r.status, 0) << describe(r);
        break;
      }
      if (r.status == 0 || readFile(main_) != damagedMain) {
        // Only a failure after the commit may leave the repair in place.
        EXPECT_TRUE(check().findings.empty()) << describe(check());
        EXPECT_EQ(rows(), repaired);
      } else {
        EXPECT_EQ(readFile(aux_), damagedAux);
        EXPECT_FALSE(changeLeftToUndo(main_));
      }
    }
  }
}

// A power loss at every step of a repair, with the unsynced writes dropped
// or the last one torn: after the next open the files are the damaged ones
// byte for byte, or the repaired ones, which check clean.
TEST_P(RepairTest, PowerLossAtEveryStepLeavesTheOldFilesOrTheRepairedOnes) {
  const std::vector<Row> repaired = damageForFailures(*this);
  const std::string damagedMain = readFile(main_), damagedAux = readFile(aux_);
  for (CrashMode mode : {CrashMode::DropUnsynced, CrashMode::TearLastWrite}) {
    for (int64_t k = 1;; ++k) {
      SCOPED_TRACE("crash mode " + std::to_string(static_cast<int>(mode)) + " at step " + std::to_string(k));
      writeFile(main_, damagedMain);
      writeFile(aux_, damagedAux);
      std::remove((main_ + ".bak").c_str());
      std::remove((aux_ + ".bak").c_str());
      bool crashed = false;
      {
        PowerLossFileSystem disk;
        ScopedFileSystem installed(disk);
        disk.crashAt(k, mode);
        RepairReport r = repairDatabase(main_.c_str(), password());
        crashed = disk.crashed();
        if (!crashed) {
          EXPECT_EQ(r.status, 0) << describe(r);
        }
        ASSERT_EQ(disk.reboot(), FileError::None);
      }
      // The next open rolls back whatever journal the crash left.
      ASSERT_EQ(openDatabase(main_.c_str(), nullptr, true, 1, password()), 0);
      closeDatabase();
      EXPECT_FALSE(changeLeftToUndo(main_));
      if (readFile(main_) == damagedMain && readFile(aux_) == damagedAux) {
        EXPECT_TRUE(crashed);
      } else {
        EXPECT_TRUE(check().findings.empty()) << describe(check());
        EXPECT_EQ(rows(), repaired);
      }
      if (!crashed) break;
    }
  }
}

std::vector<Row> damageForFailures(RepairTest& t) {
  t.patch([](DatabaseFile& db) {
    db.cursor = 4;
    ASSERT_TRUE(deleteRecord());
    ASSERT_TRUE(purgeDeletedRecords());
    std::vector<uint8_t> last(RECORD_SIZE);
    ASSERT_EQ(readExact(*db.file, recordAt(RECORDS - 1), last.data(), RECORD_SIZE, -62), 0);
    ASSERT_EQ(writeAll(*db.file, recordAt(RECORDS), last.data(), RECORD_SIZE), 0);
    RepairTest::put(*db.file, COUNT_POSITION, RECORDS);
    RepairTest::put(*db.file, recordAt(3) + M_OFFSET, 0);
  });
  std::vector<Row> repaired = RepairTest::expected({1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12});
  repaired[2].m.clear();
  return repaired;
}

INSTANTIATE_TEST_SUITE_P(PlainAndProtected, RepairTest, ::testing::Values("", "secret"),
                         [](const auto& info) { return info.param[0] ? "Protected" : "Plain"; });

}  // namespace
}  // namespace sgb::test
