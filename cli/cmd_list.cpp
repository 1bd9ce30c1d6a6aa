// sgbdb list: every record in file order.
#include <vector>

#include "cli/command.h"
#include "cli/database_command.h"
#include "cli/output.h"
#include "cli/records.h"
#include "db/cursor.h"
#include "db/status.h"

namespace sgb::cli {

namespace {

// Unlike export, every record is kept, including those marked deleted. All rows are gathered
// before printing.
int runList(const Options& options) {
  if (options.positional.size() != 1) return reportError("list takes one FILE", EXIT_USAGE);
  return runWithDatabase(options, Access::ReadOnly, [&](Session& session) {
    DatabaseFile& db = session.db();
    int32_t count = 0;
    // The count is read from the file as it stands when the database is opened.
    if (int32_t status = readRecordCount(db, count); status != 0) return session.fail(status);
    std::vector<RecordRow> rows;
    int64_t unreadable = 0;
    // Each row is moved into rows. Unreadable values are counted and named as they are met, and
    // the row is still listed.
    const int32_t status = readRecords(db, 0, count, [&](RecordRow& row) {
      unreadable += reportUnreadable(db, row);
      rows.push_back(std::move(row));
      return true;
    });
    if (status != 0) return session.fail(status);
    printRecords(db, rows, options.json);
    // The rows are already printed; finishReading turns the unreadable count into the exit code.
    return finishReading(unreadable);
  });
}

}  // namespace

const Command LIST_COMMAND = {
    "list",
    "List every record with its number, serial, deletion mark and values.",
    "list FILE [--password-file F | --password P] [--wait MS] [--json]",
    "Records marked deleted but not yet purged are listed too.  A value that\n"
    "cannot be read (a damaged memo) is listed empty (JSON: null) and named on\n"
    "stderr; the other records are still listed, and the exit code is 1.\n"
    "  --json  one JSON object: {\"fields\":[...],\"records\":[{\"number\",\"serial\",\n"
    "          \"deleted\",\"values\"}]}\n",
    {{"json"}, {}},
    true,
    runList,
};

}  // namespace sgb::cli
