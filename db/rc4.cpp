#include "db/rc4.h"

#include <cassert>

namespace sgb {

Rc4::Rc4(const uint8_t* key, std::size_t keyLength) {
  assert(keyLength >= 1);
  for (int k = 0; k < 256; ++k) s_[k] = uint8_t(k);
  uint8_t j = 0;
  std::size_t keyIndex = 0;
  for (int k = 0; k < 256; ++k) {
    j = uint8_t(j + s_[k] + key[keyIndex]);
    if (++keyIndex == keyLength) keyIndex = 0;
    uint8_t t = s_[k];
    s_[k] = s_[j];
    s_[j] = t;
  }
}

void Rc4::generate(uint8_t* out, std::size_t n) {
  // Local copies of the indexes let the compiler keep them in registers.
  uint8_t i = i_, j = j_;
  for (std::size_t k = 0; k < n; ++k) {
    i = uint8_t(i + 1);
    uint8_t si = s_[i];
    j = uint8_t(j + si);
    uint8_t sj = s_[j];
    s_[i] = sj;
    s_[j] = si;
    out[k] = s_[uint8_t(si + sj)];
  }
  i_ = i;
  j_ = j;
}

void Rc4::skip(std::size_t n) {
  uint8_t i = i_, j = j_;
  for (std::size_t k = 0; k < n; ++k) {
    i = uint8_t(i + 1);
    uint8_t si = s_[i];
    j = uint8_t(j + si);
    s_[i] = s_[j];
    s_[j] = si;
  }
  i_ = i;
  j_ = j;
}

}  // namespace sgb
