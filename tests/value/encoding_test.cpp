// GBK (GB18030) to and from Unicode.  Expected Unicode texts are u8/u
// literals; GBK texts are byte escapes, so no conversion under test is used
// to build an expectation.
#include "value/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace sgb {
namespace {

std::string u8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

TEST(Encoding, GbkAndUtf8) {
  struct Case {
    std::string gbk;
    std::string utf8;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\xC4\xE3\xBA\xC3", u8(u8"你好")},
      {"\xCA\xB0\xB9\xE2\xB2\xBE", u8(u8"拾光簿")},
      {"\xA1\xA1", u8(u8"\u3000")},                     // the full-width space
      {"\xA3\xA1", u8(u8"！")},
      {"\x94\x39\xFC\x36", u8(u8"\U0001F600")},         // beyond GBK: four bytes
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // zero bytes pass
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gbkToUtf8(c.gbk), c.utf8);
    EXPECT_EQ(utf8ToGbk(c.utf8), c.gbk);
  }
}

TEST(Encoding, InvalidGbkBecomesOneReplacementPerByte) {
  const std::string R = u8(u8"\uFFFD");
  struct Case {
    std::string gbk;
    std::string utf8;
  } cases[] = {
      {"a\xC4", "a" + R},                   // lone lead byte at the end
      {"\x81 x", R + " x"},                 // a lead byte before a space
      {"\xFF" "a", R + "a"},
      {"\xC4\xE3\xFF\xC4\xE3", u8(u8"你") + R + u8(u8"你")},
      {"\x81\x30", R + "0"},                // a cut-off four-byte character
  };
  for (const Case& c : cases) EXPECT_EQ(gbkToUtf8(c.gbk), c.utf8);
}

TEST(Encoding, InvalidUtf8BecomesReplacement) {
  const std::string R = "\x84\x31\xA4\x37";  // U+FFFD in GB18030
  EXPECT_EQ(utf8ToGbk("\xC3(x"), R + "(x");
  EXPECT_EQ(utf8ToGbk("a\xE4\xBD"), "a" + R + R);
  EXPECT_EQ(utf8ToGbk("\xFF\xFE"), R + R);
  EXPECT_EQ(utf8ToGbk(u8(u8"\uFFFD")), R);
}

TEST(Encoding, Utf16) {
  EXPECT_EQ(gbkToUtf16("\xC4\xE3" "a"), u"你a");
  EXPECT_EQ(gbkToUtf16("\x94\x39\xFC\x36"), u"\U0001F600");
  EXPECT_EQ(utf16ToGbk(u"你a"), "\xC4\xE3" "a");
  EXPECT_EQ(utf16ToGbk(u"\U0001F600"), "\x94\x39\xFC\x36");
  EXPECT_EQ(gbkToUtf16("x\xC4"), u"x\uFFFD");
  // A lone surrogate is one replacement; the characters around it stay.
  std::u16string lone = u"a";
  lone += static_cast<char16_t>(0xD800);
  lone += u"b";
  EXPECT_EQ(utf16ToGbk(lone), "a\x84\x31\xA4\x37" "b");
  EXPECT_EQ(utf16ToGbk(std::u16string(1, static_cast<char16_t>(0xDC00))), "\x84\x31\xA4\x37");
}

TEST(Encoding, LongTextsAndThreads) {
  std::string gbk;
  for (int i = 0; i < 5000; ++i) gbk += "\xCA\xB0" "a\x94\x39\xFC\x36";
  std::string utf8 = gbkToUtf8(gbk);
  EXPECT_EQ(utf8ToGbk(utf8), gbk);
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      bool same = true;
      for (int i = 0; i < 50; ++i) same = same && utf8ToGbk(gbkToUtf8(gbk)) == gbk;
      ok[t] = same;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(ok[t]);
}

}  // namespace
}  // namespace sgb
