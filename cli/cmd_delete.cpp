// sgbdb delete: marks records deleted by number.
#include <charconv>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/database_command.h"
#include "cli/output.h"
#include "db/cursor.h"
#include "db/delete_purge.h"
#include "db/status.h"

namespace sgb::cli {

namespace {

// Every number is parsed before the database is opened, so one bad argument leaves the files
// untouched and ends with EXIT_USAGE.
int runDelete(const Options& options) {
  if (options.positional.size() < 2) {
    return reportError("delete takes FILE and NUMBER...", EXIT_USAGE);
  }
  std::vector<int32_t> numbers;
  for (size_t i = 1; i < options.positional.size(); ++i) {
    const std::string& s = options.positional[i];
    int32_t n = 0;
    // The whole text must be an int32_t. For example, "3a", "" and values beyond the int32_t range
    // all fail.
    auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
      return reportError("\"" + s + "\" is not a record number", EXIT_USAGE);
    }
    numbers.push_back(n);
  }
  return runWithDatabase(options, Access::ReadWrite, [&](Session& session) {
    DatabaseFile& db = session.db();
    int32_t count = 0;
    // The count is read from the file after it is opened read-write, not taken from the command
    // line.
    if (int32_t status = readRecordCount(db, count); status != 0) {
      return session.fail(status);
    }
    // The engine moves a number beyond the ends to the first or last record;
    // here it is refused before anything is marked.
    for (int32_t n : numbers) {
      // For example, with 5 records, the numbers "2 7" are refused because of 7, and record 2 is
      // never marked.
      if (n < 1 || n > count) {
        return reportError("nothing deleted: no record " + std::to_string(n) + " (the database has " +
                           std::to_string(count) + ")");
      }
    }
    for (int32_t n : numbers) {
      // goToRecord moves the cursor and deleteRecord marks the record under it. The first failure
      // stops the loop, after the earlier numbers have already been passed to deleteRecord.
      if (!goToRecord(n) || !deleteRecord()) return session.fail(dbStatus());
    }
    // The count is the number of arguments, so a number given twice is counted twice.
    printOut("deleted " + countOf(static_cast<int64_t>(numbers.size()), "record") + "\n");
    return EXIT_OK;
  });
}

}  // namespace

const Command DELETE_COMMAND = {
    "delete",
    "Mark records deleted by their numbers (purge removes them).",
    "delete FILE [--password-file F | --password P] [--wait MS] NUMBER...",
    "NUMBER is the record's number from 1 as list shows it.  A number outside\n"
    "1 to the record count is refused before any record is marked.  Prints\n"
    "\"deleted N records\".\n",
    {{}, {}},
    true,
    runDelete,
};

}  // namespace sgb::cli
