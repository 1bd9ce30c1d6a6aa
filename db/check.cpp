/*
 * Checks a database's main and auxiliary files against their structural rules, recording each
 * broken rule as a corrupt finding or a warning in a CheckReport. checkDatabase takes the main
 * file's exclusive section and the whole-file auxiliary lock, then Checker::run goes through the
 * main header and field table, the auxiliary header, the free list, each record's serial and
 * chains, and finally leaked blocks. The owner_ vector is shared by these steps: the free-list
 * walk marks blocks FREE_OWNER, each chain walk marks its blocks with the chain's id, and the leak
 * report treats any block still 0 as unowned. A nonzero report status ends the run; findings alone
 * never do.
 */
#include "db/check.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

#include "db/locks.h"
#include "db/record_io.h"
#include "db/status.h"

namespace sgb {

// True when at least one finding is corrupt; warnings alone, or no findings at all, leave it
// false.
bool CheckReport::corrupt() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const CheckFinding& f) { return f.corrupt; });
}

namespace {

// Marks a block in owner_ as on the free list; chain ids start at 1 and 0 means unowned, so the
// three never collide.
constexpr int32_t FREE_OWNER = -1;

std::string str(int64_t v) { return std::to_string(v); }

class Checker {
 public:
  Checker(DatabaseFile& db, CheckReport& report) : db_(db), report_(report) {}

  // The free list is walked before the records so that checkChain can catch a chain block that is
  // also free. Leaks are reported only after both walks have marked owner_.
  void run() {
    if (!checkMain()) return;
    // auxOk is false when there is no auxiliary file or its header is unusable; a file error there
    // sets the status instead, which is tested next.
    const bool auxOk = db_.auxFile && checkAuxHeader();
    if (report_.status != 0) return;
    if (auxOk) checkFreeList();
    if (report_.status != 0 || !checkRecords()) return;
    if (auxOk) reportLeaks();
  }

 private:
  // Findings are collected rather than ending the check, so one run reports every rule that is
  // broken.
  void corrupt(std::string message) { report_.findings.push_back({true, std::move(message)}); }
  void warn(std::string message) { report_.findings.push_back({false, std::move(message)}); }

  // Ends the check with the status fileStatusOr gives for e, with Status::UnknownError as its
  // fallback.
  [[nodiscard]] bool fail(FileError e) { return stop(fileStatusOr(e, Status::UnknownError)); }

  // Records a status that ends the check; false unless status is 0.
  [[nodiscard]] bool stop(int32_t status) {
    report_.status = status;
    return status == 0;
  }

  [[nodiscard]] bool checkMain() {
    if (!stop(fileLength(*db_.file, mainLength_))) return false;
    uint8_t counts[8];
    if (!stop(readExact(*db_.file, COUNT_POSITION, counts, 8, Status::RecordCountFailed))) {
      return false;
    }
    // The 8 bytes at COUNT_POSITION hold recordCount and then nextSerial, each decoded by
    // getInt32.
    recordCount_ = getInt32(counts);
    nextSerial_ = getInt32(counts + 4);
    const int64_t recordSize = db_.recordSize();
    if (recordCount_ < 0) corrupt("recordCount " + str(recordCount_) + " is negative");
    if (nextSerial_ < 1) corrupt("nextSerial " + str(nextSerial_) + " is below 1");
    // A non-positive size would divide by zero when counting the records present, so the check
    // stops here with status 0 and this finding.
    if (recordSize <= 0) {
      corrupt("recordSize " + str(recordSize) + " is not positive");
      return false;
    }
    if (recordSize < 4) {
      corrupt("recordSize " + str(recordSize) + " leaves no room for the 4-byte serial");
    }
    // A negative count is treated as 0, so expected is never below dataStart.
    const int64_t counted = std::max<int64_t>(recordCount_, 0);
    const int64_t expected = db_.dataStart + counted * recordSize;
    recordsPresent_ = counted;
    if (mainLength_ < expected) {
      corrupt("the main file has " + str(mainLength_) + " bytes; " + str(counted) +
              " records need " + str(expected));
      // Only whole records that fit are read later; e.g. dataStart 100, recordSize 20 and a
      // 175-byte file give (175-100)/20 = 3. A file shorter than dataStart gives 0.
      recordsPresent_ = std::max<int64_t>(0, (mainLength_ - db_.dataStart) / recordSize);
    } else if (mainLength_ > expected) {
      warn(str(mainLength_ - expected) + " bytes follow the last record of the main file");
    }
    for (int32_t i = 0; i < db_.fieldCount; ++i) {
      const FieldDescriptor& f = db_.fields[i];
      // An invalid type gives width 0, so only its offset is tested. E.g. recordSize 30, offset
      // 24, width 8: 32 > 30, so the field is unusable and its chains are never followed.
      const int64_t width = isValidFieldType(f.type) ? f.width() : 0;
      bool inside = f.offset >= 4 && width >= 0 && f.offset + width <= recordSize;
      fieldUsable_.push_back(inside);
      if (!inside) {
        corrupt("field " + str(i + 1) + " (offset " + str(f.offset) + ", width " + str(width) +
                ") lies outside the record of " + str(recordSize) + " bytes after the serial");
      }
    }
    return true;
  }

