// Type codes, ownership of heap payloads and the stored byte forms.
#include "value/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace sgb {
namespace {

// Every code with the 0x80000000 bit counts as basic here, even 0x80000007, whose width is 0. Only
// the 0x80000x01 codes are numeric. Adding ARRAY_FLAG keeps basic and numeric but makes the width
// 0.
TEST(TypeCodes, WidthsAndKinds) {
  struct Case {
    uint32_t code;
    int32_t width;
    bool basic;
    bool numeric;
  } cases[] = {
      {0, 0, false, false},
      {0x80000002u, 4, true, false},  // Logical
      {0x80000003u, 8, true, false},  // DateTime
      {0x80000004u, 4, true, false},  // Text
      {0x80000005u, 4, true, false},  // Bytes
      {0x80000006u, 4, true, false},  // SubroutinePointer
      {0x80000007u, 0, true, false},  // no such code
      {0x80000008u, 8, true, false},  // Condition
      {0x80000101u, 1, true, true},   {0x80000201u, 2, true, true}, {0x80000301u, 4, true, true},
      {0x80000401u, 8, true, true},   {0x80000501u, 4, true, true}, {0x80000601u, 8, true, true},
      {0x80000301u | ARRAY_FLAG, 0, true, true},
      {0xC0000301u, 0, false, false},
      {0x00000301u, 0, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typeWidth(c.code), c.width) << std::hex << c.code;
    EXPECT_EQ(isBasicType(c.code), c.basic) << std::hex << c.code;
    EXPECT_EQ(isNumericType(c.code), c.numeric) << std::hex << c.code;
  }
}

// Counts the blocks that allocateBlock takes from the heap.
int allocations = 0;
// Counts each heap request, then takes the block from malloc.
void* countingAllocate(std::size_t size) {
  ++allocations;
  return std::malloc(size);
}

// Installs the counter before each test. Handing nullptr back afterwards means tests outside this
// fixture no longer go through the counter.
class Ownership : public ::testing::Test {
 protected:
  void SetUp() override {
    allocations = 0;
    setHeapAllocate(countingAllocate);
  }
  void TearDown() override { setHeapAllocate(nullptr); }
};

// The null pointer, EMPTY_TEXT, an empty string_view and an empty literal all copy to the null
// text without taking a block.
TEST_F(Ownership, CopyingTheEmptyTextAllocatesNothing) {
  EXPECT_TRUE(copyText(nullptr).isNull());
  EXPECT_TRUE(copyText(EMPTY_TEXT).isNull());
  EXPECT_TRUE(Text(std::string_view()).isNull());
  EXPECT_TRUE(Value::textCopy("").textData() == nullptr);

  // A block holding only the terminator copies to the null text.
  auto* block = static_cast<char*>(allocateBlock(1));
  block[0] = 0;
  Text one = Text::adopt(block);
  // Resets the count after allocateBlock(1), so only the copies below are counted.
  allocations = 0;
  Text copy(one);
  EXPECT_TRUE(copy.isNull());
  Value v = Value::text(std::move(one));
  Value vc(v);
  EXPECT_EQ(vc.textData(), nullptr);
  EXPECT_EQ(allocations, 0);
}

// Copies get their own blocks with equal contents, and a moved-from value is left null. Freeing
// each block once is left to ASan.
TEST_F(Ownership, CopiesAreDeepAndFreedOnce) {
  Value a = Value::textCopy("abc");
  Value b(a);
  ASSERT_NE(a.textData(), nullptr);
  ASSERT_NE(b.textData(), nullptr);
  EXPECT_NE(a.textData(), b.textData());
  EXPECT_STREQ(b.textData(), "abc");

  const uint8_t data[] = {1, 2, 3};
  Value x = Value::bytes(data, 3);
  Value y;
  y = x;
  EXPECT_NE(x.bytesBlock(), y.bytesBlock());
  EXPECT_EQ(bytesBlockLength(y.bytesBlock()), 3);
  EXPECT_EQ(std::memcmp(bytesBlockData(y.bytesBlock()), data, 3), 0);

  Value moved(std::move(a));
  EXPECT_STREQ(moved.textData(), "abc");
  EXPECT_EQ(a.textData(), nullptr);  // NOLINT(bugprone-use-after-move)
  // ASan checks that every block above is freed exactly once.
}

// freeBlock ignores null, EMPTY_TEXT and any pointer inside a registered constant range.
// "/sgb.edb" is 8 bytes plus its terminator, so literals + 9 points at the second string inside
// the range. Freeing a Text value twice keeps its type.
TEST_F(Ownership, FreeingNullAndConstantsIsHarmless) {
  freeBlock(nullptr);
  freeBlock(EMPTY_TEXT);
  static const char literals[] = "/sgb.edb\0warning";
  registerConstantBlock(literals, sizeof literals);
  freeBlock(literals);
  freeBlock(literals + 9);
  Value v = Value::ofType(TypeCode::Text);
  freeValue(v);
  freeValue(v);
  EXPECT_EQ(v.type(), TypeCode::Text);
  Value n;
  freeValue(n);
  Text e = Text::adopt(const_cast<char*>(EMPTY_TEXT));
  // e's destructor frees EMPTY_TEXT: harmless.
}

// freeValue drops the payload and nulls the pointer, but the type code stays.
TEST_F(Ownership, FreeValueReleasesThePayload) {
  Value v = Value::textCopy("abc");
  freeValue(v);
  EXPECT_EQ(v.textData(), nullptr);
  EXPECT_EQ(v.type(), TypeCode::Text);
  const uint8_t data[] = {9};
  Value b = Value::bytes(data, 1);
  freeValue(b);
  EXPECT_EQ(b.bytesBlock(), nullptr);
}

// The block holds a 32-bit word equal to 1, then the 32-bit little-endian length, then the data. A
// zero length gives no block at all, and the accessors read a null block as empty.
TEST_F(Ownership, BytesBlockLayout) {
  const uint8_t data[] = {0xAA, 0xBB};
  BytesBlock* block = makeBytesBlock(data, 2);
  ASSERT_NE(block, nullptr);
  uint8_t raw[10];
  std::memcpy(raw, block, sizeof raw);
  const uint8_t expected[] = {1, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB};
  EXPECT_EQ(std::memcmp(raw, expected, sizeof raw), 0);
  freeBlock(block);
  EXPECT_EQ(makeBytesBlock(data, 0), nullptr);
  EXPECT_EQ(bytesBlockLength(nullptr), 0);
  EXPECT_EQ(bytesBlockData(nullptr), nullptr);
}

// takeText moves the payload out and leaves the value null. After release(), the caller owns the
// raw block and must freeBlock it. wipe() leaves the null text.
TEST_F(Ownership, TakeTextAndRelease) {
  Value v = Value::textCopy("xy");
  Text t = v.takeText();
  EXPECT_EQ(v.textData(), nullptr);
  EXPECT_STREQ(t.c_str(), "xy");
  char* raw = t.release();
  EXPECT_TRUE(t.isNull());
  freeBlock(raw);
  Text w("secret");
  w.wipe();
  EXPECT_TRUE(w.isNull());
}

// An int64 splits into a low word (bytes 0-3) and a high word (bytes 4-7). A short of -2 fills
// only 16 bits (0xFFFE) and leaves the high word at 0. For a double, high() is the top word of its
// IEEE bits.
TEST(ValueWords, LittleEndianPayload) {
  Value i = Value::int64Value(0x0102030405060708LL);
  EXPECT_EQ(i.low(), 0x05060708u);
  EXPECT_EQ(i.high(), 0x01020304u);
  Value s = Value::shortValue(-2);
  EXPECT_EQ(s.low(), 0xFFFEu);
  EXPECT_EQ(s.high(), 0u);
  EXPECT_EQ(Value::logical(true).low(), 1u);
  EXPECT_EQ(Value::byteValue(200).low(), 200u);
  EXPECT_EQ(Value::doubleValue(1.0).high(), 0x3FF00000u);
}

// Copies size bytes, or gives an empty vector when data is null.
std::vector<uint8_t> bytesOf(const ValueBytes& b) {
  return b.data ? std::vector<uint8_t>(b.data, b.data + b.size) : std::vector<uint8_t>();
}

// A text's stored form includes its terminator, so the empty text is one zero byte. An empty Bytes
// value stores nothing but still counts as present. A default Value is not present. A DateTime
// stores the same 8 bytes as the double.
TEST(ValueBytesTest, StoredForms) {
  using V = std::vector<uint8_t>;
  const uint8_t set[] = {7, 0, 9};
  struct Case {
    Value value;
    bool present;
    V bytes;
  } cases[] = {
      {Value::textCopy("ab"), true, V{'a', 'b', 0}},
      {Value::ofType(TypeCode::Text), true, V{0}},
      {Value::bytes(set, 3), true, V{7, 0, 9}},
      {Value::ofType(TypeCode::Bytes), true, V{}},
      {Value::byteValue(0xFE), true, V{0xFE}},
      {Value::shortValue(-2), true, V{0xFE, 0xFF}},
      {Value::intValue(0x01020304), true, V{4, 3, 2, 1}},
      {Value::logical(true), true, V{1, 0, 0, 0}},
      {Value::subroutinePointer(0xDEADBEEF), true, V{0xEF, 0xBE, 0xAD, 0xDE}},
      {Value::doubleValue(1.0), true, V{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {Value::dateTime(1.0), true, V{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {Value::floatValue(1.0f), true, V{0, 0, 0x80, 0x3F}},
      {Value(), false, V{}},
  };
  for (const Case& c : cases) {
    ValueBytes b = valueBytes(c.value);
    EXPECT_EQ(b.present, c.present) << std::hex << static_cast<uint32_t>(c.value.type());
    EXPECT_EQ(bytesOf(b), c.bytes) << std::hex << static_cast<uint32_t>(c.value.type());
  }
}

// A text loads up to the first zero byte, and the consumed count includes that zero. With no zero
// byte, all bytes load and all are consumed. A leading zero gives the null text with 1 byte
// consumed.
TEST(LoadStoredValue, Text) {
  struct Case {
    std::string stored;
    const char* text;  // null: the null text
    int32_t consumed;
  } cases[] = {
      {std::string("ab\0cd", 5), "ab", 3},
      {"abcde", "abcde", 5},
      {std::string("\0bc", 3), nullptr, 1},
      {"", nullptr, 0},
      {std::string("\xCE\xD2\0", 3), "\xCE\xD2", 3},
  };
  for (const Case& c : cases) {
    Value v = Value::ofType(TypeCode::Text);
    int32_t n = loadStoredValue(v, reinterpret_cast<const uint8_t*>(c.stored.data()),
                                static_cast<int32_t>(c.stored.size()));
    EXPECT_EQ(n, c.consumed) << c.stored;
    EXPECT_EQ(v.type(), TypeCode::Text);
    if (c.text == nullptr) {
      EXPECT_EQ(v.textData(), nullptr) << c.stored;
    } else {
      ASSERT_NE(v.textData(), nullptr);
      EXPECT_STREQ(v.textData(), c.text);
    }
  }
  // A negative length reads as none.
  Value v = Value::ofType(TypeCode::Text);
  EXPECT_EQ(loadStoredValue(v, reinterpret_cast<const uint8_t*>("a"), -3), 0);
  EXPECT_EQ(v.textData(), nullptr);
}

// Loaded dates are clamped to -657434 and 2958465, the 100年1月1日 and 9999年12月31日 of the display
// test. NaN of either sign goes to the upper limit. Fixed-width loads return 0.
TEST(LoadStoredValue, DateTimeLimits) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double stored;
    double loaded;
  } cases[] = {
      {0.0, 0.0},
      {36526.5, 36526.5},
      {-657434.0, -657434.0},
      {-657434.5, -657434.0},
      {-1e300, -657434.0},
      {-inf, -657434.0},
      {2958465.0, 2958465.0},
      {2958465.5, 2958465.0},
      {inf, 2958465.0},
      {std::numeric_limits<double>::quiet_NaN(), 2958465.0},
      {-std::numeric_limits<double>::quiet_NaN(), 2958465.0},
  };
  for (const Case& c : cases) {
    Value v = Value::ofType(TypeCode::DateTime);
    uint8_t raw[8];
    std::memcpy(raw, &c.stored, 8);
    EXPECT_EQ(loadStoredValue(v, raw, 8), 0);
    EXPECT_EQ(v.type(), TypeCode::DateTime);
    EXPECT_EQ(v.asDouble(), c.loaded) << c.stored;
  }
}

// Any nonzero logical byte (2 here) loads as 1. Int reads 02 FF FF FF little-endian as 0xFFFFFF02
// and clears the high word. Short reads FF FF as -1. Loading zero bytes into a Bytes value leaves
// a null block.
TEST(LoadStoredValue, OtherTypes) {
  const uint8_t raw[] = {2, 0xFF, 0xFF, 0xFF, 0x10, 0x20, 0x30, 0x40};

  Value logical = Value::ofType(TypeCode::Logical);
  loadStoredValue(logical, raw, 1);
  EXPECT_EQ(logical.low(), 1u);
  const uint8_t zero = 0;
  loadStoredValue(logical, &zero, 1);
  EXPECT_EQ(logical.low(), 0u);

  Value i = Value::ofType(TypeCode::Int);
  loadStoredValue(i, raw, 4);
  EXPECT_EQ(i.asInt(), static_cast<int32_t>(0xFFFFFF02u));
  EXPECT_EQ(i.high(), 0u);

  Value s = Value::ofType(TypeCode::Short);
  loadStoredValue(s, raw + 1, 2);
  EXPECT_EQ(s.asShort(), -1);

  Value l = Value::ofType(TypeCode::Int64);
  loadStoredValue(l, raw, 8);
  EXPECT_EQ(static_cast<uint64_t>(l.asInt64()), 0x40302010FFFFFF02ull);

  Value b = Value::ofType(TypeCode::Bytes);
  loadStoredValue(b, raw, 3);
  EXPECT_EQ(bytesBlockLength(b.bytesBlock()), 3);
  loadStoredValue(b, raw, 0);
  EXPECT_EQ(b.bytesBlock(), nullptr);

  // An unknown code leaves the value alone.
  int context = 0;
  // A condition value is left as it was, keeping its context pointer and a low word of 0.
  Value cond = Value::condition(nullptr, &context);
  loadStoredValue(cond, raw, 8);
  EXPECT_EQ(cond.context(), &context);
  EXPECT_EQ(cond.low(), 0u);
}

// Truncates toward zero, so -2.7 gives -2. Out-of-range values and infinities saturate, and NaN
// gives 0. The literal 9007199254740993.0 is already 2^53 as a double, so it gives
// 9007199254740992. 2^63 is past INT64_MAX, while -2^63 equals INT64_MIN exactly.
TEST(TruncateToInt64, Cases) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    int64_t expected;
  } cases[] = {
      {2.9999, 2},
      {-0.5, 0},
      {-2.7, -2},
      {0.0, 0},
      {9007199254740993.0, 9007199254740992LL},
      {9223372036854774784.0, 9223372036854774784LL},  // largest double below 2^63
      {9223372036854775808.0, INT64_MAX},
      {-9223372036854775808.0, INT64_MIN},
      {1e300, INT64_MAX},
      {-1e300, INT64_MIN},
      {inf, INT64_MAX},
      {-inf, INT64_MIN},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(truncateToInt64(c.x), c.expected) << c.x;
}

}  // namespace
}  // namespace sgb
