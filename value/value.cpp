#include "value/value.h"

#include <atomic>
#include <bit>
#include <cassert>
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "value/calendar.h"
#include "value/little_endian.h"
#include "value/runtime_error.h"
#include "value/text.h"

namespace sgb {

// ---------------------------------------------------------------------------
// Type codes.

int32_t typeWidth(uint32_t code) {
  switch (static_cast<TypeCode>(code)) {
    case TypeCode::Byte:
      return 1;
    case TypeCode::Short:
      return 2;
    case TypeCode::Logical:
    case TypeCode::Text:
    case TypeCode::Bytes:
    case TypeCode::SubroutinePointer:
    case TypeCode::Int:
    case TypeCode::Float:
      return 4;
    case TypeCode::DateTime:
    case TypeCode::Condition:
    case TypeCode::Int64:
    case TypeCode::Double:
      return 8;
    case TypeCode::None:
      return 0;
  }
  return 0;
}

bool isBasicType(uint32_t code) { return (code & 0xC0000000u) == 0x80000000u; }

bool isNumericType(uint32_t code) { return isBasicType(code) && (code & 0xFFu) == 0x01u; }

// ---------------------------------------------------------------------------
// Heap blocks.

namespace {

std::atomic<HeapAllocate> heapAllocate{nullptr};

// Constant ranges are registered once at start-up and read by every
// freeBlock afterwards: a fixed table whose count is published last, so
// readers need no lock.
constexpr int MAX_CONSTANT_RANGES = 32;
struct ConstantRange {
  uintptr_t begin;
  uintptr_t end;
};
ConstantRange constantRanges[MAX_CONSTANT_RANGES];
std::atomic<int> constantRangeCount{0};
std::mutex constantRangeWriters;

bool isConstant(const void* block) {
  auto p = reinterpret_cast<uintptr_t>(block);
  if (p == reinterpret_cast<uintptr_t>(EMPTY_TEXT)) return true;
  int n = constantRangeCount.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    if (p >= constantRanges[i].begin && p < constantRanges[i].end) return true;
  }
  return false;
}

void putFloat(uint8_t* p, float f) { putUint32(p, std::bit_cast<uint32_t>(f)); }
float getFloat(const uint8_t* p) { return std::bit_cast<float>(getUint32(p)); }
void putDouble(uint8_t* p, double d) { putUint64(p, std::bit_cast<uint64_t>(d)); }
double getDouble(const uint8_t* p) { return std::bit_cast<double>(getUint64(p)); }

}  // namespace

void setHeapAllocate(HeapAllocate allocate) { heapAllocate.store(allocate); }

void raiseAllocationFailure(int64_t size) {
  std::string message = "分配 ";
  message += std::to_string(size);
  message += " 字节内存失败!";
  raiseRuntimeErrorText(message.c_str());
}

void* allocateBlock(int32_t size) {
  // A negative size comes from a size computation that overflowed; handing
  // it to the heap as a huge unsigned size would be worse than refusing.
  if (size < 0) raiseAllocationFailure(size);
  // malloc(0) may return null; every block is at least one byte.
  std::size_t bytes = size > 0 ? static_cast<std::size_t>(size) : 1;
  HeapAllocate allocate = heapAllocate.load();
  void* block = allocate ? allocate(bytes) : std::malloc(bytes);
  if (block == nullptr) raiseAllocationFailure(size);
  return block;
}

void freeBlock(const void* block) {
  if (block == nullptr || isConstant(block)) return;
  std::free(const_cast<void*>(block));
}

