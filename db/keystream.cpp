// Cached blocks live in 1 MiB slabs of mapped memory, 256 slots each, that
// a file keeps until it is closed.  A closed file's slabs are kept for the
// next file (a few, within the bound): mapping and unmapping them again
// would make every open slower.  When the bound is reached a file reuses
// the slot of a random block of its own: a scan of a file larger than the
// cache then still finds part of it, where least-recently-used would find
// nothing.  Blocks of the transfer in hand are never given up for it.
#include "db/keystream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "db/format.h"
#include "db/parallel.h"

namespace sgb {

namespace {

constexpr int64_t CIPHER_BLOCK = 4096;
constexpr int64_t PLAIN_PREFIX = 4;   // the magic is never enciphered
constexpr std::size_t DISCARDED = 36;  // stream bytes of a block key never used
constexpr std::size_t M_CHUNK = 4096;  // M grows by at least this many bytes
constexpr int64_t SLAB_BYTES = int64_t{1} << 20;
constexpr int64_t SLAB_BLOCKS = SLAB_BYTES / CIPHER_BLOCK;
constexpr int64_t MIN_DEFAULT_LIMIT = int64_t{64} << 20;
// Below this many missing blocks the workers are not worth waking.
constexpr std::size_t PARALLEL_BLOCKS = 8;
constexpr int EVICTION_TRIES = 8;
constexpr int64_t AHEAD_BLOCKS = 32;  // computed ahead of a file's small steps

constexpr std::size_t MAX_SPARE_SLABS = 4;

std::atomic<int64_t> cacheLimit{-1};  // -1: not yet decided
std::atomic<int64_t> cacheBytes{0};    // slabs of open files and spare slabs

std::mutex spareMutex;
std::vector<uint8_t*> spareSlabs;  // counted in cacheBytes

int64_t defaultLimit() {
  if (const char* mb = std::getenv("SGB_KEYSTREAM_CACHE_MB"); mb != nullptr && *mb != 0) {
    char* end = nullptr;
    const long long v = std::strtoll(mb, &end, 10);
    if (*end == 0 && v >= 0 && v < (int64_t{1} << 43)) return v << 20;
  }
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return MIN_DEFAULT_LIMIT;
  return std::max<int64_t>(MIN_DEFAULT_LIMIT, int64_t{pages} * pageSize / 8);
}

// Reserves one slab's worth of the bound; false when it would be exceeded.
bool reserveSlab() {
  const int64_t limit = keystreamCacheLimit();
  int64_t used = cacheBytes.load();
  do {
    if (used + SLAB_BYTES > limit) return false;
  } while (!cacheBytes.compare_exchange_weak(used, used + SLAB_BYTES));
  return true;
}

void unmapSlab(uint8_t* slab) {
  munmap(slab, SLAB_BYTES);
  cacheBytes.fetch_sub(SLAB_BYTES);
}

// Spare slabs beyond the bound (after it was lowered) are given back.
void trimSpares() {
  std::lock_guard<std::mutex> lock(spareMutex);
  while (!spareSlabs.empty() && cacheBytes.load() > keystreamCacheLimit()) {
    unmapSlab(spareSlabs.back());
    spareSlabs.pop_back();
  }
}

// A slab for a file: a spare one, or a new one within the bound; null when
// the bound leaves none.
uint8_t* takeSlab() {
  {
    std::lock_guard<std::mutex> lock(spareMutex);
    if (!spareSlabs.empty()) {
      uint8_t* slab = spareSlabs.back();
      spareSlabs.pop_back();
      return slab;
    }
  }
  if (!reserveSlab()) return nullptr;
  void* memory = mmap(nullptr, SLAB_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    cacheBytes.fetch_sub(SLAB_BYTES);
    return nullptr;
  }
  // Keystream in a core file would give away every enciphered byte.
  madvise(memory, SLAB_BYTES, MADV_DONTDUMP);
  return static_cast<uint8_t*>(memory);
}

void giveBackSlab(uint8_t* slab) {
  {
    std::lock_guard<std::mutex> lock(spareMutex);
    if (spareSlabs.size() < MAX_SPARE_SLABS && cacheBytes.load() <= keystreamCacheLimit()) {
      spareSlabs.push_back(slab);
      return;
    }
  }
  unmapSlab(slab);
}


}  // namespace

void xorInto(uint8_t* dst, const uint8_t* ks, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, dst + i, 8);
    std::memcpy(&b, ks + i, 8);
    a ^= b;
    std::memcpy(dst + i, &a, 8);
  }
  for (; i < n; ++i) dst[i] ^= ks[i];
}

