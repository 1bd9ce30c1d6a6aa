// Adding records: the bytes written, the type checks before any write, the
// counters, chains taken from the free list, and the 2 GiB limit of the
// format.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "db/status.h"
#include "tests/db/records_fixture.h"

namespace sgb::test {
namespace {

const std::vector<NewField> THREE_TEXTS = {
    {"a", FieldType::Text, 10}, {"b", FieldType::Text, 10}, {"c", FieldType::Text, 10}};
// Record 0 begins after a 116-byte header and 72 bytes for each field description: 116 + 216 =
// 332.
constexpr int64_t THREE_TEXTS_START = 116 + 3 * 72;
// Each record has a 4-byte serial followed by three 10-byte texts: 4 + 30 = 34.
constexpr int64_t THREE_TEXTS_SIZE = 34;

std::string recordBytes(const std::string& path, int64_t start, int64_t size, int64_t r) {
  // Record r starts at start + r * size. The whole file is read to get it, which suits only the
  // small files these tests use.
  return readFile(path).substr(static_cast<size_t>(start + r * size), static_cast<size_t>(size));
}

std::string le32(int32_t v) {
  uint8_t b[4];
  // The four bytes putInt32 stores for v, for comparing with the serial at the start of each
  // record.
  putInt32(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}

// Reads 4 bytes without reading the (possibly huge, sparse) file whole.
int32_t peekInt(const std::string& path, int64_t pos) {
  int fd = ::open(path.c_str(), O_RDONLY);
  uint8_t b[4] = {};
  ssize_t got = fd >= 0 ? ::pread(fd, b, 4, pos) : -1;
  if (fd >= 0) ::close(fd);
  // INT32_MIN marks a file that did not open or a read that was short.
  return got == 4 ? getInt32(b) : INT32_MIN;
}

class AddRecordTest : public RecordsTest {};

TEST_F(AddRecordTest, FirstRecordTakesTheStoredSerial) {
  struct Case {
    int32_t nextSerial;
    int32_t serial;
  } cases[] = {{1, 1}, {7, 7}, {0, 1}, {-4, 1}};
  for (const Case& c : cases) {
    closeAll();
    // Adding 10 gives each case its own file name, for example "s6" for -4.
    std::string path = create(THREE_TEXTS, "s" + std::to_string(c.nextSerial + 10));
    open(path);
    // Written behind the open (which refuses a stored 0): the add reads the
    // counters from the file.
    patchInt(path, 20, c.nextSerial);
    // A cursor of 5 shows that the add moves the cursor to the new record, 0.
    db().cursor = 5;
    ASSERT_TRUE(addValues({textValue("x")}));
    EXPECT_EQ(db().cursor, 0);
    // Offset 16 holds the record count.
    EXPECT_EQ(intAt(path, 16), 1);
    // The stored next serial becomes one past the serial just used. For the cases {0, 1} and {-4,
    // 1}, the file then holds 2.
    EXPECT_EQ(intAt(path, 20), c.serial + 1);
    EXPECT_EQ(intAt(path, THREE_TEXTS_START), c.serial);
    // The file grows by exactly one record.
    EXPECT_EQ(fileSize(path), THREE_TEXTS_START + THREE_TEXTS_SIZE);
    // The add must release every lock it took.
    EXPECT_TRUE(db().heldLocks.empty());
  }
}

TEST_F(AddRecordTest, TextsCutAtTheFieldSize) {
  std::string path = create(THREE_TEXTS);
  open(path);
  ASSERT_TRUE(addValues({textValue("abc"), textValue(""), textValue("0123456789")}));
  ASSERT_TRUE(addValues({textValue("0123456789AB"), Value::text(Text()), textValue("中文字")}));
  std::string r0 = recordBytes(path, THREE_TEXTS_START, THREE_TEXTS_SIZE, 0);
  EXPECT_EQ(r0, le32(1) + std::string("abc") + std::string(7, '\0') + std::string(10, '\0') +
                    "0123456789");
  std::string r1 = recordBytes(path, THREE_TEXTS_START, THREE_TEXTS_SIZE, 1);
  EXPECT_EQ(r1, le32(2) + "0123456789" + std::string(10, '\0') + std::string("中文字") +
                    std::string(4, '\0'));
  db().cursor = 0;
  // readField counts fields from 1. Field 3 of record 0 fills all 10 bytes with no terminator and
  // still reads back whole.
  EXPECT_EQ(textOf(readField(3)), "0123456789");
  db().cursor = 1;
  // The 12-character text of record 1 reads back cut to its first 10 bytes.
  EXPECT_EQ(textOf(readField(1)), "0123456789");
}

TEST_F(AddRecordTest, FewerAndMoreValuesThanFields) {
  std::string path = create(THREE_TEXTS);
  open(path);
  ASSERT_TRUE(addValues({textValue("a"), textValue("b")}));
  // The fourth value is not looked at, whatever its type; an omitted value
  // keeps its field's zero bytes.
  ASSERT_TRUE(addValues({textValue("a"), Value(), textValue("c"), Value::intValue(4)}));
  ASSERT_TRUE(addValues({textValue("a"), textValue("b"), textValue("c"),
                         Value::condition(nullptr, nullptr)}));
  // Record 0 got two values, so c, at offset 24 (4 + 2 * 10), keeps its zero bytes.
  EXPECT_EQ(recordBytes(path, THREE_TEXTS_START, THREE_TEXTS_SIZE, 0).substr(24), std::string(10, '\0'));
  // In record 1 the empty Value() for b leaves bytes 14 to 23 zero.
  EXPECT_EQ(recordBytes(path, THREE_TEXTS_START, THREE_TEXTS_SIZE, 1).substr(14, 10),
            std::string(10, '\0'));
  // Extra values never stop an add: three calls give three records.
  EXPECT_EQ(intAt(path, 16), 3);
}

TEST_F(AddRecordTest, NumbersConvertedToTheFieldType) {
  std::string path = create({{"d", FieldType::Double, 0},
                             {"i", FieldType::Int, 0},
                             {"b", FieldType::Byte, 0},
                             {"l", FieldType::Int64, 0},
                             {"f", FieldType::Float, 0}});
  open(path);
  ASSERT_TRUE(addValues({Value::intValue(5), Value::doubleValue(-2.7), Value::intValue(300),
                         Value::shortValue(-2), Value::doubleValue(0.5)}));
  // The int 5 is stored as the double 5.0.
  EXPECT_EQ(readField(1).asDouble(), 5.0);
  // -2.7 stored in an int field gives -2, the fraction dropped toward zero.
  EXPECT_EQ(readField(2).asInt(), -2);
  // 300 does not fit a byte and is stored as 44, which is 300 - 256.
  EXPECT_EQ(readField(3).asByte(), 44);
  // The short -2 widens to an int64 of -2.
  EXPECT_EQ(readField(4).asInt64(), -2);
  EXPECT_EQ(readField(5).asFloat(), 0.5f);
}

// A value of the wrong type is refused before anything is locked or
// written: both files keep every byte.
TEST_F(AddRecordTest, WrongTypeChangesNothing) {
  std::string path = create({{"i", FieldType::Int, 0},
                             {"m", FieldType::Memo, 0},
                             {"t", FieldType::Text, 4},
                             {"g", FieldType::Logical, 0},
                             {"x", FieldType::Bytes, 0}});
  open(path);
  // The 700-byte memo gives the auxiliary file content that a stray write would change.
  ASSERT_TRUE(addValues({Value::intValue(1), textValue(std::string(700, 'm'))}));
  std::string mainBefore = readFile(path);
  std::string auxBefore = readFile(auxOf(path));
  struct Case {
    const char* what;
    std::vector<Value> values;
  } cases[] = {
      {"text into int", {textValue("1")}},
      {"int into memo, after a good memo", {Value::intValue(1), Value::intValue(2)}},
      {"memo text ok, bytes into text", {Value(), textValue("ok"), Value::bytes(nullptr, 0)}},
      {"int into logical", {Value(), Value(), Value(), Value::intValue(1)}},
      {"logical into int", {Value::logical(true)}},
      {"date into double-less int", {Value::dateTime(3)}},
      {"text into bytes", {Value(), Value(), Value(), Value(), textValue("x")}},
      {"condition", {Value::condition(nullptr, nullptr)}},
  };
  // Clearing the faults resets the counters, so any lock or write made by the refused adds below
  // is counted.
  faults.clearFaults();
  for (const Case& c : cases) {
    db().cursor = 0;
    EXPECT_FALSE(addRecord(c.values)) << c.what;
    EXPECT_EQ(dbStatus(), Status::ValueTypeMismatch) << c.what;
    // A refused add leaves the cursor where it was.
    EXPECT_EQ(db().cursor, 0) << c.what;
  }
  EXPECT_EQ(faults.faultCounter(FaultKind::Lock), 0);
  EXPECT_EQ(faults.faultCounter(FaultKind::Write), 0);
  EXPECT_EQ(readFile(path), mainBefore);
  EXPECT_EQ(readFile(auxOf(path)), auxBefore);
}

TEST_F(AddRecordTest, AppendedWhateverTheCursor) {
  std::string path = create(THREE_TEXTS);
  open(path);
  // Negative cursors, cursors past the end and cursors on an existing record all append. The
  // cursor ends on the last record added, number 3.
  for (int32_t cursor : {0, -1, 99, 1}) {
    db().cursor = cursor;
    ASSERT_TRUE(addValues({textValue(std::to_string(cursor))}));
  }
  EXPECT_EQ(db().cursor, 3);
  const char* expected[] = {"0", "-1", "99", "1"};
  for (int32_t r = 0; r < 4; ++r) {
    db().cursor = r;
    EXPECT_EQ(textOf(readField(1)), expected[r]);
    // The serials are 1 to 4, in the order the records were added, whatever the cursor was.
    EXPECT_EQ(intAt(path, THREE_TEXTS_START + r * THREE_TEXTS_SIZE), r + 1);
  }
}

TEST_F(AddRecordTest, NoCurrentDatabase) {
  std::string path = create(THREE_TEXTS);
  open(path);
  closeDatabase();
  EXPECT_FALSE(addValues({textValue("x")}));
  EXPECT_EQ(dbStatus(), Status::NoCurrentDatabase);
}

// Protected databases store the same record bytes, enciphered.
TEST_F(AddRecordTest, ProtectedDatabaseRoundTrip) {
  std::string path = create({{"t", FieldType::Text, 8}, {"m", FieldType::Memo, 0}}, "p", "pw");
  open(path, 1, "pw");
  std::string memo(1234, 'z');
  ASSERT_TRUE(addValues({textValue("secret"), textValue(memo)}));
  // The text value does not appear in the main file in readable form.
  EXPECT_EQ(readFile(path).find("secret"), std::string::npos);
  closeAll();
  open(path, 1, "pw");
  EXPECT_EQ(textOf(readField(1)), "secret");
  EXPECT_EQ(textOf(readField(2)), memo);
  closeAll();
  WalkResult w = walkDatabase(path, "pw");
  EXPECT_TRUE(w.opened);
  EXPECT_TRUE(w.problems.empty());
  // At 500 bytes per block, the 1234 memo bytes need three blocks (500 + 500 + 234). The fourth is
  // the auxiliary file's first block, which its block count includes, as AuxiliaryFileLimit shows.
  EXPECT_EQ(w.blockCount, 4);
}

// Growing past 0x7FFFFFFF bytes is refused before anything is written.
TEST_F(AddRecordTest, MainFileLimit) {
  std::string path = create({{"i", FieldType::Int, 0}});
  const int64_t start = 116 + 72;
  // (0x7FFFFFFF - 188) / 8 = 268435432 records. Those end at byte 2147483644, and one more 8-byte
  // record would pass the limit.
  const int32_t count = static_cast<int32_t>((0x7FFFFFFF - start) / 8);  // the last that fits
  patchInt(path, 16, count);
  // resize_file sets the size without writing the records, so the file stays sparse.
  std::filesystem::resize_file(path, static_cast<uintmax_t>(start + int64_t{count} * 8));
  open(path);
  EXPECT_FALSE(addValues({Value::intValue(1)}));
  EXPECT_EQ(dbStatus(), Status::DiskFull);
  EXPECT_EQ(fileSize(path), start + int64_t{count} * 8);
  closeAll();
  EXPECT_EQ(peekInt(path, 16), count);
  // Neither the record count nor the next serial changed.
  EXPECT_EQ(peekInt(path, 20), 1);
  // Shrinking the file back means no 2 GiB file is left in the temporary folder.
  std::filesystem::resize_file(path, static_cast<uintmax_t>(start));
}

TEST_F(AddRecordTest, AuxiliaryFileLimit) {
  std::string path = create({{"i", FieldType::Int, 0}, {"m", FieldType::Memo, 0}});
  std::string aux = auxOf(path);
  // 0x7FFFFFFF / 512 = 4194303 blocks at most.
  const int32_t maxBlocks = 0x7FFFFFFF / 512;
  patchInt(aux, 16, maxBlocks - 1);  // room for one more block
  std::filesystem::resize_file(aux, static_cast<uintmax_t>(maxBlocks - 1) * 512);
  open(path);
  // 501 bytes need two blocks, one more than there is room for, so the add is refused as a whole
  // and no record is added.
  EXPECT_FALSE(addValues({Value::intValue(1), textValue(std::string(501, 'x'))}));
  EXPECT_EQ(dbStatus(), Status::DiskFull);
  EXPECT_EQ(fileSize(aux), int64_t{maxBlocks - 1} * 512);
  EXPECT_EQ(peekInt(path, 16), 0);
  EXPECT_EQ(peekInt(aux, 16), maxBlocks - 1);
  // One block still fits.
  EXPECT_TRUE(addValues({Value::intValue(1), textValue(std::string(500, 'x'))}));
  EXPECT_EQ(peekInt(aux, 16), maxBlocks);
  EXPECT_EQ(textOf(readField(2)), std::string(500, 'x'));
  closeAll();
  std::filesystem::resize_file(aux, 512);
}

// A record size that a damaged header makes huge ends in the limit, not in
// an allocation of that size.
TEST_F(AddRecordTest, DamagedRecordSize) {
  std::string path = create({{"i", FieldType::Int, 0}});
  // Offset 24 holds the record size. 0x7FFFFFF0 puts even the first record past the 0x7FFFFFFF
  // limit.
  patchInt(path, 24, 0x7FFFFFF0);
  open(path);
  EXPECT_FALSE(addValues({Value::intValue(1)}));
  EXPECT_EQ(dbStatus(), Status::DiskFull);
}

// A failing chain write leaves 0 in its field and the blocks where they
// were: the record is still added and the failure reported.
TEST_F(AddRecordTest, AFailedAddLeavesBothFilesAsTheyWere) {
  std::string path = create({{"i", FieldType::Int, 0}, {"m", FieldType::Memo, 0}});
  open(path);
  // Each 600-byte memo takes two blocks (500 + 100).
  for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(addValues({Value::intValue(i), textValue(std::string(600, 'a'))}));
  db().cursor = 1;
  ASSERT_TRUE(deleteRecord());
  // Purging the deleted record 1 puts its two memo blocks on the free list.
  ASSERT_TRUE(purgeDeletedRecords());
  ASSERT_EQ(freeList(path).size(), 2u);
  const std::string mainBefore = readFile(path);
  const std::string auxBefore = readFile(auxOf(path));
  // Blocks: two from the free list, one appended; a write of the commit fails.
  faults.clearFaults();
  faults.injectFault(FaultKind::Write, 3);
  // 1400 bytes need three blocks (500 + 500 + 400): the two free ones and one appended.
  EXPECT_FALSE(addValues({Value::intValue(9), textValue(std::string(1400, 'b'))}));
  EXPECT_EQ(dbStatus(), Status::HardwareFault);
  faults.clearFaults();
  EXPECT_EQ(db().cursor, 0);  // where the purge left it
  closeAll();
  // EXPECT_TRUE on == keeps a mismatch from printing both whole files.
  EXPECT_TRUE(readFile(path) == mainBefore);
  EXPECT_TRUE(readFile(auxOf(path)) == auxBefore);
}

}  // namespace
}  // namespace sgb::test
