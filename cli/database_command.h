// The frame of every command that opens a database: the options they all
// take, declared once, and the one runner that opens the database named by
// the first argument, runs the command's work on it, reports a failed open
// and closes the database again on every path.
//
// A command checks what it can before the database is opened (the number of
// arguments, their forms, an input file) and then hands its work to
// runWithDatabase.  The work reports its own failures through
// Session::fail, so that an engine status is told the same way everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/options.h"
#include "db/database.h"

namespace sgb::cli {

// --password P and --wait MS: the options of every command that opens a
// database (the dispatcher adds them to such a command's own options).
extern const OptionSet DATABASE_OPTIONS;

enum class Access { ReadOnly, ReadWrite };

// One command's use of its database, open while the work runs.
class Session {
 public:
  Session(DatabaseFile& db, std::string utf8File) : db_(db), file_(std::move(utf8File)) {}
  DatabaseFile& db() { return db_; }
  // The FILE argument as given.
  const std::string& file() const { return file_; }
  // Reports an engine status of this database on stderr; returns the exit
  // code of a failure.
  int fail(int32_t status) const;

 private:
  DatabaseFile& db_;
  std::string file_;
};

using DatabaseWork = std::function<int(Session&)>;

// Applies --wait, opens options.positional[0] (completed with ".EDB" like
// the engine's open; "--password ?" asks on the terminal) in the shared
// mode, runs work and closes the database.  Returns work's exit code, or
// the failure of the open after reporting it.
// REQUIRES: options.positional is not empty.
int runWithDatabase(const Options& options, Access access, const DatabaseWork& work);

}  // namespace sgb::cli
