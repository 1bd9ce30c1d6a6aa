// Raw reads for tools that look inside an open database (sgbdb, the
// structural check): a record's serial, the live counts of the header and
// the auxiliary header.  Each takes the lock that covers the bytes it reads
// for the duration of the read.  None sets DbStatus; each returns a status.
#pragma once

#include <cstdint>

#include "db/database.h"
#include "db/format.h"

namespace sgb {

// The serial of record r (0-based): the record's first 4 bytes, negative for
// a record marked deleted.  Under the record lock.  -60 for r < 0 or a record
// beyond the end of the file, -62 for a short read.
[[nodiscard]] int32_t readRecordSerial(DatabaseFile& db, int32_t r, int32_t& serial);

// recordCount and nextSerial as they stand in the file now (not the copy
// taken at open), under the count lock.  -65 for a short read.
[[nodiscard]] int32_t readLiveCounts(DatabaseFile& db, int32_t& recordCount, int32_t& nextSerial);

// The auxiliary header as it stands in the file now, under the auxiliary
// header lock, unchecked (a tool shows or checks whatever is there).  -59
// without an auxiliary file or for a short read.
[[nodiscard]] int32_t readLiveAuxHeader(DatabaseFile& db, AuxHeader& header);

}  // namespace sgb
