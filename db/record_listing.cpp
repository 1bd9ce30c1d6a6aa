// A listing reads a group of records at a time, and locks them so that it
// excludes, and is excluded by, exactly what a per-record listing (a serial
// read, then readField per field) would:
// - The group's records are read under one shared lock over their bytes
//   (SharedRangeLock says why that excludes what a record lock per record
//   excludes, and why a lock of this process's own inside the range keeps
//   a group from it).  The lock is held for the group's one read: the read
//   of its records and of their chains, as readField holds a record's lock
//   while it reads the record's chain.  So no writer gets into a record of
//   the group meanwhile: nothing is marked, and no purge (which needs every
//   record) frees a chain that a record names and gives its blocks to
//   another value between the read of the record and the read of its
//   chain.  It is released before the records are handed over.
// - When that lock cannot be had at once, the group is read by the
//   per-record protocol itself: the serial under the record's lock, then
//   each field under its own, with their waits and statuses.
// - The group's chains are read by windows of blocks that lie next to each
//   other, each under one shared lock over its blocks held for that one
//   read, which excludes what the block locks exclude for the same reason.
//   A chain whose window cannot be locked at once, or that breaks a rule of
//   chains (a link out of range, a loop, a bad length, a short read), is
//   read again from its first block by readChain, the walk readField makes,
//   with its waits, so that it gives readField's value and status.
// - The count is read once per group, under the count lock for that read
//   only, as skipRecords reads it once per record: adders are never kept
//   waiting by a listing.
// - A database opened so that nobody else may read it takes no record
//   locks (lockPosition skips them); the windows of the auxiliary file are
//   locked whatever the mode, as readChain locks its blocks.

#include "db/record_listing.h"

#include <algorithm>
#include <cassert>
#include <optional>

#include "db/chain.h"
#include "db/cursor.h"
#include "db/locks.h"
#include "db/raw_reads.h"
#include "db/record_io.h"
#include "db/status.h"

namespace sgb {

namespace {

constexpr int64_t GROUP_BYTES = 64 * 1024;
constexpr int32_t WINDOW_BLOCKS = 128;  // 64 KiB of the auxiliary file

int64_t blockPosition(int32_t block) { return int64_t{block} * AUX_BLOCK_SIZE; }

// A chain of the group being read.
struct PendingChain {
  RecordValues* record = nullptr;
  size_t index = 0;  // of the value
  const FieldDescriptor* field = nullptr;
  int32_t first = 0;
  int32_t next = 0;
  int32_t steps = 0;
  std::vector<uint8_t> data;
};

// Puts the chain's value in place: its data, or what readChain gives when
// the walk by windows could not decide it.
void finishChain(PendingChain& chain, CipherFile* aux, bool walked) {
  int32_t status = 0;
  if (!walked) status = readChain(aux, chain.first, chain.data);
  if (status == 0) finishFieldBytes(chain.field->fieldType(), chain.data);
  chain.record->values[chain.index] = fieldValue(*chain.field, status, chain.data);
  chain.record->statuses[chain.index] = status;
}

// Follows the chain through the window of blocks [start, start + blocks).
// Returns false when the chain cannot be walked this way; the chain is done
// when next is 0.
bool walkChain(PendingChain& chain, const AuxHeader& header, int32_t start, int32_t blocks,
               const uint8_t* window) {
  for (int32_t n = chain.next; n != 0; n = chain.next) {
    // The bounds of readChain: never block 0 or one past the file, never
    // more blocks than the file has.
    if (n < 0 || n >= header.blockCount) return false;
    if (n < start || n >= start + blocks) return true;  // in another window
    if (++chain.steps >= header.blockCount) return false;
    const uint8_t* block = window + int64_t{n - start} * AUX_BLOCK_SIZE;
    BlockHeader h;
    AuxBlock::decodeHeader(block, h.prev, h.next, h.length);
    if (h.length < 0 || h.length > AUX_DATA_SIZE) return false;
    chain.data.insert(chain.data.end(), block + AUX_BLOCK_HEADER_SIZE,
                      block + AUX_BLOCK_HEADER_SIZE + h.length);
    chain.next = h.next;
  }
  return true;
}

// Reads the records of a listing a group at a time; its buffers serve every
// group.
class GroupReader {
 public:
  GroupReader(DatabaseFile& db, std::vector<const FieldDescriptor*> fields)
      : db_(db), fields_(std::move(fields)) {
    const int64_t size = db.recordSize();
    // Records are taken from their images only when the serial and every
    // field lie inside them; a damaged shape is read per record, as ever.
    imagesServe_ = size >= 4;
    for (const FieldDescriptor* field : fields_) {
      const int64_t width = field->width();
      if (width <= 0 || field->offset < 0 || field->offset + width > size) imagesServe_ = false;
    }
  }

