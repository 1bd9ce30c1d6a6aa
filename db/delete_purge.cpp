// Deletion marks and the purge.
//
// The purge compacts the records in place, one chunk at a time; the records
// that stay are written towards the start while the ones not yet examined
// lie untouched further on.  The chains of the removed records are freed
// only after the compacted records and the new record count are on disk, in
// record and field order, so a record that stays never refers to a freed
// chain.  Once a record has been moved, the file holds some records twice
// until the count is written: a failing read or write is then tried once
// more, so that a passing fault still leaves a compacted file behind (its
// status is reported all the same).

#include "db/delete_purge.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "db/chain.h"
#include "db/database.h"
#include "db/locks.h"
#include "db/record_io.h"
#include "db/status.h"

namespace sgb {

namespace {

constexpr int64_t PURGE_CHUNK_BYTES = 163840;

class Purge {
 public:
  explicit Purge(DatabaseFile& db) : db_(db), file_(*db.file) {}

  // Returns the status; cursorMoves is false when a file error stopped it.
  [[nodiscard]] int32_t run(bool& cursorMoves);

 private:
  // Runs an I/O step; after records have been moved a failure is tried once
  // more.  The first failure is kept as the purge's status.
  template <typename Step>
  [[nodiscard]] int32_t step(Step&& io) {
    int32_t s = io();
    if (s != 0) {
      note(s);
      fileErrorSeen_ = true;
      if (changed_) s = io();
    }
    return s;
  }
  void note(int32_t s) {
    if (status_ == 0) status_ = s;
  }
  // Drops the chunk's deleted records from the buffer, noting their chains.
  int64_t compactChunk(int64_t records);

  DatabaseFile& db_;
  CipherFile& file_;
  std::vector<uint8_t> buffer_;
  std::vector<int32_t> removedChains_;
  bool changed_ = false;
  bool fileErrorSeen_ = false;
  int32_t status_ = 0;
};

int64_t Purge::compactChunk(int64_t records) {
  const int64_t size = db_.recordSize();
  int64_t kept = 0;
  for (int64_t r = 0; r < records; ++r) {
    uint8_t* record = buffer_.data() + r * size;
    // A record too small for its serial (a damaged record size) carries no
    // deletion mark.
    if (size >= 4 && getInt32(record) < 0) {
      if (db_.auxFile) {
        for (const FieldDescriptor& field : db_.fields) {
          if (!isChainField(field.fieldType())) continue;
          if (field.offset < 0 || int64_t{field.offset} + 4 > size) continue;
          int32_t first = getInt32(record + field.offset);
          if (first != 0) removedChains_.push_back(first);
        }
      }
      changed_ = true;
      continue;
    }
    if (kept != r) {
      std::memmove(buffer_.data() + kept * size, record, static_cast<size_t>(size));
    }
    ++kept;
  }
  return kept;
}

int32_t Purge::run(bool& cursorMoves) {
  cursorMoves = false;
  uint8_t countBytes[4];
  int32_t s = readExact(file_, COUNT_POSITION, countBytes, 4, Status::RecordCountFailed);
  if (s != 0) return s;
  const int64_t recordCount = getInt32(countBytes);
  const int64_t size = db_.recordSize();
  const int64_t chunk = std::max<int64_t>(1, PURGE_CHUNK_BYTES / size);

  int64_t fileEnd = 0;
  s = fileLength(file_, fileEnd);
  if (s != 0) return s;

  int64_t remaining = recordCount;
  int64_t readPosition = db_.dataStart;
  int64_t writePosition = db_.dataStart;
  int64_t kept = 0;
  while (remaining > 0) {
    const int64_t m = std::min(remaining, chunk);
    remaining -= m;
    const int64_t wanted = m * size;
    int64_t got = 0;
    s = step([&] { return readWithin(file_, readPosition, wanted, fileEnd, buffer_, got); });
    if (s != 0) return status_;  // nothing moved, or tried twice: stop here
    int64_t records = m;
    bool shortRead = got < wanted;
    if (shortRead) {
      // The records that the file holds whole are examined like the others.
      note(Status::ReadRecordFailed);
      records = got / size;
    }
    readPosition += records * size;
    const int64_t k = compactChunk(records);
    if (changed_ && k > 0) {
      s = step([&] { return writeAll(file_, writePosition, buffer_.data(), k * size); });
      if (s != 0) return status_;
    }
    writePosition += k * size;
    kept += k;
    if (shortRead) break;
  }

  if (changed_) {
    uint8_t keptBytes[4];
    putInt32(keptBytes, static_cast<int32_t>(kept));
    s = step([&] { return writeAll(file_, COUNT_POSITION, keptBytes, 4); });
    if (s != 0) return status_;
    // Bytes after the last counted record are never read; a failure here
    // leaves them only as waste.
    s = step([&] { return fileStatusOr(file_.setLength(writePosition), Status::UnknownError); });
  }
  // The removed records are gone from the file: their chains go to the free
  // list now, in record and field order.
  for (int32_t first : removedChains_) {
    int32_t f = freeChain(db_.auxFile.get(), first);
    note(f);
  }
  cursorMoves = !fileErrorSeen_;
  return status_;
}

}  // namespace

bool deleteRecord() {
  DatabaseFile* db = commandDatabase();
  if (db == nullptr) return false;
  if (db->cursor < 0) {
    setDbStatus(Status::NoCurrentRecord);
    return false;
  }
  const int64_t position = db->recordPosition(db->cursor);
  if (position > MAX_FILE_SIZE) {  // past the end of any file of the format
    setDbStatus(Status::NoCurrentRecord);
    return false;
  }
  RecordLockGuard recordLock;
  int32_t status = recordLock.take(*db, db->cursor);
  if (status == 0) {
    int64_t length = 0;
    status = fileLength(*db->file, length);
    if (status == 0 && position >= length) status = Status::NoCurrentRecord;
  }
  // A damaged record size below 4 leaves no room for a serial: writing one
  // would overwrite the next record.
  if (status == 0 && db->recordSize() < 4) status = Status::ReadRecordFailed;
  uint8_t serialBytes[4];
  if (status == 0) {
    status = readExact(*db->file, position, serialBytes, 4, Status::ReadRecordFailed);
  }
  if (status == 0) {
    const int32_t serial = getInt32(serialBytes);
    if (serial > 0) {
      putInt32(serialBytes, -serial);
      status = writeAll(*db->file, position, serialBytes, 4);
    }
  }
  setDbStatus(status);
  return status == 0;
}

bool purgeDeletedRecords() {
  DatabaseFile* db = commandDatabase();
  if (db == nullptr) return false;
  int32_t status = 0;
  bool cursorMoves = false;
  {
    ExclusiveSection section(*db);
    status = section.status();
    if (status == 0) {
      Purge purge(*db);
      status = purge.run(cursorMoves);
    }
  }
  if (cursorMoves) db->cursor = 0;
  setDbStatus(status);
  return status == 0;
}

}  // namespace sgb
