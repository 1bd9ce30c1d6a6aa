// The keystream of a protected file: byte p (p >= 4) is byte 36 + p % 4096
// of the RC4 stream keyed with the block key of block p / 4096, made from
// four bytes of the password's own stream M, the password check text and
// the block number.  Each block's keystream depends only on the password
// and the block number, so blocks are computed independently: the blocks
// that one transfer is missing are computed four side by side per thread
// and, when there are enough of them, on the worker threads too.
//
// Computed blocks are kept in memory, up to a process-wide bound shared by
// every open file: by default an eighth of the machine's memory (at least
// 64 MiB), so that a whole database file's keystream usually fits; the
// environment variable SGB_KEYSTREAM_CACHE_MB or setKeystreamCacheLimit
// sets another.  Nothing of it is ever written to a file, and its memory is
// left out of core dumps.  No database content is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/rc4.h"

namespace sgb {

class Keystream {
 public:
  // requires: password not empty.
  explicit Keystream(std::string_view password);
  ~Keystream();  // gives its cached blocks' memory back
  Keystream(const Keystream&) = delete;
  Keystream& operator=(const Keystream&) = delete;

  // The password check text (32 lowercase characters).
  const std::string& checkText() const { return check_; }

  // Combines n bytes, as if they lay at file position pos, with the
  // keystream (enciphering and deciphering alike).  Positions 0 to 3 are
  // left as they are.
  void apply(int64_t pos, uint8_t* bytes, int64_t n);

 private:
  const uint8_t* salt(int64_t block);
  uint8_t* takeSlot(int64_t firstInUse, int64_t lastInUse);
  void compute(const std::vector<int64_t>& blocks, const std::vector<uint8_t*>& into);

  std::string check_;
  Rc4 passwordStream_;      // continues where m_ ends
  std::vector<uint8_t> m_;  // the part of M generated so far
  std::vector<uint8_t*> cached_;     // by block number; null when not kept
  std::vector<int64_t> resident_;    // the blocks kept, in no order
  std::vector<uint8_t*> freeSlots_;
  std::vector<uint8_t*> slabs_;    // mapped memory the slots lie in
  std::vector<uint8_t> scratch_;     // blocks computed but not kept
  std::vector<int64_t> missing_;     // per apply; kept for their memory
  std::vector<uint8_t*> into_;
  std::vector<bool> keep_;
  std::vector<const uint8_t*> blocks_;
  uint64_t random_ = 0x9E3779B97F4A7C15u;
  int64_t lastStepEnd_ = -2;  // the last block of the last transfer
};

// dst[i] ^= ks[i] for i < n, eight bytes a step.
void xorInto(uint8_t* dst, const uint8_t* ks, std::size_t n);

// The process-wide bound in bytes on cached keystream (0: nothing kept).
// Read once from SGB_KEYSTREAM_CACHE_MB (whole MiB) when first needed;
// setKeystreamCacheLimit overrides it and applies to blocks cached later.
int64_t keystreamCacheLimit();
void setKeystreamCacheLimit(int64_t bytes);
// Bytes of keystream cache held: by the open files, and a few spare slabs
// kept for the next file.
int64_t keystreamCacheBytes();

}  // namespace sgb
