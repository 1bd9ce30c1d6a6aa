// The frame of every command that opens a database: the options they all
// take, declared once, and the one runner that opens the database named by
// the first argument, runs the command's work on it, reports a failed open
// and closes the database again on every path.
//
// A command checks what it can before the database is opened (the number of
// arguments, their forms, an input file) and then hands its work to
// runWithDatabase.  The work reports engine failures through Session::fail,
// so that they are told the same way everywhere (see cli/failure.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/failure.h"
#include "cli/options.h"
#include "db/database.h"

namespace sgb::cli {

// --password P, --password-file F and --wait MS: the options of every
// command that opens a database (the dispatcher adds them to such a
// command's own options).
extern const OptionSet DATABASE_OPTIONS;

enum class Access { ReadOnly, ReadWrite };

// One command's use of its database, open while the work runs.
class Session {
 public:
  Session(DatabaseFile& db, const FailurePlace& place) : db_(db), place_(place) {}
  DatabaseFile& db() { return db_; }
  // Reports an engine status of this database on stderr; returns
  // EXIT_FAILED.
  [[nodiscard]] int fail(int32_t status) const { return reportFailure(status, place_); }

 private:
  DatabaseFile& db_;
  const FailurePlace& place_;
};

using DatabaseWork = std::function<int(Session&)>;

// Applies --wait, finds the password (cli/password_source.h; with none
// given and a terminal on standard input, a protected database is asked
// for), opens options.positional[0] (completed with ".EDB" like the
// engine's open) in the shared mode, runs work and closes the database.
// A password given for an unprotected database is refused with a plain
// message, except SGBDB_PASSWORD, which is meant for protected databases
// and is then left unused.  Returns work's exit code, or the failure of the
// open after reporting it.
// REQUIRES: options.positional is not empty.
[[nodiscard]] int runWithDatabase(const Options& options, Access access, const DatabaseWork& work);

}  // namespace sgb::cli
