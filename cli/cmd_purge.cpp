// sgbdb purge: removes every record marked deleted.
#include "cli/command.h"
#include "cli/database_command.h"
#include "cli/output.h"
#include "db/cursor.h"
#include "db/delete_purge.h"
#include "db/status.h"

namespace sgb::cli {

namespace {

// Purges in place, then reports the drop in the record count.
int runPurge(const Options& options) {
  if (options.positional.size() != 1) return reportError("purge takes one FILE", EXIT_USAGE);
  return runWithDatabase(options, Access::ReadWrite, [&](Session& session) {
    DatabaseFile& db = session.db();
    int32_t before = 0, after = 0;
    // The count before the purge is read here, since the purge gives back only success or failure.
    if (int32_t status = readRecordCount(db, before); status != 0) return session.fail(status);
    if (!purgeDeletedRecords()) return session.fail(dbStatus());
    // For example, with 10 records before, 3 purged and 5 added by another process, after is 12,
    // and the line printed is countOf(0, "record").
    if (int32_t status = readRecordCount(db, after); status != 0) return session.fail(status);
    // Another process may add between the counts; it never removes.
    printOut("purged " + countOf(before > after ? before - after : 0, "record") + "\n");
    return EXIT_OK;
  });
}

}  // namespace

const Command PURGE_COMMAND = {
    "purge",
    "Remove every record marked deleted and free its memo and byte-set blocks.",
    "purge FILE [--password-file F | --password P] [--wait MS]",
    "The records that stay keep their order; their numbers close up.  Prints\n"
    "\"purged N records\".\n",
    {{}, {}},
    true,
    runPurge,
};

}  // namespace sgb::cli
