/*
 * Repairs a database's main file and its auxiliary file in place. The database is opened alone,
 * every change is planned in memory, both files are backed up, and the planned writes are applied
 * in one transaction. Repairer::run calls open, planMain, planChains (only when an auxiliary file
 * was opened) and planHeaders in that order, each step building on the state the one before it
 * left in records_, kept_, claimed_ and edits_. Each change also adds a readable line to the
 * report, and when no line was added nothing is backed up or written. The report's status is 0 or
 * the status that ended the run.
 */
#include "db/repair.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "db/backup_file.h"
#include "db/cipher_file.h"
#include "db/database.h"
#include "db/format.h"
#include "db/journal.h"
#include "db/record_io.h"
#include "db/status.h"
#include "db/transaction.h"
#include "value/encoding.h"

namespace sgb {

namespace {

std::string str(int64_t v) { return std::to_string(v); }

// Block b starts at b * AUX_BLOCK_SIZE, so block 0 is where the auxiliary header lies and the
// chains use blocks from 1 up.
int64_t blockPosition(int64_t b) { return b * AUX_BLOCK_SIZE; }

// One write the repair makes: bytes at a position of the main or the
// auxiliary file.
struct Edit {
  // True for the auxiliary file, false for the main file.
  bool aux = false;
  int64_t position = 0;
  std::vector<uint8_t> bytes;
};

// One instance per repair: the plan steps share the decoded headers and the record and block
// buffers through its fields.
class Repairer {
 public:
  explicit Repairer(RepairReport& report) : report_(report) {}

  // The order is needed: planChains reads the records that planMain kept, and planHeaders compares
  // records_ with original_ only after planChains may have emptied chain fields, so those records
  // are written too.
  void run(const char* fileName, const char* password) {
    if (!stop(open(fileName, password))) return;
    if (!stop(planMain())) return;
    if (db_.auxFile && !stop(planChains())) return;
    planHeaders();
    // With no step to report, the files are left untouched and the status stays 0.
    if (report_.steps.empty()) return;
    if (!stop(backUp())) return;
    stop(apply());
  }

 private:
  // Every call overwrites report_.status, so it ends as the status of the last step that ran.
  bool stop(int32_t status) {
    report_.status = status;
    return status == 0;
  }
  void step(std::string s) { report_.steps.push_back(std::move(s)); }

  // --- opening: the checks that the repair cannot mend refuse it.

