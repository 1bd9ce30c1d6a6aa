// How sgbdb tells an engine failure: the file, the status and its message
// from the engine's table, and, where the tool can tell, the likely cause
// and what to do, in English:
//
//   sgbdb: notes.edb: -13 加锁文件失败 (another process holds a lock: retry with --wait MS)
//
// The cause is found after the failure by looking at the files (is the
// file there, a folder, writable, on a read-only file system?); nothing is
// changed by looking.
#pragma once

#include <cstdint>
#include <string>

namespace sgb::cli {

struct FailurePlace {
  std::string file;      // the FILE argument as given (UTF-8 or raw bytes)
  std::string gbkName;   // the same name as the engine received it
  bool writing = false;  // the database was opened for writing
  // For -78: whether a password was given (by option, file, environment
  // or typed at the prompt).
  bool passwordGiven = false;
};

// The likely cause of status at place, "" when the tool cannot tell.
std::string likelyCause(int32_t status, const FailurePlace& place);

// "sgbdb: FILE: CODE MESSAGE (cause)" on stderr.  Returns EXIT_FAILED.
[[nodiscard]] int reportFailure(int32_t status, const FailurePlace& place);

}  // namespace sgb::cli
