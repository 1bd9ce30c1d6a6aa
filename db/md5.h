// MD5 message digest (RFC 1321).  Used for the password check text only;
// not for anything that needs collision resistance.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sgb {

using Md5Digest = std::array<uint8_t, 16>;

class Md5 {
 public:
  Md5();
  void update(const void* data, std::size_t n);
  // Pads, returns the digest and leaves the object unusable until reset().
  Md5Digest finish();
  void reset();

 private:
  void transform(const uint8_t block[64]);
  uint32_t state_[4];
  uint64_t bitCount_ = 0;
  uint8_t buffer_[64];
  std::size_t buffered_ = 0;
};

Md5Digest md5(std::string_view bytes);

}  // namespace sgb