  int32_t open(const char* fileName, const char* password) {
    // Refused before any path is built from the name.
    if (fileName == nullptr || fileName[0] == 0) return Status::FileNotFound;
    db_.fullPath = absolutePath(completeDatabaseName(fileName).c_str());
    db_.journalPath = journalPathOf(db_.fullPath.c_str());
    // Alone: no other process opens the files while they are looked at and
    // changed, so no lock is taken (as in the exclusive sharing mode).
    db_.sharingMode = SharingMode::Exclusive;
    db_.exclusiveDepth = 1;
    if (FileError e = CipherFile::open(db_.fullPath.c_str(), Access::ReadWrite,
                                       SharingMode::Exclusive, db_.file);
        e != FileError::None) {
      return fileStatusOr(e, Status::UnknownError);
    }
    CipherFile& main = *db_.file;
    uint8_t bytes[HEADER_SIZE];
    // A file too short for a header is not a database.
    if (int32_t s = readExact(main, 0, bytes, HEADER_SIZE, Status::NotADatabase)) return s;
    header_ = DatabaseHeader::decode(bytes);
    const bool hasPassword = password != nullptr && password[0] != 0;
    // A plain header refuses a password, a protected one requires it, and any other header is not
    // a database.
    if (header_.isPlain()) {
      if (hasPassword) return Status::BadPassword;
    } else if (header_.isProtected()) {
      if (!hasPassword) return Status::BadPassword;
      main.setPassword(password);
      const std::string& check = main.checkText();
      // The header is read again with the password set, and its passwordCheck must match
      // checkText, ignoring case, over exactly PASSWORD_CHECK_LENGTH characters.
      if (readExact(main, 0, bytes, HEADER_SIZE, Status::NotADatabase) != 0) return Status::NotADatabase;
      header_ = DatabaseHeader::decode(bytes);
      if (check.size() != static_cast<size_t>(PASSWORD_CHECK_LENGTH) ||
          strncasecmp(check.c_str(), header_.passwordCheck, PASSWORD_CHECK_LENGTH) != 0) {
        return Status::BadPassword;
      }
    } else {
      return Status::NotADatabase;
    }
    // planMain divides by the record size, so it must be positive.
    if (header_.recordSize <= 0) return Status::NotADatabase;
    if (header_.version > FORMAT_VERSION) return Status::VersionTooHigh;
    if (int32_t s = fileLength(main, mainLength_)) return s;
    uint8_t countBytes[4];
    if (int32_t s = readExact(main, FIELD_COUNT_POSITION, countBytes, 4, Status::NotADatabase)) return s;
    const int32_t fieldCount = getInt32(countBytes);
    // The field table must fit inside the file; dataStartFor gives where the records begin after
    // fieldCount descriptors.
    if (fieldCount <= 0 || dataStartFor(fieldCount) > mainLength_) return Status::NotADatabase;
    dataStart_ = dataStartFor(fieldCount);
    std::vector<uint8_t> table(static_cast<size_t>(dataStart_ - FIELDS_POSITION));
    if (int32_t s = readExact(main, FIELDS_POSITION, table.data(),
                              static_cast<int64_t>(table.size()), Status::NotADatabase)) {
      return s;
    }
    bool hasChain = false;
    for (int32_t i = 0; i < fieldCount; ++i) {
      fields_.push_back(FieldDescriptor::decode(table.data() + int64_t{i} * FIELD_DESCRIPTOR_SIZE));
      // A single invalid descriptor refuses the whole repair.
      if (!fields_.back().isValid()) return Status::NotADatabase;
      hasChain = hasChain || isChainField(fields_.back().fieldType());
    }
    // The auxiliary file is opened only when some field is a chain field; it takes the same
    // password as the main file.
    if (hasChain) {
      auxPath_ = auxiliaryFileName(db_.fullPath.c_str());
      if (CipherFile::open(auxPath_.c_str(), Access::ReadWrite, SharingMode::Exclusive,
                           db_.auxFile) != FileError::None) {
        return Status::AuxReadFailed;
      }
      if (hasPassword) db_.auxFile->setPassword(password);
    }
    // db_ gets the decoded layout so that the Transaction that apply builds on db_ sees it.
    db_.header = header_;
    db_.fields = fields_;
    db_.fieldCount = fieldCount;
    db_.dataStart = dataStart_;

    // A change that a writer left unfinished goes back first, as any open
    // for writing would do; the header may then read differently.
    bool rolledBack = false;
    if (FileError e = rollbackJournal(db_.journalPath.c_str(), main.platform(),
                                      db_.auxFile ? &db_.auxFile->platform() : nullptr, rolledBack);
        e != FileError::None) {
      return fileStatusOr(e, Status::UnknownError);
    }
    // The rollback may have changed the header and the length, so both are read again.
    if (rolledBack) {
      step("an unfinished change was rolled back from " + gbkToUtf8(db_.journalPath.c_str()));
      if (int32_t s = readExact(main, 0, bytes, HEADER_SIZE, Status::NotADatabase)) return s;
      header_ = DatabaseHeader::decode(bytes);
      if (header_.recordSize <= 0) return Status::NotADatabase;
      if (int32_t s = fileLength(main, mainLength_)) return s;
    }
    if (!db_.auxFile) return 0;
    uint8_t auxBytes[AUX_HEADER_SIZE];
    if (readExact(*db_.auxFile, 0, auxBytes, AUX_HEADER_SIZE, Status::AuxReadFailed) != 0) {
      return Status::AuxReadFailed;
    }
    auxHeader_ = AuxHeader::decode(auxBytes);
    // Only the magic and the version are checked here; planFreeList recomputes blockCount,
    // freeBlockCount and firstFreeBlock whatever they held.
    if (std::memcmp(auxHeader_.magic, AUX_MAGIC, 4) != 0) return Status::AuxReadFailed;
    if (auxHeader_.version != header_.version) return Status::AuxVersionMismatch;
    return fileLength(*db_.auxFile, auxLength_);
  }