  // A short header or block is a finding here, not a status: these reads
  // keep the count of bytes that came back.
  [[nodiscard]] bool checkAuxHeader() {
    CipherFile& aux = *db_.auxFile;
    if (!stop(fileLength(aux, auxLength_))) return false;
    uint8_t bytes[AUX_HEADER_SIZE];
    int64_t got = 0;
    // A read error ends the check; a short read is only a finding, below.
    if (FileError e = aux.read(0, bytes, AUX_HEADER_SIZE, got); e != FileError::None) return fail(e);
    if (got < AUX_HEADER_SIZE) {
      corrupt("the auxiliary file has no whole header");
      return false;
    }
    aux_ = AuxHeader::decode(bytes);
    if (std::string(aux_.magic, 4) != std::string(AUX_MAGIC, 4)) {
      corrupt("the auxiliary file's magic is not WEDT");
    }
    if (aux_.version != db_.header.version) {
      corrupt("the auxiliary file's version " + str(aux_.version) + " differs from the main file's " +
              str(db_.header.version));
    }
    // With no block counted there is no range to walk, so the free list and leak checks are
    // skipped.
    if (aux_.blockCount < 1) {
      corrupt("blockCount " + str(aux_.blockCount) + " is below 1");
      return false;
    }
    // Block 0 is the header, so at most blockCount - 1 blocks can be free.
    if (aux_.freeBlockCount < 0 || aux_.freeBlockCount >= aux_.blockCount) {
      corrupt("freeBlockCount " + str(aux_.freeBlockCount) + " is outside 0 to blockCount - 1 (" +
              str(aux_.blockCount - 1) + ")");
    }
    if (aux_.firstFreeBlock < 0 || aux_.firstFreeBlock >= aux_.blockCount) {
      corrupt("firstFreeBlock " + str(aux_.firstFreeBlock) + " is outside 0 to blockCount - 1 (" +
              str(aux_.blockCount - 1) + ")");
    }
    const int64_t expected = int64_t{aux_.blockCount} * AUX_BLOCK_SIZE;
    blocksPresent_ = aux_.blockCount;
    if (auxLength_ < expected) {
      corrupt("the auxiliary file has " + str(auxLength_) + " bytes; " + str(aux_.blockCount) +
              " blocks need " + str(expected));
      // Only blocks lying wholly inside the file are visited; a file of 3.5 blocks gives 3.
      blocksPresent_ = auxLength_ / AUX_BLOCK_SIZE;
    } else if (auxLength_ > expected) {
      warn(str(auxLength_ - expected) + " bytes follow the last block of the auxiliary file");
    }
    // Every block present starts unowned; the vector is never empty.
    owner_.assign(static_cast<size_t>(std::max<int64_t>(blocksPresent_, 1)), 0);
    return true;
  }

  // Reads block b; false (and the status set) on a file error.
  [[nodiscard]] bool readBlock(int32_t b, AuxBlock& block, bool& complete) {
    uint8_t bytes[AUX_BLOCK_SIZE];
    int64_t got = 0;
    if (FileError e = db_.auxFile->read(int64_t{b} * AUX_BLOCK_SIZE, bytes, AUX_BLOCK_SIZE, got);
        e != FileError::None) {
      return fail(e);
    }
    // A short read leaves block untouched and complete false, and callers report that as a
    // finding.
    complete = got == AUX_BLOCK_SIZE;
    if (complete) block = AuxBlock::decode(bytes);
    return true;
  }

  // Why block b cannot be visited, or empty.
  std::string outOfRange(int32_t b) const {
    // Block 0 is the header and 0 also ends a chain, so valid numbers are 1 to blockCount - 1. A
    // block the header counts but the file lacks gets its own message.
    if (b < 1 || b >= aux_.blockCount) {
      return "block " + str(b) + " is outside 1 to " + str(aux_.blockCount - 1);
    }
    if (b >= blocksPresent_) return "block " + str(b) + " lies beyond the end of the auxiliary file";
    return "";
  }

