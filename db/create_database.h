// Writing a new, empty database: the main file and, when a field holds a
// chain (bytes or memo), its auxiliary file.  A tool function for sgbdb's
// create command and for test fixtures; opening never creates anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/format.h"

namespace sgb {

struct NewField {
  std::string gbkName;  // 1 to 16 bytes, by the rule of names
  FieldType type = FieldType::Int;
  int32_t size = 0;  // Text only: > 0; ignored (stored as 0) for other types
};

// Creates the main file gbkMainPath (completed with "EDB" as the open
// completes names) and, with a chain field, its "EDT" file beside it.
// A non-empty password makes a protected database.  Never overwrites: an
// existing main file gives -2, an existing auxiliary file -50, and nothing
// is left behind by a failed creation.  Returns 0 or a status:
//   -16 no field, -17 a type outside 1..12, -18 a name empty, longer than 16
//   bytes or breaking the rule of names (isValidName), -19 a text size <= 0 or a record larger
//   than 0x7FFFFFFF bytes, -20 two names equal ignoring ASCII case, or a
//   file error's status (a missing directory gives -3).
[[nodiscard]] int32_t createDatabaseFiles(const char* gbkMainPath, const std::vector<NewField>& fields,
                            const char* gbkPassword);

// The main file's name as open completes it: "." and "EDB" appended when
// the last component has no ".", "EDB" when it ends in ".".
std::string completeDatabaseName(const std::string& gbkName);
// The auxiliary file's name: the part from the last "." of the last
// component replaced by ".EDT" ("." and "EDT" appended without one).
std::string auxiliaryFileName(const std::string& gbkMainPath);

}  // namespace sgb