  // --- the main file: which records stay, with which serials.

  int32_t planMain() {
    const int64_t recordSize = header_.recordSize;
    // whole counts only the records that lie entirely in the file: with dataStart_ 1024, a length
    // of 1274 and records of 100 bytes, whole is 2, and a recordCount of 5 is clamped to 2.
    const int64_t whole = std::max<int64_t>(0, (mainLength_ - dataStart_) / recordSize);
    const int64_t counted = std::clamp<int64_t>(header_.recordCount, 0, whole);
    if (header_.recordCount > whole) {
      step("recordCount " + str(header_.recordCount) + " counts more records than the file holds (" +
           str(whole) + " whole records)");
    }
    original_.resize(static_cast<size_t>(counted * recordSize));
    if (counted > 0) {
      if (int32_t s = readExact(*db_.file, dataStart_, original_.data(), counted * recordSize,
                                Status::ReadRecordFailed)) {
        return s;
      }
    }
    std::unordered_set<int64_t> serials;
    // Serials are compared by absolute value, since a record marked deleted keeps its serial
    // negated.
    for (int64_t r = 0; r < counted; ++r) serials.insert(std::llabs(int64_t{serialAt(original_, r)}));

    // Records after the last counted one that were counted once: live,
    // handed out before, and carried by no counted record.
    int64_t takenBack = 0;
    std::vector<uint8_t> rec(static_cast<size_t>(recordSize));
    // The run of records after the count is taken back only while each has a positive serial below
    // nextSerial that no earlier record has; the first that fails ends it. Example: serials 1, 2,
    // 3 counted and nextSerial 6; a record with 5 is taken back, and a next one with 2 stops the
    // loop. Deleted records (negative) also stop it.
    for (int64_t r = counted; r < whole; ++r) {
      if (int32_t s = readExact(*db_.file, dataStart_ + r * recordSize, rec.data(), recordSize,
                                Status::ReadRecordFailed)) {
        return s;
      }
      const int32_t serial = getInt32(rec.data());
      if (serial <= 0 || serial >= header_.nextSerial || !serials.insert(serial).second) break;
      original_.insert(original_.end(), rec.begin(), rec.end());
      ++takenBack;
    }
    if (takenBack > 0) {
      step(str(takenBack) + " records after the last counted one (records " + str(counted + 1) +
           " to " + str(counted + takenBack) +
           ") have serials below nextSerial that no counted record has: counted again");
    }
    const int64_t loaded = counted + takenBack;

    // Serials: a byte-identical second copy goes; any other repeated serial,
    // and serial 0, is replaced by a new one once the highest is known.
    std::unordered_map<int64_t, int64_t> firstWithSerial;  // serial -> original record
    std::vector<int64_t> renumber;                          // indexes into kept
    int64_t highest = 0;
    // A repeated serial whose bytes equal the first record with it is dropped; any other repeat,
    // and serial 0, is kept and queued for a new serial by its index in kept_. Every kept serial,
    // repeats included, counts toward highest.
    for (int64_t r = 0; r < loaded; ++r) {
      const uint8_t* bytes = original_.data() + r * recordSize;
      const int64_t serial = std::llabs(int64_t{getInt32(bytes)});
      if (serial != 0) {
        auto [it, inserted] = firstWithSerial.emplace(serial, r);
        if (!inserted) {
          const uint8_t* first = original_.data() + it->second * recordSize;
          if (std::memcmp(first, bytes, static_cast<size_t>(recordSize)) == 0) {
            step("record " + str(r + 1) + " (serial " + str(serial) + ") removed: a byte-identical copy of record " +
                 str(it->second + 1) + ", as an interrupted compaction leaves it");
            continue;
          }
          renumber.push_back(static_cast<int64_t>(kept_.size()));
        }
      } else {
        renumber.push_back(static_cast<int64_t>(kept_.size()));
      }
      highest = std::max(highest, serial);
      kept_.push_back(r);
    }
    records_.resize(kept_.size() * static_cast<size_t>(recordSize));
    for (size_t i = 0; i < kept_.size(); ++i) {
      std::memcpy(records_.data() + i * recordSize, original_.data() + kept_[i] * recordSize,
                  static_cast<size_t>(recordSize));
    }
    // New serials start above both the header's nextSerial and every kept serial: nextSerial 10
    // and highest 14 give 15, then 16 and so on.
    nextSerial_ = std::max<int64_t>(header_.nextSerial, highest + 1);
    for (int64_t i : renumber) {
      uint8_t* bytes = records_.data() + i * recordSize;
      const int32_t old = getInt32(bytes);
      // The serial must still fit the 32-bit field; a repair that runs out refuses with
      // NotADatabase.
      if (nextSerial_ > INT32_MAX) return Status::NotADatabase;  // no serial left to give
      const int32_t serial = static_cast<int32_t>(nextSerial_++);
      // The sign is kept, so a record marked deleted stays marked.
      putInt32(bytes, old < 0 ? -serial : serial);
      step("record " + str(kept_[i] + 1) + " had serial " + str(old) +
           (old == 0 ? "" : ", as an earlier record has") + ": now serial " + str(serial));
    }
    if (nextSerial_ > INT32_MAX) return Status::NotADatabase;
    return 0;
  }

