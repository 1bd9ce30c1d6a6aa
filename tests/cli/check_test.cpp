// The structural check, called in-process on small databases patched byte
// by byte.  Layout of the fixture (plain): fields a text(8) at 4 and m memo
// at 12, recordSize 16, records from 260; record 1 has a 600-byte memo in
// blocks 1 and 2, record 2 a 10-byte memo in block 3, record 3 no memo.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/add_record.h"
#include "db/check.h"
#include "db/create_database.h"
#include "db/cursor.h"
#include "db/database.h"
#include "db/delete_purge.h"
#include "tests/cli/cli_support.h"

namespace sgb::test {
namespace {

// The create test shows an empty main file is 116 bytes plus 72 per field, so with two fields the
// records begin right after the second field's descriptor.
constexpr int64_t DATA_START = 116 + 2 * 72;
constexpr int64_t RECORD_SIZE = 16;
constexpr int64_t MEMO = 12;

// Records are numbered from 1 and packed one after another, so record(1) is 260, record(2) is 276
// and record(3) is 292.
int64_t record(int r) { return DATA_START + (r - 1) * RECORD_SIZE; }
// The auxiliary file is cut into 512-byte blocks; block 0 is the header, so block(3) is at byte
// 1536.
int64_t block(int b) { return int64_t{b} * 512; }

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = dir_.file("c.edb");
    aux_ = dir_.file("c.EDT");
    ASSERT_EQ(createDatabaseFiles(main_.c_str(), {{"a", FieldType::Text, 8}, {"m", FieldType::Memo, 0}}, ""), 0);
    ASSERT_EQ(openDatabase(main_.c_str()), 0);
    // Blocks carry at most 500 bytes of text (the 501-length case is rejected), so 600 bytes take
    // a 500-byte block and a 100-byte block.
    add("one", std::string(600, 'x'));
    add("two", "0123456789");
    // An empty memo is given no block, so the auxiliary file ends with block 3.
    add("three", "");
    closeDatabase();
  }

  void add(const std::string& a, const std::string& m) {
    Value values[2] = {Value::textCopy(a), Value::textCopy(m)};
    ASSERT_TRUE(addRecord(values));
  }

  // EXPECT rather than ASSERT is used here because gtest's fatal assertions need a function
  // returning void; on a failed open the report is returned as default-constructed.
  CheckReport check() {
    CheckReport report;
    EXPECT_EQ(openDatabase(main_.c_str(), nullptr, true), 0);
    if (DatabaseFile* db = currentDatabase()) report = checkDatabase(*db);
    closeDatabase();
    return report;
  }

  static std::string describe(const CheckReport& r) {
    std::string s = "status " + std::to_string(r.status) + "\n";
    for (const auto& f : r.findings) s += (f.corrupt ? "corrupt: " : "warning: ") + f.message + "\n";
    return s;
  }

  TempDir dir_;
  std::string main_, aux_;
};

TEST_F(CheckTest, FreshAndUsedDatabasesAreClean) {
  CheckReport r = check();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.findings.empty()) << describe(r);

  // Purging record 1 puts its two blocks on the free list; an add reuses one.
  ASSERT_EQ(openDatabase(main_.c_str()), 0);
  ASSERT_TRUE(goToRecord(1));
  ASSERT_TRUE(deleteRecord());
  ASSERT_TRUE(purgeDeletedRecords());
  add("four", "abc");
  closeDatabase();
  // The check must accept a chain built from a reused free block and a free list that still holds
  // one block.
  r = check();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.findings.empty()) << describe(r);
}

struct PatchCase {
  const char* name;
  std::function<void(const std::string& main, const std::string& aux)> patch;
  bool corrupt;
  const char* expected;  // a substring of one finding
};

