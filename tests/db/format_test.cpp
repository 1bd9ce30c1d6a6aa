// The byte layouts of the on-disk structures, and the files that
// createDatabaseFiles writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/cipher_file.h"
#include "db/create_database.h"
#include "db/format.h"
#include "db/status.h"
#include "tests/support/support.h"

namespace sgb {
namespace {

using test::TempDir;

// Views a string's bytes as uint8_t for the decode helpers. The pointer is valid only while the
// string lives unchanged.
const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(LittleEndian, ExactBytesAndSigns) {
  uint8_t b[8];
  // -2 is 0xFFFFFFFE in two's complement, stored least significant byte first, hence FE FF FF FF.
  putInt32(b, -2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), std::string("\xFE\xFF\xFF\xFF", 4));
  EXPECT_EQ(getInt32(b), -2);
  putInt32(b, 0x01020304);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[3], 1);
  // -300 is 0xFED4 in 16 bits, so D4 comes first and FE second.
  putInt16(b, -300);
  EXPECT_EQ(getInt16(b), -300);
  EXPECT_EQ(b[0], 0xD4);
  EXPECT_EQ(b[1], 0xFE);
  // INT64_MIN + 5 is 0x8000000000000005: 5 lands in the first byte and the sign bit in the last.
  putInt64(b, INT64_MIN + 5);
  EXPECT_EQ(getInt64(b), INT64_MIN + 5);
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(b[7], 0x80);
}

// The header is 112 bytes: magic at 0, version at 4, reserved1 over 8–15, recordCount at 16,
// nextSerial at 20, recordSize at 24, passwordCheck over 28–60 (33 bytes), and reserved2 over
// 61–111 (51 bytes).
TEST(DatabaseHeader, FieldsAtTheirOffsets) {
  DatabaseHeader h;
  std::memcpy(h.magic, PROTECTED_MAGIC, 4);
  h.version = 0x00010000;
  for (int i = 0; i < 8; ++i) h.reserved1[i] = uint8_t(0xA0 + i);
  h.recordCount = 0x11223344;
  h.nextSerial = -7;
  h.recordSize = 268;
  // Copies 32 characters plus 'X' and no terminator, so 'X' sits at offset 60, the last byte of
  // the check field.
  std::memcpy(h.passwordCheck, "0123456789abcdef0123456789abcdefX", 33);
  for (int i = 0; i < 51; ++i) h.reserved2[i] = uint8_t(i + 1);

  uint8_t b[112];
  std::memset(b, 0xEE, sizeof b);
  h.encode(b);
  EXPECT_EQ(std::memcmp(b, "WCDB", 4), 0);
  EXPECT_EQ(getInt32(b + 4), 0x00010000);
  EXPECT_EQ(b[8], 0xA0);
  EXPECT_EQ(b[15], 0xA7);
  EXPECT_EQ(getInt32(b + 16), 0x11223344);
  EXPECT_EQ(getInt32(b + 20), -7);
  EXPECT_EQ(getInt32(b + 24), 268);
  EXPECT_EQ(std::memcmp(b + 28, "0123456789abcdef0123456789abcdef", 32), 0);
  EXPECT_EQ(b[60], 'X');
  EXPECT_EQ(b[61], 1);
  EXPECT_EQ(b[111], 51);

  // Decoding and re-encoding gives the same 112 bytes, so both reserved areas survive a round
  // trip.
  DatabaseHeader d = DatabaseHeader::decode(b);
  uint8_t again[112];
  d.encode(again);
  EXPECT_EQ(std::memcmp(b, again, 112), 0);
  EXPECT_TRUE(d.isProtected());
  EXPECT_FALSE(d.isPlain());
  // Changing only the magic switches the result. The auxiliary magic counts as neither plain nor
  // protected.
  std::memcpy(d.magic, PLAIN_MAGIC, 4);
  EXPECT_TRUE(d.isPlain());
  std::memcpy(d.magic, "WEDT", 4);
  EXPECT_FALSE(d.isPlain() || d.isProtected());
}

