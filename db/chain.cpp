// Chains of the auxiliary file: reading one, writing a new one from free or
// appended blocks, and returning one to the free list.
//
// Every walk is bounded by the header's blockCount and refuses a block seen
// twice, so a damaged file ends in -59 instead of a hang or a read out of
// range.  writeChain and freeChain change blocks only while they hold the
// auxiliary header lock; they run inside a transaction (transaction.h) whose
// commit makes their writes whole or undoes them, so the order of their
// writes no longer decides what a crash leaves.  Even so, a step that fails
// puts back the headers it changed, and freeChain writes the header last
// and writeChain before it fills the blocks it took from the free list, so
// that the staged files stay sound for the steps after it.

#include <algorithm>
#include <map>
#include <unordered_set>
#include <vector>

#include "db/chain.h"
#include "db/locks.h"
#include "db/record_io.h"
#include "db/status.h"

namespace sgb {

namespace {

// Blocks read at once when a chain's blocks lie next to each other: most
// values fit in one or two.
constexpr int32_t CHAIN_GROUP_BLOCKS = 2;

int64_t blockPosition(int32_t block) { return int64_t{block} * AUX_BLOCK_SIZE; }

bool sameHeader(const BlockHeader& a, const BlockHeader& b) {
  return a.prev == b.prev && a.next == b.next && a.length == b.length;
}

}  // namespace

int32_t readChain(CipherFile* aux, int32_t first, std::vector<uint8_t>& data) {
  data.clear();
  if (first == 0) return 0;
  if (aux == nullptr || first < 0) return Status::AuxAccessFailed;

  // The header bounds the walk; it is read without its lock, since only
  // block numbers are taken from it.
  AuxHeader header;
  int32_t status = readAuxHeader(*aux, header);
  if (status != 0) return status;

  // Blocks that lie next to each other are read a few at a time under one
  // shared lock, held for that read only (SharedRangeLock says why this
  // excludes what the block locks exclude).  When such a lock cannot be had
  // at once, the rest of the chain is walked block by block, hand over hand.
  BlockLockList locks(*aux);
  std::vector<uint8_t> group;
  int32_t groupFirst = 0, groupBlocks = 0;  // the blocks in `group`
  uint8_t single[AUX_BLOCK_SIZE];
  int64_t steps = 0;
  for (int32_t n = first; n != 0;) {
    // A chain never holds block 0 or a block past the file, and never more
    // blocks than the file has: anything else is a damaged link or a loop.
    if (n < 0 || n >= header.blockCount || ++steps >= header.blockCount) {
      status = Status::AuxAccessFailed;
      break;
    }
    const uint8_t* block = nullptr;
    if (n >= groupFirst && n < groupFirst + groupBlocks) {
      block = group.data() + int64_t{n - groupFirst} * AUX_BLOCK_SIZE;
    } else if (locks.positions.empty()) {
      const int32_t count = std::min(CHAIN_GROUP_BLOCKS, header.blockCount - n);
      SharedRangeLock range(*aux, blockPosition(n), int64_t{count} * AUX_BLOCK_SIZE);
      if (range.held()) {
        int64_t got = 0;
        status = readWithin(*aux, blockPosition(n), int64_t{count} * AUX_BLOCK_SIZE, MAX_FILE_SIZE,
                            group, got);
        range.release();
        if (status != 0) break;
        groupFirst = n;
        groupBlocks = static_cast<int32_t>(got / AUX_BLOCK_SIZE);
        if (groupBlocks == 0) {
          status = Status::AuxAccessFailed;
          break;
        }
        block = group.data();
      }
    }
    if (block == nullptr) {
      status = moveToBlock(locks, blockPosition(n));
      if (status != 0) break;
      status = readExact(*aux, blockPosition(n), single, AUX_BLOCK_SIZE, Status::AuxAccessFailed);
      if (status != 0) break;
      block = single;
      groupBlocks = 0;
    }
    BlockHeader h;
    AuxBlock::decodeHeader(block, h.prev, h.next, h.length);
    if (h.length < 0 || h.length > AUX_DATA_SIZE) {
      status = Status::AuxAccessFailed;
      break;
    }
    data.insert(data.end(), block + AUX_BLOCK_HEADER_SIZE, block + AUX_BLOCK_HEADER_SIZE + h.length);
    n = h.next;
  }
  // A block lock that will not go stays until the file is closed; the read
  // itself is done.
  (void)releaseAllBlocks(locks);
  if (status != 0) data.clear();
  return status;
}

int32_t writeChain(CipherFile* aux, const uint8_t* data, int64_t length, int32_t& first) {
  first = 0;
  if (aux == nullptr) return Status::AuxAccessFailed;
  if (length <= 0) return 0;

  RegionLock headerLock(*aux, AUX_HEADER_LOCK);
  if (headerLock.status() != 0) return headerLock.status();
  AuxHeader header;
  int32_t status = readAuxHeader(*aux, header);
  if (status != 0) return status;

  // Choose every block first: from the front of the free list (the blocks
  // freed last), then appended at the end of the file.
  struct Taken {
    int32_t block;
    bool fromFreeList;
    BlockHeader original;
  };
  const int64_t needed = (length + AUX_DATA_SIZE - 1) / AUX_DATA_SIZE;
  std::vector<Taken> taken;
  taken.reserve(static_cast<size_t>(std::min<int64_t>(needed, 4096)));
  std::unordered_set<int32_t> seen;
  AuxHeader updated = header;
  BlockLockList locks(*aux);
  for (int64_t i = 0; i < needed && status == 0; ++i) {
    if (updated.freeBlockCount > 0) {
      int32_t b = updated.firstFreeBlock;
      if (b <= 0 || b >= header.blockCount || !seen.insert(b).second) {
        status = Status::AuxAccessFailed;
        break;
      }
      BlockHeader original;
      status = moveToBlock(locks, blockPosition(b));
      if (status == 0) status = readBlockHeader(*aux, b, original);
      if (status != 0) break;
      // Only a block that verifiably is free is taken: length 0, linked
      // back to the block before it on the list (the head's back link is
      // not looked at: taking a head off the list may leave it), and a next
      // block wherever the count says that more are free.  A header that
      // says otherwise is damaged; writing would overwrite a live chain or
      // leave a free list that no read accepts.
      const bool previousFromList = !taken.empty() && taken.back().fromFreeList;
      if (original.length != 0 || (previousFromList && original.prev != taken.back().block) ||
          original.next < 0 || original.next >= header.blockCount ||
          (updated.freeBlockCount > 1 && original.next == 0)) {
        status = Status::AuxAccessFailed;
        break;
      }
      taken.push_back({b, true, original});
      updated.firstFreeBlock = original.next;
      if (--updated.freeBlockCount == 0) updated.firstFreeBlock = 0;
    } else {
      // The format's positions and locks are 32-bit: the file stays below
      // 2 GiB.
      if (updated.blockCount >= MAX_BLOCK_COUNT) {
        status = Status::DiskFull;
        break;
      }
      taken.push_back({updated.blockCount, false, {}});
      ++updated.blockCount;
    }
  }

  // Order of the writes, so that a process killed at any point leaves a
  // sound file (at worst blocks that nothing uses): first the blocks
  // appended past blockCount, which no header counts yet; then the header,
  // which takes the chosen blocks off the free list; then the blocks that
  // came from the free list, no longer counted as free.
  int64_t originalLength = -1;
  std::vector<size_t> written;  // indexes into taken
  bool headerWritten = false;
  BlockHeader newFirstOriginal;
  bool newFirstChanged = false;
  if (status == 0 && updated.blockCount > header.blockCount) {
    status = fileLength(*aux, originalLength);
  }
  auto writeTaken = [&](size_t i) -> int32_t {
    const int64_t offset = static_cast<int64_t>(i) * AUX_DATA_SIZE;
    BlockHeader h;
    h.prev = i > 0 ? taken[i - 1].block : 0;
    h.next = i + 1 < taken.size() ? taken[i + 1].block : 0;
    h.length = static_cast<int32_t>(std::min<int64_t>(length - offset, AUX_DATA_SIZE));
    const int64_t position = blockPosition(taken[i].block);
    int32_t s = privateToChange(*aux, position) ? releaseAllBlocks(locks) : moveToBlock(locks, position);
    if (s == 0) s = writeBlock(*aux, taken[i].block, h, data + offset, h.length);
    if (s == 0) written.push_back(i);
    return s;
  };
  for (size_t i = 0; status == 0 && i < taken.size(); ++i) {
    if (!taken[i].fromFreeList) status = writeTaken(i);
  }
  if (status == 0) {
    status = writeAuxHeader(*aux, updated);
    if (status == 0) headerWritten = true;
  }
  for (size_t i = 0; status == 0 && i < taken.size(); ++i) {
    if (taken[i].fromFreeList) status = writeTaken(i);
  }
  // The block now at the front of the free list is the first: its prevBlock
  // still names a block that belongs to the new chain.
  if (status == 0 && updated.firstFreeBlock > 0 && taken.front().fromFreeList) {
    int32_t b = updated.firstFreeBlock;
    if (b >= header.blockCount) {
      status = Status::AuxAccessFailed;
    } else {
      status = moveToBlock(locks, blockPosition(b));
      if (status == 0) status = readBlockHeader(*aux, b, newFirstOriginal);
      if (status == 0 && newFirstOriginal.prev != 0) {
        BlockHeader h = newFirstOriginal;
        h.prev = 0;
        status = writeBlockHeader(*aux, b, h);
        if (status == 0) newFirstChanged = true;
      }
    }
  }

  if (status != 0) {
    // Give the rewritten free blocks their free-list headers back, then the
    // old header, and cut off what was appended.  When a step of this fails
    // the header keeps the blocks taken: they are only leaked.
    bool restored = true;
    if (newFirstChanged) {
      restored = writeBlockHeader(*aux, updated.firstFreeBlock, newFirstOriginal) == 0;
    }
    for (size_t i : written) {
      if (restored && taken[i].fromFreeList) {
        restored = writeBlock(*aux, taken[i].block, taken[i].original, nullptr, 0) == 0;
      }
    }
    if (restored && headerWritten) restored = writeAuxHeader(*aux, header) == 0;
    int64_t now = 0;
    if (restored && originalLength >= 0 && fileLength(*aux, now) == 0 && now > originalLength) {
      (void)aux->setLength(originalLength);  // undo: the first failure is reported
    }
    (void)releaseAllBlocks(locks);  // the add has already failed
    return status;
  }
  first = taken.front().block;
  // The chain is written and counted; a block lock that will not go stays
  // until the file is closed.
  (void)releaseAllBlocks(locks);
  return 0;
}

int32_t freeChain(CipherFile* aux, int32_t first) {
  if (aux == nullptr) return Status::AuxAccessFailed;
  if (first == 0) return 0;

  RegionLock headerLock(*aux, AUX_HEADER_LOCK);
  if (headerLock.status() != 0) return headerLock.status();
  AuxHeader header;
  int32_t status = readAuxHeader(*aux, header);
  if (status != 0) return status;
  BlockLockList locks(*aux);

  // Walk the whole chain before anything is written.  A block already free
  // (length 0) means the chain was freed before: freeing it again would
  // loop the free list.
  std::vector<int32_t> chain;
  std::unordered_set<int32_t> inChain;
  std::map<int32_t, BlockHeader> original;  // headers as read, for undoing
  for (int32_t b = first;;) {
    if (b <= 0 || b >= header.blockCount || !inChain.insert(b).second) {
      return Status::AuxAccessFailed;
    }
    BlockHeader h;
    status = moveToBlock(locks, blockPosition(b));
    if (status == 0) status = readBlockHeader(*aux, b, h);
    if (status != 0) return status;
    if (h.length <= 0 || h.length > AUX_DATA_SIZE) return Status::AuxAccessFailed;
    chain.push_back(b);
    original[b] = h;
    if (h.next == 0) break;
    b = h.next;
  }

  // The headers the blocks get, computed before the first write.
  std::map<int32_t, BlockHeader> updated;
  auto headerOf = [&](int32_t b, BlockHeader*& out) -> int32_t {
    auto it = updated.find(b);
    if (it == updated.end()) {
      if (b <= 0 || b >= header.blockCount) return Status::AuxAccessFailed;
      BlockHeader h;
      int32_t s = moveToBlock(locks, blockPosition(b));
      if (s == 0) s = readBlockHeader(*aux, b, h);
      if (s != 0) return s;
      original[b] = h;
      it = updated.emplace(b, h).first;
    }
    out = &it->second;
    return 0;
  };

  const int32_t oldFirst = header.freeBlockCount > 0 ? header.firstFreeBlock : 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    BlockHeader h;
    h.prev = i > 0 ? chain[i - 1] : 0;
    h.next = i + 1 < chain.size() ? chain[i + 1] : oldFirst;
    h.length = 0;
    updated[chain[i]] = h;
  }
  AuxHeader result = header;
  if (oldFirst != 0) {
    if (inChain.count(oldFirst) != 0) return Status::AuxAccessFailed;
    BlockHeader* h = nullptr;
    status = headerOf(oldFirst, h);
    if (status != 0) return status;
    h->prev = chain.back();
  }
  result.freeBlockCount = header.freeBlockCount + static_cast<int32_t>(chain.size());
  result.firstFreeBlock = first;
  if (result.freeBlockCount >= result.blockCount) return Status::AuxAccessFailed;

