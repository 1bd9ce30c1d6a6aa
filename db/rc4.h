// The RC4 stream generator: the standard key scheduling and output.
// Used to encipher protected databases.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sgb {

class Rc4 {
 public:
  // requires: keyLength >= 1.  Bytes past the 256th take no part in the
  // key scheduling.
  Rc4(const uint8_t* key, std::size_t keyLength);
  // The next n bytes of the output stream.
  void generate(uint8_t* out, std::size_t n);
  // Advances the stream by n bytes without returning them.
  void skip(std::size_t n);

  // Up to MAX_INTERLEAVED independent streams at once: each skips `skip`
  // bytes, then writes n bytes to its out.  One stream's steps depend on
  // each other through its indexes and state, so a single stream leaves most
  // of the processor idle; several streams stepped side by side keep it
  // busy (four run about 1.7 times faster than one after another).
  static constexpr int MAX_INTERLEAVED = 4;
  static void generateInterleaved(Rc4* const* streams, uint8_t* const* out, int count,
                                  std::size_t skip, std::size_t n);

 private:
  uint8_t s_[256];
  uint8_t i_ = 0;
  uint8_t j_ = 0;
};

}  // namespace sgb