int64_t keystreamCacheLimit() {
  int64_t limit = cacheLimit.load();
  if (limit < 0) {
    int64_t expected = -1;
    cacheLimit.compare_exchange_strong(expected, defaultLimit());
    limit = cacheLimit.load();
  }
  return limit;
}

void setKeystreamCacheLimit(int64_t bytes) {
  cacheLimit.store(std::max<int64_t>(bytes, 0));
  trimSpares();
}

int64_t keystreamCacheBytes() { return cacheBytes.load(); }

Keystream::Keystream(std::string_view password)
    : check_(passwordCheckText(password)),
      passwordStream_(reinterpret_cast<const uint8_t*>(password.data()), password.size()) {
  assert(!password.empty());
}

Keystream::~Keystream() {
  for (uint8_t* slab : slabs_) giveBackSlab(slab);
}

const uint8_t* Keystream::salt(int64_t block) {
  const std::size_t need = static_cast<std::size_t>(block) * 4 + 4;
  if (m_.size() < need) {
    const std::size_t old = m_.size();
    const std::size_t grow = std::max(need - old, M_CHUNK);
    m_.resize(old + grow);
    passwordStream_.generate(m_.data() + old, grow);
  }
  return m_.data() + block * 4;
}

uint8_t* Keystream::takeSlot(int64_t firstInUse, int64_t lastInUse) {
  if (freeSlots_.empty()) {
    if (uint8_t* slab = takeSlab(); slab != nullptr) {
      slabs_.push_back(slab);
      for (int64_t k = SLAB_BLOCKS - 1; k >= 0; --k) freeSlots_.push_back(slab + k * CIPHER_BLOCK);
    }
  }
  if (!freeSlots_.empty()) {
    uint8_t* slot = freeSlots_.back();
    freeSlots_.pop_back();
    return slot;
  }
  for (int t = 0; t < EVICTION_TRIES && !resident_.empty(); ++t) {
    random_ ^= random_ << 13;
    random_ ^= random_ >> 7;
    random_ ^= random_ << 17;
    const std::size_t k = static_cast<std::size_t>(random_ % resident_.size());
    const int64_t victim = resident_[k];
    if (victim >= firstInUse && victim <= lastInUse) continue;
    uint8_t* slot = cached_[static_cast<std::size_t>(victim)];
    cached_[static_cast<std::size_t>(victim)] = nullptr;
    resident_[k] = resident_.back();
    resident_.pop_back();
    return slot;
  }
  return nullptr;
}

// Four blocks side by side per task; the tasks on the workers when there
// are enough of them.  The salts are taken here, on the caller's thread
// (M grows on demand); the tasks only read their keys and write their
// blocks.
void Keystream::compute(const std::vector<int64_t>& blocks, const std::vector<uint8_t*>& into) {
  constexpr int WIDTH = Rc4::MAX_INTERLEAVED;
  constexpr std::size_t KEY_BYTES = 4 + PASSWORD_CHECK_LENGTH + 4;
  std::vector<uint8_t> keys(blocks.size() * KEY_BYTES);
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    uint8_t* key = keys.data() + k * KEY_BYTES;
    const uint8_t* s = salt(blocks[k]);
    std::memcpy(key, s, 4);
    std::memcpy(key + 4, check_.data(), PASSWORD_CHECK_LENGTH);
    putInt32(key + 36, getInt32(s) ^ static_cast<int32_t>(blocks[k]));
  }
  const int64_t tasks = static_cast<int64_t>((blocks.size() + WIDTH - 1) / WIDTH);
  const std::function<void(int64_t)> task = [&](int64_t t) {
    const std::size_t first = static_cast<std::size_t>(t) * WIDTH;
    const int count = static_cast<int>(std::min<std::size_t>(WIDTH, blocks.size() - first));
    std::optional<Rc4> states[WIDTH];
    Rc4* streams[WIDTH];
    uint8_t* out[WIDTH];
    for (int q = 0; q < count; ++q) {
      states[q].emplace(keys.data() + (first + q) * KEY_BYTES, KEY_BYTES);
      streams[q] = &*states[q];
      out[q] = into[first + q];
    }
    Rc4::generateInterleaved(streams, out, count, DISCARDED, CIPHER_BLOCK);
  };
  if (blocks.size() >= PARALLEL_BLOCKS) {
    parallelFor(tasks, task);
  } else {
    for (int64_t t = 0; t < tasks; ++t) task(t);
  }
}

