// Typed values: the currency between the application, the record database
// and the window layer.
//
// A Value is a type code and an 8-byte payload.  Pointer payloads (a Text,
// a BytesBlock, a condition routine and its context) are held in pointer-wide
// members beside the 8 payload bytes, so a value keeps the widths and byte
// forms of its type on a 64-bit machine.  A Value owns its text or byte-set
// block: its destructor frees it, a copy copies it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sgb {

enum class TypeCode : uint32_t {
  None = 0,
  Logical = 0x80000002u,
  DateTime = 0x80000003u,
  Text = 0x80000004u,
  Bytes = 0x80000005u,
  SubroutinePointer = 0x80000006u,
  Condition = 0x80000008u,
  Byte = 0x80000101u,
  Short = 0x80000201u,
  Int = 0x80000301u,
  Int64 = 0x80000401u,
  Float = 0x80000501u,
  Double = 0x80000601u,
};

// A code with this bit set stands for an array of the code without it.
inline constexpr uint32_t ARRAY_FLAG = 0x20000000u;

// Payload bytes a value of the type occupies; 0 for every unnamed code.
int32_t typeWidth(uint32_t code);
inline int32_t typeWidth(TypeCode code) { return typeWidth(static_cast<uint32_t>(code)); }
// (code & 0xC0000000) == 0x80000000.
bool isBasicType(uint32_t code);
inline bool isBasicType(TypeCode code) { return isBasicType(static_cast<uint32_t>(code)); }
// Basic and low byte 0x01: Byte, Short, Int, Int64, Float, Double.
bool isNumericType(uint32_t code);
inline bool isNumericType(TypeCode code) { return isNumericType(static_cast<uint32_t>(code)); }

// ---------------------------------------------------------------------------
// Heap blocks.

// Returns size bytes from the process heap.  A refused allocation is the
// runtime error "分配 %d 字节内存失败!" and does not return.
void* allocateBlock(int32_t size);
// Does nothing for null or for a pointer inside a registered constant range
// (EMPTY_TEXT is always one); otherwise returns the block to the heap.
void freeBlock(const void* block);
// Registers a read-only range of literals: freeBlock leaves it alone.
void registerConstantBlock(const void* begin, std::size_t size);
// The runtime error of a refused allocation, for sizes that do not fit an
// int32 (a sum of text lengths, say).  Does not return.
[[noreturn]] void raiseAllocationFailure(int64_t size);
// The heap behind allocateBlock: malloc unless replaced.  Tests install one
// that refuses, to reach the failed-allocation error; null restores malloc.
using HeapAllocate = void* (*)(std::size_t size);
void setHeapAllocate(HeapAllocate allocate);

// The empty text of the constant block: one zero byte.  Freeing it is harmless.
inline constexpr char EMPTY_TEXT[1] = {0};

// ---------------------------------------------------------------------------
// Text: GBK bytes followed by one zero byte, or null.  Null and the empty
// text behave alike everywhere.  A Text owns its heap block (if any) and
// frees it when destroyed; copying the empty text allocates nothing.
class Text {
 public:
  Text() noexcept = default;
  // Copies the bytes; an empty range gives the null text.
  explicit Text(std::string_view bytes);
  Text(const Text& other);
  Text& operator=(const Text& other);
  Text(Text&& other) noexcept;
  Text& operator=(Text&& other) noexcept;
  ~Text();

  // Takes ownership of a block from allocateBlock holding a zero-terminated
  // text.  A block holding only the terminator stays a (non-null) block.
  static Text adopt(char* block) noexcept;

  // The text pointer: null for the null text.
  const char* get() const noexcept { return block_; }
  // Never null: the null text gives EMPTY_TEXT.
  const char* c_str() const noexcept { return block_ ? block_ : EMPTY_TEXT; }
  // Bytes before the terminator.
  int32_t length() const noexcept;
  bool empty() const noexcept { return block_ == nullptr || block_[0] == 0; }
  bool isNull() const noexcept { return block_ == nullptr; }
  std::string_view view() const noexcept;
  // Hands the block to the caller, who frees it with freeBlock.
  char* release() noexcept;
  // Overwrites the bytes with blanks (for passwords), then frees the block.
  void wipe() noexcept;

 private:
  char* block_ = nullptr;
};

// null for a null or empty text, else a new block with bytes and terminator.
Text copyText(const char* text);

// ---------------------------------------------------------------------------
// BytesBlock: int32 dimensionCount (1), int32 length (>= 1), then the bytes.
// An empty byte sequence is a null pointer, never a block of length 0.
struct BytesBlock;
// Returns null for length 0.
BytesBlock* makeBytesBlock(const uint8_t* data, int32_t length);
int32_t bytesBlockLength(const BytesBlock* block);       // 0 for null
const uint8_t* bytesBlockData(const BytesBlock* block);  // null for null

