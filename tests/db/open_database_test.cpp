// Opening and closing databases: the checks of the format in their order,
// the repairs, the table of open databases, aliases and passwords.
#include <unistd.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/status.h"
#include "tests/db/database_fixture.h"
#include "value/text.h"

namespace sgb::test {
namespace {

using Damage = std::function<void(const std::string& main, const std::string& aux)>;

// One row of the table of format checks: a label printed on failure, the fields the fresh database
// is created with, a damage applied to its main and auxiliary files, and the status the open must
// return, 0 meaning success.
struct CheckCase {
  const char* what;
  // Points at a field list that outlives the table; rows use INT_FIELDS, or MEMO_FIELDS when the
  // auxiliary file takes part in the check.
  const std::vector<NewField>* fields;
  Damage damage;
  int32_t status;
};

class OpenCheckTest : public DatabaseTest, public ::testing::WithParamInterface<CheckCase> {};

// Creates a fresh database, damages it, opens it and checks three things: the return value, the
// status stored for this thread, and the table of open databases, which must gain exactly one
// entry on success and none on any refusal.
TEST_P(OpenCheckTest, GivesTheStatusOfTheFirstFailingCheck) {
  const CheckCase& c = GetParam();
  std::string main = create("db", *c.fields);
  c.damage(main, auxiliaryFileName(main));
  EXPECT_EQ(openDatabase(main.c_str()), c.status) << c.what;
  EXPECT_EQ(dbStatus(), c.status);
  EXPECT_EQ(openDatabaseTable().databases.size(), c.status == 0 ? 1u : 0u);
}

// Writes a 32-bit integer at a byte offset. The row labels tie the offsets to fields: in the main
// file, 16 is recordCount, 20 is nextSerial and 24 is recordSize; in the auxiliary file, 16, 20
// and 24 are blockCount, freeBlockCount and firstFreeBlock.
void setInt(const std::string& path, int64_t pos, int32_t v) { patchInt32(path, pos, v); }

// Rows are grouped by the numbered check they fail. A row named "check N before check M" breaks
// both checks and expects N's status, which pins the order of the checks. The field count sits at
// offset 112 and each descriptor takes 72 bytes, so one field needs 112 + 4 + 72 = 188 bytes and
// 187 is one byte short. In the overflow row, 72 × 0x38E38E39 is 2^36 + 8, which a 32-bit product
// would wrap to 8, a size the file could hold.
const CheckCase CHECK_CASES[] = {
    {"a valid database", &INT_FIELDS, [](auto&, auto&) {}, 0},
    // 1, 2: the header
    {"shorter than a header", &INT_FIELDS, [](auto& m, auto&) { resizeFile(m, 111); },
     Status::NotADatabase},
    {"unknown magic", &INT_FIELDS, [](auto& m, auto&) { patchBytes(m, 0, "WXDB"); },
     Status::NotADatabase},
    // 4
    {"recordSize 0", &INT_FIELDS, [](auto& m, auto&) { setInt(m, 24, 0); }, Status::NotADatabase},
    {"negative recordSize", &INT_FIELDS, [](auto& m, auto&) { setInt(m, 24, -8); },
     Status::NotADatabase},
    {"recordCount -1", &INT_FIELDS, [](auto& m, auto&) { setInt(m, 16, -1); },
     Status::NotADatabase},
    {"nextSerial 0", &INT_FIELDS, [](auto& m, auto&) { setInt(m, 20, 0); }, Status::NotADatabase},
    {"check 4 before check 5", &INT_FIELDS,
     [](auto& m, auto&) {
       // recordSize 0 together with a version that is too high still gives NotADatabase, so check
       // 4 runs first. Version 0 on its own opens, so only versions above the supported one are
       // refused.
       setInt(m, 24, 0);
       setInt(m, 4, 0x00010001);
     },
     Status::NotADatabase},
    // 5
    {"version too high", &INT_FIELDS, [](auto& m, auto&) { setInt(m, 4, 0x00010001); },
     Status::VersionTooHigh},
    {"version 0", &INT_FIELDS, [](auto& m, auto&) { setInt(m, 4, 0); }, 0},
    {"check 5 before check 6", &INT_FIELDS,
     [](auto& m, auto&) {
       setInt(m, 4, 0x00010001);
       // fieldCount 0 alone fails check 6, but with the version also too high the status of check
       // 5 wins.
       setInt(m, 112, 0);
     },
     Status::VersionTooHigh},
    // 6
    {"no field count", &INT_FIELDS, [](auto& m, auto&) { resizeFile(m, 114); },
     Status::NotADatabase},
    {"fieldCount 0", &INT_FIELDS, [](auto& m, auto&) { setInt(m, 112, 0); }, Status::NotADatabase},
    {"negative fieldCount", &INT_FIELDS, [](auto& m, auto&) { setInt(m, 112, -1); },
     Status::NotADatabase},
    {"fieldCount past the file", &INT_FIELDS, [](auto& m, auto&) { setInt(m, 112, 2); },
     Status::NotADatabase},
    {"fieldCount of 2^31 - 1", &INT_FIELDS, [](auto& m, auto&) { setInt(m, 112, 0x7FFFFFFF); },
     Status::NotADatabase},
    {"fieldCount whose 72 x n overflows 32 bits", &INT_FIELDS,
     [](auto& m, auto&) { setInt(m, 112, 0x38E38E39); }, Status::NotADatabase},
    {"descriptor cut short", &INT_FIELDS, [](auto& m, auto&) { resizeFile(m, 187); },
     Status::NotADatabase},
    // 8
    {"name of 16 bytes", &INT_FIELDS,
     [](auto& m, auto&) { patchBytes(m, FIELD1_NAME, std::string("ABCDEFGHIJKLMNOP\0", 17)); }, 0},
    {"name of 17 bytes", &INT_FIELDS,
     [](auto& m, auto&) { patchBytes(m, FIELD1_NAME, "ABCDEFGHIJKLMNOPQ"); }, Status::NotADatabase},
    {"negative offset", &INT_FIELDS, [](auto& m, auto&) { setInt(m, FIELD1_OFFSET, -1); },
     Status::NotADatabase},
    {"type 0", &INT_FIELDS, [](auto& m, auto&) { setInt(m, FIELD1_TYPE, 0); },
     Status::NotADatabase},
    {"type 13", &INT_FIELDS, [](auto& m, auto&) { setInt(m, FIELD1_TYPE, 13); },
     Status::NotADatabase},
    {"text of size 0", &INT_FIELDS,
     [](auto& m, auto&) {
       // Type 10 is the text type in these rows. Size 0 is refused, and the next row shows size 4
       // accepted.
       setInt(m, FIELD1_TYPE, 10);
       setInt(m, FIELD1_SIZE, 0);
     },
     Status::NotADatabase},
    {"text of size 4", &INT_FIELDS,
     [](auto& m, auto&) {
       setInt(m, FIELD1_TYPE, 10);
       setInt(m, FIELD1_SIZE, 4);
     },
     0},
    {"check 8 before check 9", &MEMO_FIELDS,
     [](auto& m, auto& a) {
       // Type 13 on the memo field while the auxiliary file is missing gives NotADatabase, not
       // AuxReadFailed, so the field table is checked before the auxiliary file is opened.
       setInt(m, FIELD1_TYPE, 13);
       unlink(a.c_str());
     },
     Status::NotADatabase},
    // 9
    {"auxiliary file missing", &MEMO_FIELDS, [](auto&, auto& a) { unlink(a.c_str()); },
     Status::AuxReadFailed},
    // 10
    {"auxiliary header short", &MEMO_FIELDS, [](auto&, auto& a) { resizeFile(a, 31); },
     Status::AuxReadFailed},
    {"auxiliary magic", &MEMO_FIELDS, [](auto&, auto& a) { patchBytes(a, 0, "WEDX"); },
     Status::AuxReadFailed},
    {"blockCount 0", &MEMO_FIELDS, [](auto&, auto& a) { setInt(a, 16, 0); }, Status::AuxReadFailed},
    {"freeBlockCount = blockCount", &MEMO_FIELDS, [](auto&, auto& a) { setInt(a, 20, 1); },
     Status::AuxReadFailed},
    {"negative freeBlockCount", &MEMO_FIELDS, [](auto&, auto& a) { setInt(a, 20, -1); },
     Status::AuxReadFailed},
    {"firstFreeBlock = blockCount", &MEMO_FIELDS, [](auto&, auto& a) { setInt(a, 24, 1); },
     Status::AuxReadFailed},
    {"negative firstFreeBlock", &MEMO_FIELDS, [](auto&, auto& a) { setInt(a, 24, -1); },
     Status::AuxReadFailed},
    {"check 10 before check 11", &MEMO_FIELDS,
     [](auto&, auto& a) {
       // blockCount 0 together with a changed version gives AuxReadFailed, so the header counts
       // are checked before the version. The rows above imply that a fresh auxiliary file has
       // blockCount 1: the free count and the first free block must each stay between 0 and
       // blockCount - 1.
       setInt(a, 16, 0);
       setInt(a, 4, 0);
     },
     Status::AuxReadFailed},
    // 11
    {"auxiliary version differs", &MEMO_FIELDS, [](auto&, auto& a) { setInt(a, 4, 0xFFFF); },
     Status::AuxVersionMismatch},
};

INSTANTIATE_TEST_SUITE_P(Checks, OpenCheckTest, ::testing::ValuesIn(CHECK_CASES));

// A main file whose recordCount says 3 while it holds 2.5 records.
class RepairTest : public DatabaseTest {
 protected:
  // Leaves data bytes for two and a half records and writes the given recordCount, so a caller can
  // claim more records than the bytes hold (3) or fewer (1).
  std::string damaged(int32_t recordCount) {
    std::string main = create("db");
    resizeFile(main, INT_DATA_START + 2 * INT_RECORD_SIZE + INT_RECORD_SIZE / 2);
    setInt(main, 16, recordCount);
    return main;
  }
};

// A writing open lowers the count to the 2 whole records present and cuts off the half record,
// both in the header on disk and in the header held in memory.
TEST_F(RepairTest, WritingOpenCountsWholeRecordsAndCutsThePartOne) {
  std::string main = damaged(3);
  ASSERT_EQ(openDatabase(main.c_str()), 0);
  EXPECT_EQ(fileInt32(main, 16), 2);
  EXPECT_EQ(database().header.recordCount, 2);
  EXPECT_EQ(fileSize(main), INT_DATA_START + 2 * INT_RECORD_SIZE);
}

// With a count of 1 the count is kept and the file is cut right after the first record, which
// drops one and a half records' worth of bytes.
TEST_F(RepairTest, WritingOpenCutsBytesAfterTheLastCountedRecord) {
  std::string main = damaged(1);
  ASSERT_EQ(openDatabase(main.c_str()), 0);
  EXPECT_EQ(fileInt32(main, 16), 1);
  EXPECT_EQ(fileSize(main), INT_DATA_START + INT_RECORD_SIZE);
}

// A read-only open never writes, as the byte comparisons after each open show. A count of 3 over
// 2.5 records is refused with BadFileSize, while a count of 1 opens with the extra bytes left in
// place.
TEST_F(RepairTest, ReadOnlyOpenRefusesAMissingRecordAndIgnoresExtraBytes) {
  std::string main = damaged(3);
  std::string before = readFile(main);
  EXPECT_EQ(openDatabase(main.c_str(), nullptr, true), Status::BadFileSize);
  EXPECT_EQ(readFile(main), before);

  setInt(main, 16, 1);
  before = readFile(main);
  EXPECT_EQ(openDatabase(main.c_str(), nullptr, true), 0);
  EXPECT_EQ(readFile(main), before);
}

// Type 13 fails a later check, yet the count and length repaired earlier stay changed on disk. The
// repair is therefore written before the field table is checked.
TEST_F(RepairTest, RepairStaysWhenALaterCheckRefuses) {
  std::string main = damaged(3);
  setInt(main, FIELD1_TYPE, 13);
  EXPECT_EQ(openDatabase(main.c_str()), Status::NotADatabase);
  EXPECT_EQ(fileInt32(main, 16), 2);
  EXPECT_EQ(fileSize(main), INT_DATA_START + 2 * INT_RECORD_SIZE);
}

// The claimed data size, 0x7FFFFFFF × 0x7FFFFFFF, is about 2^62 bytes and fits only in 64 bits. A
// read-only open refuses it; a writing open finds no whole record in the file and sets the count
// to 0.
TEST_F(RepairTest, RecordSizeBeyondTwoGigabytesIsCountedIn64Bits) {
  // 0x7FFFFFFF-byte records: one record would end far beyond 2 GiB.
  std::string main = create("db");
  setInt(main, 24, 0x7FFFFFFF);
  setInt(main, 16, 0x7FFFFFFF);
  EXPECT_EQ(openDatabase(main.c_str(), nullptr, true), Status::BadFileSize);
  ASSERT_EQ(openDatabase(main.c_str()), 0);
  EXPECT_EQ(fileInt32(main, 16), 0);
  EXPECT_EQ(fileSize(main), INT_DATA_START);
}

// The auxiliary file gets room for two whole 512-byte blocks plus 100 bytes, under a blockCount of
// 3. A reader gets NotAnAuxFile, not the AuxReadFailed of check 10, and the header keeps 3. A
// writer lowers the count to 2.
TEST_F(RepairTest, AuxiliaryBlockCountRepairedForWritersRefusedForReaders) {
  std::string main = create("db", MEMO_FIELDS);
  std::string aux = auxiliaryFileName(main);
  setInt(aux, 16, 3);
  resizeFile(aux, 2 * 512 + 100);
  EXPECT_EQ(openDatabase(main.c_str(), nullptr, true), Status::NotAnAuxFile);
  EXPECT_EQ(fileInt32(aux, 16), 3);
  ASSERT_EQ(openDatabase(main.c_str()), 0);
  EXPECT_EQ(fileInt32(aux, 16), 2);
  EXPECT_EQ(fileSize(aux), 2 * 512 + 100);  // never cut
}

// Cutting blockCount below the free list would leave a header that breaks
// check 10 and names blocks past the end: such a file is refused unrepaired.
TEST_F(RepairTest, AuxiliaryRepairThatWouldBreakTheFreeListIsRefused) {
  std::string main = create("db", MEMO_FIELDS);
  std::string aux = auxiliaryFileName(main);
  setInt(aux, 16, 3);
  setInt(aux, 20, 1);
  setInt(aux, 24, 2);
  // This is a writing open, so the refusal comes from the repair step itself and not from the
  // read-only rule.
  EXPECT_EQ(openDatabase(main.c_str()), Status::NotAnAuxFile);
  EXPECT_EQ(fileInt32(aux, 16), 3);
}

// File errors (not short reads) while the header, field table or auxiliary
// header is read or repaired give -21, whichever operation fails.
TEST_F(DatabaseTest, FileErrorsDuringTheOpenGiveMinus21) {
  // The damage makes a writing open repair both files. The main file claims 1 record but holds
  // only 6 data bytes, while a record is 12 bytes and data starts at 260 (see
  // OpenFillsTheDatabaseFile). The auxiliary file claims 2 blocks.
  std::string main = create("db", MEMO_FIELDS);
  std::string aux = auxiliaryFileName(main);
  // Both repairs and the cut: two writes and one change of length.
  setInt(main, 16, 1);
  resizeFile(main, 260 + 6);
  setInt(aux, 16, 2);

  // For each kind of operation, a clean open first counts how many such operations the open
  // performs. Then each one in turn, from the first to the last, is made to fail, and the open
  // must return OpenFailed and leave the table empty.
  for (FaultKind kind : {FaultKind::Read, FaultKind::Write, FaultKind::SetLength}) {
    std::string mainBytes = readFile(main), auxBytes = readFile(aux);
    faults.clearFaults();
    ASSERT_EQ(openDatabase(main.c_str()), 0);
    closeDatabase();
    const int64_t operations = faults.faultCounter(kind);
    ASSERT_GT(operations, 0);
    for (int64_t k = 1; k <= operations; ++k) {
      // Each try starts again from the damaged bytes, because an open that got past a repair
      // before failing would already have changed the files.
      writeFile(main, mainBytes);
      writeFile(aux, auxBytes);
      faults.clearFaults();
      faults.injectFault(kind, k);
      EXPECT_EQ(openDatabase(main.c_str()), Status::OpenFailed)
          << static_cast<int>(kind) << " #" << k;
      EXPECT_TRUE(openDatabaseTable().databases.empty());
    }
    // Restores the damage so that the counting run for the next kind performs the same repairs.
    writeFile(main, mainBytes);
    writeFile(aux, auxBytes);
  }
}

TEST_F(DatabaseTest, LockFailureAtOpenGivesItsStatusAndLeavesNothingOpen) {
  std::string main = create("db", MEMO_FIELDS);
  for (int64_t k : {1, 2}) {  // the main file's, then the auxiliary file's lock
    faults.clearFaults();
    // Makes the k-th lock call fail with LockViolation; the open must pass that status on rather
    // than OpenFailed.
    faults.injectFault(FaultKind::Lock, k, FileError::LockViolation);
    EXPECT_EQ(openDatabase(main.c_str()), Status::LockViolation) << k;
    // Nothing of this process holds the files: an exclusive open elsewhere works.
    ProcessResult r = runInChild([&] {
      // The child opens both files exclusively and exits with 0 only if both opens succeed, which
      // shows that no handle or lock of this process outlived the failed open.
      std::unique_ptr<CipherFile> file, aux;
      FileError a = CipherFile::open(main.c_str(), Access::ReadWrite, SharingMode::Exclusive, file);
      FileError b = CipherFile::open(auxiliaryFileName(main).c_str(), Access::ReadWrite,
                                     SharingMode::Exclusive, aux);
      return a == FileError::None && b == FileError::None ? 0 : 1;
    });
    EXPECT_EQ(r.exitCode, 0) << k;
  }
}

// The open fails at the last check, the auxiliary version, after both files are open. Whole-file
// locks from another process and an exclusive open of the main file must then all succeed; a
// result of 0 from lockFromOtherProcess is read as success.
TEST_F(DatabaseTest, FailedOpenClosesItsFilesAndReleasesTheWholeFileLock) {
  std::string main = create("db", MEMO_FIELDS);
  setInt(auxiliaryFileName(main), 4, 0xFFFF);
  ASSERT_EQ(openDatabase(main.c_str()), Status::AuxVersionMismatch);
  EXPECT_EQ(lockFromOtherProcess(main, WHOLE_FILE), 0);
  EXPECT_EQ(lockFromOtherProcess(auxiliaryFileName(main), WHOLE_FILE), 0);
  ProcessResult r = runInChild([&] {
    std::unique_ptr<CipherFile> file;
    return CipherFile::open(main.c_str(), Access::ReadWrite, SharingMode::Exclusive, file) ==
                   FileError::None
               ? 0
               : 1;
  });
  EXPECT_EQ(r.exitCode, 0);
}

// A null name, an empty name and a name that does not exist all give FileNotFound.
TEST_F(DatabaseTest, MissingOrEmptyNameGivesMinus3) {
  EXPECT_EQ(openDatabase(nullptr), Status::FileNotFound);
  EXPECT_EQ(openDatabase(""), Status::FileNotFound);
  EXPECT_EQ(openDatabase(dir_.file("absent").c_str()), Status::FileNotFound);
}

// Both "x" and "x." complete to x.EDB. baseName keeps neither the directory nor the extension.
TEST_F(DatabaseTest, NamesAreCompletedWithEdb) {
  std::string main = create("x");
  EXPECT_EQ(main, dir_.file("x.EDB"));
  ASSERT_EQ(openDatabase(dir_.file("x").c_str()), 0);
  EXPECT_EQ(database().fullPath.view(), main);
  EXPECT_EQ(database().baseName.view(), "x");
  closeDatabase();
  ASSERT_EQ(openDatabase(dir_.file("x.").c_str()), 0);
  EXPECT_EQ(database().fullPath.view(), main);
}

// Every name handed to the library is in GBK. findDatabase finds the base name in that encoding,
// and a ".edb" spelling of the same path is recognised as the database already open.
TEST_F(DatabaseTest, OpensInADirectoryWithAChineseName) {
  TempDir chinese(utf8("我的文件"));  // the literal is GBK; the file system UTF-8
  const std::string main = gbk(chinese.path()) + "/账本";
  ASSERT_EQ(createDatabaseFiles(main.c_str(), MEMO_FIELDS, nullptr), 0);
  ASSERT_EQ(openDatabase(main.c_str()), 0);
  EXPECT_EQ(database().fullPath.view(), main + ".EDB");
  EXPECT_EQ(database().baseName.view(), std::string("账本"));
  EXPECT_EQ(findDatabase(std::string("账本").c_str()), 0);
  EXPECT_EQ(openDatabase((main + ".edb").c_str()), Status::AlreadyOpen);
}

// Completion adds .EDB only when the last component has no extension or ends in a dot; a dot in a
// directory such as "d.x" does not count. The auxiliary name replaces the last extension with
// .EDT. So "a.b.c" gives "a.b.EDT", and "/d/.hidden", whose whole name counts as an extension,
// gives "/d/.EDT".
TEST(DatabaseNames, CompletionAndAuxiliaryName) {
  struct Case {
    const char* name;
    const char* completed;
    const char* aux;
  } cases[] = {
      {"a", "a.EDB", "a.EDT"},
      {"a.", "a.EDB", "a.EDT"},
      {"a.b", "a.b", "a.EDT"},
      {"a.b.c", "a.b.c", "a.b.EDT"},
      {"d.x/a", "d.x/a.EDB", "d.x/a.EDT"},
      {"/d/.hidden", "/d/.hidden", "/d/.EDT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sgb::completeDatabaseName(c.name).view(), c.completed) << c.name;
    EXPECT_EQ(sgb::auxiliaryFileName(sgb::completeDatabaseName(c.name).c_str()).view(), c.aux)
        << c.name;
  }
}

TEST_F(DatabaseTest, AnotherSpellingOfAnOpenPathGivesMinus38) {
  std::string main = create("x");
  ASSERT_EQ(openDatabase(main.c_str()), 0);
  std::string d = dir_.path();
  // upperLast is the temporary directory's path with only its last component upper-cased.
  size_t slash = d.rfind('/');
  std::string upperLast = d.substr(0, slash + 1);
  for (char c : d.substr(slash + 1)) upperLast += static_cast<char>(toupper(c));
  // The letter-case spellings need not exist: the table is asked first.
  for (const std::string& spelling :
       {d + "/./x.EDB", d + "/sub/../x.EDB", d + "//x.EDB", d + "/x", d + "/X.edb",
        upperLast + "/x.edb"}) {
    // Each spelling must reach the same entry after lexical resolution (no "sub" directory exists)
    // and a comparison that ignores letter case and whether the extension is given.
    EXPECT_EQ(openDatabase(spelling.c_str()), Status::AlreadyOpen) << spelling;
  }
  // A relative name resolves against the working directory. The old directory is restored
  // afterwards so that later tests are not affected.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(d.c_str()), 0);
  EXPECT_EQ(openDatabase("x.edb"), Status::AlreadyOpen);
  ASSERT_EQ(chdir(cwd), 0);
  // None of the refused opens added an entry or moved current.
  EXPECT_EQ(openDatabaseTable().databases.size(), 1u);
  EXPECT_EQ(openDatabaseTable().current, 0);
}

// The table keeps its entries in opening order, and current is an index into them, or -1 when no
// database is current.
TEST_F(DatabaseTest, CurrentFollowsOpensAndCloses) {
  std::string a = create("a"), b = create("b"), c = create("c");
  OpenDatabaseTable& table = openDatabaseTable();
  EXPECT_EQ(currentDatabase(), nullptr);
  ASSERT_EQ(openDatabase(a.c_str()), 0);
  EXPECT_EQ(table.current, 0);
  ASSERT_EQ(openDatabase(b.c_str()), 0);
  EXPECT_EQ(table.current, 1);

  // Closing the current database leaves none current.
  closeDatabase();
  EXPECT_EQ(table.current, -1);
  EXPECT_EQ(currentDatabase(), nullptr);
  ASSERT_EQ(table.databases.size(), 1u);

  // Nothing to close: nothing happens and the status is 0.
  setDbStatus(Status::TooManyOpenFiles);
  closeDatabase();
  EXPECT_EQ(dbStatus(), 0);
  setDbStatus(Status::TooManyOpenFiles);
  closeDatabase("nothing");
  EXPECT_EQ(dbStatus(), 0);
  EXPECT_EQ(table.databases.size(), 1u);

  // Closing one before the current keeps the same database current.
  ASSERT_EQ(openDatabase(b.c_str()), 0);
  ASSERT_EQ(openDatabase(c.c_str()), 0);
  EXPECT_EQ(table.current, 2);
  // closeDatabase matches a base name in any letter case. Removing an entry below current shifts
  // current down with it, from 2 to 1 and then from 1 to 0, so it still names c.
  closeDatabase("A");
  EXPECT_EQ(table.current, 1);
  EXPECT_EQ(currentDatabase()->baseName.view(), "c");
  closeDatabase("b");
  EXPECT_EQ(table.current, 0);
  EXPECT_EQ(currentDatabase()->baseName.view(), "c");
  // A failed open changes nothing.
  EXPECT_EQ(openDatabase(dir_.file("absent").c_str()), Status::FileNotFound);
  EXPECT_EQ(table.current, 0);
  EXPECT_EQ(table.databases.size(), 1u);
}

// Accepted aliases: null, empty, one starting with an underscore, letters followed by digits,
// full-width letters and digits, Chinese, kana and the long-vowel mark. Refused aliases: a leading
// half-width or full-width digit, a dot, a space, the ideographic comma, a hyphen, and a lone lead
// byte.
TEST_F(DatabaseTest, AliasRule) {
  struct Case {
    const char* alias;
    int32_t status;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"_x", 0},
      {"books2", 0},
      {"Ａ１", 0},
      {"数据", 0},
      {"あア", 0},
      {"ー", 0},
      {"1abc", Status::InvalidAlias},
      {"１a", Status::InvalidAlias},
      {"a.b", Status::InvalidAlias},
      {".a", Status::InvalidAlias},
      {"a b", Status::InvalidAlias},
      {"a、b", Status::InvalidAlias},
      {"a-b", Status::InvalidAlias},
      {"\x81", Status::InvalidAlias},  // a lead byte without its second byte
  };
  std::string main = create("db");
  for (const Case& c : cases) {
    // Aliases are GBK bytes and are turned into UTF-8 only for the failure message.
    EXPECT_EQ(openDatabase(main.c_str(), c.alias), c.status) << (c.alias ? utf8(c.alias) : "null");
    // Each accepted alias is closed, so the next row opens the same file afresh instead of getting
    // AlreadyOpen.
    if (c.status == 0) closeDatabase();
  }
}

TEST_F(DatabaseTest, FindDatabaseAliasThenBaseNameThenFullPath) {
  TempDir other;
  std::string books = create("books");
  // The second database lives in another directory but also has the base name "lib", the same text
  // as the first one's alias.
  std::string lib = other.file("lib.EDB");
  ASSERT_EQ(createDatabaseFiles(lib.c_str(), INT_FIELDS, nullptr), 0);
  ASSERT_EQ(openDatabase(books.c_str(), "lib"), 0);
  ASSERT_EQ(openDatabase(lib.c_str()), 0);

  EXPECT_EQ(findDatabase("LIB"), 0);    // the alias wins over a later base name
  EXPECT_EQ(findDatabase("books"), 0);  // base name
  EXPECT_EQ(findDatabase(""), -1);
  EXPECT_EQ(findDatabase(nullptr), -1);
  EXPECT_EQ(findDatabase("nothing"), -1);
  // Upper-cases the whole path, directory included.
  std::string upper = lib;
  for (char& ch : upper) ch = static_cast<char>(toupper(ch));
  EXPECT_EQ(findDatabase(upper.c_str()), 1);  // full path, any case

  closeDatabase("Lib");  // closes the first one
  ASSERT_EQ(openDatabaseTable().databases.size(), 1u);
  // With the first entry gone, lib.EDB moves to index 0 and answers "lib" through its base name.
  EXPECT_EQ(database(0).fullPath.view(), lib);
  EXPECT_EQ(findDatabase("lib"), 0);

  // Among equal base names the most recently opened wins.
  std::string second = create("lib");
  ASSERT_EQ(openDatabase(second.c_str()), 0);
  EXPECT_EQ(findDatabase("LIB"), 1);
}

// Answers the prompt from a script; nullopt is Cancel.
class ScriptedPrompt : public PasswordPrompt {
 public:
  explicit ScriptedPrompt(std::vector<std::optional<std::string>> answers)
      : answers_(std::move(answers)) {}
  // Records every message line, then answers from the script in order. A nullopt entry or an
  // exhausted script answers Cancel, and next_ moves only past entries that were answered.
  bool ask(const char* messageLine, Text& entered) override {
    lines.emplace_back(messageLine);
    if (next_ >= answers_.size() || !answers_[next_]) return false;
    entered = Text(*answers_[next_++]);
    return true;
  }
  // The message lines received, in order, for comparison with the expected prompts.
  std::vector<std::string> lines;

