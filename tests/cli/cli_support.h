// Running sgbdb in the tests.
#pragma once

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace sgb::test {

// A UTF-8 literal as std::string (narrow literals are GBK in this build).
inline std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }

inline ProcessResult sgbdb(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv{builtProgram("sgbdb")};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, {}, input);
}

// Little-endian patches of a plain file.
inline void patchInt32(const std::string& path, int64_t pos, int32_t v) {
  std::string bytes = readFile(path);
  for (int i = 0; i < 4; ++i) bytes[pos + i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  writeFile(path, bytes);
}

inline int32_t readInt32(const std::string& bytes, int64_t pos) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[pos + i]);
  return static_cast<int32_t>(v);
}

}  // namespace sgb::test