  int32_t serialAt(const std::vector<uint8_t>& bytes, int64_t r) const {
    return getInt32(bytes.data() + r * header_.recordSize);
  }

  // --- the auxiliary file: which blocks the chains keep, the free list.

  bool usableChainField(const FieldDescriptor& f) const {
    // The field's 4-byte first block number must lie after the serial and within the record, or
    // the field is left as it is.
    return isChainField(f.fieldType()) && f.offset >= 4 && f.offset + 4 <= header_.recordSize;
  }

  int32_t readBlock(int32_t b, AuxBlock& block) {
    uint8_t bytes[AUX_BLOCK_SIZE];
    // A short read of a block ends the repair with AuxReadFailed.
    if (int32_t s = readExact(*db_.auxFile, blockPosition(b), bytes, AUX_BLOCK_SIZE, Status::AuxReadFailed)) return s;
    block = AuxBlock::decode(bytes);
    return 0;
  }

  // True when the data area is zero from used to its end.
  static bool zeroAfter(const AuxBlock& block, int32_t used) {
    return std::all_of(block.data + used, block.data + AUX_DATA_SIZE, [](uint8_t c) { return c == 0; });
  }

  int32_t planChains() {
    // A partial block at the end of the file is not counted; claimed_ keeps at least one entry
    // even for an empty file.
    const int64_t blocksInFile = auxLength_ / AUX_BLOCK_SIZE;
    claimed_.assign(static_cast<size_t>(std::max<int64_t>(blocksInFile, 1)), false);
    const int64_t recordSize = header_.recordSize;
    // Records are walked in kept order, so when two chains share a block the earlier record keeps
    // it and the later chain is emptied.
    for (size_t i = 0; i < kept_.size(); ++i) {
      uint8_t* rec = records_.data() + i * recordSize;
      for (size_t f = 0; f < fields_.size(); ++f) {
        if (!usableChainField(fields_[f])) continue;
        const int32_t first = getInt32(rec + fields_[f].offset);
        if (first == 0) continue;
        std::vector<int32_t> blocks;
        std::vector<uint8_t> data;
        std::string why;
        bool wellFormed = true;
        std::unordered_set<int32_t> inChain;
        int32_t prev = 0;
        // A link out of range, a loop, a block claimed by an earlier chain, or a length outside 1
        // to AUX_DATA_SIZE makes the chain unreadable. A wrong back link, a full-length rule
        // broken before the last block, or nonzero bytes after the data only makes it badly
        // formed, and it is rewritten with the same value.
        for (int32_t b = first; b != 0;) {
          if (b < 1 || b >= blocksInFile) {
            why = "block " + str(b) + " is not a block of the auxiliary file";
          } else if (!inChain.insert(b).second) {
            why = "it loops back to block " + str(b);
          } else if (claimed_[static_cast<size_t>(b)]) {
            why = "block " + str(b) + " belongs to an earlier record's chain";
          }
          if (!why.empty()) break;
          AuxBlock block;
          // A block that cannot be read ends the whole repair, not just this chain.
          if (int32_t s = readBlock(b, block)) return s;
          if (block.length < 1 || block.length > AUX_DATA_SIZE) {
            why = "block " + str(b) + " has length " + str(block.length);
            break;
          }
          if (block.prevBlock != prev || (block.nextBlock != 0 && block.length != AUX_DATA_SIZE) ||
              !zeroAfter(block, block.length)) {
            wellFormed = false;
          }
          data.insert(data.end(), block.data, block.data + block.length);
          blocks.push_back(b);
          prev = b;
          b = block.nextBlock;
        }
        const std::string where = "record " + str(kept_[i] + 1) + " (serial " +
                                  str(std::llabs(int64_t{getInt32(rec)})) + ") field " + str(f + 1) +
                                  " \"" + gbkToUtf8(fields_[f].nameView()) + "\"";
        if (!why.empty()) {
          // Changing records_ makes planHeaders write this record; the chain's blocks stay
          // unclaimed and so become free.
          putInt32(rec + fields_[f].offset, 0);
          step(where + ": its chain from block " + str(first) + " cannot be read (" + why +
               "); the field is now empty");
          continue;
        }
        // Blocks are claimed only for a chain that was read to its end.
        for (int32_t b : blocks) claimed_[static_cast<size_t>(b)] = true;
        if (!wellFormed) relink(blocks, data, where);
      }
    }
    return 0;
  }

