// Deletion marks and purging of marked records.
#pragma once

#include <cstdint>

#include "db/cipher_file.h"

namespace sgb {

// Marks the current record deleted (negates its serial).  Sets DbStatus.
[[nodiscard]] bool deleteRecord();
// Removes every marked record, compacting the file in place and freeing the
// records' chains; the cursor goes to record 0.  Sets DbStatus.
[[nodiscard]] bool purgeDeletedRecords();
// Puts a whole chain at the front of the free list and trims free blocks at
// the end of the auxiliary file.  Returns a status code.
[[nodiscard]] int32_t freeChain(CipherFile* aux, int32_t first);

}  // namespace sgb
