/*
 * Shared helpers for the database files: choosing the current database, exact and bounded reads
 * and whole writes through a CipherFile, and reading, checking and writing the auxiliary file's
 * header and its blocks' headers. fileStatusOr turns file errors into status codes, with a
 * caller-chosen fallback for errors that have no code of their own. Block b lies at b times
 * AUX_BLOCK_SIZE; the auxiliary header is read and written at position 0, so the block routines
 * require b > 0.
 */
#include "db/record_io.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "db/status.h"

namespace sgb {

DatabaseFile* commandDatabase() {
  DatabaseFile* db = currentDatabase();
  // DbStatus is reset to 0 on success, so a stale error from an earlier command does not remain.
  setDbStatus(db == nullptr ? Status::NoCurrentDatabase : 0);
  return db;
}

int32_t fileStatusOr(FileError error, int32_t fallback) {
  if (error == FileError::None) return 0;
  int32_t status = fileErrorStatus(error);
  // Errors whose code is 0, such as NotSupported, take the fallback instead of reporting success.
  return status != 0 ? status : fallback;
}

namespace {

// The read behind both exact reads; complete tells whether all n bytes came.
FileError readAll(CipherFile& file, int64_t position, void* buffer, int64_t n, bool& complete) {
  int64_t got = 0;
  FileError error = file.read(position, buffer, n, got);
  complete = error == FileError::None && got >= n;
  return error;
}

}  // namespace

int32_t readExact(CipherFile& file, int64_t position, void* buffer, int64_t n,
                  int32_t shortStatus) {
  bool complete = false;
  FileError error = readAll(file, position, buffer, n, complete);
  if (error != FileError::None) return fileStatusOr(error, shortStatus);
  return complete ? 0 : shortStatus;
}

int32_t readExact(CipherFile& file, int64_t position, void* buffer, int64_t n, int32_t shortStatus,
                  int32_t errorStatus) {
  bool complete = false;
  // Any file error becomes errorStatus here, unlike the other overload, which keeps the error's
  // own code.
  if (readAll(file, position, buffer, n, complete) != FileError::None) return errorStatus;
  return complete ? 0 : shortStatus;
}

int32_t writeAll(CipherFile& file, int64_t position, const void* buffer, int64_t n) {
  return fileStatusOr(file.write(position, buffer, n), Status::UnknownError);
}

int32_t fileLength(CipherFile& file, int64_t& length) {
  length = 0;
  return fileStatusOr(file.length(length), Status::UnknownError);
}

int32_t readWithin(CipherFile& file, int64_t position, int64_t n, int64_t fileEnd,
                   std::vector<uint8_t>& buffer, int64_t& got) {
  got = 0;
  // Only bytes before fileEnd are read: with fileEnd 100, position 90 and n 32 this gives 10, and
  // a position at or past the end gives 0 and returns at once with got 0.
  const int64_t available = std::clamp<int64_t>(fileEnd - position, 0, n);
  if (available == 0) return 0;
  // The buffer only grows, so a caller can reuse it across reads.
  if (static_cast<int64_t>(buffer.size()) < available) buffer.resize(static_cast<size_t>(available));
  return fileStatusOr(file.read(position, buffer.data(), available, got), Status::UnknownError);
}

bool auxHeaderIsValid(const AuxHeader& header) {
  // Both the free count and the first free block must lie below blockCount; block 0 is the
  // header's, which is why readAuxHeader also rejects a nonempty free list starting at 0.
  return std::memcmp(header.magic, AUX_MAGIC, 4) == 0 && header.blockCount >= 1 &&
         header.freeBlockCount >= 0 && header.freeBlockCount < header.blockCount &&
         header.firstFreeBlock >= 0 && header.firstFreeBlock < header.blockCount;
}

int32_t readAuxHeader(CipherFile& aux, AuxHeader& header) {
  uint8_t bytes[AUX_HEADER_SIZE];
  int32_t status = readExact(aux, 0, bytes, AUX_HEADER_SIZE, Status::AuxAccessFailed);
  if (status != 0) return status;
  header = AuxHeader::decode(bytes);
  // Another process may have written anything here; every later step relies
  // on these bounds.  (The open repairs a count above the blocks present
  // instead of refusing it, and leaves the free list to these checks.)
  if (!auxHeaderIsValid(header) || header.blockCount > MAX_BLOCK_COUNT ||
      (header.freeBlockCount > 0 && header.firstFreeBlock == 0)) {
    return Status::AuxAccessFailed;
  }
  return 0;
}

int32_t writeAuxHeader(CipherFile& aux, const AuxHeader& header) {
  uint8_t bytes[AUX_HEADER_SIZE];
  header.encode(bytes);
  return writeAll(aux, 0, bytes, AUX_HEADER_SIZE);
}

int32_t readBlockHeader(CipherFile& aux, int32_t block, BlockHeader& header) {
  assert(block > 0);
  uint8_t bytes[AUX_BLOCK_HEADER_SIZE];
  int32_t status = readExact(aux, int64_t{block} * AUX_BLOCK_SIZE, bytes, AUX_BLOCK_HEADER_SIZE,
                             Status::AuxAccessFailed);
  if (status != 0) return status;
  AuxBlock::decodeHeader(bytes, header.prev, header.next, header.length);
  return 0;
}

int32_t writeBlockHeader(CipherFile& aux, int32_t block, const BlockHeader& header) {
  assert(block > 0);
  uint8_t bytes[AUX_BLOCK_HEADER_SIZE];
  AuxBlock::encodeHeader(bytes, header.prev, header.next, header.length);
  return writeAll(aux, int64_t{block} * AUX_BLOCK_SIZE, bytes, AUX_BLOCK_HEADER_SIZE);
}

int32_t writeBlock(CipherFile& aux, int32_t block, const BlockHeader& header,
                   const uint8_t* data, int32_t n) {
  assert(block > 0 && n >= 0 && n <= AUX_DATA_SIZE);
  // Zero-initialised, so the data area past n is written as zeros; the whole block is always
  // written.
  uint8_t bytes[AUX_BLOCK_SIZE] = {};
  AuxBlock::encodeHeader(bytes, header.prev, header.next, header.length);
  if (n > 0) std::memcpy(bytes + AUX_BLOCK_HEADER_SIZE, data, static_cast<size_t>(n));
  return writeAll(aux, int64_t{block} * AUX_BLOCK_SIZE, bytes, AUX_BLOCK_SIZE);
}

}  // namespace sgb
