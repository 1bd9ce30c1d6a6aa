#include "value/text.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "value/encoding.h"

namespace sgb {

int32_t textLength(const char* text) {
  if (text == nullptr) return 0;
  std::size_t n = std::strlen(text);
  return n > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

Text concatTexts(std::initializer_list<const char*> parts) {
  int64_t total = 0;
  for (const char* part : parts) total += textLength(part);
  if (total + 1 > INT32_MAX) raiseAllocationFailure(total + 1);
  auto* block = static_cast<char*>(allocateBlock(static_cast<int32_t>(total + 1)));
  char* out = block;
  for (const char* part : parts) {
    std::size_t n = static_cast<std::size_t>(textLength(part));
    if (n > 0) std::memcpy(out, part, n);
    out += n;
  }
  *out = 0;
  return Text::adopt(block);
}

int32_t compareTexts(const char* a, const char* b) {
  if (a == nullptr) return (b == nullptr || b[0] == 0) ? 0 : -1;
  if (b == nullptr) return a[0] == 0 ? 0 : 1;
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
    if (*x == 0) return 0;
  }
}

bool beginsWith(const char* text, const char* prefix) {
  if (text == nullptr) text = EMPTY_TEXT;
  if (prefix == nullptr) prefix = EMPTY_TEXT;
  // strncmp stops at the text's end, so a long text is not measured first.
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

namespace {

uint8_t foldAsciiLetter(uint8_t b) {
  return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 32) : b;
}

}  // namespace

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<uint8_t>(a[i]);
    const auto y = static_cast<uint8_t>(b[i]);
    if (isGbkLeadByte(x) && i + 1 < a.size()) {
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
    } else if (foldAsciiLetter(x) != foldAsciiLetter(y)) {
      return false;
    }
  }
  return true;
}

Text trimSpaces(const char* text) {
  if (text == nullptr) return Text();
  const auto* s = reinterpret_cast<const unsigned char*>(text);

  // Leading spaces: byte-wise, a full-width space being the pair A1 A1.
  std::size_t begin = 0;
  for (;;) {
    if (s[begin] == 0x20) {
      begin += 1;
    } else if (s[begin] == 0xA1 && s[begin + 1] == 0xA1) {
      begin += 2;
    } else {
      break;
    }
  }

  // Trailing spaces: character by character, so that the second byte of a
  // pair is never taken for a space.  runStart is where the latest run of
  // spaces began, or npos while the last character was not a space.
  constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::size_t runStart = NONE;
  std::size_t i = begin;
  std::size_t end;
  for (;;) {
    unsigned char c = s[i];
    if (c == 0) {
      end = runStart != NONE ? runStart : i;
      break;
    }
    if (!isGbkLeadByte(c)) {
      if (c == 0x20) {
        if (runStart == NONE) runStart = i;
      } else {
        runStart = NONE;
      }
      i += 1;
      continue;
    }
    if (s[i + 1] == 0) {
      // A lead byte without its second byte: the broken character is
      // dropped, the spaces before it stay.
      end = i;
      break;
    }
    if (c == 0xA1 && s[i + 1] == 0xA1) {
      if (runStart == NONE) runStart = i;
    } else {
      runStart = NONE;
    }
    i += 2;
  }

  if (end <= begin) return Text();
  return Text(std::string_view(text + begin, end - begin));
}

// ---------------------------------------------------------------------------
// The run directory.

namespace {

struct ProgramLocation {
  Text fileName;        // GBK
  Text directory;       // GBK, null when empty
  std::string nativeDirectory;  // the file system's bytes, for chdir
};

std::string readOwnExecutable() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The position of the last "/" in a GBK path, stepping over two-byte
// characters so that a second byte is never taken for a separator; npos
// when there is none.  (GB18030's four-byte characters are two such pairs.)
std::size_t lastSeparator(std::string_view gbk) {
  std::size_t last = std::string_view::npos;
  std::size_t i = 0;
  while (i < gbk.size()) {
    auto c = static_cast<unsigned char>(gbk[i]);
    if (!isGbkLeadByte(c)) {
      if (c == '/') last = i;
      i += 1;
    } else {
      i += 2;
    }
  }
  return last;
}

const ProgramLocation& programLocation() {
  static ProgramLocation location;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string native = readOwnExecutable();
    // The path is converted before it is searched: in the file system's
    // UTF-8 a byte of a character could pass for half of a GBK pair.  Bytes
    // that are no UTF-8 keep their value through the conversion, so the
    // database path built from the run directory names the file the system
    // has.
    std::string gbk = nativeToFileName(native);
    location.fileName = Text(gbk);
    std::size_t sep = lastSeparator(gbk);
    if (sep != std::string_view::npos) location.directory = Text(std::string_view(gbk).substr(0, sep));
    // UTF-8 never hides a "/" inside a character, so the native directory
    // is simply everything before the last one.
    std::size_t nativeSep = native.rfind('/');
    if (nativeSep != std::string::npos) location.nativeDirectory = native.substr(0, nativeSep);
  });
  return location;
}

}  // namespace

Text runDirectory() { return programLocation().directory; }

bool initRunDirectory() {
  const ProgramLocation& location = programLocation();
  // An executable in the root directory has the empty run directory; its
  // files lie in "/".
  const char* dir = location.nativeDirectory.empty() ? "/" : location.nativeDirectory.c_str();
  if (location.fileName.isNull()) return false;
  return chdir(dir) == 0;
}

const Text& programFileName() { return programLocation().fileName; }

}  // namespace sgb