  std::string chainName(int32_t id) const {
    // Chain ids are 1-based places in chains_, so id - 1 gives the record and field that claimed
    // the block first.
    const auto& [record, field] = chains_[static_cast<size_t>(id - 1)];
    return "record " + str(record) + " field " + str(field);
  }

  void checkFreeList() {
    int64_t count = 0;
    int32_t prev = 0;
    // The walk stops at the first block that is already marked free, so a cycle ends it instead of
    // running forever.
    for (int32_t b = aux_.firstFreeBlock; b != 0;) {
      if (std::string why = outOfRange(b); !why.empty()) {
        corrupt("free list: " + why);
        break;
      }
      if (owner_[b] == FREE_OWNER) {
        corrupt("free list: loops back to block " + str(b));
        break;
      }
      owner_[b] = FREE_OWNER;
      ++count;
      AuxBlock block;
      bool complete = false;
      if (!readBlock(b, block, complete)) return;
      if (!complete) {
        corrupt("free list: block " + str(b) + " cannot be read whole");
        break;
      }
      if (block.length != 0) {
        corrupt("free list: block " + str(b) + " has length " + str(block.length) + ", not 0");
      }
      // prev is 0 only at the head, whose prevBlock is not compared.
      if (prev != 0 && block.prevBlock != prev) {
        corrupt("free list: block " + str(b) + " has prevBlock " + str(block.prevBlock) +
                ", not " + str(prev));
      }
      prev = b;
      b = block.nextBlock;
    }
    // This is compared even after an early break, so a broken list also reports a count that
    // differs.
    if (count != aux_.freeBlockCount) {
      corrupt("the free list holds " + str(count) + " blocks; freeBlockCount is " +
              str(aux_.freeBlockCount));
    }
  }

  void checkChain(int32_t record, int32_t field, int32_t first) {
    const std::string where = "record " + str(record) + " field " + str(field);
    if (!db_.auxFile) {
      corrupt(where + ": refers to block " + str(first) + " without an auxiliary file");
      return;
    }
    // The chain gets its id before the walk, so chainName can name it from any block it marks.
    chains_.push_back({record, field});
    const int32_t id = static_cast<int32_t>(chains_.size());
    int32_t prev = 0;
    for (int32_t b = first; b != 0;) {
      if (std::string why = outOfRange(b); !why.empty()) {
        corrupt(where + ": " + why);
        return;
      }
      // A block marked with this chain's own id means a cycle, FREE_OWNER means it is shared with
      // the free list, and any other nonzero id means another chain. Each case ends this walk, and
      // blocks already marked stay owned by this chain.
      if (owner_[b] == id) {
        corrupt(where + ": the chain loops back to block " + str(b));
        return;
      }
      if (owner_[b] == FREE_OWNER) {
        corrupt(where + ": block " + str(b) + " is also on the free list");
        return;
      }
      if (owner_[b] != 0) {
        corrupt(where + ": block " + str(b) + " also belongs to " + chainName(owner_[b]));
        return;
      }
      owner_[b] = id;
      AuxBlock block;
      bool complete = false;
      if (!readBlock(b, block, complete)) return;
      if (!complete) {
        corrupt(where + ": block " + str(b) + " cannot be read whole");
        return;
      }
      // Unlike the free list's head, the first block's prevBlock must be 0.
      if (block.prevBlock != prev) {
        corrupt(where + ": block " + str(b) + " has prevBlock " + str(block.prevBlock) + ", not " +
                str(prev));
      }
      // At most one length finding is given per block: out of range, short before the end, or an
      // empty last block.
      if (block.length < 0 || block.length > AUX_DATA_SIZE) {
        corrupt(where + ": block " + str(b) + " has length " + str(block.length));
      } else if (block.nextBlock != 0 && block.length != AUX_DATA_SIZE) {
        corrupt(where + ": block " + str(b) + " is not full (length " + str(block.length) +
                ") but not the last");
      } else if (block.nextBlock == 0 && block.length == 0) {
        corrupt(where + ": the last block " + str(b) + " has length 0");
      }
      // A length out of range is clamped so the padding test still runs: -5 checks all
      // AUX_DATA_SIZE bytes, and a length that is too large checks none.
      const int32_t used = std::clamp(block.length, 0, AUX_DATA_SIZE);
      if (std::any_of(block.data + used, block.data + AUX_DATA_SIZE,
                      [](uint8_t c) { return c != 0; })) {
        corrupt(where + ": block " + str(b) + " has non-zero bytes after its length");
      }
      prev = b;
      b = block.nextBlock;
    }
  }

