// The record cursor and field reads: moves and their clamping, statuses at
// both ends, every stored form read back, names, and damaged files.

#include <cmath>
#include <filesystem>
#include <limits>

#include "db/status.h"
#include "tests/db/records_fixture.h"
#include "value/runtime_error.h"

namespace sgb::test {
namespace {

// Exercises the current database's record cursor and field reads through the records fixture. Each
// test creates and opens a database, adds records, then sets db().cursor directly or moves it, and
// checks the returned value together with dbStatus(). The cursor runs from -1, before the first
// record, to the record count, after the last; moves clamp into that range, and only a step beyond
// an end fails. Reads that raise a runtime error run in a child process, whose exit code and error
// text are checked. Later tests patch the main or auxiliary file and check that damaged chains and
// sizes fail with a status.
const std::vector<NewField> INT_TEXT = {{"Num", FieldType::Int, 0}, {"Name", FieldType::Text, 10}};
// serial 4 + int 4 + text 10
constexpr int64_t INT_TEXT_SIZE = 18;
// Records start after the 116-byte header and one 72-byte descriptor per field: 116 + 2 * 72 =
// 260.
constexpr int64_t INT_TEXT_START = 116 + 2 * 72;

class CursorTest : public RecordsTest {
 protected:
  // Record i holds Num = i * 10 and Name "r" + i, so record 3 reads 30 and "r3". A failed ASSERT
  // here returns only from this helper, not from the test.
  void openWithRecords(int32_t n) {
    path_ = create(INT_TEXT);
    open(path_);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_TRUE(addValues({Value::intValue(i * 10), textValue("r" + std::to_string(i))}));
    }
  }
  std::string path_;
};

// With no records, every absolute move leaves the cursor at 0 whatever it was, while a skip in
// either direction fails with the status of its end. A read gives SeekFailed and a value of the
// field's type: Int 0, or Text with null data.
TEST_F(CursorTest, EmptyDatabaseMovesAndReads) {
  openWithRecords(0);
  db().cursor = 3;
  goToFirstRecord();
  EXPECT_EQ(dbStatus(), 0);
  EXPECT_EQ(db().cursor, 0);
  db().cursor = 3;
  EXPECT_TRUE(goToLastRecord());
  EXPECT_EQ(db().cursor, 0);
  db().cursor = 3;
  EXPECT_TRUE(goToRecord(5));
  EXPECT_EQ(db().cursor, 0);
  EXPECT_FALSE(skipRecords(1));
  EXPECT_EQ(dbStatus(), Status::AfterLastRecord);
  EXPECT_FALSE(skipRecords(-1));
  EXPECT_EQ(dbStatus(), Status::BeforeFirstRecord);
  EXPECT_EQ(db().cursor, 0);
  Value v = readField(1);
  EXPECT_EQ(dbStatus(), Status::SeekFailed);
  EXPECT_EQ(v.type(), TypeCode::Int);
  EXPECT_EQ(v.asInt(), 0);
  Value t = readField(2);
  EXPECT_EQ(dbStatus(), Status::SeekFailed);
  EXPECT_EQ(t.type(), TypeCode::Text);
  EXPECT_EQ(t.textData(), nullptr);
}

enum class Move { First, Last, To, Skip };

// start is the cursor set before the move; status and cursor are the expected results, and
// argument is unused by First and Last.
struct MoveCase {
  int32_t start;
  Move move;
  int32_t argument;
  int32_t status;
  int32_t cursor;
};

TEST_F(CursorTest, MovesOnFiveRecords) {
  openWithRecords(5);
  // goToRecord is 1-based and clamps: record 3 from cursor 0 gives cursor 2, 0 or below gives 0,
  // 99 gives 4. Skips clamp to -1 or 5 without overflow even for the int32 extremes, and a skip of
  // 0 from 5 succeeds.
  const MoveCase cases[] = {
      {4, Move::Skip, 1, 0, 5},                        // from the last: after the last
      {5, Move::Skip, 1, Status::AfterLastRecord, 5},  // only the next skip fails
      {0, Move::Skip, -1, 0, -1},                      // before the first
      {-1, Move::Skip, -1, Status::BeforeFirstRecord, -1},
      {-1, Move::Skip, 1, 0, 0},
      {0, Move::Skip, 1000, 0, 5},    // clamped to after the last
      {4, Move::Skip, -1000, 0, -1},  // clamped to before the first
      {4, Move::Skip, std::numeric_limits<int32_t>::max(), 0, 5},
      {0, Move::Skip, std::numeric_limits<int32_t>::min(), 0, -1},
      {5, Move::Skip, 0, 0, 5},
      {2, Move::Skip, 2, 0, 4},
      {2, Move::To, 0, 0, 0},
      {2, Move::To, -7, 0, 0},
      {2, Move::To, std::numeric_limits<int32_t>::min(), 0, 0},
      {2, Move::To, 99, 0, 4},
      {0, Move::To, 3, 0, 2},
      {-1, Move::Last, 0, 0, 4},
      {5, Move::First, 0, 0, 0},
  };
  // Each case sets its own start, so the cases do not depend on one another.
  for (const MoveCase& c : cases) {
    db().cursor = c.start;
    bool ok = true;
    switch (c.move) {
      case Move::First: goToFirstRecord(); break;
      case Move::Last: ok = goToLastRecord(); break;
      case Move::To: ok = goToRecord(c.argument); break;
      case Move::Skip: ok = skipRecords(c.argument); break;
    }
    // Declared after the move but before the checks, so it still labels every failing EXPECT of
    // this case.
    SCOPED_TRACE(::testing::Message() << "start " << c.start << " move " << static_cast<int>(c.move)
                                      << " arg " << c.argument);
    EXPECT_EQ(dbStatus(), c.status);
    // For First, ok stays true; those cases expect status 0, so the check still holds.
    EXPECT_EQ(ok, c.status == 0);
    EXPECT_EQ(db().cursor, c.cursor);
  }
}

// The two ends report differently: after the last the read is a failed seek, before the first
// there is no current record.
TEST_F(CursorTest, ReadsAtBothEnds) {
  openWithRecords(5);
  db().cursor = 5;
  Value after = readField(1);
  EXPECT_EQ(dbStatus(), Status::SeekFailed);
  EXPECT_EQ(after.asInt(), 0);
  db().cursor = -1;
  Value before = readField(2);
  EXPECT_EQ(dbStatus(), Status::NoCurrentRecord);
  EXPECT_EQ(before.textData(), nullptr);
  // From -1 a skip of 1 lands on record 0, so the read gives "r0".
  EXPECT_TRUE(skipRecords(1));
  Value first = readField(2);
  EXPECT_EQ(dbStatus(), 0);
  EXPECT_EQ(textOf(first), "r0");
  db().cursor = 3;
  EXPECT_EQ(readField(1).asInt(), 30);
  // No lock is left behind by any read.
  EXPECT_TRUE(db().heldLocks.empty());
}

// Armed lock and read faults would fail the skip if it touched the file; zero counters show a skip
// of 0 from the end returns at once.
TEST_F(CursorTest, SkipZeroDoesNotTouchTheFile) {
  openWithRecords(2);
  db().cursor = 2;
  faults.clearFaults();
  faults.injectFault(FaultKind::Lock, 1);
  faults.injectFault(FaultKind::Read, 1);
  EXPECT_TRUE(skipRecords(0));
  EXPECT_EQ(faults.faultCounter(FaultKind::Read), 0);
  EXPECT_EQ(faults.faultCounter(FaultKind::Lock), 0);
  EXPECT_EQ(db().cursor, 2);
}

// Each move fails with NoCurrentDatabase once the database is closed, skip 0 included, so the
// database check comes before the zero shortcut.
TEST_F(CursorTest, NoCurrentDatabase) {
  openWithRecords(1);
  closeDatabase();
  goToFirstRecord();
  EXPECT_EQ(dbStatus(), Status::NoCurrentDatabase);
  EXPECT_FALSE(goToLastRecord());
  EXPECT_EQ(dbStatus(), Status::NoCurrentDatabase);
  EXPECT_FALSE(goToRecord(1));
  EXPECT_EQ(dbStatus(), Status::NoCurrentDatabase);
  EXPECT_FALSE(skipRecords(1));
  EXPECT_EQ(dbStatus(), Status::NoCurrentDatabase);
  EXPECT_FALSE(skipRecords(0));
  EXPECT_EQ(dbStatus(), Status::NoCurrentDatabase);
}

// The Name field holds 10 bytes: a 12-byte text is stored cut to its first 10, and shorter texts
// read back unchanged.
TEST_F(CursorTest, TextsAsStored) {
  openWithRecords(0);
  ASSERT_TRUE(addValues({Value::intValue(1), textValue("0123456789")}));     // exactly size
  ASSERT_TRUE(addValues({Value::intValue(2), textValue("0123456789AB")}));   // longer
  ASSERT_TRUE(addValues({Value::intValue(3), textValue("")}));
  ASSERT_TRUE(addValues({Value::intValue(4), textValue("中文")}));
  const std::string expected[] = {"0123456789", "0123456789", "", "中文"};
  for (int32_t r = 0; r < 4; ++r) {
    db().cursor = r;
    Value v = readField(2);
    EXPECT_EQ(dbStatus(), 0);
    EXPECT_EQ(textOf(v), expected[r]);
    // An empty stored text reads back as null data rather than an empty buffer.
    if (expected[r].empty()) {
      EXPECT_EQ(v.textData(), nullptr);
    }
  }
}

// Deleting only negates the record's serial, here 2 to -2; the fields keep their stored values and
// read with status 0.
TEST_F(CursorTest, DeletedRecordReadsAsStored) {
  openWithRecords(3);
  db().cursor = 1;
  ASSERT_TRUE(deleteRecord());
  EXPECT_EQ(intAt(path_, INT_TEXT_START + INT_TEXT_SIZE), -2);
  EXPECT_EQ(readField(1).asInt(), 10);
  EXPECT_EQ(textOf(readField(2)), "r1");
  EXPECT_EQ(dbStatus(), 0);
}

// Field names match regardless of ASCII letter case, but bytes are compared as stored otherwise.
TEST_F(CursorTest, NameLookupFoldsAsciiOnly) {
  const std::string lead("丄");  // 81 41: its trail byte is an ASCII 'A'
  // Confirms the source encoding, so the trail byte really is 0x41.
  ASSERT_EQ(lead, std::string("\x81\x41"));
  path_ = create({{"Num", FieldType::Int, 0},
                  {"数量", FieldType::Int, 0},
                  {"ＡＢ", FieldType::Int, 0},
                  {lead, FieldType::Int, 0}});
  open(path_);
  ASSERT_TRUE(addValues({Value::intValue(1), Value::intValue(2), Value::intValue(3),
                         Value::intValue(4)}));
  struct Case {
    std::string name;
    int32_t value;
  } cases[] = {{"num", 1}, {"NUM", 1}, {"nUm", 1}, {"数量", 2}, {"ＡＢ", 3}, {lead, 4}};
  for (const Case& c : cases) {
    Value v = readField(textValue(c.name));
    EXPECT_EQ(dbStatus(), 0) << c.name;
    EXPECT_EQ(v.asInt(), c.value) << c.name;
  }
  // Folding a trail byte, or a full-width letter, would find a field here.
  for (std::string other : {std::string("\x81\x61"), std::string("ａｂ"), std::string("nu")}) {
    // A runtime error ends the process, so the read runs in a child; the lambda's return is
    // reached only if no error is raised.
    ProcessResult r = runInChild([&] {
      readField(textValue(other));
      return 0;
    });
    EXPECT_EQ(r.exitCode, 255) << utf8(other);
    EXPECT_NE(r.err.find(utf8("指定字段不存在")), std::string::npos) << r.err;
  }
}

TEST_F(CursorTest, FieldArgumentsByNumber) {
  openWithRecords(1);
  EXPECT_EQ(readField(Value::byteValue(1)).asInt(), 0);
  EXPECT_EQ(textOf(readField(Value::doubleValue(2.9))), "r0");
  EXPECT_EQ(textOf(readField(Value::floatValue(2.5f))), "r0");
  EXPECT_EQ(textOf(readField(Value::int64Value(2))), "r0");
  EXPECT_EQ(textOf(readField(Value::shortValue(2))), "r0");
}

// closeFirst closes the database inside the child only; number nonzero means the error text must
// also carry the error-code part.
struct ErrorCase {
  const char* what;
  Value argument;
  bool closeFirst;
  std::string message;
  int32_t number;
};

// Numbers outside 1..2, unknown names and non-numeric, non-text arguments each end the child with
// exit code 255; only the type errors carry code 11.
TEST_F(CursorTest, ReadFieldRuntimeErrors) {
  openWithRecords(1);
  const ErrorCase cases[] = {
      {"no database", Value::intValue(1), true, "未指定当前数据库或者指定数据库未打开", 0},
      {"field 0", Value::intValue(0), false, "指定字段不存在", 0},
      {"field 3", Value::intValue(3), false, "指定字段不存在", 0},
      {"int64 far", Value::int64Value(int64_t{1} << 40), false, "指定字段不存在", 0},
      {"no name", textValue("nope"), false, "指定字段不存在", 0},
      {"logical", Value::logical(true), false, "所提供参数的数据类型不符合要求", 11},
      {"omitted", Value(), false, "所提供参数的数据类型不符合要求", 11},
      {"date", Value::dateTime(1), false, "所提供参数的数据类型不符合要求", 11},
  };
  for (const ErrorCase& c : cases) {
    ProcessResult r = runInChild([&] {
      if (c.closeFirst) closeDatabase();
      readField(c.argument);
      return 0;
    });
    EXPECT_EQ(r.exitCode, 255) << c.what;
    EXPECT_NE(r.err.find(utf8(c.message)), std::string::npos) << c.what << ": " << r.err;
    // Checks both ways: the error-code text is present exactly when the case expects a code.
    EXPECT_EQ(r.err.find(utf8("错误代码")) != std::string::npos, c.number != 0) << c.what;
  }
}

TEST_F(CursorTest, EveryStoredForm) {
  path_ = create({{"b", FieldType::Byte, 0},
                  {"s", FieldType::Short, 0},
                  {"i", FieldType::Int, 0},
                  {"l", FieldType::Int64, 0},
                  {"f", FieldType::Float, 0},
                  {"d", FieldType::Double, 0},
                  {"g", FieldType::Logical, 0},
                  {"t", FieldType::DateTime, 0},
                  {"p", FieldType::SubroutinePointer, 0},
                  {"x", FieldType::Bytes, 0}});
  open(path_);
  const uint8_t raw[] = {0, 1, 2, 0, 255};
  // One record holds one value of each stored form, so each read below checks one form's round
  // trip.
  ASSERT_TRUE(addValues({Value::byteValue(200), Value::shortValue(-2), Value::intValue(-70000),
                         Value::int64Value(-(int64_t{1} << 40)), Value::floatValue(1.5f),
                         Value::doubleValue(-2.25), Value::logical(true), Value::dateTime(36526.5),
                         Value::subroutinePointer(0xDEADBEEFu), Value::bytes(raw, 5)}));
  // The byte form reads back as unsigned: 200, not -56.
  EXPECT_EQ(readField(1).asByte(), 200);
  EXPECT_EQ(readField(2).asShort(), -2);
  EXPECT_EQ(readField(3).asInt(), -70000);
  EXPECT_EQ(readField(4).asInt64(), -(int64_t{1} << 40));
  EXPECT_EQ(readField(5).asFloat(), 1.5f);
  EXPECT_EQ(readField(6).asDouble(), -2.25);
  Value g = readField(7);
  EXPECT_EQ(g.type(), TypeCode::Logical);
  EXPECT_EQ(g.low(), 1u);
  Value t = readField(8);
  EXPECT_EQ(t.type(), TypeCode::DateTime);
  EXPECT_EQ(t.asDouble(), 36526.5);
  EXPECT_EQ(readField(9).low(), 0xDEADBEEFu);
  Value x = readField(10);
  EXPECT_EQ(x.type(), TypeCode::Bytes);
  // The stored bytes include a zero in the middle, so the whole length of 5 comes back, not a
  // string cut at the zero.
  EXPECT_EQ(bytesOf(x), std::string(reinterpret_cast<const char*>(raw), 5));
  EXPECT_EQ(dbStatus(), 0);
}

// Stored date-times read back clamped to the range [-657434, 2958465], and a logical reads as 0 or
// 1.
TEST_F(CursorTest, LogicalAndDateTimeLimits) {
  path_ = create({{"g", FieldType::Logical, 0}, {"t", FieldType::DateTime, 0}});
  open(path_);
  const double stored[] = {3e6, -7e5, std::nan(""), 2958465.0, -657434.0, 0.25};
  // 3e6 reads as the upper bound and -7e5 as the lower one; NaN reads as the lower bound; values
  // inside the range are unchanged.
  const double expected[] = {2958465.0, -657434.0, -657434.0, 2958465.0, -657434.0, 0.25};
  for (double d : stored) ASSERT_TRUE(addValues({Value::logical(false), Value::dateTime(d)}));
  // A logical byte other than 0 and 1 reads as true.
  patchFile(path_, 116 + 2 * 72 + 4, std::string(1, '\x07'));
  for (int32_t r = 0; r < 6; ++r) {
    db().cursor = r;
    EXPECT_EQ(readField(2).asDouble(), expected[r]) << r;
  }
  db().cursor = 0;
  Value g = readField(1);
  EXPECT_EQ(g.low(), 1u);
  db().cursor = 1;
  EXPECT_EQ(readField(1).low(), 0u);
}

// Memo values of several lengths: the blocks they take, read back whole.
TEST_F(CursorTest, MemoChains) {
  // Each record here is a 4-byte serial and a 4-byte first memo block number, so record r's field
  // is at 116 + 72 + r * 8 + 4.
  path_ = create({{"m", FieldType::Memo, 0}});
  open(path_);
  struct Case {
    int32_t length;
    std::vector<int32_t> blockLengths;
  } cases[] = {{1000, {500, 500}}, {1001, {500, 500, 1}}, {1200, {500, 500, 200}}, {1, {1}},
               {0, {}}};
  std::string aux = auxOf(path_);
  // Block 0 of the auxiliary file is its header, so the first memo takes block 1 and each memo
  // takes the next free blocks in turn.
  int32_t nextBlock = 1;
  for (const Case& c : cases) {
    std::string text;
    for (int32_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(addValues({textValue(text)}));
    // Relies on the add leaving the cursor on the new record; 0 as the first block means an empty
    // memo, which takes no block.
    int32_t first = intAt(path_, 116 + 72 + db().cursor * 8 + 4);
    EXPECT_EQ(first, c.blockLengths.empty() ? 0 : nextBlock) << c.length;
    for (size_t i = 0; i < c.blockLengths.size(); ++i) {
      int64_t b = nextBlock + static_cast<int64_t>(i);
      // Each 512-byte block begins with its previous block, next block and data length; the data
      // runs to 500 bytes, so 1001 bytes take 500, 500 and 1.
      EXPECT_EQ(intAt(aux, b * 512 + 8), c.blockLengths[i]) << c.length;
      EXPECT_EQ(intAt(aux, b * 512 + 4), i + 1 < c.blockLengths.size() ? b + 1 : 0);
      EXPECT_EQ(intAt(aux, b * 512), i == 0 ? 0 : b - 1);
    }
    nextBlock += static_cast<int32_t>(c.blockLengths.size());
    EXPECT_EQ(intAt(aux, 16), nextBlock);  // blockCount
    Value v = readField(1);
    EXPECT_EQ(dbStatus(), 0);
    EXPECT_EQ(textOf(v), text);
  }
  // The file holds exactly blockCount blocks of 512 bytes, the header block included, and the walk
  // finds no problem.
  EXPECT_EQ(fileSize(aux), int64_t{nextBlock} * 512);
  EXPECT_TRUE(walkDatabase(path_).problems.empty());
}

// Damaged chains end in -59: a loop, a link past the file, a negative first
// block, a length above 500.
TEST_F(CursorTest, DamagedChainsEndInAuxiliaryFailure) {
  path_ = create({{"m", FieldType::Memo, 0}});
  std::string aux = auxOf(path_);
  std::string text(1200, 'q');
  struct Case {
    const char* what;
    int64_t position;  // in the aux file, or -1: the record's field
    int32_t value;
  } cases[] = {{"loop to first", 3 * 512 + 4, 1},
               {"loop to self", 2 * 512 + 4, 2},
               {"past the file", 2 * 512 + 4, 99},
               {"negative link", 1 * 512 + 4, -3},
               {"block 0 never", -1, 0},
               {"negative first", -1, -5},
               {"first past", -1, 4},
               {"length too big", 2 * 512 + 8, 600},
               {"length negative", 3 * 512 + 8, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case rebuilds both files, so it damages a fresh three-block chain and not the previous
    // case's damage.
    closeAll();
    std::filesystem::remove(path_);
    std::filesystem::remove(aux);
    path_ = create({{"m", FieldType::Memo, 0}});
    open(path_);
    ASSERT_TRUE(addValues({textValue(text)}));
    // Both files are closed before the patch and reopened after it.
    closeAll();
    if (c.position >= 0) {
      patchInt(aux, c.position, c.value);
    } else {
      patchInt(path_, 116 + 72 + 4, c.value);
    }
    open(path_);
    Value v = readField(1);
    // A first block of 0 is a valid empty memo, not damage, so that read succeeds with null text.
    if (c.value == 0) {
      EXPECT_EQ(dbStatus(), 0);  // 0 is the empty memo
    } else {
      EXPECT_EQ(dbStatus(), Status::AuxAccessFailed);
    }
    EXPECT_EQ(v.type(), TypeCode::Text);
    EXPECT_EQ(v.textData(), nullptr);
    EXPECT_TRUE(db().heldLocks.empty());
  }
}

// The chain operations check the auxiliary header's magic too: damage done
// after the open ends them in -59 instead of a walk through foreign bytes.
TEST_F(CursorTest, AuxiliaryMagicDamagedAfterTheOpenEndsInAuxiliaryFailure) {
  // The open has already checked the auxiliary header, so only the chain operations can see this
  // later change to its first four bytes.
  path_ = create({{"m", FieldType::Memo, 0}});
  open(path_);
  ASSERT_TRUE(addValues({textValue("memo")}));
  patchFile(auxOf(path_), 0, "WEDX");
  Value v = readField(1);
  EXPECT_EQ(dbStatus(), Status::AuxAccessFailed);
  EXPECT_EQ(v.textData(), nullptr);
  // The add walks the auxiliary file as well, so it fails with the same status.
  EXPECT_FALSE(addValues({textValue("more")}));
  EXPECT_EQ(dbStatus(), Status::AuxAccessFailed);
}

// A damaged descriptor or record size fails the read with a status, without
// a huge allocation or a read beyond the record.
TEST_F(CursorTest, DamagedSizesFailTheRead) {
  openWithRecords(2);
  closeAll();
  // Field 2's descriptor starts at 116 + 72; its size lies at +28 and its offset at +24.
  patchInt(path_, 116 + 72 + 28, 0x7FFFFFF0);  // text size
  open(path_);
  Value v = readField(2);
  EXPECT_EQ(dbStatus(), Status::FieldReadFailed);
  EXPECT_EQ(v.textData(), nullptr);
  closeAll();
  patchInt(path_, 116 + 72 + 28, 10);
  // Field 2 would end at 12 + 10 = 22 bytes, past the 18-byte record.
  patchInt(path_, 116 + 72 + 24, 12);  // offset 12 + 10 > record size 18
  open(path_);
  readField(2);
  EXPECT_EQ(dbStatus(), Status::FieldReadFailed);
  // Field 1's descriptor is sound, so it still reads, and the status is back to 0.
  EXPECT_EQ(readField(1).asInt(), 0);
  EXPECT_EQ(dbStatus(), 0);
}

}  // namespace
}  // namespace sgb::test
