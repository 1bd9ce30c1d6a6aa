// sgbdb import: appends the rows of a CSV file, all or none checked first.
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/csv_import.h"
#include "cli/database_command.h"
#include "cli/output.h"
#include "db/add_record.h"
#include "db/cursor.h"
#include "db/status.h"

namespace sgb::cli {

namespace {

int runImport(const Options& options) {
  if (options.positional.size() != 1) return reportError("import takes one FILE", EXIT_USAGE);
  const std::string* in = options.value("csv");
  if (!in) return reportError("import needs --csv IN", EXIT_USAGE);
  if (*in == "-") {
    const std::string* file = options.value("password-file");
    const std::string* password = options.value("password");
    if ((file && *file == "-") || (password && *password == "?")) {
      return reportError("--csv - and the password cannot both come from standard input",
                         EXIT_USAGE);
    }
  }
  std::vector<CsvRow> rows;
  std::string error;
  if (!readCsvInput(*in, rows, error)) return reportError(error + "; nothing imported");
  return runWithDatabase(options, Access::ReadWrite, [&](Session& session) {
    // Every row is checked before the first is added.
    std::vector<std::vector<Value>> records;
    if (!parseImportRows(session.db(), *in, rows, records, error)) {
      return reportError(error + "; nothing imported");
    }
    for (size_t r = 0; r < records.size(); ++r) {
      if (!goToLastRecord() || !addRecord(records[r])) {
        int32_t status = dbStatus();
        printErr("sgbdb: " + std::to_string(r) + " of " + countOf(static_cast<int64_t>(records.size()), "record") +
                 " imported before the failure\n");
        return session.fail(status);
      }
    }
    printOut("imported " + countOf(static_cast<int64_t>(records.size()), "record") + "\n");
    return EXIT_OK;
  });
}

}  // namespace

const Command IMPORT_COMMAND = {
    "import",
    "Append the rows of a CSV file as records; every row is checked first.",
    "import FILE --csv IN [--password-file F | --password P] [--wait MS]",
    "IN is UTF-8 CSV (RFC 4180) whose first row names the fields in order, as\n"
    "export writes it; each further row gives one value per field in the\n"
    "forms add takes.  IN \"-\" reads standard input.  When any row is wrong\n"
    "nothing is added and the line of the first bad row is named.  Prints\n"
    "\"imported N records\".\n",
    {{}, {"csv"}},
    true,
    runImport,
};

}  // namespace sgb::cli
