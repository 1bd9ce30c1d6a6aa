// Deletion marks and the purge, each one transaction (transaction.h).
//
// The purge compacts the records in place, one chunk at a time; the records
// that stay are written towards the start while the ones not yet examined
// lie untouched further on.  Before its first write the purge saves, in the
// journal, the old bytes of recordCount and of the whole file from the
// first position it rewrites, and syncs the journal; then it moves the
// records straight in the file.  The chains of the removed records are
// freed in the auxiliary file's stage after the records and the new count,
// and reach the file at the commit, after their own old bytes went to the
// journal.  A crash at any point leaves the file as before the purge (the
// journal rolls back) or as after it; a failure other than a damaged chain
// rolls back at once.

#include "db/delete_purge.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "db/chain.h"
#include "db/database.h"
#include "db/locks.h"
#include "db/record_io.h"
#include "db/status.h"
#include "db/transaction.h"

namespace sgb {

namespace {

constexpr int64_t PURGE_CHUNK_BYTES = 163840;

class Purge {
 public:
  Purge(DatabaseFile& db, Transaction& transaction)
      : db_(db), file_(*db.file), transaction_(transaction) {}

  // Returns the status; cursorMoves is false when the purge was rolled
  // back.
  [[nodiscard]] int32_t run(bool& cursorMoves);

 private:
  void note(int32_t s) {
    if (status_ == 0) status_ = s;
  }
  // Drops the chunk's deleted records from the buffer, noting their chains.
  int64_t compactChunk(int64_t records);
  // Before the first write: the journal gets the count and everything from
  // the write position on.
  [[nodiscard]] int32_t journalFrom(int64_t writePosition);

  DatabaseFile& db_;
  CipherFile& file_;
  Transaction& transaction_;
  std::vector<uint8_t> buffer_;
  std::vector<int32_t> removedChains_;
  bool changed_ = false;
  bool journaled_ = false;
  int32_t status_ = 0;
};

int32_t Purge::journalFrom(int64_t writePosition) {
  if (journaled_) return 0;
  journaled_ = true;
  return transaction_.journalAhead(
      {{COUNT_POSITION, COUNT_POSITION + 4}, {writePosition, std::numeric_limits<int64_t>::max()}});
}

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
    s = readWithin(file_, readPosition, wanted, fileEnd, buffer_, got);
    if (s != 0) return s;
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
      s = journalFrom(writePosition);
      if (s == 0) s = writeAll(file_, writePosition, buffer_.data(), k * size);
      if (s != 0) return s;
    }
    writePosition += k * size;
    kept += k;
    if (shortRead) break;
  }

  if (changed_) {
    uint8_t keptBytes[4];
    putInt32(keptBytes, static_cast<int32_t>(kept));
    s = journalFrom(writePosition);
    if (s == 0) s = writeAll(file_, COUNT_POSITION, keptBytes, 4);
    if (s == 0) s = fileStatusOr(file_.setLength(writePosition), -1);
    if (s != 0) return s;
  }
  // The removed records are gone from the file: their chains go to the free
  // list now, in record and field order.  A damaged chain is reported and
  // left where it is (its blocks leaked); the purge still stands.
  for (int32_t first : removedChains_) {
    int32_t f = freeChain(db_.auxFile.get(), first);
    note(f);
  }
  cursorMoves = true;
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
  // The count lock too, unlike a bare mark: every journaled change is made
  // under it, so that one journal serves the database (transaction.h).
  PositionLock countLock(*db, COUNT_LOCK);
  int32_t status = countLock.status();
  if (status == 0) status = recoverAbandonedJournal(*db);
  RecordLockGuard recordLock;
  if (status == 0) status = recordLock.take(*db, db->cursor);
  if (status == 0) {
    int64_t length = 0;
    status = fileLength(*db->file, length);
    if (status == 0 && position >= length) status = Status::NoCurrentRecord;
  }
  // A damaged record size below 4 leaves no room for a serial: writing one
  // would overwrite the next record.
  if (status == 0 && db->recordSize() < 4) status = Status::ReadRecordFailed;
  uint8_t serialBytes[4];
  if (status == 0) status = readExact(*db->file, position, serialBytes, 4, Status::ReadRecordFailed);
  if (status == 0) {
    const int32_t serial = getInt32(serialBytes);
    if (serial > 0) {
      // Inside a batch the mark joins the batch's transaction.
      std::optional<Transaction> own;
      if (db->transaction == nullptr) {
        own.emplace(*db);
        status = own->status();
      }
      putInt32(serialBytes, -serial);
      if (status == 0) status = writeAll(*db->file, position, serialBytes, 4);
      status = finishChange(*db, own, status);
    }
  }
  setDbStatus(status);
  return status == 0;
}

bool purgeDeletedRecords() {
  DatabaseFile* db = commandDatabase();
  if (db == nullptr) return false;
  // A purge moves the records under a batch's staged adds: it waits for the
  // batch to end.
  if (db->transaction != nullptr) {
    setDbStatus(Status::UnknownError);
    return false;
  }
  int32_t status = 0;
  bool cursorMoves = false;
  {
    ExclusiveSection section(*db);
    status = section.status();
    if (status == 0) status = recoverAbandonedJournal(*db);
    if (status == 0) {
      Transaction transaction(*db);
      status = transaction.status();
      if (status == 0) {
        Purge purge(*db, transaction);
        status = purge.run(cursorMoves);
        if (cursorMoves) {
          // A damaged chain is reported, but the purge is committed.
          const int32_t committed = transaction.commit();
          if (committed != 0) {
            status = committed;
            cursorMoves = false;
          }
        } else {
          transaction.rollback();
        }
      }
    }
  }
  if (cursorMoves) db->cursor = 0;
  setDbStatus(status);
  return status == 0;
}

}  // namespace sgb
