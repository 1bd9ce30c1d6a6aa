// The structural check of an open database: every rule that the main file
// and its auxiliary file must satisfy, each violation reported.  Used by
// sgbdb check, by tests and by the fuzz target.
//
// Rules: the main file holds recordCount whole records after the field
// table (bytes beyond them are a warning: an add that failed leaves them);
// every field lies inside the record after the serial; every record has a
// serial other than 0, below nextSerial, and no two records share one
// (compared without the deletion sign); the auxiliary file holds blockCount
// blocks (more is a warning) and its header is in range; every chain of a
// record, deleted or not, uses block numbers 1 to blockCount - 1, has no
// cycle, links prevBlock to the block before it (0 for the first), fills
// every block but the last (500 bytes), uses 1 to 500 bytes of the last and
// keeps zero bytes after length; the free list is freeBlockCount blocks
// long, linked both ways, every block with length 0 (the head's prevBlock
// is not looked at: taking the head off the list leaves the next block's
// prevBlock as it was); no block belongs to two chains or to a chain and
// the free list.  A block that is neither free nor used is leaked: a
// warning, since an interrupted allocation may leave one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"

namespace sgb {

struct CheckFinding {
  bool corrupt = false;  // false: a warning
  std::string message;   // UTF-8 (plain ASCII: fields and records by number)
};

struct CheckReport {
  // 0 when the check ran; otherwise the status that stopped it (a lock held
  // by another process, a file error).
  int32_t status = 0;
  std::vector<CheckFinding> findings;
  [[nodiscard]] bool corrupt() const;
};

// Checks both files of db as they stand now.  Holds the exclusive section of
// the main file and the whole-file lock of the auxiliary file meanwhile, so
// no other process changes them during the check.  Does not set DbStatus and
// changes nothing.
[[nodiscard]] CheckReport checkDatabase(DatabaseFile& db);

}  // namespace sgb
