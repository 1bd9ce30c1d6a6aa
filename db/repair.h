// Repairing a damaged database in place so that the structural check finds
// it clean, losing nothing that can still be read.
//
// The database is opened alone (no other process may open it meanwhile),
// then looked at whole before anything is written:
//   - records that the file holds whole after the last counted one are taken
//     back when their serials are live, below nextSerial and carried by no
//     counted record (a lowered recordCount); what follows is cut away;
//   - the second of two records with one serial is removed when the two are
//     byte-identical (what an interrupted compaction leaves); otherwise, and
//     for serial 0, the record gets a new serial;
//   - nextSerial is raised above every serial in the file;
//   - every chain is read in record order; a chain that cannot be read (a
//     block out of range, a loop, a block of an earlier chain, a length out
//     of 1 to 500) leaves its field empty, and the field is named; a chain
//     that reads but is badly linked or packed is written again into its own
//     first blocks, its value unchanged;
//   - every block of the auxiliary file that no chain uses goes onto a free
//     list rebuilt in block order; free blocks at the end are cut away and
//     the auxiliary header's counts are set from what is there.
// A rollback journal that a writer left behind is rolled back first.  When
// something must change, both files are first copied byte for byte to the
// main file's path plus ".bak" and the auxiliary file's path plus ".bak"
// (never replacing an existing file, synced), then every change is made in
// one transaction: after a crash the next open finds the files as they were
// or as repaired, and when the repair reports success they are on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sgb {

struct RepairReport {
  // 0 when the repair ran (whether or not it changed anything); otherwise
  // the status that stopped it, and nothing was changed.
  int32_t status = 0;
  std::string error;               // UTF-8: what stopped it, when the status says too little
  std::vector<std::string> steps;  // UTF-8: every change made, in order
  std::string mainBackup, auxBackup;  // GBK paths of the copies made, else empty
};

// fileName is completed with ".EDB" like the open's; password null or empty
// for a plain database.  Does not touch the table of open databases or
// DbStatus.  The database must not be open in this process.
RepairReport repairDatabase(const char* gbkFileName, const char* gbkPassword);

}  // namespace sgb