// A descriptor is 72 bytes: name over 0–19, type at 20, offset at 24, size at 28, and 40 reserved
// bytes over 32–71.
TEST(FieldDescriptor, FieldsAtTheirOffsetsAndTheName) {
  uint8_t b[72];
  for (int i = 0; i < 72; ++i) b[i] = uint8_t(0x30 + i);
  // The name, its terminator, then junk inside the 20-byte name area. nameView stops at the
  // terminator, yet re-encoding reproduces the junk, so the raw name bytes are kept.
  std::memcpy(b, "文件名\0junk", 11);  // then bytes after the terminator
  putInt32(b + 20, 10);
  putInt32(b + 24, 4);
  putInt32(b + 28, 256);
  FieldDescriptor f = FieldDescriptor::decode(b);
  EXPECT_EQ(f.nameView(), "文件名");
  // Code 10 decodes as Text, and a Text field's width is its stored size, 256.
  EXPECT_EQ(f.fieldType(), FieldType::Text);
  EXPECT_EQ(f.offset, 4);
  EXPECT_EQ(f.size, 256);
  EXPECT_EQ(f.width(), 256);
  EXPECT_EQ(f.reserved[0], 0x30 + 32);
  EXPECT_EQ(f.reserved[39], 0x30 + 71);
  uint8_t again[72];
  f.encode(again);
  EXPECT_EQ(std::memcmp(b, again, 72), 0);

  // A name of 20 non-zero bytes has no terminator: all 20 bytes, no more.
  std::memset(b, 'N', 20);
  // Without a terminator the name is cut at the 20-byte area, not read into the type field.
  EXPECT_EQ(FieldDescriptor::decode(b).nameView(), std::string(20, 'N'));
}

// The auxiliary header is 32 bytes, with blockCount, freeBlockCount and firstFreeBlock at 16, 20
// and 24. reserved2[3] lands at byte 31.
TEST(AuxStructures, FieldsAtTheirOffsets) {
  AuxHeader h;
  std::memcpy(h.magic, AUX_MAGIC, 4);
  h.version = 0x00010000;
  h.blockCount = 9;
  h.freeBlockCount = 2;
  h.firstFreeBlock = 7;
  h.reserved2[3] = 0x5A;
  uint8_t b[32] = {};
  h.encode(b);
  EXPECT_EQ(std::memcmp(b, "WEDT", 4), 0);
  EXPECT_EQ(getInt32(b + 4), 0x00010000);
  EXPECT_EQ(getInt32(b + 16), 9);
  EXPECT_EQ(getInt32(b + 20), 2);
  EXPECT_EQ(getInt32(b + 24), 7);
  EXPECT_EQ(b[31], 0x5A);
  AuxHeader d = AuxHeader::decode(b);
  EXPECT_EQ(d.blockCount, 9);
  EXPECT_EQ(d.freeBlockCount, 2);
  EXPECT_EQ(d.firstFreeBlock, 7);

  // A block is 512 bytes: prevBlock, nextBlock and length as int32 in bytes 0–11, then 500 data
  // bytes, so data[499] is raw[511].
  AuxBlock block;
  block.prevBlock = 3;
  block.nextBlock = -1;
  block.length = 500;
  block.data[0] = 0x11;
  block.data[499] = 0x99;
  uint8_t raw[512];
  block.encode(raw);
  EXPECT_EQ(getInt32(raw), 3);
  EXPECT_EQ(getInt32(raw + 4), -1);
  EXPECT_EQ(getInt32(raw + 8), 500);
  EXPECT_EQ(raw[12], 0x11);
  EXPECT_EQ(raw[511], 0x99);
  AuxBlock back = AuxBlock::decode(raw);
  EXPECT_EQ(back.nextBlock, -1);
  EXPECT_EQ(back.data[499], 0x99);
  int32_t prev, next, length;
  // encodeHeader and decodeHeader touch only the first 12 bytes.
  AuxBlock::encodeHeader(raw, 4, 5, 6);
  AuxBlock::decodeHeader(raw, prev, next, length);
  EXPECT_EQ(prev, 4);
  EXPECT_EQ(next, 5);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(raw[12], 0x11);  // the header helpers leave the data alone
}

