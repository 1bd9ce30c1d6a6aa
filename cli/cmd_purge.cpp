// sgbdb purge: removes every record marked deleted.
#include "cli/command.h"
#include "cli/database_command.h"
#include "cli/output.h"
#include "db/delete_purge.h"
#include "db/status.h"

namespace sgb::cli {

namespace {

int runPurge(const Options& options) {
  if (options.positional.size() != 1) return reportError("purge takes one FILE", EXIT_USAGE);
  return runWithDatabase(options, Access::ReadWrite, [&](Session& session) {
    if (!purgeDeletedRecords()) return session.fail(dbStatus());
    return EXIT_OK;
  });
}

}  // namespace

const Command PURGE_COMMAND = {
    "purge",
    "Remove every record marked deleted and free its memo and byte-set blocks.",
    "purge FILE [--password P] [--wait MS]",
    "The records that stay keep their order; their numbers close up.\n",
    {{}, {}},
    true,
    runPurge,
};

}  // namespace sgb::cli
