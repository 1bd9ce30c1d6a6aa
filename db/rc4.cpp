/*
 * Implements RC4 key scheduling and output, a stream skip, and an interleaved generator that steps
 * two or four independent streams in one loop. Each Rc4 keeps its 256-byte permutation and two
 * indexes. skip and generate advance the same state, so skip(n) followed by generate gives the
 * bytes generate would give after discarding n. generateInterleaved copies each stream's indexes
 * out, runs the unrolled helpers on the state arrays in place, and then writes the indexes back.
 */
#include "db/rc4.h"

#include <cassert>

namespace sgb {

Rc4::Rc4(const uint8_t* key, std::size_t keyLength) {
  assert(keyLength >= 1);
  for (int k = 0; k < 256; ++k) s_[k] = uint8_t(k);
  uint8_t j = 0;
  std::size_t keyIndex = 0;
  for (int k = 0; k < 256; ++k) {
    // The key is cycled: with keyLength 3 the key bytes used are 0, 1, 2, 0, 1, 2 and so on, and
    // uint8_t arithmetic wraps j modulo 256.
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
    // The output byte is the permutation entry at the sum of the two swapped values, modulo 256
    // through the uint8_t cast.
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
    // The same swap as generate, without computing an output byte.
    s_[i] = s_[j];
    s_[j] = si;
  }
  i_ = i;
  j_ = j;
}

namespace {

// One step of a stream with state s and indexes i, j; `emit` receives the
// output byte.  Written out rather than looped over arrays: only named
// locals stay in registers, and only then do the streams overlap.
#define SGB_RC4_STEP(s, i, j, emit)        \
  do {                                     \
    i = uint8_t(i + 1);                    \
    const uint8_t si = s[i];               \
    j = uint8_t(j + si);                   \
    const uint8_t sj = s[j];               \
    s[i] = sj;                             \
    s[j] = si;                             \
    emit;                                  \
  } while (0)

void twoStreams(uint8_t* __restrict a, uint8_t* __restrict b, uint8_t& ia, uint8_t& ja,
                uint8_t& ib, uint8_t& jb, uint8_t* __restrict oa, uint8_t* __restrict ob,
                std::size_t skip, std::size_t n) {
  // __restrict promises that the two state arrays and the two outputs never overlap, so each
  // stream must be a distinct Rc4 with its own output buffer.
  uint8_t i0 = ia, j0 = ja, i1 = ib, j1 = jb;
  for (std::size_t k = 0; k < skip; ++k) {
    SGB_RC4_STEP(a, i0, j0, (void)0);
    SGB_RC4_STEP(b, i1, j1, (void)0);
  }
  for (std::size_t k = 0; k < n; ++k) {
    // si and sj in the emit expression are the locals that the macro declares for this step.
    SGB_RC4_STEP(a, i0, j0, oa[k] = a[uint8_t(si + sj)]);
    SGB_RC4_STEP(b, i1, j1, ob[k] = b[uint8_t(si + sj)]);
  }
  ia = i0, ja = j0, ib = i1, jb = j1;
}

void fourStreams(uint8_t* __restrict a, uint8_t* __restrict b, uint8_t* __restrict c,
                 uint8_t* __restrict d, uint8_t* i, uint8_t* j, uint8_t* __restrict oa,
                 uint8_t* __restrict ob, uint8_t* __restrict oc, uint8_t* __restrict od,
                 std::size_t skip, std::size_t n) {
  uint8_t i0 = i[0], j0 = j[0], i1 = i[1], j1 = j[1], i2 = i[2], j2 = j[2], i3 = i[3], j3 = j[3];
  for (std::size_t k = 0; k < skip; ++k) {
    SGB_RC4_STEP(a, i0, j0, (void)0);
    SGB_RC4_STEP(b, i1, j1, (void)0);
    SGB_RC4_STEP(c, i2, j2, (void)0);
    SGB_RC4_STEP(d, i3, j3, (void)0);
  }
  for (std::size_t k = 0; k < n; ++k) {
    SGB_RC4_STEP(a, i0, j0, oa[k] = a[uint8_t(si + sj)]);
    SGB_RC4_STEP(b, i1, j1, ob[k] = b[uint8_t(si + sj)]);
    SGB_RC4_STEP(c, i2, j2, oc[k] = c[uint8_t(si + sj)]);
    SGB_RC4_STEP(d, i3, j3, od[k] = d[uint8_t(si + sj)]);
  }
  i[0] = i0, j[0] = j0, i[1] = i1, j[1] = j1, i[2] = i2, j[2] = j2, i[3] = i3, j[3] = j3;
}

#undef SGB_RC4_STEP

}  // namespace

void Rc4::generateInterleaved(Rc4* const* streams, uint8_t* const* out, int count,
                              std::size_t skip, std::size_t n) {
  assert(count >= 0 && count <= MAX_INTERLEAVED);
  uint8_t* state[MAX_INTERLEAVED];
  uint8_t i[MAX_INTERLEAVED], j[MAX_INTERLEAVED];
  for (int q = 0; q < count; ++q) {
    state[q] = streams[q]->s_;
    i[q] = streams[q]->i_;
    j[q] = streams[q]->j_;
  }
  switch (count) {
    case 4:
      fourStreams(state[0], state[1], state[2], state[3], i, j, out[0], out[1], out[2], out[3],
                  skip, n);
      break;
    case 3:  // two side by side, then one
      twoStreams(state[0], state[1], i[0], j[0], i[1], j[1], out[0], out[1], skip, n);
      // The third stream runs alone through its own object, so its indexes are read back from it
      // for the write-back loop below.
      streams[2]->skip(skip);
      streams[2]->generate(out[2], n);
      i[2] = streams[2]->i_;
      j[2] = streams[2]->j_;
      break;
    case 2: twoStreams(state[0], state[1], i[0], j[0], i[1], j[1], out[0], out[1], skip, n); break;
    case 1:
      streams[0]->skip(skip);
      streams[0]->generate(out[0], n);
      i[0] = streams[0]->i_;
      j[0] = streams[0]->j_;
      break;
    // A count of 0 changes nothing.
    default: break;
  }
  // Indexes go back to each object; the state arrays were already changed in place through the
  // pointers.
  for (int q = 0; q < count; ++q) {
    streams[q]->i_ = i[q];
    streams[q]->j_ = j[q];
  }
}

}  // namespace sgb
