// The on-disk structures of a database: the main file's header and field
// table, the auxiliary file's header and blocks.  Every byte layout is
// encoded and decoded here, little-endian, never by casting a struct.
//
// Main file:  0 DatabaseHeader (112) | 112 fieldCount (4) |
//             116 FieldDescriptor[fieldCount] (72 each) | records
// Aux file:   512-byte blocks; block 0 begins with the AuxHeader (32).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "value/little_endian.h"
#include "value/value.h"

namespace sgb {

inline constexpr int32_t FORMAT_VERSION = 0x00010000;
inline constexpr int64_t HEADER_SIZE = 112;
inline constexpr int64_t FIELD_COUNT_POSITION = 112;
inline constexpr int64_t FIELDS_POSITION = 116;
inline constexpr int64_t FIELD_DESCRIPTOR_SIZE = 72;
inline constexpr int64_t COUNT_POSITION = 16;  // recordCount, then nextSerial
inline constexpr int64_t PASSWORD_CHECK_LENGTH = 32;
inline constexpr int32_t FIELD_NAME_MAX = 16;  // bytes before the terminator

inline constexpr int64_t AUX_HEADER_SIZE = 32;
inline constexpr int64_t AUX_BLOCK_SIZE = 512;
inline constexpr int64_t AUX_BLOCK_HEADER_SIZE = 12;
inline constexpr int32_t AUX_DATA_SIZE = 500;

inline constexpr char PLAIN_MAGIC[4] = {'W', 'E', 'D', 'B'};
inline constexpr char PROTECTED_MAGIC[4] = {'W', 'C', 'D', 'B'};
inline constexpr char AUX_MAGIC[4] = {'W', 'E', 'D', 'T'};

enum class FieldType : int32_t {
  Byte = 1,
  Short = 2,
  Int = 3,
  Int64 = 4,
  Float = 5,
  Double = 6,
  Logical = 7,
  DateTime = 8,
  SubroutinePointer = 9,
  Text = 10,
  Bytes = 11,
  Memo = 12,
};

bool isValidFieldType(int32_t code);  // 1 to 12
// Bytes in the record: the declared size for Text, else the table's width.
int32_t fieldWidth(FieldType type, int32_t declaredSize);
// The value type a field reads as (Memo reads as Text).
TypeCode typeCodeOf(FieldType type);
// True for Bytes and Memo: the field holds a chain of the auxiliary file.
bool isChainField(FieldType type);

struct DatabaseHeader {
  char magic[4] = {};
  int32_t version = 0;
  uint8_t reserved1[8] = {};
  int32_t recordCount = 0;
  int32_t nextSerial = 0;
  int32_t recordSize = 0;
  char passwordCheck[33] = {};
  uint8_t reserved2[51] = {};

  static DatabaseHeader decode(const uint8_t* bytes);  // 112 bytes
  void encode(uint8_t* bytes) const;                   // 112 bytes
  bool isPlain() const;      // "WEDB"
  bool isProtected() const;  // "WCDB"
};

struct FieldDescriptor {
  char name[20] = {};
  int32_t type = 0;
  int32_t offset = 0;
  int32_t size = 0;
  uint8_t reserved[40] = {};

  static FieldDescriptor decode(const uint8_t* bytes);  // 72 bytes
  void encode(uint8_t* bytes) const;                    // 72 bytes
  FieldType fieldType() const { return static_cast<FieldType>(type); }
  int32_t width() const { return fieldWidth(fieldType(), size); }
  // The name's bytes before its terminator (at most 20).
  std::string_view nameView() const;
};

struct AuxHeader {
  char magic[4] = {};
  int32_t version = 0;
  uint8_t reserved1[8] = {};
  int32_t blockCount = 0;
  int32_t freeBlockCount = 0;
  int32_t firstFreeBlock = 0;
  uint8_t reserved2[4] = {};

  static AuxHeader decode(const uint8_t* bytes);  // 32 bytes
  void encode(uint8_t* bytes) const;              // 32 bytes
};

struct AuxBlock {
  int32_t prevBlock = 0;
  int32_t nextBlock = 0;
  int32_t length = 0;
  uint8_t data[AUX_DATA_SIZE] = {};

  static AuxBlock decode(const uint8_t* bytes);  // 512 bytes
  void encode(uint8_t* bytes) const;             // 512 bytes
  // The first 12 bytes alone: prevBlock, nextBlock, length.
  static void decodeHeader(const uint8_t* bytes, int32_t& prev, int32_t& next, int32_t& length);
  static void encodeHeader(uint8_t* bytes, int32_t prev, int32_t next, int32_t length);
};

// Position of record 0: 116 + 72 * fieldCount.
inline int64_t dataStartFor(int64_t fieldCount) {
  return FIELDS_POSITION + FIELD_DESCRIPTOR_SIZE * fieldCount;
}

// The password check text: the MD5 digest's bytes from last to first, each
// as two lowercase hex digits.  32 ASCII characters.
std::string passwordCheckText(std::string_view password);

}  // namespace sgb