  // Free blocks at the end of the file are taken off the list and cut away,
  // when the file's last block was among the freed.
  int32_t j = header.blockCount - 1;
  if (inChain.count(j) != 0) {
    for (; j > 0; --j) {
      BlockHeader* hj = nullptr;
      status = headerOf(j, hj);
      if (status != 0) return status;
      if (hj->length > 0) break;
      BlockHeader link = *hj;
      if (link.prev < 0 || link.prev >= header.blockCount || link.next < 0 ||
          link.next >= header.blockCount) {
        break;
      }
      // A block of length 0 that the list does not lead to is not free (a
      // leaked block): unlinking it would cut the list.
      if (inChain.count(j) == 0 && j != result.firstFreeBlock) {
        BlockHeader* hp = nullptr;
        if (link.prev == 0) break;
        status = headerOf(link.prev, hp);
        if (status != 0) return status;
        if (hp->next != j) break;
      }
      if (j == result.firstFreeBlock) {
        result.firstFreeBlock = link.next;
        if (link.next != 0) {
          BlockHeader* hn = nullptr;
          status = headerOf(link.next, hn);
          if (status != 0) return status;
          hn->prev = 0;
        }
      } else {
        if (link.prev != 0) {
          BlockHeader* hp = nullptr;
          status = headerOf(link.prev, hp);
          if (status != 0) return status;
          hp->next = link.next;
        }
        if (link.next != 0) {
          BlockHeader* hn = nullptr;
          status = headerOf(link.next, hn);
          if (status != 0) return status;
          hn->prev = link.prev;
        }
      }
      if (result.freeBlockCount > 0) --result.freeBlockCount;
    }
    result.blockCount = j + 1;
    if (result.freeBlockCount == 0) result.firstFreeBlock = 0;
  }

