// sgbdb check: verifies the structure of both files of a database.
#include <string>

#include "cli/command.h"
#include "cli/database_command.h"
#include "cli/output.h"
#include "db/check.h"

namespace sgb::cli {

namespace {

// Opens the database read-only and runs checkDatabase on it. A nonzero report status means the
// check itself could not finish, and it goes to session.fail before anything is printed; otherwise
// every finding is printed, in report order.
int runCheck(const Options& options) {
  if (options.positional.size() != 1) return reportError("check takes one FILE", EXIT_USAGE);
  return runWithDatabase(options, Access::ReadOnly, [&](Session& session) {
    DatabaseFile& db = session.db();
    CheckReport report = checkDatabase(db);
    if (report.status != 0) return session.fail(report.status);
    std::string out;
    int corrupt = 0, warnings = 0;
    // Each finding is printed with its kind and also counted, so that the summary line and the
    // exit code can be decided after the loop.
    for (const CheckFinding& f : report.findings) {
      out += f.corrupt ? "corrupt: " : "warning: ";
      out += f.message + "\n";
      (f.corrupt ? corrupt : warnings)++;
    }
    if (corrupt == 0) {
      // For example, 0 violations and 2 warnings give "ok (" plus countOf(2, "warning") plus ")".
      out += warnings == 0 ? "ok\n" : "ok (" + countOf(warnings, "warning") + ")\n";
    } else {
      // Once anything is corrupt, both counts are printed, even when the warning count is 0.
      out += countOf(corrupt, "violation") + ", " + countOf(warnings, "warning") + "\n";
    }
    printOut(out);
    // Warnings alone never make the command fail; only a corrupt finding does.
    return corrupt == 0 ? EXIT_OK : EXIT_FAILED;
  });
}

}  // namespace

const Command CHECK_COMMAND = {
    "check",
    "Verify the structure of the database and its auxiliary file.",
    "check FILE [--password-file F | --password P] [--wait MS]",
    "Prints each violation (\"corrupt: ...\") and each warning (\"warning: ...\",\n"
    "e.g. a leaked block, bytes after the last record).  Exit code 0 when\n"
    "nothing is corrupt, warnings allowed; 1 when something is.\n",
    {{}, {}},
    true,
    runCheck,
};

}  // namespace sgb::cli
