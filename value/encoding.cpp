#include "value/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace sgb {

namespace {

enum Direction { GBK_TO_UTF8, UTF8_TO_GBK, GBK_TO_UTF16, UTF16_TO_GBK, DIRECTIONS };

// One converter per direction and thread: iconv descriptors carry state and
// must not be shared between threads.
class Converters {
 public:
  ~Converters() {
    for (iconv_t& cd : cds_) {
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
  }
  iconv_t get(Direction d) {
    static const char* const to[DIRECTIONS] = {"UTF-8", "GB18030", "UTF-16LE", "GB18030"};
    static const char* const from[DIRECTIONS] = {"GB18030", "UTF-8", "GB18030", "UTF-16LE"};
    if (cds_[d] == reinterpret_cast<iconv_t>(-1)) cds_[d] = iconv_open(to[d], from[d]);
    return cds_[d];
  }

 private:
  iconv_t cds_[DIRECTIONS] = {reinterpret_cast<iconv_t>(-1), reinterpret_cast<iconv_t>(-1),
                              reinterpret_cast<iconv_t>(-1), reinterpret_cast<iconv_t>(-1)};
};

thread_local Converters converters;

// U+FFFD in each target encoding.
const std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";
const std::string_view REPLACEMENT_GB18030 = "\x84\x31\xA4\x37";
const std::string_view REPLACEMENT_UTF16LE{"\xFD\xFF", 2};

// Converts input; a unit (1 byte, or 2 for UTF-16) that cannot start a
// valid character becomes one replacement character and the conversion
// goes on after it, so every valid character around it survives.
std::string convert(Direction d, std::string_view input, std::size_t unit,
                    std::string_view replacement) {
  std::string out;
  if (input.empty()) return out;
  iconv_t cd = converters.get(d);
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);

