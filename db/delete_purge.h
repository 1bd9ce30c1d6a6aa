// Deletion marks and purging of marked records.
#pragma once

namespace sgb {

// Marks the current record deleted (negates its serial).  Sets DbStatus.
[[nodiscard]] bool deleteRecord();
// Removes every marked record, compacting the file in place and freeing the
// records' chains; the cursor goes to record 0.  Sets DbStatus.
[[nodiscard]] bool purgeDeletedRecords();

}  // namespace sgb