  // Write: the freed chain's blocks (their data zeroed), the neighbours whose
  // links changed, then the header; blocks past the new end are cut away.
  std::vector<int32_t> written;
  auto writeOne = [&](int32_t b) -> int32_t {
    const BlockHeader& h = updated[b];
    int32_t s = moveToBlock(locks, blockPosition(b));
    if (s != 0) return s;
    if (inChain.count(b) != 0) {
      s = writeBlock(*aux, b, h, nullptr, 0);
    } else {
      if (sameHeader(h, original[b])) return 0;
      s = writeBlockHeader(*aux, b, h);
    }
    if (s == 0) written.push_back(b);
    return s;
  };
  for (int32_t b : chain) {
    if (b >= result.blockCount) continue;
    status = writeOne(b);
    if (status != 0) break;
  }
  for (auto it = updated.begin(); status == 0 && it != updated.end(); ++it) {
    if (it->first >= result.blockCount || inChain.count(it->first) != 0) continue;
    status = writeOne(it->first);
  }
  if (status == 0) status = writeAuxHeader(*aux, result);
  if (status != 0) {
    // Back to the blocks' old headers: the header on disk describes them.
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
      (void)writeBlockHeader(*aux, *it, original[*it]);  // undo: the first failure is reported
    }
    (void)releaseAllBlocks(locks);  // the free has already failed
    return status;
  }
  // The chain is on the free list; a block lock that will not go stays until
  // the file is closed.
  (void)releaseAllBlocks(locks);
  if (result.blockCount != header.blockCount) {
    // The header already counts only the blocks that stay; a file left
    // longer holds nothing that is referenced.
    status =
        fileStatusOr(aux->setLength(blockPosition(result.blockCount)), Status::AuxAccessFailed);
  }
  return status;
}

}  // namespace sgb
