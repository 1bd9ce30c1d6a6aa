// Text operations on GBK bytes.  Chinese texts are written as \x escapes
// where the exact bytes matter.
#include "value/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace sgb {
namespace {

TEST(CompareTexts, Cases) {
  struct Case {
    const char* a;
    const char* b;
    int32_t expected;
  } cases[] = {
      {nullptr, EMPTY_TEXT, 0},
      {nullptr, nullptr, 0},
      {EMPTY_TEXT, nullptr, 0},
      {EMPTY_TEXT, "", 0},
      {nullptr, "a", -1},
      {"a", nullptr, 1},
      {"abc", "abd", -1},
      {"abd", "abc", 1},
      {"ab", "abc", -1},  // the terminator is smaller than 'c'
      {"abc", "ab", 1},
      {"abc", "abc", 0},
      {"\xB0", "a", 1},  // bytes are unsigned
      {"a", "\xB0", -1},
      {"\xB0\xA1", "\xB0\xA1", 0},
      {"\xB0\xA1", "\xB0\xA2", -1},
      {"A", "a", -1},  // no case folding
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareTexts(c.a, c.b), c.expected)
        << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
  }
}

TEST(EqualIgnoringAsciiCase, Cases) {
  struct Case {
    std::string a;
    std::string b;
    bool expected;
  } cases[] = {
      {"", "", true},
      {"Name", "nAME", true},
      {"name", "names", false},
      {"a1_", "A1_", true},
      {"[", "{", false},  // 5B and 7B differ by 32 but are no letters
      {"@", "`", false},
      // Trail bytes that look like letters compare exactly: B0 61 is not B0 41.
      {"\xB0\x61", "\xB0\x41", false},
      {"\xB0\x61x", "\xB0\x61X", true},
      // 0x80 leads a pair like any byte from 0x80 on.
      {"\x80\x61", "\x80\x41", false},
      {"\x80\x61", "\x80\x61", true},
      // A lead byte at the end compares as itself.
      {"ab\xB0", "AB\xB0", true},
      {"ab\xB0", "AB\xB1", false},
      // A letter never matches a lead byte, nor the reverse.
      {"a\xB0", "\xB0\x61", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalIgnoringAsciiCase(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(equalIgnoringAsciiCase(c.b, c.a), c.expected) << c.b << " vs " << c.a;
  }
}

TEST(BeginsWith, Cases) {
  struct Case {
    const char* text;
    const char* prefix;
    bool expected;
  } cases[] = {
      {"abc", EMPTY_TEXT, true},
      {EMPTY_TEXT, EMPTY_TEXT, true},
      {"ab", "abc", false},
      {"Abc", "a", false},
      {"abc", "ab", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"\xB0\xA1x", "\xB0", true},  // bytes, not characters
      {"\xB0\xA1x", "\xB0\xA1", true},
      {"\xB0\xA2", "\xB0\xA1", false},
      {nullptr, EMPTY_TEXT, true},
      {nullptr, "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(beginsWith(c.text, c.prefix), c.expected)
        << (c.text ? c.text : "(null)") << " / " << c.prefix;
  }
}

TEST(TrimSpaces, Cases) {
  struct Case {
    const char* text;
    const char* expected;  // null: the result is the null text
  } cases[] = {
      {"  ab c  ", "ab c"},
      {"ab", "ab"},
      {"\xA1\xA1 ab\xA1\xA1 \xA1\xA1", "ab"},  // full-width and 0x20 mixed
      {" \xA1\xA1 x", "x"},
      {"   ", nullptr},
      {"\xA1\xA1\xA1\xA1", nullptr},
      {" \xA1\xA1 ", nullptr},
      {"", nullptr},
      // A lone lead byte at the end is dropped; spaces before it stay.
      {"ab \xA1", "ab "},
      {"\xA1", nullptr},
      {"x\xA1\xA1\xA1", "x\xA1\xA1"},
      {"\xB0\xA1\xA1", "\xB0\xA1"},
      // Only 0x20 and A1 A1 are spaces.
      {"a\t", "a\t"},
      {"\ta", "\ta"},
      {"a\r\n", "a\r\n"},
      {"\xA1\xA2", "\xA1\xA2"},
      // A1 followed by a space is one (broken) two-byte character, so the
      // space is its second byte and no space of its own.
      {"\xC4\xE3\xA1 ", "\xC4\xE3\xA1 "},
      // The second byte A1 of 0xB0 0xA1 and a following A1 are no full-width
      // space: pairs are stepped from the start of the text.
      {"x\xB0\xA1\xA1\xA1", "x\xB0\xA1"},
      {"\xB0\xA1\xA1\xA1 ", "\xB0\xA1"},
      {"a b", "a b"},
      {"a\xA1\xA1" "b", "a\xA1\xA1" "b"},
  };
  for (const Case& c : cases) {
    Text t = trimSpaces(c.text);
    if (c.expected == nullptr) {
      EXPECT_TRUE(t.isNull()) << "[" << c.text << "] gave [" << t.c_str() << "]";
    } else {
      EXPECT_EQ(std::string(t.c_str()), std::string(c.expected)) << "[" << c.text << "]";
    }
  }
}

TEST(TrimSpaces, LeavesArgumentUnchanged) {
  char text[] = "  ab  ";
  Text t = trimSpaces(text);
  EXPECT_STREQ(text, "  ab  ");
  EXPECT_STREQ(t.c_str(), "ab");
  EXPECT_TRUE(trimSpaces(nullptr).isNull());
}

TEST(ConcatTexts, Cases) {
  struct Case {
    std::initializer_list<const char*> parts;
    const char* expected;
  } cases[] = {
      {{nullptr, nullptr}, ""},
      {{EMPTY_TEXT}, ""},
      {{"a", nullptr, "bc"}, "abc"},
      {{"/opt/keep", "/sgb.edb"}, "/opt/keep/sgb.edb"},
      {{"\xCE\xD2", "\xB5\xC4"}, "\xCE\xD2\xB5\xC4"},
  };
  for (const Case& c : cases) {
    Text t = concatTexts(c.parts);
    ASSERT_FALSE(t.isNull()) << "never null";
    EXPECT_STREQ(t.get(), c.expected);
    EXPECT_EQ(t.length(), textLength(c.expected));
  }
}

TEST(TextLength, CountsBytesBeforeTheTerminator) {
  EXPECT_EQ(textLength(nullptr), 0);
  EXPECT_EQ(textLength(EMPTY_TEXT), 0);
  EXPECT_EQ(textLength("\xCE\xD2" "a"), 3);
  EXPECT_EQ(textLength("ab\0cd"), 2);
}

}  // namespace
}  // namespace sgb

namespace sgb {
namespace {

// Every text of up to six bytes over spaces, lead bytes and a letter,
// checked against a character-wise model of the same rules.  Each text
// lives in a heap block of its exact size, so the sanitizer build catches
// a read past its terminator.
std::vector<std::string> smallTexts() {
  const char alphabet[] = {' ', '\xA1', '\xB0', 'a'};
  std::vector<std::string> all{""};
  std::vector<std::string> level{""};
  for (int len = 1; len <= 6; ++len) {
    std::vector<std::string> next;
    for (const std::string& s : level) {
      for (char c : alphabet) next.push_back(s + c);
    }
    all.insert(all.end(), next.begin(), next.end());
    level = std::move(next);
  }
  return all;
}

std::string modelTrim(const std::string& s) {
  std::vector<std::string> chars;
  bool broken = false;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      chars.push_back(s.substr(i, 1));
      i += 1;
    } else if (i + 1 < s.size()) {
      chars.push_back(s.substr(i, 2));
      i += 2;
    } else {
      broken = true;  // a lead byte without its second byte
      break;
    }
  }
  auto isSpace = [](const std::string& c) { return c == " " || c == "\xA1\xA1"; };
  std::size_t b = 0, e = chars.size();
  while (b < e && isSpace(chars[b])) ++b;
  if (!broken) {
    while (e > b && isSpace(chars[e - 1])) --e;
  }
  std::string out;
  for (std::size_t i = b; i < e; ++i) out += chars[i];
  return out;
}

std::unique_ptr<char[]> exactBlock(const std::string& s) {
  auto block = std::make_unique<char[]>(s.size() + 1);
  std::memcpy(block.get(), s.c_str(), s.size() + 1);
  return block;
}

TEST(TextOperations, AllSmallTextsOfSpacesAndLeadBytes) {
  std::vector<std::string> texts = smallTexts();
  for (const std::string& s : texts) {
    auto block = exactBlock(s);
    Text t = trimSpaces(block.get());
    std::string expected = modelTrim(s);
    if (expected.empty()) {
      EXPECT_TRUE(t.isNull()) << testing::PrintToString(s);
    } else {
      EXPECT_EQ(std::string(t.c_str()), expected) << testing::PrintToString(s);
    }
  }
  // Comparison and prefix over pairs of the shorter texts.
  for (const std::string& a : texts) {
    if (a.size() > 3) continue;
    auto ablock = exactBlock(a);
    for (const std::string& b : texts) {
      if (b.size() > 3) continue;
      auto bblock = exactBlock(b);
      // std::string compares chars as unsigned (char_traits<char>).
      int c = a.compare(b);
      EXPECT_EQ(compareTexts(ablock.get(), bblock.get()), c < 0 ? -1 : c > 0 ? 1 : 0);
      EXPECT_EQ(beginsWith(ablock.get(), bblock.get()), a.starts_with(b));
    }
  }
}

}  // namespace
}  // namespace sgb