// Valid codes are exactly 1–12. Only Text takes its width from the size argument (33 here). The
// chain types 11 and 12 are 4 bytes wide, and 12 still reports the Text type code.
TEST(FieldTypes, WidthsCodesAndChains) {
  const struct {
    int32_t code;
    int32_t width;
    TypeCode typeCode;
    bool chain;
  } cases[] = {
      {1, 1, TypeCode::Byte, false},      {2, 2, TypeCode::Short, false},
      {3, 4, TypeCode::Int, false},       {4, 8, TypeCode::Int64, false},
      {5, 4, TypeCode::Float, false},     {6, 8, TypeCode::Double, false},
      {7, 1, TypeCode::Logical, false},   {8, 8, TypeCode::DateTime, false},
      {9, 4, TypeCode::SubroutinePointer, false},
      {10, 33, TypeCode::Text, false},    {11, 4, TypeCode::Bytes, true},
      {12, 4, TypeCode::Text, true},
  };
  for (const auto& c : cases) {
    auto t = static_cast<FieldType>(c.code);
    EXPECT_TRUE(isValidFieldType(c.code));
    EXPECT_EQ(fieldWidth(t, 33), c.width) << c.code;
    EXPECT_EQ(typeCodeOf(t), c.typeCode) << c.code;
    EXPECT_EQ(isChainField(t), c.chain) << c.code;
  }
  EXPECT_FALSE(isValidFieldType(0));
  EXPECT_FALSE(isValidFieldType(13));
  EXPECT_FALSE(isValidFieldType(-1));
  // 116 + 72 × n is the 112-byte header, the 4-byte field count at 112, then n descriptors; for
  // three fields that is 332.
  EXPECT_EQ(dataStartFor(3), 116 + 72 * 3);
  // 72 × 0x7FFFFFFF exceeds int32, so dataStartFor must compute in 64 bits to match.
  EXPECT_EQ(dataStartFor(0x7FFFFFFF), 116 + 72 * int64_t(0x7FFFFFFF));  // no overflow
}

// --- createDatabaseFiles --------------------------------------------------

std::vector<NewField> sampleFields() {
  // Count's 99 is not kept: non-text fields are written with size 0. The Memo is a chain field,
  // which makes the auxiliary file appear.
  return {{"文件名", FieldType::Text, 256},
          {"Count", FieldType::Int, 99},
          {"备注", FieldType::Memo, 0},
          {"when", FieldType::DateTime, 0}};
}

TEST(CreateDatabase, PlainFileLayout) {
  TempDir dir;
  std::string path = dir.file("plain.edb");
  ASSERT_EQ(createDatabaseFiles(path.c_str(), sampleFields(), ""), 0);
  std::string main = test::readFile(path);
  // Exactly the header, the count and four descriptors, 404 bytes, with no records yet.
  ASSERT_EQ(main.size(), std::size_t(116 + 72 * 4));
  DatabaseHeader h = DatabaseHeader::decode(u8(main));
  EXPECT_TRUE(h.isPlain());
  EXPECT_EQ(h.version, 0x00010000);
  EXPECT_EQ(h.recordCount, 0);
  EXPECT_EQ(h.nextSerial, 1);
  // 276 bytes: fields start at 4, then Text 256, Int 4, Memo 4 and DateTime 8. The same running
  // sum gives the offsets 4, 260, 264 and 268.
  EXPECT_EQ(h.recordSize, 4 + 256 + 4 + 4 + 8);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(main[i], 0);
  // An empty password writes no check text, so bytes 28–111 are all zero.
  for (int i = 28; i < 112; ++i) EXPECT_EQ(main[i], 0) << i;  // no check text, reserved zero
  EXPECT_EQ(getInt32(u8(main) + 112), 4);
  const struct {
    std::string name;
    int32_t type, offset, size;
  } expected[] = {{"文件名", 10, 4, 256},
                  {"Count", 3, 260, 0},
                  {"备注", 12, 264, 0},
                  {"when", 8, 268, 0}};
  for (int i = 0; i < 4; ++i) {
    const uint8_t* d = u8(main) + 116 + 72 * i;
    FieldDescriptor f = FieldDescriptor::decode(d);
    EXPECT_EQ(f.nameView(), expected[i].name);
    EXPECT_EQ(f.type, expected[i].type);
    EXPECT_EQ(f.offset, expected[i].offset);
    EXPECT_EQ(f.size, expected[i].size);
    // The name area is zero-padded, and the reserved tail at 32–71 is zero.
    for (int k = static_cast<int>(expected[i].name.size()); k < 20; ++k) EXPECT_EQ(d[k], 0);
    for (int k = 32; k < 72; ++k) EXPECT_EQ(d[k], 0);
  }

  // The auxiliary name takes an upper-case EDT extension. The file is a single 512-byte block
  // holding only its header.
  std::string aux = test::readFile(dir.file("plain.EDT"));
  ASSERT_EQ(aux.size(), 512u);
  AuxHeader a = AuxHeader::decode(u8(aux));
  EXPECT_EQ(std::memcmp(a.magic, "WEDT", 4), 0);
  EXPECT_EQ(a.version, 0x00010000);
  EXPECT_EQ(a.blockCount, 1);
  EXPECT_EQ(a.freeBlockCount, 0);
  EXPECT_EQ(a.firstFreeBlock, 0);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(aux[i], 0) << i;
  for (int i = 28; i < 512; ++i) EXPECT_EQ(aux[i], 0) << i;
}

