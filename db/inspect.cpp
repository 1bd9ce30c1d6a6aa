/*
 * Reads single live values from an open database, each under its own lock: one record's serial,
 * the record count with the next serial, and the auxiliary header. Each reader first zeroes its
 * output, so after any failure the caller sees zeros. The lock guard lives until the function
 * returns, so the lock covers the whole read. Each returns 0, or a negative status.
 */
#include "db/inspect.h"

#include "db/locks.h"

namespace sgb {

namespace {

constexpr int32_t NO_RECORD = -60;
constexpr int32_t READ_RECORD_FAILED = -62;
constexpr int32_t COUNT_READ_FAILED = -65;
constexpr int32_t AUX_FAILED = -59;
constexpr int32_t NO_DATABASE = -27;

}  // namespace

int32_t readRecordSerial(DatabaseFile& db, int32_t r, int32_t& serial) {
  serial = 0;
  // An unopened database returns before any lock is taken.
  if (!db.file || !db.file->isOpen()) return NO_DATABASE;
  if (r < 0) return NO_RECORD;
  const int64_t position = db.recordPosition(r);
  // Lock positions are 32-bit: a record beyond them cannot exist.
  if (position > INT32_MAX) return NO_RECORD;
  PositionLock lock(db, static_cast<int32_t>(position));
  if (lock.status() != 0) return lock.status();
  int64_t length = 0;
  if (FileError e = db.file->length(length); e != FileError::None) return fileErrorStatus(e);
  // A record starting at or beyond the file's end does not exist; one that starts inside it but
  // holds fewer than 4 bytes is a failed read instead.
  if (position >= length) return NO_RECORD;
  uint8_t bytes[4];
  int64_t got = 0;
  if (FileError e = db.file->read(position, bytes, 4, got); e != FileError::None) {
    return fileErrorStatus(e);
  }
  if (got < 4) return READ_RECORD_FAILED;
  // The serial is the record's first 4 bytes.
  serial = getInt32(bytes);
  return 0;
}

int32_t readLiveCounts(DatabaseFile& db, int32_t& recordCount, int32_t& nextSerial) {
  recordCount = 0;
  nextSerial = 0;
  if (!db.file || !db.file->isOpen()) return NO_DATABASE;
  PositionLock lock(db, COUNT_LOCK);
  if (lock.status() != 0) return lock.status();
  uint8_t bytes[8];
  int64_t got = 0;
  if (FileError e = db.file->read(COUNT_POSITION, bytes, 8, got); e != FileError::None) {
    return fileErrorStatus(e);
  }
  if (got < 8) return COUNT_READ_FAILED;
  // The count and the next serial lie side by side at 16 and 20, as in DatabaseHeader.
  recordCount = getInt32(bytes);
  nextSerial = getInt32(bytes + 4);
  return 0;
}

int32_t readAuxHeader(DatabaseFile& db, AuxHeader& header) {
  header = AuxHeader{};
  if (!db.auxFile || !db.auxFile->isOpen()) return AUX_FAILED;
  RegionLock lock(*db.auxFile, AUX_HEADER_LOCK);
  if (lock.status() != 0) return lock.status();
  uint8_t bytes[AUX_HEADER_SIZE];
  int64_t got = 0;
  if (FileError e = db.auxFile->read(0, bytes, AUX_HEADER_SIZE, got); e != FileError::None) {
    return fileErrorStatus(e);
  }
  if (got < AUX_HEADER_SIZE) return AUX_FAILED;
  // Decoded only once all 32 bytes were read.
  header = AuxHeader::decode(bytes);
  return 0;
}

}  // namespace sgb
