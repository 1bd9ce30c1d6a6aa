/*
 * Reads a record's serial, the header's counts and the auxiliary header straight from the files,
 * each under the lock that covers the bytes read, held until the function returns. Every function
 * resets its outputs first, so any failure leaves zeroes or an empty header.
 */
#include "db/raw_reads.h"

#include "db/locks.h"
#include "db/record_io.h"
#include "db/status.h"

namespace sgb {

int32_t readRecordSerial(DatabaseFile& db, int32_t r, int32_t& serial) {
  serial = 0;
  if (!hasMainFile(db)) return Status::NoOpenDatabase;
  if (r < 0) return Status::NoCurrentRecord;
  const int64_t position = db.recordPosition(r);
  // Lock positions are 32-bit: a record beyond them cannot exist.
  if (position > INT32_MAX) return Status::NoCurrentRecord;
  PositionLock lock(db, static_cast<int32_t>(position));
  if (lock.status() != 0) return lock.status();
  int64_t length = 0;
  if (int32_t status = fileLength(*db.file, length); status != 0) return status;
  // The length is taken under the record lock, so a record past the end is reported as absent
  // rather than as a short read.
  if (position >= length) return Status::NoCurrentRecord;
  uint8_t bytes[4];
  if (int32_t status = readExact(*db.file, position, bytes, 4, Status::ReadRecordFailed);
      status != 0) {
    return status;
  }
  serial = getInt32(bytes);
  return 0;
}

int32_t readLiveCounts(DatabaseFile& db, int32_t& recordCount, int32_t& nextSerial) {
  recordCount = 0;
  nextSerial = 0;
  if (!hasMainFile(db)) return Status::NoOpenDatabase;
  PositionLock lock(db, COUNT_LOCK);
  if (lock.status() != 0) return lock.status();
  uint8_t bytes[8];
  if (int32_t status = readExact(*db.file, COUNT_POSITION, bytes, 8, Status::RecordCountFailed);
      status != 0) {
    return status;
  }
  recordCount = getInt32(bytes);
  // The eight bytes at COUNT_POSITION hold the record count and then the next serial, four bytes
  // each.
  nextSerial = getInt32(bytes + 4);
  return 0;
}

int32_t readLiveAuxHeader(DatabaseFile& db, AuxHeader& header) {
  header = AuxHeader{};
  if (!db.auxFile || !db.auxFile->isOpen()) return Status::AuxAccessFailed;
  RegionLock lock(*db.auxFile, AUX_HEADER_LOCK);
  if (lock.status() != 0) return lock.status();
  uint8_t bytes[AUX_HEADER_SIZE];
  if (int32_t status = readExact(*db.auxFile, 0, bytes, AUX_HEADER_SIZE, Status::AuxAccessFailed);
      status != 0) {
    return status;
  }
  // Decoded without the bounds checks that readAuxHeader applies.
  header = AuxHeader::decode(bytes);
  return 0;
}

}  // namespace sgb
