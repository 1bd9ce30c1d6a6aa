// Chains of the auxiliary file: the blocks that hold one bytes or memo
// value, linked by nextBlock from the block the record names (0: empty).
// Each operation returns a status; a damaged chain or header gives -59.
#pragma once

#include <cstdint>
#include <vector>

#include "db/cipher_file.h"

namespace sgb {

// The data of the chain that begins at first (0: empty).  aux may be null.
[[nodiscard]] int32_t readChain(CipherFile* aux, int32_t first, std::vector<uint8_t>& data);

// Stores data as a new chain.  first is 0 for length 0 or when nothing
// could be allocated.
[[nodiscard]] int32_t writeChain(CipherFile* aux, const uint8_t* data, int64_t length,
                                 int32_t& first);

// Puts a whole chain at the front of the free list and trims free blocks at
// the end of the auxiliary file.
[[nodiscard]] int32_t freeChain(CipherFile* aux, int32_t first);

}  // namespace sgb