  // Writes a readable but badly linked or packed chain again into its own
  // first blocks; the blocks it no longer needs become free.
  void relink(const std::vector<int32_t>& blocks, const std::vector<uint8_t>& data,
              const std::string& where) {
    // The number of full blocks the value needs, rounded up: 1100 bytes in 500-byte data areas
    // need 3 blocks holding 500, 500 and 100. Every block read had a length of at least 1, so this
    // is at least 1 and never more than the chain had.
    const size_t needed = (data.size() + AUX_DATA_SIZE - 1) / AUX_DATA_SIZE;
    for (size_t k = 0; k < needed; ++k) {
      AuxBlock block;
      block.prevBlock = k > 0 ? blocks[k - 1] : 0;
      block.nextBlock = k + 1 < needed ? blocks[k + 1] : 0;
      const size_t offset = k * AUX_DATA_SIZE;
      block.length = static_cast<int32_t>(std::min<size_t>(AUX_DATA_SIZE, data.size() - offset));
      std::memcpy(block.data, data.data() + offset, static_cast<size_t>(block.length));
      writeBlock(blocks[k], block);
    }
    // Blocks left over once the value is packed are unclaimed, so planFreeList puts them on the
    // free list.
    for (size_t k = needed; k < blocks.size(); ++k) claimed_[static_cast<size_t>(blocks[k])] = false;
    step(where + ": its chain from block " + str(blocks.front()) +
         " was badly linked or packed; written again with the same value");
  }

  // Only queues the write; nothing reaches the file before apply.
  void writeBlock(int32_t b, const AuxBlock& block) {
    Edit e{true, blockPosition(b), std::vector<uint8_t>(AUX_BLOCK_SIZE)};
    block.encode(e.bytes.data());
    edits_.push_back(std::move(e));
  }

  // --- the headers, the free list and the files' lengths.

  void planHeaders() {
    const int64_t recordSize = header_.recordSize;
    const int64_t count = static_cast<int64_t>(kept_.size());
    // Record r of records_ is compared with what lay at slot r before, so after a dropped copy
    // every later record moves down a slot and is written.
    for (int64_t r = 0; r < count; ++r) {
      const uint8_t* now = records_.data() + r * recordSize;
      const uint8_t* before = original_.data() + r * recordSize;
      if (std::memcmp(now, before, static_cast<size_t>(recordSize)) != 0) {
        edits_.push_back({false, dataStart_ + r * recordSize, std::vector<uint8_t>(now, now + recordSize)});
      }
    }
    if (count != header_.recordCount || nextSerial_ != header_.nextSerial) {
      // The record count and nextSerial are written together as 8 bytes from COUNT_POSITION.
      Edit e{false, COUNT_POSITION, std::vector<uint8_t>(8)};
      putInt32(e.bytes.data(), static_cast<int32_t>(count));
      putInt32(e.bytes.data() + 4, static_cast<int32_t>(nextSerial_));
      edits_.push_back(std::move(e));
      if (count != header_.recordCount) {
        step("recordCount " + str(header_.recordCount) + " set to " + str(count));
      }
      if (nextSerial_ != header_.nextSerial) {
        step("nextSerial " + str(header_.nextSerial) + " raised to " + str(nextSerial_));
      }
    }
    // Anything past the last kept record is cut away in apply.
    mainEnd_ = dataStart_ + count * recordSize;
    if (mainLength_ > mainEnd_) {
      step(str(mainLength_ - mainEnd_) + " bytes after the last record cut away");
    }
    if (db_.auxFile) planFreeList();
  }

