// Small pieces shared by the record operations (cursor, add, delete and
// purge, find, chains): exact reads and writes with their statuses, the
// format's size limit, the auxiliary header and block headers.
#pragma once

#include <cstdint>
#include <vector>

#include "db/cipher_file.h"
#include "db/database.h"
#include "db/format.h"

namespace sgb {

// Locks and positions of the format are 32-bit: neither file grows past this.
inline constexpr int64_t MAX_FILE_SIZE = 0x7FFFFFFF;
// Blocks an auxiliary file may hold: (MAX_BLOCK_COUNT) * 512 <= MAX_FILE_SIZE.
inline constexpr int32_t MAX_BLOCK_COUNT = static_cast<int32_t>(MAX_FILE_SIZE / AUX_BLOCK_SIZE);

// The status of a file error; `fallback` when the error maps to no status
// (a failure of an unnamed kind).
[[nodiscard]] int32_t fileStatusOr(FileError error, int32_t fallback);

// Reads exactly n bytes at position: 0; shortStatus when fewer bytes came
// back; on a file error, the error's status (shortStatus for a kind that has
// none).
[[nodiscard]] int32_t readExact(CipherFile& file, int64_t position, void* buffer, int64_t n,
                                int32_t shortStatus);
// The same, except that every file error gives errorStatus (the open reports
// any file error met while it reads the headers as one status).
[[nodiscard]] int32_t readExact(CipherFile& file, int64_t position, void* buffer, int64_t n,
                                int32_t shortStatus, int32_t errorStatus);
// Writes n bytes: 0 or the file error's status (-1 for an unnamed kind).
[[nodiscard]] int32_t writeAll(CipherFile& file, int64_t position, const void* buffer, int64_t n);
// The file's length, or a status.
[[nodiscard]] int32_t fileLength(CipherFile& file, int64_t& length);
// Reads up to n bytes at position, never past fileEnd: a damaged size or
// count reads short instead of allocating more than the file can fill.  The
// buffer grows to hold what is asked for; got is the number of bytes read.
// Returns 0 or the file error's status (-1 for an unnamed kind).
[[nodiscard]] int32_t readWithin(CipherFile& file, int64_t position, int64_t n, int64_t fileEnd,
                   std::vector<uint8_t>& buffer, int64_t& got);

// The auxiliary header's own rules, as the open checks them: magic "WEDT",
// blockCount >= 1, 0 <= freeBlockCount < blockCount and
// 0 <= firstFreeBlock < blockCount.
[[nodiscard]] bool auxHeaderIsValid(const AuxHeader& header);
// Reads and checks the auxiliary header for the chain operations: the rules
// above, blockCount <= MAX_BLOCK_COUNT, and a free list that has blocks has
// a first block.  -59 when short or failing a rule, a file error's status
// otherwise.
[[nodiscard]] int32_t readAuxHeader(CipherFile& aux, AuxHeader& header);
[[nodiscard]] int32_t writeAuxHeader(CipherFile& aux, const AuxHeader& header);

struct BlockHeader {
  int32_t prev = 0;
  int32_t next = 0;
  int32_t length = 0;
};
// The first 12 bytes of block n: -59 when short.
[[nodiscard]] int32_t readBlockHeader(CipherFile& aux, int32_t block, BlockHeader& header);
[[nodiscard]] int32_t writeBlockHeader(CipherFile& aux, int32_t block, const BlockHeader& header);
// A whole block: its header and data (n <= 500 bytes, the rest zero).
[[nodiscard]] int32_t writeBlock(CipherFile& aux, int32_t block, const BlockHeader& header,
                   const uint8_t* data, int32_t n);

// Starts a command on the current database: DbStatus becomes 0, or -67 when
// no database is current, and then null is returned.
[[nodiscard]] DatabaseFile* commandDatabase();

}  // namespace sgb
