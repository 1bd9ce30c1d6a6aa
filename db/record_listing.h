// Reading records for a listing (sgbdb list, export and find, the window's
// search results): the values of chosen fields of a run of records, read a
// group of records at a time instead of one command per field.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "db/database.h"
#include "value/value.h"

namespace sgb {

// One record of a listing.
struct RecordValues {
  int32_t record = 0;  // 0-based
  int32_t serial = 0;  // as stored: negative when marked deleted
  // One per field asked for: the value that readField gives for it, and the
  // status that readField sets (not 0: the value is the type's empty value,
  // as for a damaged chain).
  std::vector<Value> values;
  std::vector<int32_t> statuses;
};

// Reads the records first .. end - 1 of db in file order, deleted ones
// included, and hands each to take until take returns false.  fields:
// 1-based numbers; a number that names no field is readField's runtime
// error.  Each record reads as its serial read (readRecordSerial) and a
// readField per field would read it, with the same values and statuses,
// and a value that cannot be read does not stop the listing.  A record that
// cannot be read at all ends it with the status that its serial read gives
// (a lock held elsewhere beyond lockWaitTimeout, a short read), or -60 for
// a record at or past the record count; the records before it have been
// handed over.  Returns 0 or that status.  Neither the cursor nor DbStatus
// changes, and take runs with no lock held.
[[nodiscard]] int32_t listRecords(DatabaseFile& db, int32_t first, int32_t end,
                                  const std::vector<int32_t>& fields,
                                  const std::function<bool(RecordValues&)>& take);

}  // namespace sgb
