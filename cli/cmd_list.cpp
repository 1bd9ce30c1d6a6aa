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

int runList(const Options& options) {
  if (options.positional.size() != 1) return reportError("list takes one FILE", EXIT_USAGE);
  return runWithDatabase(options, Access::ReadOnly, [&](Session& session) {
    DatabaseFile& db = session.db();
    int32_t count = 0;
    if (int32_t status = readRecordCount(db, count); status != 0) return session.fail(status);
    std::vector<RecordRow> rows;
    for (int32_t r = 0; r < count; ++r) {
      db.cursor = r;
      RecordRow row;
      if (int32_t status = readCurrentRecord(db, row); status != 0) return session.fail(status);
      rows.push_back(std::move(row));
    }
    printRecords(db, rows, options.json);
    return EXIT_OK;
  });
}

}  // namespace

const Command LIST_COMMAND = {
    "list",
    "List every record with its number, serial, deletion mark and values.",
    "list FILE [--password-file F | --password P] [--wait MS] [--json]",
    "Records marked deleted but not yet purged are listed too.\n"
    "  --json  one JSON object: {\"fields\":[...],\"records\":[{\"number\",\"serial\",\n"
    "          \"deleted\",\"values\"}]}\n",
    {{"json"}, {}},
    true,
    runList,
};

}  // namespace sgb::cli
