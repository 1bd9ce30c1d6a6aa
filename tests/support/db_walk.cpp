/*
 * Loads both files of a database whole into memory through the cipher layer, then checks their
 * structure without the engine's commands. walkDatabase decodes the header and field table from
 * the main bytes and renders each record as a string, with chain fields replaced by their chained
 * data. It records in an owner map which record, or the free list, claims each auxiliary block, so
 * that double use, loops, broken links and leaked blocks show up. freeList reuses the same loading
 * to list the free chain alone. Every defect becomes a text in problems; opened stays false only
 * when loading fails, the header is short or the field table is bad.
 */
#include "tests/support/db_walk.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "db/cipher_file.h"
#include "db/create_database.h"
#include "db/format.h"

namespace sgb::test {

namespace {

// Keeps the open handles beside their decrypted bytes; aux stays null and auxBytes empty when the
// auxiliary file did not open.
struct Files {
  std::unique_ptr<CipherFile> main;
  std::unique_ptr<CipherFile> aux;
  std::string mainBytes;
  std::string auxBytes;
};

// Sizes out to the reported length, reads it in one call, then trims to what the read returned, so
// a short read gives fewer bytes rather than trailing zeros. A zero length skips the read and
// yields an empty string.
bool readAll(CipherFile& f, std::string& out) {
  int64_t length = 0;
  if (f.length(length) != FileError::None) return false;
  out.assign(static_cast<size_t>(length), '\0');
  int64_t got = 0;
  if (length > 0 && f.read(0, out.data(), length, got) != FileError::None) return false;
  out.resize(static_cast<size_t>(got));
  return true;
}

// The main file must open and read or the load fails; the auxiliary file is optional, and wantAux
// reports whether it opened. An empty password is passed as null to both files. Once the auxiliary
// file has opened, failing to read it fails the load too.
bool load(const std::string& path, const std::string& password, Files& files, bool& wantAux) {
  std::string mainPath = completeDatabaseName(path);
  if (CipherFile::open(mainPath.c_str(), Access::ReadOnly, SharingMode::Shared, files.main) !=
      FileError::None) {
    return false;
  }
  files.main->setPassword(password.empty() ? nullptr : password.c_str());
  if (!readAll(*files.main, files.mainBytes)) return false;
  std::string auxPath = auxiliaryFileName(mainPath);
  wantAux = CipherFile::open(auxPath.c_str(), Access::ReadOnly, SharingMode::Shared, files.aux) ==
            FileError::None;
  if (wantAux) {
    files.aux->setPassword(password.empty() ? nullptr : password.c_str());
    if (!readAll(*files.aux, files.auxBytes)) return false;
  }
  return true;
}

// Raw byte pointer into loaded bytes at pos; nothing here checks the range, so each caller
// compares lengths first.
const uint8_t* at(const std::string& s, int64_t pos) {
  return reinterpret_cast<const uint8_t*>(s.data()) + pos;
}

}  // namespace

WalkResult walkDatabase(const std::string& path, const std::string& password) {
  WalkResult r;
  Files files;
  bool hasAux = false;
  if (!load(path, password, files, hasAux)) return r;
  const std::string& m = files.mainBytes;
  auto problem = [&](const std::string& text) { r.problems.push_back(text); };
  // The fixed header ends where the field table starts, so anything shorter cannot be decoded and
  // the walk stops with opened false.
  if (static_cast<int64_t>(m.size()) < FIELDS_POSITION) {
    problem("main file shorter than its header");
    return r;
  }
  DatabaseHeader header = DatabaseHeader::decode(at(m, 0));
  int32_t fieldCount = getInt32(at(m, FIELD_COUNT_POSITION));
  int64_t dataStart = dataStartFor(fieldCount);
  // A non-positive field count or record size makes the record loop meaningless, and a zero size
  // would divide by zero when whole is computed, so the walk stops here.
  if (fieldCount <= 0 || static_cast<int64_t>(m.size()) < dataStart || header.recordSize <= 0) {
    problem("bad field table");
    return r;
  }
  std::vector<FieldDescriptor> fields;
  for (int32_t i = 0; i < fieldCount; ++i) {
    fields.push_back(FieldDescriptor::decode(at(m, FIELDS_POSITION + FIELD_DESCRIPTOR_SIZE * i)));
  }
  r.recordCount = header.recordCount;
  // Widened to 64 bits before multiplying. E.g. a dataStart of 100 and 3 records of 40 bytes
  // expect 220 bytes; a mismatch is reported, but the walk goes on over the whole records present.
  int64_t expected = dataStart + int64_t{header.recordCount} * header.recordSize;
  if (static_cast<int64_t>(m.size()) != expected) {
    problem("main file length " + std::to_string(m.size()) + " != " + std::to_string(expected));
  }

  AuxHeader aux;
  const std::string& a = files.auxBytes;
  // An auxiliary file too short for its header, or for blockCount blocks, is reported and then
  // treated as absent, so every chain below reports leaving the file and the free list is not
  // walked.
  if (hasAux) {
    if (static_cast<int64_t>(a.size()) < AUX_HEADER_SIZE) {
      problem("aux header short");
      hasAux = false;
    } else {
      aux = AuxHeader::decode(at(a, 0));
      r.blockCount = aux.blockCount;
      r.freeBlockCount = aux.freeBlockCount;
      if (aux.blockCount < 1 || static_cast<int64_t>(a.size()) < aux.blockCount * AUX_BLOCK_SIZE) {
        problem("aux file holds fewer than blockCount blocks");
        hasAux = false;
      }
    }
  }
  // owner of each block: "free", or the record that uses it
  std::map<int32_t, std::string> owner;
  // Block b starts at b times the block size; valid block numbers run from 1 to blockCount - 1
  // throughout this walk.
  auto blockHeader = [&](int32_t b, int32_t& prev, int32_t& next, int32_t& length) {
    AuxBlock::decodeHeader(at(a, b * AUX_BLOCK_SIZE), prev, next, length);
  };

  std::set<int32_t> serials;
  // Only records that fit wholly in the file are walked: the smaller of recordCount and the
  // complete records present, so a truncated file is read no further than its end.
  const int64_t whole = std::min<int64_t>(header.recordCount,
                                          (static_cast<int64_t>(m.size()) - dataStart) / header.recordSize);
  for (int64_t i = 0; i < whole; ++i) {
    const uint8_t* rec = at(m, dataStart + i * header.recordSize);
    int32_t serial = getInt32(rec);
    std::string who = "record " + std::to_string(i + 1);
    // Deleted records carry the negated serial, so the absolute value must be unique across live
    // and deleted records alike; e.g. 7 and -7 clash.
    int32_t key = serial < 0 ? -serial : serial;
    if (serial == 0) problem(who + " has serial 0");
    if (!serials.insert(key).second) problem(who + " repeats serial " + std::to_string(key));
    // Fields are joined with '|', so two images compare equal only when the serial, every field's
    // bytes and every chain's data match.
    std::string image = std::to_string(serial) + "|";
    for (const FieldDescriptor& f : fields) {
      int64_t width = f.width();
      // A field that would reach past the record is reported for each record and left out of its
      // image.
      if (f.offset < 0 || f.offset + width > header.recordSize) {
        problem("field outside the record");
        continue;
      }
      if (!isChainField(f.fieldType())) {
        image.append(reinterpret_cast<const char*>(rec + f.offset), static_cast<size_t>(width));
        image += "|";
        continue;
      }
      // A chain field holds the number of its first block; 0 is an empty chain and gives an empty
      // "chain:" entry.
      int32_t b = getInt32(rec + f.offset);
      std::string data;
      std::set<int32_t> seen;
      // Each block's prev link must name the block before it in this chain, and the first block's
      // must be 0.
      int32_t prevExpected = 0;
      while (b != 0) {
        if (!hasAux || b < 1 || b >= aux.blockCount) {
          problem(who + " chain leaves the file at " + std::to_string(b));
          break;
        }
        // seen catches a loop within this one chain; owner, below, catches a block shared with
        // another record.
        if (!seen.insert(b).second) {
          problem(who + " chain loops at " + std::to_string(b));
          break;
        }
        // The first claimant keeps the block and a later one is reported with both names.
        // Free-list blocks are claimed only after all records, so a clash with them is reported
        // from the free-list side.
        auto [it, fresh] = owner.emplace(b, who);
        if (!fresh) problem("block " + std::to_string(b) + " used by " + who + " and " + it->second);
        int32_t prev, next, length;
        blockHeader(b, prev, next, length);
        if (prev != prevExpected) problem(who + " block " + std::to_string(b) + " prev link");
        // A length outside 1 up to the data size cannot be read as data, so the chain stops here;
        // the data of earlier blocks stays in the image.
        if (length < 1 || length > AUX_DATA_SIZE) {
          problem(who + " block " + std::to_string(b) + " length " + std::to_string(length));
          break;
        }
        // Only the last block may be partly filled: any block with a successor must be full.
        if (next != 0 && length != AUX_DATA_SIZE) problem(who + " block not full before the last");
        const uint8_t* d = at(a, b * AUX_BLOCK_SIZE + AUX_BLOCK_HEADER_SIZE);
        // Bytes past length must be zero; only the first nonzero one is reported for each block.
        for (int32_t k = length; k < AUX_DATA_SIZE; ++k) {
          if (d[k] != 0) {
            problem(who + " block " + std::to_string(b) + " bytes after length");
            break;
          }
        }
        data.append(reinterpret_cast<const char*>(d), static_cast<size_t>(length));
        prevExpected = b;
        b = next;
      }
      image += "chain:" + data + "|";
    }
    r.allRecords.push_back(image);
    // Records with a negative serial go to allRecords only.
    if (serial > 0) r.liveRecords.push_back(image);
  }

  // The free list is walked for exactly freeBlockCount blocks from firstFreeBlock, with the same
  // prev-link rule as chains; a free block must have length 0 and belong to no record.
  if (hasAux) {
    int32_t b = aux.firstFreeBlock;
    int32_t prevExpected = 0;
    for (int32_t n = 0; n < aux.freeBlockCount; ++n) {
      if (b < 1 || b >= aux.blockCount) {
        problem("free list leaves the file after " + std::to_string(n) + " blocks");
        break;
      }
      auto [it, fresh] = owner.emplace(b, "free");
      if (!fresh) {
        problem("free block " + std::to_string(b) + " also " + it->second);
        // A repeated block, whether the list loops back on itself or a record holds it, ends the
        // walk.
        break;
      }
      int32_t prev, next, length;
      blockHeader(b, prev, next, length);
      if (prev != prevExpected) problem("free block " + std::to_string(b) + " prev link");
      if (length != 0) problem("free block " + std::to_string(b) + " has length");
      prevExpected = b;
      b = next;
    }
    // After freeBlockCount blocks the last next link should be 0; anything else means the list
    // runs on past its count.
    if (b != 0 && aux.freeBlockCount > 0) problem("free list longer than freeBlockCount");
    // Blocks reached neither from a chain nor from the free list are counted, not reported as
    // problems.
    for (int32_t k = 1; k < aux.blockCount; ++k) {
      if (owner.count(k) == 0) ++r.leakedBlocks;
    }
  }
  r.opened = true;
  return r;
}

// Follows the free list the way walkDatabase does, but checks only that each block number is in
// range and lies inside the file, returning an empty list on any breach. Loops are not detected;
// freeBlockCount bounds the walk.
std::vector<int32_t> freeList(const std::string& path, const std::string& password) {
  Files files;
  bool hasAux = false;
  std::vector<int32_t> list;
  if (!load(path, password, files, hasAux) || !hasAux ||
      static_cast<int64_t>(files.auxBytes.size()) < AUX_HEADER_SIZE) {
    return list;
  }
  AuxHeader aux = AuxHeader::decode(at(files.auxBytes, 0));
  int32_t b = aux.firstFreeBlock;
  for (int32_t n = 0; n < aux.freeBlockCount; ++n) {
    if (b < 1 || b >= aux.blockCount ||
        static_cast<int64_t>(files.auxBytes.size()) < (b + 1) * AUX_BLOCK_SIZE) {
      return {};
    }
    list.push_back(b);
    int32_t prev, next, length;
    AuxBlock::decodeHeader(at(files.auxBytes, b * AUX_BLOCK_SIZE), prev, next, length);
    b = next;
  }
  return list;
}

}  // namespace sgb::test