  void planFreeList() {
    const int64_t blocksInFile = auxLength_ / AUX_BLOCK_SIZE;
    // The blocks that were on the free list, walked as far as it holds.
    std::unordered_set<int32_t> wasFree;
    // The old free list is followed only while its links stay in range, do not repeat and lead to
    // blocks of length 0; it serves only to count blocks that were lost.
    for (int32_t b = auxHeader_.firstFreeBlock; b > 0 && b < blocksInFile && wasFree.insert(b).second;) {
      AuxBlock block;
      if (readBlock(b, block) != 0 || block.length != 0) {
        wasFree.erase(b);
        break;
      }
      b = block.nextBlock;
    }
    // One past the highest claimed block, at least 1: with blocks 1 to 9 in the file and 6 the
    // highest claimed, newCount is 7 and blocks 7 to 9 are cut off.
    int64_t newCount = 1;
    for (int64_t b = blocksInFile - 1; b >= 1; --b) {
      if (claimed_[static_cast<size_t>(b)]) {
        newCount = b + 1;
        break;
      }
    }
    std::vector<int32_t> freeBlocks;
    int64_t leaked = 0;
    // Unclaimed blocks below newCount become the free list in ascending order; leaked also counts
    // unclaimed blocks past newCount that were never free.
    for (int32_t b = 1; b < blocksInFile; ++b) {
      if (claimed_[static_cast<size_t>(b)]) continue;
      if (b < newCount) freeBlocks.push_back(b);
      if (wasFree.count(b) == 0) ++leaked;
    }
    // Each free block is linked to its neighbours with length 0 and zeroed data, and is written
    // only when it differs from that.
    for (size_t k = 0; k < freeBlocks.size(); ++k) {
      AuxBlock want;
      want.prevBlock = k > 0 ? freeBlocks[k - 1] : 0;
      want.nextBlock = k + 1 < freeBlocks.size() ? freeBlocks[k + 1] : 0;
      AuxBlock now;
      const int32_t b = freeBlocks[k];
      if (readBlock(b, now) != 0 || now.prevBlock != want.prevBlock || now.nextBlock != want.nextBlock ||
          now.length != 0 || !zeroAfter(now, 0)) {
        writeBlock(b, want);
      }
    }
    if (leaked > 0) step(str(leaked) + " blocks that nothing used are free again");
    AuxHeader updated = auxHeader_;
    updated.blockCount = static_cast<int32_t>(newCount);
    updated.freeBlockCount = static_cast<int32_t>(freeBlocks.size());
    updated.firstFreeBlock = freeBlocks.empty() ? 0 : freeBlocks.front();
    // The change is reported when a count or the first free block changed or blocks were lost; the
    // header is queued only if its encoded bytes change.
    if (updated.blockCount != auxHeader_.blockCount ||
        updated.freeBlockCount != auxHeader_.freeBlockCount ||
        updated.firstFreeBlock != auxHeader_.firstFreeBlock || leaked > 0) {
      step("free list rebuilt: " + str(updated.freeBlockCount) + " blocks from block " +
           str(updated.firstFreeBlock) + " (was " + str(auxHeader_.freeBlockCount) + " from block " +
           str(auxHeader_.firstFreeBlock) + "); blockCount " + str(auxHeader_.blockCount) + " set to " +
           str(updated.blockCount));
    }
    Edit e{true, 0, std::vector<uint8_t>(AUX_HEADER_SIZE)};
    updated.encode(e.bytes.data());
    uint8_t before[AUX_HEADER_SIZE];
    auxHeader_.encode(before);
    if (std::memcmp(before, e.bytes.data(), AUX_HEADER_SIZE) != 0) edits_.push_back(std::move(e));
    auxEnd_ = blockPosition(newCount);
    if (auxLength_ > auxEnd_) {
      step(str(auxLength_ - auxEnd_) + " bytes after the last used block of the auxiliary file cut away");
    }
  }