 private:
  std::vector<std::optional<std::string>> answers_;
  size_t next_ = 0;
};

// A password given for an unprotected database is refused. The protected one needs the exact text,
// letter case included: "S3CRET密" fails.
TEST_F(DatabaseTest, PasswordsGivenDirectly) {
  std::string plain = create("plain");
  std::string secret = create("secret", INT_FIELDS, "s3cret密");
  struct Case {
    const std::string* file;
    const char* password;
    int32_t status;
  } cases[] = {
      {&plain, nullptr, 0},
      {&plain, "x", Status::BadPassword},
      {&secret, nullptr, Status::BadPassword},
      {&secret, "", Status::BadPassword},
      {&secret, "wrong", Status::BadPassword},
      {&secret, "S3CRET密", Status::BadPassword},
      {&secret, "s3cret密", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(openDatabase(c.file->c_str(), nullptr, false, 1, c.password), c.status)
        << *c.file << " " << (c.password ? c.password : "null");
    // After a refused open there is nothing to close, and closing does nothing.
    closeDatabase();
  }
}

// Overwrites the 32 bytes at offset 28 with the upper-cased check text through a CipherFile
// holding the same password, so the bytes are enciphered in the same way; the open must still
// succeed.
TEST_F(DatabaseTest, StoredCheckTextComparesWithoutLetterCase) {
  std::string main = create("secret", INT_FIELDS, "pw");
  std::string upper = passwordCheckText("pw");
  for (char& ch : upper) ch = static_cast<char>(toupper(ch));
  // Makes sure the upper-casing changed some bytes; otherwise the test would show nothing.
  ASSERT_NE(upper, passwordCheckText("pw"));
  {
    // The handle closes at the end of this block, before the database is opened.
    std::unique_ptr<CipherFile> file;
    ASSERT_EQ(CipherFile::open(main.c_str(), Access::ReadWrite, SharingMode::Shared, file),
              FileError::None);
    file->setPassword("pw");
    ASSERT_EQ(file->write(28, upper.data(), 32), FileError::None);
  }
  EXPECT_EQ(openDatabase(main.c_str(), nullptr, false, 1, "pw"), 0);
}

TEST_F(DatabaseTest, PromptedPasswords) {
  // The first prompt gets an empty line and each later one gets the number of attempts left. There
  // are three attempts in all, an empty entry uses one of them, and a password of "?" asks the
  // prompt.
  const std::string retry2 = "密码错误，您还有 2 次重新输入的机会。";
  const std::string retry1 = "密码错误，您还有 1 次重新输入的机会。";
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> answers;
    int32_t status;
    std::vector<std::string> lines;
  } cases[] = {
      {"cancel", {std::nullopt}, Status::BadPassword, {""}},
      {"cancel at the second", {"bad", std::nullopt}, Status::BadPassword, {"", retry2}},
      {"three wrong", {"a", "b", "c"}, Status::BadPassword, {"", retry2, retry1}},
      {"empty entry counts as an attempt", {"", "", "pw"}, 0, {"", retry2, retry1}},
      {"right at the third", {"a", "b", "pw"}, 0, {"", retry2, retry1}},
      {"right at once", {"pw"}, 0, {""}},
  };
  // With a memo field the auxiliary file must decipher under the typed password.
  std::string main = create("secret", MEMO_FIELDS, "pw");
  for (const Case& c : cases) {
    ScriptedPrompt prompt(c.answers);
    setPasswordPrompt(&prompt);
    // The prompt's lines are compared in full, so any extra or missing prompt fails the row.
    EXPECT_EQ(openDatabase(main.c_str(), nullptr, false, 1, "?"), c.status) << c.what;
    EXPECT_EQ(prompt.lines, c.lines) << c.what;
    closeDatabase();
  }
}

// "?" on an unprotected database opens it without asking anything.
TEST_F(DatabaseTest, QuestionMarkOpensAPlainDatabaseWithoutPrompt) {
  std::string main = create("plain");
  ScriptedPrompt prompt({});
  setPasswordPrompt(&prompt);
  EXPECT_EQ(openDatabase(main.c_str(), nullptr, false, 1, "?"), 0);
  EXPECT_TRUE(prompt.lines.empty());
}

// With no prompt set in this test, "?" on a protected database gives BadPassword.
TEST_F(DatabaseTest, PromptingWithoutAPromptFails) {
  std::string main = create("secret", INT_FIELDS, "pw");
  EXPECT_EQ(openDatabase(main.c_str(), nullptr, false, 1, "?"), Status::BadPassword);
}

TEST_F(DatabaseTest, OpenFillsTheDatabaseFile) {
  std::string main = create("db", MEMO_FIELDS);
  // The arguments are an alias, read-only, and sharing mode 3, which comes back as DenyWrite, the
  // same value sharingModeFromInt(3) gives.
  ASSERT_EQ(openDatabase(main.c_str(), "Memo", true, 3), 0);
  DatabaseFile& db = database();
  EXPECT_EQ(db.fullPath.view(), main);
  EXPECT_EQ(db.baseName.view(), "db");
  EXPECT_EQ(db.alias.view(), "Memo");
  EXPECT_EQ(db.fieldCount, 2);
  EXPECT_EQ(db.fields.size(), 2u);
  EXPECT_EQ(db.fields[1].fieldType(), FieldType::Memo);
  // 260 = 112 + 4 for the header and field count, plus 2 × 72 for the two descriptors.
  EXPECT_EQ(db.dataStart, 260);
  EXPECT_EQ(db.header.recordSize, 12);
  EXPECT_EQ(db.cursor, 0);
  EXPECT_EQ(db.exclusiveDepth, 0);
  EXPECT_EQ(db.sharingMode, SharingMode::DenyWrite);
  EXPECT_TRUE(db.readOnly);
  EXPECT_TRUE(db.auxFile != nullptr);
  EXPECT_TRUE(db.heldLocks.empty());
}

// Numbers past either end of the table, 1, and -77, which no status name holds, all fall back to
// the unknown-error text. Status 0 gives the empty string.
TEST(StatusMessages, TableEdges) {
  EXPECT_STREQ(statusMessage(0), "");
  EXPECT_STREQ(statusMessage(-999), "未知错误");
  EXPECT_STREQ(statusMessage(-77), "未知错误");
  EXPECT_STREQ(statusMessage(1), "未知错误");
  EXPECT_STREQ(statusMessage(-16), "字段数目必须大于 0 ");
  EXPECT_STREQ(statusMessage(-74), "数据库的共享打开方式不是“#禁止读写”");
  EXPECT_STREQ(statusMessage(-80), "无效的密码文本");
  // GBK bytes, not UTF-8: "未" is B4 CE.
  EXPECT_EQ(std::string(statusMessage(-1)).substr(0, 2), "\xCE\xB4");
}

// The numbers are what callers print and store: each name keeps its number,
// and each number its message.
TEST(StatusMessages, EveryCodeKeepsItsNumberAndMessage) {
  // Each row ties a status name to its number and message; -77 has no row.
  const struct {
    int32_t named;
    int32_t number;
    const char* message;
  } rows[] = {
      {Status::UnknownError, -1, "未知错误"},
      {Status::CreateFailed, -2, "创建数据库失败"},
      {Status::FileNotFound, -3, "指定文件未找到"},
      {Status::InvalidPath, -4, "无效的路径"},
      {Status::TooManyOpenFiles, -5, "打开文件过多"},
      {Status::AccessDenied, -6, "指定文件不能被访问"},
      {Status::InvalidFileHandle, -7, "无效的文件号"},
      {Status::RemoveCurrentDirectory, -8, "不能删除现行工作目录"},
      {Status::TooManyDirectories, -9, "创建目录过多"},
      {Status::SeekFailed, -10, "文件指针定位失败"},
      {Status::HardwareFault, -11, "访问文件时硬件产生故障"},
      {Status::SharingViolation, -12, "访问文件时产生共享冲突"},
      {Status::LockViolation, -13, "加锁文件失败"},
      {Status::DiskFull, -14, "磁盘空间不够"},
      {Status::EndOfFile, -15, "已经到达文件尾"},
      {Status::NoFields, -16, "字段数目必须大于 0 "},
      {Status::InvalidFieldType, -17, "无效的字段类型"},
      {Status::InvalidFieldName, -18, "无效的字段名称。名称首字符必须为全半角字母或汉字，其他字符必须为全半角字母、全半角数字或汉字。名称长度必须小于 16 字符"},
      {Status::InvalidFieldSize, -19, "无效的字段尺寸"},
      {Status::DuplicateFieldName, -20, "存在重复的字段名称"},
      {Status::OpenFailed, -21, "打开指定数据库失败"},
      {Status::NotADatabase, -22, "指定文件不是数据库文件"},
      {Status::VersionTooHigh, -23, "指定数据库文件版本太高，无法读入，请升级系统软件"},
      {Status::InvalidAlias, -24, "无效的别名。别名首字符必须为全半角字母或汉字，其他字符必须为全半角字母、全半角数字或汉字"},
      {Status::BeforeFirstRecord, -25, "已经越过数据库的首记录"},
      {Status::AfterLastRecord, -26, "已经越过数据库的末记录"},
      {Status::NoOpenDatabase, -27, "当前未打开数据库"},
      {Status::LockFailed, -28, "加锁失败"},
      {Status::UnlockFailed, -29, "解锁失败"},
      {Status::IndexOpenFailed, -30, "打开指定索引文件失败"},
      {Status::NotAnIndexFile, -31, "指定文件不是数据库索引文件或已被损坏"},
      {Status::IndexVersionMismatch, -32, "索引文件的版本与数据库本身不一致"},
      {Status::IndexAlreadyOpen, -33, "索引文件已经被打开"},
      {Status::TooManyIndexes, -34, "为同一数据库打开索引文件过多"},
      {Status::AuxReadFailed, -35, "读入数据库辅助文件失败"},
      {Status::AuxVersionMismatch, -36, "数据库辅助文件的版本与数据库本身不一致"},
      {Status::NotAnAuxFile, -37, "指定文件不是数据库辅助文件或已被损坏"},
      {Status::AlreadyOpen, -38, "指定数据库已经被打开"},
      {Status::TooManyIndexFields, -39, "索引所使用的字段太多"},
      {Status::FieldNotFound, -40, "未找到指定字段"},
      {Status::IndexCreateFailed, -41, "创建数据库索引文件失败"},
      {Status::IndexFieldIsChain, -42, "索引所使用的字段不能为备注或者字节集类型"},
      {Status::IndexFieldMissing, -43, "不能找到索引所使用的字段"},
      {Status::NoSuchRecord, -44, "指定记录不存在"},
      {Status::AllocationFailed, -45, "分配内存空间失败"},
      {Status::FieldReadFailed, -46, "读指定字段失败"},
      {Status::FieldWriteFailed, -47, "写指定字段失败"},
      {Status::BadFileSize, -48, "数据库文件尺寸错误"},
      {Status::BadIndexFileSize, -49, "数据库索引文件尺寸错误"},
      {Status::AuxCreateFailed, -50, "创建数据库辅助文件失败"},
      {Status::IndexInsertFailed, -51, "加入索引项目失败"},
      {Status::IndexAccessFailed, -52, "访问索引项目失败"},
      {Status::IndexFieldSizeMismatch, -53, "索引所使用字段的尺寸与数据库内的字段不一致"},
      {Status::IndexFieldTypeMismatch, -54, "索引所使用字段的类型与数据库内的字段不一致"},
      {Status::OutOfMemory, -55, "内存不足"},
      {Status::IndexFieldTooLarge, -56, "索引字段的尺寸过大"},
      {Status::LastIndexEntry, -57, "已到最后一个索引项"},
      {Status::IndexEntryNotFound, -58, "找不到指定记录的索引项"},
      {Status::AuxAccessFailed, -59, "访问数据库的辅助文件失败"},
      {Status::NoCurrentRecord, -60, "现行记录不存在"},
      {Status::NoSuchField, -61, "指定字段不存在"},
      {Status::ReadRecordFailed, -62, "读记录失败"},
      {Status::WriteRecordFailed, -63, "写记录失败"},
      {Status::IndexUpdateFailed, -64, "更改索引失败"},
      {Status::RecordCountFailed, -65, "取数据库记录数失败"},
      {Status::DatabaseNotOpen, -66, "未打开指定数据库"},
      {Status::NoCurrentDatabase, -67, "未设置当前数据库"},
      {Status::IndexNotFound, -68, "找不到指定的索引"},
      {Status::NoCurrentIndex, -69, "未设置当前索引"},
      {Status::FieldTypeError, -70, "字段类型错误"},
      {Status::NoFieldOrWrongType, -71, "未指定字段或者字段类型错误"},
      {Status::ValueTypeMismatch, -72, "所提供数据的类型与字段类型不匹配"},
      {Status::KeyCountMismatch, -73, "所提供欲查找数据的数目与当前索引的索引字段数不相等"},
      {Status::NotExclusive, -74, "数据库的共享打开方式不是“#禁止读写”"},
      {Status::ExpressionFailed, -75, "计算表达式出错"},
      {Status::ExpressionTypeError, -76, "表达式类型错误"},
      {Status::BadPassword, -78, "未提供数据库访问密码或提供了错误的密码"},
      {Status::PasswordChangeFailed, -79, "修改访问密码时更新数据库数据失败"},
      {Status::InvalidPasswordText, -80, "无效的密码文本"},
  };
  // Ok is checked only for its value 0; its message, the empty string, is checked in TableEdges.
  EXPECT_EQ(int32_t{Status::Ok}, 0);
  for (const auto& row : rows) {
    EXPECT_EQ(row.named, row.number);
    EXPECT_STREQ(statusMessage(row.number), row.message) << row.number;
  }
}

// The status is kept per thread: a new thread starts at 0, and its own set does not reach the main
// thread.
TEST(StatusMessages, StatusIsPerThread) {
  setDbStatus(Status::TooManyOpenFiles);
  int32_t seen = 1;
  std::thread([&] {
    seen = dbStatus();
    setDbStatus(Status::TooManyDirectories);
  }).join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(dbStatus(), Status::TooManyOpenFiles);
  // Resets this thread's status so that later tests start from 0.
  setDbStatus(0);
}

}  // namespace
}  // namespace sgb::test