  out.resize(input.size() * 4 + 16);
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  std::size_t used = 0;
  while (inLeft > 0) {
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    used = out.size() - outLeft;
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ (an invalid sequence) or EINVAL (one cut off at the end).
    if (out.size() - used < replacement.size()) out.resize(out.size() * 2 + replacement.size());
    out.replace(used, replacement.size(), replacement);
    used += replacement.size();
    std::size_t skip = inLeft < unit ? inLeft : unit;
    in += skip;
    inLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state (none for these encodings, but cheap to honour).
  for (;;) {
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    std::size_t r = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    used = out.size() - outLeft;
    if (r != static_cast<std::size_t>(-1) || errno != E2BIG) break;
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return out;
}

// The well-formed UTF-8 character at s[i]: its length, 0 when none starts
// there (a stray or overlong byte, a surrogate, beyond U+10FFFF), and its
// code point.  Inlined: the checks and conversions of texts run through it
// once a character.
struct Utf8Char {
  std::size_t length;
  uint32_t cp;
};

[[gnu::always_inline]] inline Utf8Char decodeUtf8(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  // Each byte after the first is 10xxxxxx.
  const auto trailing = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
  const uint32_t c = at(i);
  if (c < 0x80) return {1, c};
  if (c < 0xE0) {
    if (c < 0xC2 || i + 2 > s.size() || !trailing(i + 1)) return {0, 0};
    return {2, (c & 0x1F) << 6 | (at(i + 1) & 0x3F)};
  }
  if (c < 0xF0) {
    if (i + 3 > s.size() || !trailing(i + 1) || !trailing(i + 2)) return {0, 0};
    const uint32_t cp = (c & 0x0F) << 12 | (at(i + 1) & 0x3F) << 6 | (at(i + 2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {3, cp};
  }
  if (c > 0xF4 || i + 4 > s.size() || !trailing(i + 1) || !trailing(i + 2) || !trailing(i + 3)) {
    return {0, 0};
  }
  const uint32_t cp =
      (c & 0x07) << 18 | (at(i + 1) & 0x3F) << 12 | (at(i + 2) & 0x3F) << 6 | (at(i + 3) & 0x3F);
  if (cp < 0x10000 || cp > 0x10FFFF) return {0, 0};
  return {4, cp};
}

// The number of ASCII bytes from s[i] on: eight a step, as most texts are
// long runs of them or long runs of none.
std::size_t asciiRunLength(std::string_view s, std::size_t i) {
  constexpr uint64_t HIGH_BITS = 0x8080808080808080;
  const std::size_t start = i;
  for (uint64_t word; i + 8 <= s.size(); i += 8) {
    std::memcpy(&word, s.data() + i, 8);
    if ((word & HIGH_BITS) != 0) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i - start;
}

// The GB18030 bytes of the characters of the Basic Multilingual Plane, a
// block of 256 characters at a time, each block made when a text first
// needs one.  Each entry holds what the converter gives for the character
// alone; GB18030 keeps no state from one character to the next, so that is
// also what it gives for the character inside any text.
class GbkTable {
 public:
  // The two or four GB18030 bytes of code point cp (0x80 to 0xFFFF, no
  // surrogate) in four bytes, the first of them zero for one the table
  // does not hold.
  const char* find(uint32_t cp) {
    if (!made_[cp >> 8]) makeBlock(cp >> 8);
    return entries_[cp];
  }

  // The length of an entry that find gave: a four-byte GB18030 character
  // has a digit as its second byte, a two-byte one never has.
  static std::size_t length(const char* entry) { return entry[1] >= 0x30 && entry[1] <= 0x39 ? 4 : 2; }

 private:
  [[gnu::noinline]] void makeBlock(uint32_t high) {
    // Only the blocks made are ever written, so only their pages take memory.
    if (!entries_) entries_.reset(new char[0x10000][4]);
    for (uint32_t cp = high << 8; cp < (high + 1) << 8; ++cp) {
      char* entry = entries_[cp];
      entry[0] = 0;
      if (cp < 0x80 || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
      char utf8[3];
      std::size_t n;
      if (cp < 0x800) {
        utf8[0] = static_cast<char>(0xC0 | cp >> 6);
        utf8[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
      } else {
        utf8[0] = static_cast<char>(0xE0 | cp >> 12);
        utf8[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        utf8[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
      }
      const std::string gbk = convert(UTF8_TO_GBK, {utf8, n}, 1, REPLACEMENT_GB18030);
      if ((gbk.size() == 2 || gbk.size() == 4) && gbk[0] != 0 && length(gbk.data()) == gbk.size()) {
        std::memcpy(entry, gbk.data(), gbk.size());
      }
    }
    made_[high] = true;
  }

  std::unique_ptr<char[][4]> entries_;  // by code point
  bool made_[256] = {};
};

thread_local GbkTable gbkTable;

// A character beyond the table converts alone: its bytes go to w in out,
// which is then made room bytes longer after them; the new w.
[[gnu::noinline]] char* appendAlone(std::string_view character, std::string& out, char* w,
                                    std::size_t room) {
  const std::string gbk = convert(UTF8_TO_GBK, character, 1, REPLACEMENT_GB18030);
  const std::size_t used = static_cast<std::size_t>(w - out.data());
  out.resize(used + gbk.size() + room);
  std::memcpy(out.data() + used, gbk.data(), gbk.size());
  return out.data() + used + gbk.size();
}

// Appends the GB18030 form of utf8 to out up to the first byte that starts
// no well-formed UTF-8 character; that byte's index, utf8.size() when there
// is none.
std::size_t appendWellFormed(std::string_view utf8, std::string& out) {
  GbkTable& table = gbkTable;
  const std::size_t base = out.size();
  // A character takes at most twice its UTF-8 bytes (four for U+0080 to
  // U+07FF); four more let an entry be copied whole.
  const auto room = [&](std::size_t from) { return 2 * (utf8.size() - from) + 4; };
  out.resize(base + room(0));
  char* w = out.data() + base;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // ASCII is its own GB18030.
    if (c < 0x80) {
      const std::size_t n = asciiRunLength(utf8, i);
      std::memcpy(w, utf8.data() + i, n);
      w += n;
      i += n;
      continue;
    }
    const auto [n, cp] = decodeUtf8(utf8, i);
    if (n == 0) break;
    if (cp < 0x10000) {
      const char* entry = table.find(cp);
      if (entry[0] != 0) {
        std::memcpy(w, entry, 4);
        w += GbkTable::length(entry);
        i += n;
        continue;
      }
    }
    w = appendAlone(utf8.substr(i, n), out, w, room(i + n));
    i += n;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return i;
}

}  // namespace

std::string gbkToUtf8(std::string_view gbk) {
  return convert(GBK_TO_UTF8, gbk, 1, REPLACEMENT_UTF8);
}

std::string utf8ToGbk(std::string_view utf8) {
  std::string out;
  const std::size_t end = appendWellFormed(utf8, out);
  // From a byte that starts no well-formed character on, the converter
  // decides what becomes of the bytes.
  if (end < utf8.size()) out += convert(UTF8_TO_GBK, utf8.substr(end), 1, REPLACEMENT_GB18030);
  return out;
}

bool utf8ToGbkIfValid(std::string_view utf8, std::string& gbk) {
  gbk.clear();
  return appendWellFormed(utf8, gbk) == utf8.size();
}

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i += asciiRunLength(s, i);
      continue;
    }
    const std::size_t n = decodeUtf8(s, i).length;
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

// The escape of a byte that is not part of a UTF-8 character: 0x84 0x32,
// then the byte's offset from 0x80 as a GB18030 third and fourth byte.
// 0x8432xxxx lies between the last two-byte-plane code (0x8431A439, U+FFFF)
// and the first supplementary one (0x90308130).
constexpr unsigned char ESCAPE_FIRST = 0x84;
constexpr unsigned char ESCAPE_SECOND = 0x32;

void appendEscape(std::string& out, unsigned char byte) {
  const unsigned offset = byte - 0x80u;
  out += static_cast<char>(ESCAPE_FIRST);
  out += static_cast<char>(ESCAPE_SECOND);
  out += static_cast<char>(0x81u + offset / 10u);
  out += static_cast<char>(0x30u + offset % 10u);
}

// The length of the GB18030 character at s[i]: 1, 2 or 4 (4 only when all
// four bytes are there).
std::size_t gb18030CharLength(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (at(i) < 0x81 || i + 1 >= s.size()) return 1;
  if (at(i + 1) >= 0x30 && at(i + 1) <= 0x39 && i + 3 < s.size()) return 4;
  return 2;
}

}  // namespace

std::string nativeToFileName(std::string_view native) {
  std::string out;
  std::size_t runStart = 0;  // start of the valid UTF-8 not yet converted
  std::size_t i = 0;
  while (i < native.size()) {
    const std::size_t n = decodeUtf8(native, i).length;
    if (n > 0) {
      i += n;
      continue;
    }
    out += utf8ToGbk(native.substr(runStart, i - runStart));
    appendEscape(out, static_cast<unsigned char>(native[i]));
    runStart = ++i;
  }
  out += utf8ToGbk(native.substr(runStart));
  return out;
}

std::string fileNameToNative(std::string_view gbk) {
  std::string out;
  std::size_t runStart = 0;
  std::size_t i = 0;
  while (i < gbk.size()) {
    const std::size_t n = gb18030CharLength(gbk, i);
    const auto third = n == 4 ? static_cast<unsigned char>(gbk[i + 2]) : 0;
    const auto fourth = n == 4 ? static_cast<unsigned char>(gbk[i + 3]) : 0;
    const unsigned offset = (third - 0x81u) * 10u + (fourth - 0x30u);
    if (n == 4 && static_cast<unsigned char>(gbk[i]) == ESCAPE_FIRST &&
        static_cast<unsigned char>(gbk[i + 1]) == ESCAPE_SECOND && third >= 0x81 && fourth >= 0x30 &&
        fourth <= 0x39 && offset < 0x80) {
      out += gbkToUtf8(gbk.substr(runStart, i - runStart));
      out += static_cast<char>(0x80u + offset);
      i += 4;
      runStart = i;
      continue;
    }
    i += n;
  }
  out += gbkToUtf8(gbk.substr(runStart));
  return out;
}

std::u16string gbkToUtf16(std::string_view gbk) {
  std::string bytes = convert(GBK_TO_UTF16, gbk, 1, REPLACEMENT_UTF16LE);
  std::u16string out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

std::string utf16ToGbk(std::u16string_view utf16) {
  std::string bytes(utf16.size() * 2, '\0');
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    bytes[2 * i] = static_cast<char>(utf16[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(utf16[i] >> 8);
  }
  return convert(UTF16_TO_GBK, bytes, 2, REPLACEMENT_GB18030);
}

}  // namespace sgb