TEST_F(CheckTest, ReportsEachViolation) {
  // Appends n zero bytes, which adds trailing data without changing any header count.
  auto growBy = [](const std::string& path, int n) { writeFile(path, readFile(path) + std::string(n, '\0')); };
  // Patched offsets: in a block, byte 0 holds prevBlock, byte 4 the next block, byte 8 the length
  // and text starts at byte 12. Byte 0 of a record holds its serial, negative when the record is
  // marked deleted. Byte 16 of the main file is recordCount, byte 20 of the auxiliary file
  // freeBlockCount. Field 2's offset lies at 116 + 72 + 24.
  const PatchCase cases[] = {
      {"chain out of range", [](auto&, auto& aux) { patchInt32(aux, block(1) + 4, 99); }, true,
       "record 1 field 2: block 99 is outside 1 to 3"},
      {"chain loops", [](auto&, auto& aux) { patchInt32(aux, block(2) + 4, 1); }, true,
       "record 1 field 2: the chain loops back to block 1"},
      {"block not full", [](auto&, auto& aux) { patchInt32(aux, block(1) + 8, 400); }, true,
       "block 1 is not full (length 400) but not the last"},
      {"last block empty", [](auto&, auto& aux) { patchInt32(aux, block(3) + 8, 0); }, true,
       "record 2 field 2: the last block 3 has length 0"},
      {"last block too long", [](auto&, auto& aux) { patchInt32(aux, block(3) + 8, 501); }, true,
       "block 3 has length 501"},
      {"prevBlock wrong", [](auto&, auto& aux) { patchInt32(aux, block(2), 3); }, true,
       "block 2 has prevBlock 3, not 1"},
      {"bytes after length", [](auto&, auto& aux) { patchInt32(aux, block(3) + 12 + 12, 7); }, true,
       "block 3 has non-zero bytes after its length"},
      {"block in two chains", [](auto& main, auto&) { patchInt32(main, record(2) + MEMO, 2); }, true,
       "record 2 field 2: block 2 also belongs to record 1 field 2"},
      {"duplicate serial", [](auto& main, auto&) { patchInt32(main, record(3), 1); }, true,
       "records 1 and 3 have one serial, 1"},
      {"duplicate serial of a deleted record", [](auto& main, auto&) { patchInt32(main, record(3), -2); },
       true, "records 2 and 3 have one serial, 2"},
      {"serial 0", [](auto& main, auto&) { patchInt32(main, record(2), 0); }, true, "record 2 has serial 0"},
      {"serial not yet handed out", [](auto& main, auto&) { patchInt32(main, record(3), 4); }, true,
       "record 3 has serial 4, not below nextSerial 4"},
      {"free list shorter than its count", [](auto&, auto& aux) { patchInt32(aux, 20, 1); }, true,
       "the free list holds 0 blocks; freeBlockCount is 1"},
      {"used block on the free list",
       [](auto&, auto& aux) {
         // Raising freeBlockCount alone leaves the count with no list behind it, so the head of
         // the list is also pointed at block 3, which record 2 still uses.
         patchInt32(aux, 20, 1);
         patchInt32(aux, 24, 3);
       },
       true, "record 2 field 2: block 3 is also on the free list"},
      {"field outside the record", [](auto& main, auto&) { patchInt32(main, 116 + 72 + 24, 14); }, true,
       "field 2 (offset 14, width 4) lies outside the record of 16 bytes"},
      {"leaked block", [](auto& main, auto&) { patchInt32(main, record(2) + MEMO, 0); }, false,
       "block 3 is leaked"},
      {"bytes after the last block", [&](auto&, auto& aux) { growBy(aux, 512); }, false,
       "512 bytes follow the last block of the auxiliary file"},
      {"bytes after the last record", [&](auto& main, auto&) { growBy(main, 5); }, false,
       "5 bytes follow the last record of the main file"},
      {"overlapping fields", [](auto& main, auto&) { patchInt32(main, 116 + 72 + 24, 8); }, true,
       "fields 1 and 2 overlap at bytes 8 to 11 of the record"},
      {"recordCount lowered", [](auto& main, auto&) { patchInt32(main, 16, 1); }, true,
       "2 whole records after the last counted one (from record 2) have serials below nextSerial 4 "
       "that no counted record has: recordCount 1 is too low"},
      // An add stopped between writing its record (serial nextSerial) and
      // counting it.
      {"an add's record not yet counted",
       [&](auto& main, auto&) {
         // A whole extra record after the counted ones, carrying serial 4, the value nextSerial
         // still holds; because it is not counted, only a trailing-bytes warning is expected.
         growBy(main, RECORD_SIZE);
         patchInt32(main, record(4), 4);
       },
       false, "16 bytes follow the last record of the main file"},
      // What a compaction leaves before the file is cut: a copy of a record
      // that is still counted.
      {"a counted record's stale copy",
       [&](auto& main, auto&) {
         // Serial 3 duplicates the counted record 3, yet the uncounted copy still only gives a
         // warning, unlike the lowered-recordCount case, where uncounted records have serials that
         // no counted record has.
         growBy(main, RECORD_SIZE);
         patchInt32(main, record(4), 3);
       },
       false, "16 bytes follow the last record of the main file"},
  };
  // Both files are restored before every case so that patches never add up across cases.
  const std::string cleanMain = readFile(main_), cleanAux = readFile(aux_);
  for (const PatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(main_, cleanMain);
    writeFile(aux_, cleanAux);
    c.patch(main_, aux_);
    CheckReport r = check();
    // Status 0 means the check itself ran; damage is reported only through the findings.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.corrupt(), c.corrupt) << describe(r);
    bool found = false;
    // The expected text need only appear inside one finding's message; other findings the same
    // patch causes are allowed.
    for (const auto& f : r.findings) found = found || f.message.find(c.expected) != std::string::npos;
    EXPECT_TRUE(found) << "expected \"" << c.expected << "\" in\n" << describe(r);
  }
}


// Random damage never crashes the check or makes it read out of range: it
// either refuses to run with a status or reports what it finds.
TEST_F(CheckTest, SurvivesRandomDamage) {
  const std::string cleanMain = readFile(main_), cleanAux = readFile(aux_);
  // A fixed seed makes the 300 rounds the same on every run.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low 8 bits of this generator repeat with short periods, so they are dropped.
    return seed >> 8;
  };
  for (int round = 0; round < 300; ++round) {
    std::string m = cleanMain, a = cleanAux;
    // Each round changes between 1 and 6 bytes, spread over both files.
    for (int k = 0, n = 1 + next() % 6; k < n; ++k) {
      std::string& target = next() % 2 ? m : a;
      // The random byte can equal the one it replaces, so a round may leave both files unchanged.
      target[next() % target.size()] = static_cast<char>(next());
    }
    writeFile(main_, m);
    writeFile(aux_, a);
    // A database that will not open at all counts as a refusal and is not checked.
    if (openDatabase(main_.c_str(), nullptr, true) != 0) continue;
    CheckReport r = checkDatabase(*currentDatabase());
    closeDatabase();
    // Only an undamaged pair of files that ran with status 0 must come out with no corrupt
    // finding; every other result passes, as long as the check returns.
    EXPECT_TRUE(r.status != 0 || m != cleanMain || a != cleanAux || !r.corrupt());
  }
}

}  // namespace
}  // namespace sgb::test
