// One command's use of a database: applies --wait, opens the database
// (asking on the terminal for "--password ?") and closes it again when the
// command ends, on every path.
#pragma once

#include <cstdint>
#include <string>

#include "cli/options.h"
#include "db/database.h"

namespace sgb::cli {

class Session {
 public:
  explicit Session(const Options& options);
  ~Session();  // closes the database if open
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the UTF-8 file name (completed with ".EDB" like the engine's open)
  // in the shared mode.  Returns the status.
  [[nodiscard]] int32_t open(const std::string& utf8File, bool readOnly);
  DatabaseFile& db() { return *db_; }

 private:
  const Options& options_;
  DatabaseFile* db_ = nullptr;
};

}  // namespace sgb::cli