  // Reads the records [first, end) that are there into records(), at least
  // one unless a status ends the listing.
  int32_t read(int32_t first, int32_t end);
  RecordValues* begin() { return group_.data(); }
  RecordValues* end() { return group_.data() + used_; }

 private:
  RecordValues& nextRecord(int32_t r) {
    if (used_ == group_.size()) group_.emplace_back();
    RecordValues& record = group_[used_++];
    record.record = r;
    record.values.resize(fields_.size());
    record.statuses.assign(fields_.size(), 0);
    return record;
  }
  void takeImages(int32_t first, int64_t records);
  void readChains();
  int32_t readByRecordLocks(int32_t r);

  DatabaseFile& db_;
  const std::vector<const FieldDescriptor*> fields_;
  bool imagesServe_ = false;
  std::vector<RecordValues> group_;  // the first used_ are this group's
  size_t used_ = 0;
  std::vector<uint8_t> images_;
  std::vector<PendingChain> chains_;  // the first chainsUsed_ are this group's
  size_t chainsUsed_ = 0;
  std::vector<uint8_t> window_;
  std::vector<PendingChain*> open_, still_;
  std::vector<int32_t> needed_;
  std::vector<uint8_t> bytes_;
};

// The records [first, first + records) from their images; chain fields are
// left to readChains.
void GroupReader::takeImages(int32_t first, int64_t records) {
  const int64_t size = db_.recordSize();
  const size_t from = used_;
  for (int64_t k = 0; k < records; ++k) nextRecord(first + static_cast<int32_t>(k));
  // The chains point into group_, which no longer grows.
  chainsUsed_ = 0;
  for (int64_t k = 0; k < records; ++k) {
    const uint8_t* image = images_.data() + k * size;
    RecordValues& record = group_[from + static_cast<size_t>(k)];
    record.serial = getInt32(image);
    for (size_t i = 0; i < fields_.size(); ++i) {
      const FieldDescriptor& field = *fields_[i];
      if (!isChainField(field.fieldType())) {
        record.values[i] = fieldValueFromImage(field, image);
      } else if (!db_.auxFile) {
        bytes_.clear();
        record.statuses[i] = Status::FieldReadFailed;
        record.values[i] = fieldValue(field, record.statuses[i], bytes_);
      } else {
        if (chainsUsed_ == chains_.size()) chains_.emplace_back();
        PendingChain& chain = chains_[chainsUsed_++];
        const int32_t block = getInt32(image + field.offset);
        chain.record = &record;
        chain.index = i;
        chain.field = &field;
        chain.first = chain.next = block;
        chain.steps = 0;
        chain.data.clear();
      }
    }
  }
}

// Reads the group's chains, a window at a time from the lowest block still
// needed.
void GroupReader::readChains() {
  CipherFile& aux = *db_.auxFile;
  AuxHeader header;
  const bool walkable = readAuxHeader(aux, header) == 0;
  open_.clear();
  for (size_t c = 0; c < chainsUsed_; ++c) {
    PendingChain& chain = chains_[c];
    if (!walkable || chain.first <= 0) {
      finishChain(chain, &aux, false);  // empty, or readChain's status
    } else {
      open_.push_back(&chain);
    }
  }
  while (!open_.empty()) {
    needed_.clear();
    for (const PendingChain* chain : open_) needed_.push_back(chain->next);
    std::sort(needed_.begin(), needed_.end());
    const int32_t start = needed_.front();
    // Up to the last block needed within reach, and the one after it (the
    // next block of a chain usually follows its first).
    const int32_t reach = static_cast<int32_t>(
        std::min<int64_t>(int64_t{start} + WINDOW_BLOCKS, header.blockCount));
    int32_t last = start;
    for (int32_t n : needed_) {
      if (n < reach) last = n;
    }
    const int32_t blocks = std::max(1, std::min(last + 2, reach) - start);

    int32_t got = 0;
    if (start > 0 && start < header.blockCount) {
      SharedRangeLock lock(aux, blockPosition(start), int64_t{blocks} * AUX_BLOCK_SIZE);
      int64_t bytes = 0;
      if (lock.held() && readWithin(aux, blockPosition(start), int64_t{blocks} * AUX_BLOCK_SIZE,
                                    MAX_FILE_SIZE, window_, bytes) == 0) {
        got = static_cast<int32_t>(bytes / AUX_BLOCK_SIZE);
      }
    }
    // Every chain that needs a block of this window moves on through it;
    // one that cannot (the window was not read) is read by readChain.
    still_.clear();
    for (PendingChain* chain : open_) {
      const bool inWindow = chain->next >= start && chain->next < start + blocks;
      if (!inWindow) {
        still_.push_back(chain);
      } else if (chain->next >= start + got ||
                 !walkChain(*chain, header, start, got, window_.data())) {
        finishChain(*chain, &aux, false);
      } else if (chain->next == 0) {
        finishChain(*chain, &aux, true);
      } else {
        still_.push_back(chain);
      }
    }
    open_.swap(still_);
  }
}

// Record r as the per-record commands read it: the serial under its record
// lock, then each field under its own.
int32_t GroupReader::readByRecordLocks(int32_t r) {
  int32_t serial = 0;
  if (int32_t status = readRecordSerial(db_, r, serial); status != 0) return status;
  RecordValues& record = nextRecord(r);
  record.serial = serial;
  assert(db_.conditionRecord == nullptr);
  const int32_t saved = db_.cursor;
  db_.cursor = r;
  for (size_t i = 0; i < fields_.size(); ++i) {
    record.statuses[i] = readFieldBytes(db_, *fields_[i], bytes_);
    record.values[i] = fieldValue(*fields_[i], record.statuses[i], bytes_);
  }
  db_.cursor = saved;
  return 0;
}

int32_t GroupReader::read(int32_t first, int32_t end) {
  used_ = 0;
  int32_t count = 0;
  if (int32_t status = readRecordCount(db_, count); status != 0) return status;
  if (first >= count) return Status::NoCurrentRecord;
  end = std::min(end, count);
  int64_t fileEnd = 0;
  if (int32_t status = fileLength(*db_.file, fileEnd); status != 0) return status;

  const int64_t size = db_.recordSize();
  const int64_t start = db_.recordPosition(first);
  int32_t next = first;
  const int64_t whole = std::clamp<int64_t>((fileEnd - start) / size, 0, end - first);
  if (imagesServe_ && whole > 0) {
    std::optional<SharedRangeLock> lock;
    bool held = db_.exclusiveDepth > 0;
    if (!held && mayLockGroup(db_, start, whole * size)) {
      lock.emplace(*db_.file, start, whole * size);
      held = lock->held();
    }
    int64_t got = 0;
    if (held && readWithin(*db_.file, start, whole * size, fileEnd, images_, got) == 0) {
      const int64_t records = got / size;
      takeImages(first, records);
      if (chainsUsed_ > 0) readChains();  // still under the group's lock
      next += static_cast<int32_t>(records);
    }
  }
  // The records that the group's read did not give (its lock was refused,
  // or the file ends inside the group), with the group's lock given up.
  for (; next < end; ++next) {
    if (int32_t status = readByRecordLocks(next); status != 0) return status;
  }
  return 0;
}

}  // namespace

int32_t listRecords(DatabaseFile& db, int32_t first, int32_t end,
                    const std::vector<int32_t>& fields,
                    const std::function<bool(RecordValues&)>& take) {
  std::vector<const FieldDescriptor*> descriptors;
  for (int32_t f : fields) descriptors.push_back(&fieldNamedBy(db, Value::intValue(f)));
  if (!hasMainFile(db)) return Status::NoOpenDatabase;
  if (first < 0 && first < end) return Status::NoCurrentRecord;  // as the serial read says
  const int64_t groupRecords = std::max<int64_t>(1, GROUP_BYTES / db.recordSize());
  GroupReader reader(db, std::move(descriptors));
  for (int32_t r = first; r < end;) {
    const int32_t groupEnd = static_cast<int32_t>(std::min<int64_t>(end, r + groupRecords));
    const int32_t status = reader.read(r, groupEnd);
    for (RecordValues& record : reader) {
      if (!take(record)) return 0;
      ++r;
    }
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace sgb
