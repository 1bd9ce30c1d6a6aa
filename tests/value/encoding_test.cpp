// GBK (GB18030) to and from Unicode.  Expected Unicode texts are u8/u
// literals; GBK texts are byte escapes, so no conversion under test is used
// to build an expectation.
#include "value/encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>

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

// File names keep the file system's bytes: every byte string comes back
// from the GBK form unchanged, valid UTF-8 converts as any text does, and a
// GBK character never reads as an escape.
TEST(Encoding, FileNamesKeepTheirBytes) {
  std::string everyByte;
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  const std::string cases[] = {
      "/tmp/\xB2\xE2\xCA\xD4/sgb.edb",         // a folder named in GBK
      "/srv/\xE6\x96\x87/\xFF\xFE/\xC3",        // UTF-8, stray bytes, a cut character
      "\xED\xA0\x80\xC0\xAF\xF4\x90\x80\x80",  // a surrogate, overlong "/", beyond U+10FFFF
      everyByte,
  };
  for (const std::string& native : cases) {
    const std::string gbk = nativeToFileName(native);
    EXPECT_EQ(fileNameToNative(gbk), native);
    EXPECT_EQ(gbk.find('\0'), std::string::npos);
  }
  EXPECT_EQ(nativeToFileName(u8(u8"/home/我/sgb.edb")), "/home/\xCE\xD2/sgb.edb");
  EXPECT_EQ(fileNameToNative("/home/\xCE\xD2/sgb.edb"), u8(u8"/home/我/sgb.edb"));
  // The separator stays a lone "/" byte, and GB18030's four-byte characters
  // (an emoji, a character just below the escapes) are no escapes.
  EXPECT_EQ(nativeToFileName("a/\xB2"), "a/\x84\x32\x86\x30");
  EXPECT_EQ(fileNameToNative("\x94\x39\xFC\x36\x84\x31\xA4\x39"), u8(u8"\U0001F600\uFFFF"));
  // Every character of the first plane and a sample of the others survive.
  std::u16string all;
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if (c < 0xD800 || c > 0xDFFF) all += static_cast<char16_t>(c);
  }
  const std::string utf8All = gbkToUtf8(utf16ToGbk(all));
  EXPECT_EQ(fileNameToNative(nativeToFileName(utf8All)), utf8All);
  EXPECT_EQ(nativeToFileName(utf8All), utf16ToGbk(all));
}

// UTF-8 converts through a table of what the converter gives for each
// character alone: every character of the first plane, alone and inside one
// long text, must come out as the converter's own bytes, which iconv itself
// gives here.
TEST(Encoding, EveryCharacterOfTheFirstPlaneAsTheConverterGivesIt) {
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  auto converterBytes = [&](std::string utf8) {
    char out[16];
    char* in = utf8.data();
    char* outPtr = out;
    std::size_t inLeft = utf8.size(), outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool ok = iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    return ok ? std::string(out, outPtr) : std::string();
  };
  std::string text, expected;
  int wrong = 0;
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string utf8;
    if (c < 0x80) {
      utf8 = {static_cast<char>(c)};
    } else if (c < 0x800) {
      utf8 = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      utf8 = {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    }
    // A character the converter refuses (a few of the private use area)
    // is one replacement per byte.
    std::string want = converterBytes(utf8);
    if (want.empty()) {
      for (std::size_t i = 0; i < utf8.size(); ++i) want += "\x84\x31\xA4\x37";
    }
    if (utf8ToGbk(utf8) != want) ++wrong;
    text += utf8;
    expected += want;
  }
  iconv_close(cd);
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(utf8ToGbk(text) == expected);  // (too long to print)
}

// The check of UTF-8 and the checked conversion skip ASCII eight bytes a
// step and look characters up one by one: a bad sequence after any number
// of ASCII bytes or characters is found, and a good one is kept whole.
TEST(Encoding, Utf8CheckedAtEveryPosition) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"\xE0\xA0\x80", true},           // U+0800
      {"\xED\x9F\xBF", true},           // U+D7FF, below the surrogates
      {"\xEE\x80\x80", true},           // U+E000, above them
      {"\xEF\xBF\xBF", true},           // U+FFFF
      {"\xF0\x90\x80\x80", true},       // U+10000
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\x80", false},                  // a stray continuation byte
      {"\xC0\xAF", false},              // an overlong "/"
      {"\xE0\x80\xAF", false},          // the same in three bytes
      {"\xED\xA0\x80", false},          // a surrogate
      {"\xF4\x90\x80\x80", false},      // beyond U+10FFFF
      {"\xE6\x96", false},              // a character cut off
      {"\xF8\x88\x80\x80\x80", false},  // a five-byte form
  };
  const std::string before[] = {"", "a", "abcdefg", "abcdefgh", "abcdefghijklmnopq", u8(u8"文件名"),
                                "ab" + u8(u8"文") + "cdefghij"};
  for (const auto& c : cases) {
    for (const std::string& b : before) {
      const std::string text = b + c.bytes + "tail";
      SCOPED_TRACE(text);
      EXPECT_EQ(isValidUtf8(text), c.valid);
      std::string gbk;
      EXPECT_EQ(utf8ToGbkIfValid(text, gbk), c.valid);
      if (c.valid) {
        EXPECT_EQ(gbk, utf8ToGbk(text));
      }
    }
  }
}

TEST(Encoding, CheckedConversionGivesTheSameBytes) {
  const std::string R = "\x84\x31\xA4\x37";
  std::string mostGrowth, mostGrowthGbk;  // U+0080: two bytes become four
  for (int i = 0; i < 300; ++i) {
    mostGrowth += "\xC2\x80";
    mostGrowthGbk += "\x81\x30\x81\x30";
  }
  const struct {
    std::string utf8;
    std::string gbk;
  } cases[] = {
      {"", ""},
      {"plain ASCII, longer than a word", "plain ASCII, longer than a word"},
      {u8(u8"照片1.jpg"), "\xD5\xD5\xC6\xAC" "1.jpg"},
      {mostGrowth, mostGrowthGbk},
      // A character beyond the first plane between characters in it.
      {u8(u8"拾\U0001F600光"), "\xCA\xB0\x94\x39\xFC\x36\xB9\xE2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string gbk = "left over";
    EXPECT_TRUE(utf8ToGbkIfValid(c.utf8, gbk));
    EXPECT_EQ(gbk, c.gbk);
    EXPECT_EQ(utf8ToGbk(c.utf8), c.gbk);
  }
  // After a bad byte the rest converts as it always has.
  EXPECT_EQ(utf8ToGbk(u8(u8"拾") + "\xFF" + u8(u8"光")), "\xCA\xB0" + R + "\xB9\xE2");
}

}  // namespace
}  // namespace sgb
