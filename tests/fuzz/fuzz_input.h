// The fuzz target's input: a main file and an auxiliary file in one byte
// string.  Bytes 0..3 hold the main file's length (little-endian, cut to
// what follows); the main file comes next and the auxiliary file is the
// rest.  A protected database ("WCDB") is opened with FUZZ_PASSWORD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sgb::fuzz {

inline constexpr const char* FUZZ_PASSWORD = "fuzz";

inline std::string joinFiles(const std::string& main, const std::string& aux) {
  uint32_t n = static_cast<uint32_t>(main.size());
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return out + main + aux;
}

inline void splitFiles(const uint8_t* data, size_t size, std::string& main, std::string& aux) {
  main.clear();
  aux.clear();
  if (size < 4) {
    main.assign(reinterpret_cast<const char*>(data), size);
    return;
  }
  size_t n = size_t{data[0]} | size_t{data[1]} << 8 | size_t{data[2]} << 16 | size_t{data[3]} << 24;
  if (n > size - 4) n = size - 4;
  main.assign(reinterpret_cast<const char*>(data + 4), n);
  aux.assign(reinterpret_cast<const char*>(data + 4 + n), size - 4 - n);
}

}  // namespace sgb::fuzz
