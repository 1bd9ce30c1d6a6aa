#include "value/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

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

}  // namespace

std::string gbkToUtf8(std::string_view gbk) {
  return convert(GBK_TO_UTF8, gbk, 1, REPLACEMENT_UTF8);
}

std::string utf8ToGbk(std::string_view utf8) {
  return convert(UTF8_TO_GBK, utf8, 1, REPLACEMENT_GB18030);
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

namespace {

// The length of the well-formed UTF-8 sequence that begins at i, 0 when
// none does.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t extra;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + extra >= s.size()) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return extra + 1;
}

constexpr char PATH_ESCAPE = '\xFF';

}  // namespace

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string pathToGbk(std::string_view bytes) {
  std::string out;
  std::size_t runStart = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = utf8SequenceLength(bytes, i);
    if (n > 0) {
      i += n;
      continue;
    }
    out += utf8ToGbk(bytes.substr(runStart, i - runStart));
    out += PATH_ESCAPE;
    out += bytes[i];
    runStart = ++i;
  }
  out += utf8ToGbk(bytes.substr(runStart));
  return out;
}

std::string gbkToPath(std::string_view gbk) {
  std::string out;
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < gbk.size(); ++i) {
    if (gbk[i] != PATH_ESCAPE || i + 1 == gbk.size()) continue;
    out += gbkToUtf8(gbk.substr(runStart, i - runStart));
    out += gbk[++i];
    runStart = i + 1;
  }
  out += gbkToUtf8(gbk.substr(runStart));
  return out;
}

}  // namespace sgb