void registerConstantBlock(const void* begin, std::size_t size) {
  std::lock_guard<std::mutex> guard(constantRangeWriters);
  int n = constantRangeCount.load(std::memory_order_relaxed);
  assert(n < MAX_CONSTANT_RANGES);
  if (n >= MAX_CONSTANT_RANGES) return;
  auto b = reinterpret_cast<uintptr_t>(begin);
  constantRanges[n] = {b, b + size};
  constantRangeCount.store(n + 1, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Text.

namespace {

// A new block holding the bytes and a terminator; the size must fit an int32.
char* newTextBlock(const char* bytes, std::size_t length) {
  if (length >= static_cast<std::size_t>(INT32_MAX)) {
    raiseAllocationFailure(static_cast<int64_t>(length) + 1);
  }
  auto* block = static_cast<char*>(allocateBlock(static_cast<int32_t>(length + 1)));
  if (length > 0) std::memcpy(block, bytes, length);
  block[length] = 0;
  return block;
}

}  // namespace

Text::Text(std::string_view bytes) {
  if (!bytes.empty()) block_ = newTextBlock(bytes.data(), bytes.size());
}

Text::Text(const Text& other) : block_(copyText(other.block_).release()) {}

Text& Text::operator=(const Text& other) {
  if (this != &other) {
    char* copy = copyText(other.block_).release();
    freeBlock(block_);
    block_ = copy;
  }
  return *this;
}

Text::Text(Text&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }

Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    freeBlock(block_);
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

Text::~Text() { freeBlock(block_); }

Text Text::adopt(char* block) noexcept {
  Text t;
  t.block_ = block;
  return t;
}

int32_t Text::length() const noexcept { return textLength(block_); }

std::string_view Text::view() const noexcept {
  return block_ ? std::string_view(block_) : std::string_view();
}

char* Text::release() noexcept {
  char* b = block_;
  block_ = nullptr;
  return b;
}

void Text::wipe() noexcept {
  if (block_ != nullptr && !isConstant(block_)) {
    // Blanks over the password's bytes; the volatile stores are not
    // optimised away although the block dies next.
    volatile char* p = block_;
    for (std::size_t i = 0, n = std::strlen(block_); i < n; ++i) p[i] = ' ';
  }
  freeBlock(block_);
  block_ = nullptr;
}

Text copyText(const char* text) {
  if (text == nullptr || text[0] == 0) return Text();
  return Text::adopt(newTextBlock(text, std::strlen(text)));
}

// ---------------------------------------------------------------------------
// BytesBlock: two int32 header words, then the bytes.  The header is read
// and written through memcpy; the block itself is only ever a heap block.

struct BytesBlock {
  int32_t dimensionCount;
  int32_t length;
};

namespace {
constexpr int32_t BYTES_HEADER = 8;
static_assert(sizeof(BytesBlock) == BYTES_HEADER);
}  // namespace

BytesBlock* makeBytesBlock(const uint8_t* data, int32_t length) {
  if (length <= 0) return nullptr;
  if (length > INT32_MAX - BYTES_HEADER) {
    raiseAllocationFailure(static_cast<int64_t>(length) + BYTES_HEADER);
  }
  auto* raw = static_cast<uint8_t*>(allocateBlock(length + BYTES_HEADER));
  BytesBlock header{1, length};
  std::memcpy(raw, &header, sizeof header);
  std::memcpy(raw + BYTES_HEADER, data, static_cast<std::size_t>(length));
  return reinterpret_cast<BytesBlock*>(raw);
}

int32_t bytesBlockLength(const BytesBlock* block) {
  if (block == nullptr) return 0;
  BytesBlock header;
  std::memcpy(&header, block, sizeof header);
  return header.length;
}

const uint8_t* bytesBlockData(const BytesBlock* block) {
  if (block == nullptr) return nullptr;
  return reinterpret_cast<const uint8_t*>(block) + BYTES_HEADER;
}

namespace {
BytesBlock* copyBytesBlock(const BytesBlock* block) {
  return block ? makeBytesBlock(bytesBlockData(block), bytesBlockLength(block)) : nullptr;
}
}  // namespace

// ---------------------------------------------------------------------------
// Value.

Value::Value(const Value& other)
    : type_(other.type_),
      text_(copyText(other.text_).release()),
      bytes_(copyBytesBlock(other.bytes_)),
      routine_(other.routine_),
      context_(other.context_) {
  std::memcpy(payload_, other.payload_, sizeof payload_);
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value::Value(Value&& other) noexcept
    : type_(other.type_),
      text_(other.text_),
      bytes_(other.bytes_),
      routine_(other.routine_),
      context_(other.context_) {
  std::memcpy(payload_, other.payload_, sizeof payload_);
  other.text_ = nullptr;
  other.bytes_ = nullptr;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    freeBlock(text_);
    freeBlock(bytes_);
    type_ = other.type_;
    std::memcpy(payload_, other.payload_, sizeof payload_);
    text_ = other.text_;
    bytes_ = other.bytes_;
    routine_ = other.routine_;
    context_ = other.context_;
    other.text_ = nullptr;
    other.bytes_ = nullptr;
  }
  return *this;
}

Value::~Value() {
  freeBlock(text_);
  freeBlock(bytes_);
}

Value Value::logical(bool b) {
  Value v(ofType(TypeCode::Logical));
  v.setLow(b ? 1 : 0);
  return v;
}

Value Value::byteValue(uint8_t x) {
  Value v(ofType(TypeCode::Byte));
  v.payload_[0] = x;
  return v;
}

Value Value::shortValue(int16_t x) {
  Value v(ofType(TypeCode::Short));
  putInt16(v.payload_, x);
  return v;
}

Value Value::intValue(int32_t x) {
  Value v(ofType(TypeCode::Int));
  putUint32(v.payload_, static_cast<uint32_t>(x));
  return v;
}

Value Value::int64Value(int64_t x) {
  Value v(ofType(TypeCode::Int64));
  putUint64(v.payload_, static_cast<uint64_t>(x));
  return v;
}

Value Value::floatValue(float x) {
  Value v(ofType(TypeCode::Float));
  putFloat(v.payload_, x);
  return v;
}

Value Value::doubleValue(double x) {
  Value v(ofType(TypeCode::Double));
  putDouble(v.payload_, x);
  return v;
}

Value Value::dateTime(double days) {
  Value v(doubleValue(days));
  v.type_ = TypeCode::DateTime;
  return v;
}

Value Value::subroutinePointer(uint32_t word) {
  Value v(ofType(TypeCode::SubroutinePointer));
  v.setLow(word);
  return v;
}

Value Value::text(Text t) {
  Value v(ofType(TypeCode::Text));
  v.text_ = t.release();
  return v;
}

Value Value::textCopy(std::string_view bytes) { return text(Text(bytes)); }

Value Value::bytes(const uint8_t* data, int32_t length) {
  Value v(ofType(TypeCode::Bytes));
  v.bytes_ = makeBytesBlock(data, length);
  return v;
}

Value Value::condition(ConditionRoutine routine, void* context) {
  Value v(ofType(TypeCode::Condition));
  v.routine_ = routine;
  v.context_ = context;
  return v;
}

Value Value::ofType(TypeCode type) {
  Value v;
  v.type_ = type;
  return v;
}

void Value::reset(TypeCode type) noexcept {
  freeBlock(text_);
  freeBlock(bytes_);
  text_ = nullptr;
  bytes_ = nullptr;
  routine_ = nullptr;
  context_ = nullptr;
  std::memset(payload_, 0, sizeof payload_);
  type_ = type;
}

uint32_t Value::low() const noexcept { return getUint32(payload_); }
uint32_t Value::high() const noexcept { return getUint32(payload_ + 4); }
void Value::setLow(uint32_t word) noexcept { putUint32(payload_, word); }

uint8_t Value::asByte() const noexcept { return payload_[0]; }

int16_t Value::asShort() const noexcept { return getInt16(payload_); }

int32_t Value::asInt() const noexcept { return static_cast<int32_t>(getUint32(payload_)); }

int64_t Value::asInt64() const noexcept { return static_cast<int64_t>(getUint64(payload_)); }

float Value::asFloat() const noexcept { return getFloat(payload_); }

double Value::asDouble() const noexcept { return getDouble(payload_); }

const char* Value::textData() const noexcept { return text_; }

Text Value::takeText() noexcept {
  char* t = text_;
  text_ = nullptr;
  return Text::adopt(t);
}

void freeValue(Value& value) {
  // Only a text or byte-set value owns a block; the type stays, the payload
  // becomes the empty one.
  if (value.type() == TypeCode::Text || value.type() == TypeCode::Bytes) {
    value.reset(value.type());
  }
}

// ---------------------------------------------------------------------------
// Stored byte forms.

ValueBytes valueBytes(const Value& value) {
  ValueBytes r;
  switch (value.type()) {
    case TypeCode::Text: {
      const char* t = value.textData();
      if (t == nullptr) t = EMPTY_TEXT;
      r.present = true;
      r.data = reinterpret_cast<const uint8_t*>(t);
      r.size = textLength(t) + 1;
      return r;
    }
    case TypeCode::Bytes:
      r.present = true;
      r.data = bytesBlockData(value.bytesBlock());
      r.size = bytesBlockLength(value.bytesBlock());
      return r;
    case TypeCode::None:
      return r;
    default:
      break;
  }
  int32_t width = typeWidth(value.type());
  if (width == 0) return r;
  // The condition's routine and context live beside the payload on a
  // 64-bit machine, so its 8 payload bytes are zeros; no field stores them.
  r.present = true;
  r.data = value.payload();
  r.size = width;
  return r;
}

double clampDateTime(double days) {
  if (std::isnan(days) || days > DATE_TIME_MAX) return DATE_TIME_MAX;
  if (days < DATE_TIME_MIN) return DATE_TIME_MIN;
  return days;
}

int32_t loadStoredValue(Value& value, const uint8_t* bytes, int32_t length) {
  TypeCode type = value.type();
  if (length < 0) length = 0;
  switch (type) {
    case TypeCode::Text: {
      value.reset(type);
      if (length < 1) return 0;
      const void* zero = std::memchr(bytes, 0, static_cast<std::size_t>(length));
      int32_t textBytes =
          zero ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - bytes) : length;
      Text t(std::string_view(reinterpret_cast<const char*>(bytes),
                              static_cast<std::size_t>(textBytes)));
      value = Value::text(std::move(t));
      return zero ? textBytes + 1 : length;
    }
    case TypeCode::Bytes:
      value = Value::bytes(bytes, length);
      return 0;
    case TypeCode::Logical:
      value = Value::logical(length >= 1 && bytes[0] != 0);
      return 0;
    case TypeCode::DateTime: {
      // A short field reads as zeros beyond its bytes.
      uint8_t raw[8] = {};
      std::memcpy(raw, bytes, static_cast<std::size_t>(length < 8 ? length : 8));
      value = Value::dateTime(clampDateTime(getDouble(raw)));
      return 0;
    }
    case TypeCode::Byte:
    case TypeCode::Short:
    case TypeCode::Int:
    case TypeCode::Float:
    case TypeCode::SubroutinePointer:
    case TypeCode::Int64:
    case TypeCode::Double: {
      value.reset(type);
      int32_t width = typeWidth(type);
      std::memcpy(value.payload(), bytes, static_cast<std::size_t>(length < width ? length : width));
      return 0;
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Numeric conversions.

int64_t truncateToInt64(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 is exact as a double; every double below it and above -2^63
  // truncates into range.
  constexpr double TWO_63 = 9223372036854775808.0;
  if (x >= TWO_63) return INT64_MAX;
  if (x <= -TWO_63) return INT64_MIN;
  return static_cast<int64_t>(x);
}

namespace {

// The single's value rounded to 6 significant decimal digits, halves away
// from zero, as the nearest double.  The single is printed exactly (every
// single has fewer than 120 significant decimal digits), so the 7th digit
// decides the rounding without printf's own half-to-even rounding on the
// binary value getting in the way.
double floatToDouble(float f) {
  double exact = static_cast<double>(f);
  if (exact == 0.0 || !std::isfinite(exact)) return exact;
  char digits[160];
  std::snprintf(digits, sizeof digits, "%.119e", std::fabs(exact));
  // digits: "d.ddd...e[+-]xx"
  const char* e = std::strchr(digits, 'e');
  int exponent = std::atoi(e + 1);
  char mantissa[8];
  mantissa[0] = digits[0];
  std::memcpy(mantissa + 1, digits + 2, 5);
  mantissa[6] = 0;
  long n = std::strtol(mantissa, nullptr, 10);
  if (digits[7] >= '5') ++n;  // digits[7] is the 7th significant digit
  char rounded[48];
  std::snprintf(rounded, sizeof rounded, "%lde%d", n, exponent - 5);
  double r = std::strtod(rounded, nullptr);
  return exact < 0 ? -r : r;
}

// The nearest single to a double, with values beyond the single's range
// going to the largest single or to infinity as IEEE rounding gives them.
float doubleToFloat(double d) {
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  // Half an ulp above FLT_MAX rounds (to even) up to infinity.
  const double overflow = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  if (std::fabs(d) >= overflow) {
    return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  if (std::fabs(d) > static_cast<double>(FLT_MAX)) return d < 0 ? -FLT_MAX : FLT_MAX;
  return static_cast<float>(d);
}

}  // namespace

int32_t convertNumber(TypeCode from, const uint8_t* source, TypeCode to, uint8_t* target) {
  if (!isNumericType(from) || !isNumericType(to)) return 0;
  int32_t toWidth = typeWidth(to);
  if (from == to) {
    std::memcpy(target, source, static_cast<std::size_t>(toWidth));
    return toWidth;
  }

  bool fromInteger = true;
  int64_t integer = 0;
  double real = 0;
  switch (from) {
    case TypeCode::Byte:
      integer = source[0];
      break;
    case TypeCode::Short:
      integer = getInt16(source);
      break;
    case TypeCode::Int:
      integer = static_cast<int32_t>(getUint32(source));
      break;
    case TypeCode::Int64:
      integer = static_cast<int64_t>(getUint64(source));
      break;
    case TypeCode::Float: {
      fromInteger = false;
      float f = getFloat(source);
      real = to == TypeCode::Double ? floatToDouble(f) : static_cast<double>(f);
      break;
    }
    default:  // Double
      fromInteger = false;
      real = getDouble(source);
      break;
  }

  switch (to) {
    case TypeCode::Float:
      putFloat(target, fromInteger ? static_cast<float>(integer) : doubleToFloat(real));
      break;
    case TypeCode::Double:
      putDouble(target, fromInteger ? static_cast<double>(integer) : real);
      break;
    default: {
      // Integers: the lowest bytes of the (sign-extended or truncated)
      // 64-bit value.
      auto bits = static_cast<uint64_t>(fromInteger ? integer : truncateToInt64(real));
      for (int32_t i = 0; i < toWidth; ++i) target[i] = static_cast<uint8_t>(bits >> (8 * i));
      break;
    }
  }
  return toWidth;
}

// ---------------------------------------------------------------------------
// Display text.

namespace {

// The date-time split as OLE Automation dates are: the whole part counts
// days from 30 December 1899, the fraction's magnitude is the time of day
// whatever the sign (-1.25 is 29 December 1899, 6 o'clock).  The time is
// rounded to the nearest second; a day that rounds up to 24 o'clock is the
// next midnight, further from day 0 on the side of the value's sign.
std::string dateTimeText(double value) {
  double days = clampDateTime(value);
  double whole = std::trunc(days);
  double fraction = std::fabs(days - whole);
  auto seconds = static_cast<int64_t>(std::floor(fraction * 86400.0 + 0.5));
  auto day = static_cast<int64_t>(whole);
  if (seconds >= 86400) {
    seconds = 0;
    day += days < 0 ? -1 : 1;
  }
  CivilDate date = civilFromDays(day + DATE_TIME_EPOCH_DAYS);
  int hour = static_cast<int>(seconds / 3600);
  int minute = static_cast<int>(seconds / 60 % 60);
  int second = static_cast<int>(seconds % 60);

  // The Chinese units are appended as bytes rather than put in a format
  // string, so no locale's idea of multibyte text meets them.
  std::string s;
  s += std::to_string(date.year) + "年";
  s += std::to_string(date.month) + "月";
  s += std::to_string(date.day) + "日";
  if (second != 0) {
    s += std::to_string(hour) + "时" + std::to_string(minute) + "分" + std::to_string(second) + "秒";
  } else if (minute != 0) {
    s += std::to_string(hour) + "时" + std::to_string(minute) + "分";
  } else if (hour != 0) {
    s += std::to_string(hour) + "时";
  }
  return s;
}

}  // namespace

Text valueToDisplayText(const Value& value) {
  char buf[100];
  buf[0] = 0;
  switch (value.type()) {
    case TypeCode::Text:
      return copyText(value.textData());
    case TypeCode::Logical:
      return Text(value.asLogical() ? "真" : "假");
    case TypeCode::Byte:
      std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(value.asByte()));
      break;
    case TypeCode::Short:
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value.asShort()));
      break;
    case TypeCode::Int:
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value.asInt()));
      break;
    case TypeCode::Int64:
      std::snprintf(buf, sizeof buf, "%" PRId64, value.asInt64());
      break;
    case TypeCode::Float: {
      uint8_t widened[8];
      convertNumber(TypeCode::Float, value.payload(), TypeCode::Double, widened);
      double d = getDouble(widened);
      std::snprintf(buf, sizeof buf, "%.6g", std::isnan(d) ? std::fabs(d) : d);
      break;
    }
    case TypeCode::Double: {
      double d = value.asDouble();
      // A NaN shows as "nan" whatever its sign bit.
      std::snprintf(buf, sizeof buf, "%.13g", std::isnan(d) ? std::fabs(d) : d);
      break;
    }
    case TypeCode::DateTime:
      return Text(dateTimeText(value.asDouble()));
    default:
      return Text();
  }
  return Text(std::string_view(buf));
}

}  // namespace sgb