// With a password only the magic stays readable. From byte 4 on the bytes differ, and reading
// through CipherFile with the same password yields the plain header.
TEST(CreateDatabase, ProtectedFileIsEncipheredFromByteFour) {
  TempDir dir;
  std::string path = dir.file("locked.edb");
  ASSERT_EQ(createDatabaseFiles(path.c_str(), sampleFields(), "5846270"), 0);
  std::string raw = test::readFile(path);
  ASSERT_EQ(raw.substr(0, 4), "WCDB");
  EXPECT_NE(getInt32(u8(raw) + 4), 0x00010000);  // enciphered

  std::unique_ptr<CipherFile> f;
  ASSERT_EQ(CipherFile::open(path.c_str(), Access::ReadOnly, SharingMode::Shared, f), FileError::None);
  f->setPassword("5846270");
  std::vector<uint8_t> plain(raw.size());
  int64_t got = 0;
  ASSERT_EQ(f->read(0, plain.data(), static_cast<int64_t>(plain.size()), got), FileError::None);
  ASSERT_EQ(got, static_cast<int64_t>(raw.size()));
  DatabaseHeader h = DatabaseHeader::decode(plain.data());
  EXPECT_EQ(h.version, 0x00010000);
  EXPECT_EQ(h.nextSerial, 1);
  // The check field holds passwordCheckText of the password as 32 bytes, followed by a zero.
  EXPECT_EQ(std::string(h.passwordCheck, 32), passwordCheckText("5846270"));
  EXPECT_EQ(h.passwordCheck[32], 0);
  EXPECT_EQ(getInt32(plain.data() + 112), 4);
  EXPECT_EQ(FieldDescriptor::decode(plain.data() + 116).size, 256);

  std::unique_ptr<CipherFile> aux;
  ASSERT_EQ(CipherFile::open(dir.file("locked.EDT").c_str(), Access::ReadOnly, SharingMode::Shared, aux),
            FileError::None);
  aux->setPassword("5846270");
  uint8_t block[512];
  ASSERT_EQ(aux->read(0, block, 512, got), FileError::None);
  EXPECT_EQ(std::memcmp(block, "WEDT", 4), 0);
  EXPECT_EQ(AuxHeader::decode(block).blockCount, 1);
  EXPECT_EQ(AuxHeader::decode(block).version, 0x00010000);
}

// A bare name gets .EDB, and a trailing dot gets EDB after it. A dot only in a directory name is
// no extension, while an extension on the final component is kept, or replaced by EDT for the
// auxiliary name.
TEST(CreateDatabase, NameCompletionAndNoAuxiliaryFileWithoutChains) {
  TempDir dir;
  std::vector<NewField> fields{{"n", FieldType::Int, 0}};
  ASSERT_EQ(createDatabaseFiles(dir.file("bare").c_str(), fields, ""), 0);
  EXPECT_TRUE(test::fileExists(dir.file("bare.EDB")));
  ASSERT_EQ(createDatabaseFiles(dir.file("dot.").c_str(), fields, ""), 0);
  EXPECT_TRUE(test::fileExists(dir.file("dot.EDB")));
  // An Int-only database has no chain field, so no auxiliary file is made, and the main file is
  // 116 + 72 = 188 bytes.
  EXPECT_FALSE(test::fileExists(dir.file("bare.EDT")));
  EXPECT_EQ(test::fileSize(dir.file("bare.EDB")), 116 + 72);

  EXPECT_EQ(completeDatabaseName("a.b/c"), "a.b/c.EDB");
  EXPECT_EQ(completeDatabaseName("a/c.x"), "a/c.x");
  EXPECT_EQ(auxiliaryFileName("/d.x/sgb.edb"), "/d.x/sgb.EDT");
  EXPECT_EQ(auxiliaryFileName("/d.x/sgb"), "/d.x/sgb.EDT");
  EXPECT_EQ(auxiliaryFileName("/d/a.b.edb"), "/d/a.b.EDT");
}

