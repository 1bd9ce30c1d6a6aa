// A structural walk over a database's two files, independent of the
// engine's own commands: what tests use to show that a failure left the
// files sound and no record lost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sgb::test {

struct WalkResult {
  bool opened = false;                // both files could be read
  std::vector<std::string> problems;  // corruption; empty when sound
  int32_t leakedBlocks = 0;           // neither in a chain nor free (allowed)
  int32_t recordCount = 0;
  int32_t blockCount = 0;
  int32_t freeBlockCount = 0;
  // Every live record (positive serial) as one string: the serial, then
  // each field's bytes, chains replaced by their data.
  std::vector<std::string> liveRecords;
  // The same for every record, deleted ones included, in file order.
  std::vector<std::string> allRecords;
};

// Reads the main file (gbk path as given to open, completed) and its
// auxiliary file through the cipher layer and checks: file lengths against
// recordCount and blockCount; each chain's blocks in range, no cycle, all
// but the last full, the last 1 to 500 bytes, prevBlock links, zero bytes
// after length; the free list freeBlockCount long, linked both ways, every
// length 0; no block used twice; no two records with one serial.
WalkResult walkDatabase(const std::string& gbkMainPath, const std::string& password = "");

// The chain numbers of the free list in order (empty on any damage).
std::vector<int32_t> freeList(const std::string& gbkMainPath, const std::string& password = "");

}  // namespace sgb::test