  // --- writing.

  int32_t backUp() {
    // Backups are made next to the files with the suffix .bak.
    const std::string mainBackup = std::string(db_.fullPath.c_str()) + ".bak";
    const std::string auxBackup = db_.auxFile ? std::string(auxPath_.c_str()) + ".bak" : std::string();
    for (const std::string& path : {mainBackup, auxBackup}) {
      FileInfo info;
      // Any result other than NotFound, an error included, refuses the repair before anything is
      // copied.
      if (!path.empty() && fileSystem().stat(path.c_str(), info) != FileError::NotFound) {
        report_.error = gbkToUtf8(path) + " exists; move it away first (nothing was changed)";
        return Status::AccessDenied;
      }
    }
    if (int32_t s = fileStatusOr(copyToNewFile(db_.file->platform(), db_.fullPath.c_str(), mainBackup.c_str()), Status::UnknownError)) {
      return s;
    }
    report_.mainBackup = mainBackup;
    if (db_.auxFile) {
      if (int32_t s = fileStatusOr(copyToNewFile(db_.auxFile->platform(), auxPath_.c_str(), auxBackup.c_str()), Status::UnknownError)) {
        return s;
      }
      report_.auxBackup = auxBackup;
    }
    return 0;
  }

  // Every change in one transaction: the journal keeps the old bytes until
  // both files hold the new ones on disk, so a crash leaves the old state
  // or the new one, and a failure leaves the old one.
  int32_t apply() {
    // When the transaction cannot begin, nothing is written.
    Transaction transaction(db_);
    if (transaction.status() != 0) return transaction.status();
    for (const Edit& e : edits_) {
      CipherFile& file = e.aux ? *db_.auxFile : *db_.file;
      if (int32_t s = writeAll(file, e.position, e.bytes.data(), static_cast<int64_t>(e.bytes.size()))) {
        return s;
      }
    }
    // Truncation comes after the writes and inside the same transaction.
    if (mainLength_ > mainEnd_) {
      if (int32_t s = fileStatusOr(db_.file->setLength(mainEnd_), Status::UnknownError)) return s;
    }
    if (db_.auxFile && auxLength_ > auxEnd_) {
      if (int32_t s = fileStatusOr(db_.auxFile->setLength(auxEnd_), Status::UnknownError)) return s;
    }
    // The commit's status is the result of the repair.
    return transaction.commit();
  }

  RepairReport& report_;
  DatabaseFile db_;  // never in the table of open databases
  Text auxPath_;
  DatabaseHeader header_;
  std::vector<FieldDescriptor> fields_;
  int64_t dataStart_ = 0;
  // mainEnd_ and auxEnd_ are set by planHeaders and planFreeList, and used by apply.
  int64_t mainLength_ = 0, mainEnd_ = 0;
  AuxHeader auxHeader_;
  int64_t auxLength_ = 0, auxEnd_ = 0;
  std::vector<uint8_t> original_;  // the records read, as they lie in the file
  std::vector<int64_t> kept_;      // original index of each record that stays
  std::vector<uint8_t> records_;   // the records that stay, as they will be written
  int64_t nextSerial_ = 0;
  std::vector<bool> claimed_;  // per block: used by a chain that stays
  // Applied in the order they were queued.
  std::vector<Edit> edits_;
};

}  // namespace

// A new Repairer per call; the report carries the status, the steps and the backup paths made.
RepairReport repairDatabase(const char* gbkFileName, const char* gbkPassword) {
  RepairReport report;
  Repairer(report).run(gbkFileName, gbkPassword);
  return report;
}

}  // namespace sgb
