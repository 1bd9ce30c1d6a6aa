/*
 * Encodes and decodes the main and auxiliary files' fixed-size structures field by field at fixed
 * byte offsets, through getInt32/putInt32 and memcpy. It also maps stored field type codes to
 * their record widths and value types, and builds the password check text from an MD5 digest. Each
 * struct's decode and encode walk the same offsets, so an offset changed in one must be changed in
 * the other. Reserved bytes are copied through as they are, so a decoded and re-encoded header
 * keeps them.
 */
#include "db/format.h"

#include <cstring>

#include "db/md5.h"

namespace sgb {

// A stored code is checked here before it is cast to FieldType; fieldWidth and typeCodeOf give 0
// and None for anything outside the enum.
bool isValidFieldType(int32_t code) { return code >= 1 && code <= 12; }

int32_t fieldWidth(FieldType type, int32_t declaredSize) {
  switch (type) {
    case FieldType::Byte:
    case FieldType::Logical:
      return 1;
    case FieldType::Short:
      return 2;
    case FieldType::Int:
    case FieldType::Float:
    case FieldType::SubroutinePointer:
    case FieldType::Bytes:
    case FieldType::Memo:
      // Bytes and Memo take a fixed 4 bytes in the record, whatever the length of their content.
      return 4;
    case FieldType::Int64:
    case FieldType::Double:
    case FieldType::DateTime:
      return 8;
    case FieldType::Text:
      // Text alone takes its width from the descriptor's size, unchecked here.
      return declaredSize;
  }
  // Reached only for a value outside the enum, such as an unchecked code cast to FieldType.
  return 0;
}

TypeCode typeCodeOf(FieldType type) {
  switch (type) {
    case FieldType::Byte: return TypeCode::Byte;
    case FieldType::Short: return TypeCode::Short;
    case FieldType::Int: return TypeCode::Int;
    case FieldType::Int64: return TypeCode::Int64;
    case FieldType::Float: return TypeCode::Float;
    case FieldType::Double: return TypeCode::Double;
    case FieldType::Logical: return TypeCode::Logical;
    case FieldType::DateTime: return TypeCode::DateTime;
    case FieldType::SubroutinePointer: return TypeCode::SubroutinePointer;
    case FieldType::Text: return TypeCode::Text;
    case FieldType::Bytes: return TypeCode::Bytes;
    // Memo reads as Text, so callers get a string; only its storage differs from Text.
    case FieldType::Memo: return TypeCode::Text;
  }
  return TypeCode::None;
}

bool isChainField(FieldType type) { return type == FieldType::Bytes || type == FieldType::Memo; }

// --- DatabaseHeader: magic 0, version 4, reserved 8, recordCount 16,
// nextSerial 20, recordSize 24, passwordCheck 28 (33), reserved 61 (51).

DatabaseHeader DatabaseHeader::decode(const uint8_t* b) {
  // The offsets add up to 112: 28 + 33 = 61 and 61 + 51 = 112. The 33-byte check field holds the
  // 32 characters of passwordCheckText and one byte more.
  DatabaseHeader h;
  std::memcpy(h.magic, b, 4);
  h.version = getInt32(b + 4);
  std::memcpy(h.reserved1, b + 8, 8);
  h.recordCount = getInt32(b + 16);
  h.nextSerial = getInt32(b + 20);
  h.recordSize = getInt32(b + 24);
  std::memcpy(h.passwordCheck, b + 28, 33);
  std::memcpy(h.reserved2, b + 61, 51);
  return h;
}

void DatabaseHeader::encode(uint8_t* b) const {
  std::memcpy(b, magic, 4);
  putInt32(b + 4, version);
  std::memcpy(b + 8, reserved1, 8);
  putInt32(b + 16, recordCount);
  putInt32(b + 20, nextSerial);
  putInt32(b + 24, recordSize);
  std::memcpy(b + 28, passwordCheck, 33);
  std::memcpy(b + 61, reserved2, 51);
}

// The magic is compared as 4 raw bytes with no terminator. A header matching neither magic is
// neither plain nor protected.
bool DatabaseHeader::isPlain() const { return std::memcmp(magic, PLAIN_MAGIC, 4) == 0; }
bool DatabaseHeader::isProtected() const { return std::memcmp(magic, PROTECTED_MAGIC, 4) == 0; }

// --- FieldDescriptor: name 0 (20), type 20, offset 24, size 28, reserved 32 (40).

FieldDescriptor FieldDescriptor::decode(const uint8_t* b) {
  // 20 + 4 + 4 + 4 + 40 = 72, FIELD_DESCRIPTOR_SIZE.
  FieldDescriptor f;
  std::memcpy(f.name, b, 20);
  f.type = getInt32(b + 20);
  f.offset = getInt32(b + 24);
  f.size = getInt32(b + 28);
  std::memcpy(f.reserved, b + 32, 40);
  return f;
}

void FieldDescriptor::encode(uint8_t* b) const {
  std::memcpy(b, name, 20);
  putInt32(b + 20, type);
  putInt32(b + 24, offset);
  putInt32(b + 28, size);
  std::memcpy(b + 32, reserved, 40);
}

std::string_view FieldDescriptor::nameView() const {
  // A name that fills all 20 bytes has no terminator and is taken whole; for example, "AB"
  // followed by zeros gives a view of length 2.
  const void* end = std::memchr(name, 0, sizeof name);
  std::size_t n = end ? static_cast<std::size_t>(static_cast<const char*>(end) - name) : sizeof name;
  return std::string_view(name, n);
}

// --- AuxHeader: magic 0, version 4, reserved 8 (8), blockCount 16,
// freeBlockCount 20, firstFreeBlock 24, reserved 28 (4).

AuxHeader AuxHeader::decode(const uint8_t* b) {
  // 8 + 8 + 4 + 4 + 4 + 4 = 32, AUX_HEADER_SIZE.
  AuxHeader h;
  std::memcpy(h.magic, b, 4);
  h.version = getInt32(b + 4);
  std::memcpy(h.reserved1, b + 8, 8);
  h.blockCount = getInt32(b + 16);
  h.freeBlockCount = getInt32(b + 20);
  h.firstFreeBlock = getInt32(b + 24);
  std::memcpy(h.reserved2, b + 28, 4);
  return h;
}

void AuxHeader::encode(uint8_t* b) const {
  std::memcpy(b, magic, 4);
  putInt32(b + 4, version);
  std::memcpy(b + 8, reserved1, 8);
  putInt32(b + 16, blockCount);
  putInt32(b + 20, freeBlockCount);
  putInt32(b + 24, firstFreeBlock);
  std::memcpy(b + 28, reserved2, 4);
}

// --- AuxBlock: prevBlock 0, nextBlock 4, length 8, data 12 (500).

AuxBlock AuxBlock::decode(const uint8_t* b) {
  // 12 header bytes + 500 data bytes = 512, a whole block. All 500 data bytes are copied even when
  // length is smaller.
  AuxBlock block;
  decodeHeader(b, block.prevBlock, block.nextBlock, block.length);
  std::memcpy(block.data, b + AUX_BLOCK_HEADER_SIZE, AUX_DATA_SIZE);
  return block;
}

void AuxBlock::encode(uint8_t* b) const {
  encodeHeader(b, prevBlock, nextBlock, length);
  std::memcpy(b + AUX_BLOCK_HEADER_SIZE, data, AUX_DATA_SIZE);
}

// Lets a caller follow a chain's links without copying the block's data.
void AuxBlock::decodeHeader(const uint8_t* b, int32_t& prev, int32_t& next, int32_t& length) {
  prev = getInt32(b);
  next = getInt32(b + 4);
  length = getInt32(b + 8);
}

void AuxBlock::encodeHeader(uint8_t* b, int32_t prev, int32_t next, int32_t length) {
  putInt32(b, prev);
  putInt32(b + 4, next);
  putInt32(b + 8, length);
}

// The digest written as lowercase hex, each pair swapped, the whole reversed:
// which comes to the digest's bytes from last to first, high digit first.
std::string passwordCheckText(std::string_view password) {
  static constexpr char HEX[] = "0123456789abcdef";
  Md5Digest d = md5(password);
  std::string text;
  text.reserve(PASSWORD_CHECK_LENGTH);
  // Walks the digest from its last byte to its first, high digit first; for example, d[15] = 0x3a
  // makes the text begin "3a". 16 bytes give 32 characters.
  for (int i = 15; i >= 0; --i) {
    text.push_back(HEX[d[i] >> 4]);
    text.push_back(HEX[d[i] & 0x0F]);
  }
  return text;
}

}  // namespace sgb