  [[nodiscard]] bool checkRecords() {
    const int64_t recordSize = db_.recordSize();
    // A record without room for its serial has been reported already.
    if (recordsPresent_ == 0 || recordSize < 4) return true;
    // The records present lie in the file, so the buffer is never larger
    // than the file.
    const int64_t chunkRecords = std::min(recordsPresent_, std::max<int64_t>(1, 65536 / recordSize));
    std::vector<uint8_t> buffer(static_cast<size_t>(chunkRecords * recordSize));
    std::unordered_map<int64_t, int64_t> serials;  // serial number -> record
    for (int64_t r = 0; r < recordsPresent_; r += chunkRecords) {
      const int64_t m = std::min(chunkRecords, recordsPresent_ - r);
      if (!stop(readExact(*db_.file, db_.recordPosition(r), buffer.data(), m * recordSize,
                          Status::ReadRecordFailed))) {
        return false;
      }
      for (int64_t k = 0; k < m; ++k) {
        const uint8_t* rec = buffer.data() + k * recordSize;
        const int64_t number = r + k + 1;
        // The sign marks deletion, so the absolute value is compared. Widening to 64 bits first
        // keeps the absolute value of INT32_MIN from overflowing.
        const int64_t serial = std::llabs(static_cast<int64_t>(getInt32(rec)));
        if (serial == 0) {
          corrupt("record " + str(number) + " has serial 0");
        } else {
          // This is skipped when nextSerial is below 1, which checkMain has already reported.
          if (serial >= nextSerial_ && nextSerial_ >= 1) {
            corrupt("record " + str(number) + " has serial " + str(serial) +
                    ", not below nextSerial " + str(nextSerial_));
          }
          // The first record with a serial stays in the map, so each later duplicate is paired
          // with that first record.
          auto [it, inserted] = serials.emplace(serial, number);
          if (!inserted) {
            corrupt("records " + str(it->second) + " and " + str(number) + " have one serial, " +
                    str(serial));
          }
        }
        for (int32_t i = 0; i < db_.fieldCount; ++i) {
          const FieldDescriptor& f = db_.fields[i];
          // Unusable fields are skipped so that rec + offset stays inside the buffer.
          if (!fieldUsable_[i] || !isChainField(f.fieldType())) continue;
          const int32_t first = getInt32(rec + f.offset);
          // The serial's sign is not looked at, so chains of deleted records are walked and marked
          // owned too.
          if (first != 0) checkChain(static_cast<int32_t>(number), i + 1, first);
          // A file error inside a chain walk ends the whole check at once.
          if (report_.status != 0) return false;
        }
      }
    }
    return true;
  }

  void reportLeaks() {
    // Block 0, the header, is skipped. A run of unowned blocks gives one warning; e.g. blocks 4, 5
    // and 6 unowned give "blocks 4 to 6".
    for (int64_t b = 1; b < blocksPresent_;) {
      if (owner_[b] != 0) {
        ++b;
        continue;
      }
      int64_t end = b;
      while (end + 1 < blocksPresent_ && owner_[end + 1] == 0) ++end;
      warn(end == b ? "block " + str(b) + " is leaked: neither free nor in a chain"
                    : "blocks " + str(b) + " to " + str(end) +
                          " are leaked: neither free nor in a chain");
      b = end + 1;
    }
  }

  DatabaseFile& db_;
  CheckReport& report_;
  int64_t mainLength_ = 0;
  int32_t recordCount_ = 0;
  int32_t nextSerial_ = 0;
  // Whole records present in the file; never more than recordCount.
  int64_t recordsPresent_ = 0;
  std::vector<bool> fieldUsable_;
  AuxHeader aux_;
  int64_t auxLength_ = 0;
  int64_t blocksPresent_ = 0;
  // Per block: 0 unused, FREE_OWNER on the free list, else the chain's id.
  std::vector<int32_t> owner_;
  std::vector<std::pair<int32_t, int32_t>> chains_;  // id - 1 -> record, field
};

}  // namespace

// Returns NoOpenDatabase when there is no main file, or the status of a lock that cannot be taken,
// with no findings. section and auxLock live until the return, so the Checker runs while both are
// held.
CheckReport checkDatabase(DatabaseFile& db) {
  CheckReport report;
  if (!hasMainFile(db)) {
    report.status = Status::NoOpenDatabase;
    return report;
  }
  ExclusiveSection section(db);
  if (section.status() != 0) {
    report.status = section.status();
    return report;
  }
  std::unique_ptr<RegionLock> auxLock;
  if (db.auxFile) {
    auxLock = std::make_unique<RegionLock>(*db.auxFile, WHOLE_FILE);
    if (auxLock->status() != 0) {
      report.status = auxLock->status();
      return report;
    }
  }
  Checker(db, report).run();
  return report;
}

}  // namespace sgb