// Each refusal returns its own status and leaves neither file. Names must be 1–16 bytes with no
// zero, tab or blank and no leading digit. Duplicates are compared without ASCII case. Two text
// sizes of 0x7FFFFFF0 together exceed an int32 record size.
TEST(CreateDatabase, RefusalsLeaveNothingBehind) {
  TempDir dir;
  auto text = [](const std::string& name, int32_t size) { return NewField{name, FieldType::Text, size}; };
  const struct {
    const char* what;
    std::vector<NewField> fields;
    int32_t status;
  } cases[] = {
      {"no field", {}, Status::NoFields},
      {"type 13", {{"a", static_cast<FieldType>(13), 0}}, Status::InvalidFieldType},
      {"type 0", {{"a", static_cast<FieldType>(0), 0}}, Status::InvalidFieldType},
      {"empty name", {{"", FieldType::Int, 0}}, Status::InvalidFieldName},
      {"17-byte name", {{std::string(17, 'x'), FieldType::Int, 0}}, Status::InvalidFieldName},
      {"name with a zero", {{std::string("a\0b", 3), FieldType::Int, 0}}, Status::InvalidFieldName},
      {"name beginning with a digit", {{"1a", FieldType::Int, 0}}, Status::InvalidFieldName},
      {"name with a tab", {{"a\tb", FieldType::Int, 0}}, Status::InvalidFieldName},
      {"name with a blank", {{"a b", FieldType::Int, 0}}, Status::InvalidFieldName},
      {"name beginning with a full-width digit", {{"\xA3\xB1" "a", FieldType::Int, 0}},
       Status::InvalidFieldName},
      {"name led by the byte 0x80", {{"\x80\x61", FieldType::Int, 0}}, Status::InvalidFieldName},
      {"text size 0", {text("t", 0)}, Status::InvalidFieldSize},
      {"text size -1", {text("t", -1)}, Status::InvalidFieldSize},
      {"record too large",
       {text("t", 0x7FFFFFF0), text("u", 0x7FFFFFF0)},
       Status::InvalidFieldSize},
      {"same name in other case",
       {{"Name", FieldType::Int, 0}, {"nAME", FieldType::Memo, 0}},
       Status::DuplicateFieldName},
  };
  for (const auto& c : cases) {
    std::string path = dir.file("refused.edb");
    EXPECT_EQ(createDatabaseFiles(path.c_str(), c.fields, ""), c.status) << c.what;
    EXPECT_FALSE(test::fileExists(path)) << c.what;
    EXPECT_FALSE(test::fileExists(dir.file("refused.EDT"))) << c.what;
  }
  // A 16-byte name is the longest; names equal but for double-byte
  // characters whose second byte looks like a letter are different names.
  // (A pair led by 0x80 is no character of a name: refused above.)
  std::vector<NewField> ok{{std::string(16, 'x'), FieldType::Int, 0},
                           {"\xB0\x61", FieldType::Int, 0},
                           {"\xB0\x41", FieldType::Int, 0}};
  // The two-byte names differ only in the case of their second byte, yet they count as different
  // names and are accepted alongside a 16-byte name.
  EXPECT_EQ(createDatabaseFiles(dir.file("ok.edb").c_str(), ok, ""), 0);
}

TEST(CreateDatabase, NeverOverwrites) {
  TempDir dir;
  std::string path = dir.file("x.edb");
  test::writeFile(path, "precious");
  // An existing main file is refused with CreateFailed, and its content stays as it was.
  EXPECT_EQ(createDatabaseFiles(path.c_str(), sampleFields(), ""), Status::CreateFailed);
  EXPECT_EQ(test::readFile(path), "precious");

  // An auxiliary file in the way: refused before the main file is made.
  std::string other = dir.file("y.edb");
  test::writeFile(dir.file("y.EDT"), "aux");
  // An auxiliary file in the way is refused with AuxCreateFailed before the main file exists, so
  // neither file changes.
  EXPECT_EQ(createDatabaseFiles(other.c_str(), sampleFields(), ""), Status::AuxCreateFailed);
  EXPECT_FALSE(test::fileExists(other));
  EXPECT_EQ(test::readFile(dir.file("y.EDT")), "aux");

  // A missing directory is reported as FileNotFound rather than a creation failure.
  EXPECT_EQ(createDatabaseFiles(dir.file("missing/z.edb").c_str(), sampleFields(), ""),
            Status::FileNotFound);
}

TEST(CreateDatabase, GbkDirectoryName) {
  // Literals are GBK at run time; the file system's names are UTF-8.
  TempDir dir(test::utf8("我的文件"));
  // The path passed to the engine is GBK, while the checks below look up the UTF-8 names on disk,
  // so the engine must convert between the two.
  std::string gbkPath = test::gbk(dir.path()) + "/数据.edb";
  ASSERT_EQ(createDatabaseFiles(gbkPath.c_str(), sampleFields(), "pw"), 0);
  EXPECT_TRUE(test::fileExists(dir.file(test::utf8("数据.edb"))));
  EXPECT_TRUE(test::fileExists(dir.file(test::utf8("数据.EDT"))));
}

}  // namespace
}  // namespace sgb