class Value;
// A routine of the application that a conditional find calls once per record.
using ConditionRoutine = Value (*)(void* context);

// ---------------------------------------------------------------------------
class Value {
 public:
  Value() noexcept = default;  // TypeCode::None: an omitted argument
  Value(const Value& other);
  Value& operator=(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value logical(bool b);
  static Value byteValue(uint8_t v);
  static Value shortValue(int16_t v);
  static Value intValue(int32_t v);
  static Value int64Value(int64_t v);
  static Value floatValue(float v);
  static Value doubleValue(double v);
  static Value dateTime(double days);
  static Value subroutinePointer(uint32_t word);
  static Value text(Text t);                     // takes the text
  static Value textCopy(std::string_view bytes); // copies; empty gives null
  static Value bytes(const uint8_t* data, int32_t length);
  static Value condition(ConditionRoutine routine, void* context);
  // A value of the type with an empty payload (null text, 0, false ...).
  static Value ofType(TypeCode type);

  TypeCode type() const noexcept { return type_; }
  // Sets the type; frees an owned payload and zeroes every payload word.
  void reset(TypeCode type = TypeCode::None) noexcept;

  // The 8 payload bytes (little-endian numbers, first typeWidth bytes used).
  const uint8_t* payload() const noexcept { return payload_; }
  uint8_t* payload() noexcept { return payload_; }
  uint32_t low() const noexcept;   // payload bytes 0..3
  uint32_t high() const noexcept;  // payload bytes 4..7
  void setLow(uint32_t word) noexcept;

  // Typed reads of the payload (no conversion: the caller checks type()).
  bool asLogical() const noexcept { return low() != 0; }
  uint8_t asByte() const noexcept;
  int16_t asShort() const noexcept;
  int32_t asInt() const noexcept;
  int64_t asInt64() const noexcept;
  float asFloat() const noexcept;
  double asDouble() const noexcept;  // Double and DateTime

  // TypeCode::Text: the text pointer, null for the empty text.
  const char* textData() const noexcept;
  // Moves the text out (the value keeps the null text).
  Text takeText() noexcept;
  // TypeCode::Bytes.
  const BytesBlock* bytesBlock() const noexcept { return bytes_; }
  // TypeCode::Condition.
  ConditionRoutine routine() const noexcept { return routine_; }
  void* context() const noexcept { return context_; }

 private:
  TypeCode type_ = TypeCode::None;
  uint8_t payload_[8] = {};
  char* text_ = nullptr;         // TypeCode::Text, owned
  BytesBlock* bytes_ = nullptr;  // TypeCode::Bytes, owned
  ConditionRoutine routine_ = nullptr;
  void* context_ = nullptr;
};

// Frees the value's text or byte-set payload; other values own nothing.
void freeValue(Value& value);

// The bytes that stand for an argument value in a new record: the first
// typeWidth bytes of the payload; a text with its terminator; a byte set's
// bytes.  present is false for any other code.
struct ValueBytes {
  bool present = false;
  const uint8_t* data = nullptr;
  int32_t size = 0;
};
ValueBytes valueBytes(const Value& value);

// Fills the payload from a field's stored bytes; value.type() is already the
// field's type code.  Returns the bytes consumed for a text, else 0.
int32_t loadStoredValue(Value& value, const uint8_t* bytes, int32_t length);

// Date-time limits: 1 January 100 and 31 December 9999.
inline constexpr double DATE_TIME_MIN = -657434.0;
inline constexpr double DATE_TIME_MAX = 2958465.0;
// Below the minimum gives the minimum; above the maximum or NaN the maximum.
double clampDateTime(double days);

// Converts between numeric types; returns the width written to target.
// Integers are sign- (Byte: zero-) extended or cut to their lowest bytes; a
// Float or Double becomes an integer through truncateToInt64, then its
// lowest bytes; a Float becomes a Double rounded to 6 significant digits,
// halves away from zero.  A non-numeric code writes nothing and gives 0.
int32_t convertNumber(TypeCode from, const uint8_t* source, TypeCode to, uint8_t* target);

// The text a message box shows for a value.  The caller owns the result;
// it is the null text where a value shows nothing, and always shorter than
// 100 bytes.  NaN and infinities show as "nan", "inf" and "-inf".
Text valueToDisplayText(const Value& value);

// Truncates toward zero; NaN gives 0, out-of-range values saturate.
int64_t truncateToInt64(double x);

}  // namespace sgb