void Keystream::apply(int64_t pos, uint8_t* bytes, int64_t n) {
  if (n <= 0) return;
  assert(pos >= 0);
  const int64_t end = pos + n;
  const int64_t start = std::max(pos, PLAIN_PREFIX);
  if (start >= end) return;
  const int64_t firstBlock = start / CIPHER_BLOCK;
  const int64_t lastBlock = (end - 1) / CIPHER_BLOCK;
  salt(lastBlock);
  if (static_cast<int64_t>(cached_.size()) <= lastBlock) {
    cached_.resize(static_cast<std::size_t>(lastBlock) + 1, nullptr);
  }

  // The keystream of every block touched: kept ones as they are, missing
  // ones computed into a free slot (or scratch when none may be had).
  blocks_.assign(static_cast<std::size_t>(lastBlock - firstBlock + 1), nullptr);
  missing_.clear();
  into_.clear();
  keep_.clear();
  std::size_t unkept = 0;
  for (int64_t b = firstBlock; b <= lastBlock; ++b) {
    const uint8_t* kept = cached_[static_cast<std::size_t>(b)];
    if (kept != nullptr) {
      blocks_[static_cast<std::size_t>(b - firstBlock)] = kept;
      continue;
    }
    uint8_t* slot = takeSlot(firstBlock, lastBlock);
    missing_.push_back(b);
    into_.push_back(slot);
    keep_.push_back(slot != nullptr);
    if (slot == nullptr) ++unkept;
  }
  // A file written (or read) in small steps one after the other, as an
  // import appends record after record, gets the blocks just ahead of the
  // step computed with the missing one: side by side and on the workers,
  // instead of one block at a time.
  const bool stepping = firstBlock >= lastStepEnd_ && firstBlock <= lastStepEnd_ + 1;
  lastStepEnd_ = lastBlock;
  if (stepping && !missing_.empty() && missing_.back() == lastBlock) {
    const int64_t aheadEnd = lastBlock + AHEAD_BLOCKS;
    salt(aheadEnd);
    if (static_cast<int64_t>(cached_.size()) <= aheadEnd) {
      cached_.resize(static_cast<std::size_t>(aheadEnd) + 1, nullptr);
    }
    for (int64_t b = lastBlock + 1; b <= aheadEnd; ++b) {
      if (cached_[static_cast<std::size_t>(b)] != nullptr) continue;
      uint8_t* slot = takeSlot(firstBlock, aheadEnd);
      if (slot == nullptr) break;  // nothing may be kept: nothing ahead
      missing_.push_back(b);
      into_.push_back(slot);
      keep_.push_back(true);
    }
  }
  if (!missing_.empty()) {
    scratch_.resize(unkept * CIPHER_BLOCK);
    std::size_t nextScratch = 0;
    for (uint8_t*& slot : into_) {
      if (slot == nullptr) slot = scratch_.data() + CIPHER_BLOCK * nextScratch++;
    }
    compute(missing_, into_);
    for (std::size_t k = 0; k < missing_.size(); ++k) {
      const int64_t b = missing_[k];
      if (b <= lastBlock) blocks_[static_cast<std::size_t>(b - firstBlock)] = into_[k];
      if (keep_[k]) {
        cached_[static_cast<std::size_t>(b)] = into_[k];
        resident_.push_back(b);
      }
    }
  }

  for (int64_t p = start; p < end;) {
    const int64_t block = p / CIPHER_BLOCK;
    const int64_t offset = p % CIPHER_BLOCK;
    const int64_t take = std::min(CIPHER_BLOCK - offset, end - p);
    xorInto(bytes + (p - pos), blocks_[static_cast<std::size_t>(block - firstBlock)] + offset,
            static_cast<std::size_t>(take));
    p += take;
  }
  // A large transfer's scratch should not stay pinned for the file's life.
  if (scratch_.capacity() > static_cast<std::size_t>(SLAB_BYTES)) std::vector<uint8_t>().swap(scratch_);
}

}  // namespace sgb
