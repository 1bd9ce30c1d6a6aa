// sgbdb import: appends the rows of a CSV file, all or none checked first.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/csv.h"
#include "cli/database_command.h"
#include "cli/field_values.h"
#include "cli/output.h"
#include "db/add_record.h"
#include "db/cursor.h"
#include "db/status.h"
#include "value/encoding.h"

namespace sgb::cli {

namespace {

int runImport(const Options& options) {
  if (options.positional.size() != 1) return reportError("import takes one FILE", EXIT_USAGE);
  const std::string* in = options.value("csv");
  if (!in) return reportError("import needs --csv IN", EXIT_USAGE);
  std::ifstream file(*in, std::ios::binary);
  if (!file) return reportError("cannot read " + *in);
  std::ostringstream content;
  content << file.rdbuf();
  const std::string text = content.str();
  if (!isValidUtf8(text)) return reportError(*in + " is not UTF-8; nothing imported");
  std::vector<CsvRow> rows;
  int64_t badLine = 0;
  std::string error;
  if (!parseCsv(text, rows, badLine, error)) {
    return reportError(*in + ": line " + std::to_string(badLine) + ": " + error +
                       "; nothing imported");
  }
  return runWithDatabase(options, Access::ReadWrite, [&](Session& session) {
    DatabaseFile& db = session.db();
    if (rows.empty()) return reportError(*in + ": no header row; nothing imported");
    const CsvRow& header = rows[0];
    for (int32_t i = 0; i < db.fieldCount; ++i) {
      std::string name = gbkToUtf8(db.fields[i].nameView());
      if (static_cast<int64_t>(header.cells.size()) != db.fieldCount || header.cells[i] != name) {
        return reportError(*in + ": line " + std::to_string(header.line) +
                           ": the header row does not name the fields (field " +
                           std::to_string(i + 1) + " is \"" + name + "\"); nothing imported");
      }
    }
    // Every row is checked before the first is added.
    std::vector<std::vector<Value>> records;
    for (size_t r = 1; r < rows.size(); ++r) {
      std::vector<Value> values;
      if (!parseRecordValues(db, rows[r].cells, values, error)) {
        return reportError(*in + ": line " + std::to_string(rows[r].line) + ": " + error +
                           "; nothing imported");
      }
      records.push_back(std::move(values));
    }
    for (size_t r = 0; r < records.size(); ++r) {
      if (!goToLastRecord() || !addRecord(records[r])) {
        int32_t status = dbStatus();
        printErr("sgbdb: " + std::to_string(r) + " of " + std::to_string(records.size()) +
                 " records imported before the failure\n");
        return session.fail(status);
      }
    }
    printErr("imported " + std::to_string(records.size()) + " records\n");
    return EXIT_OK;
  });
}

}  // namespace

const Command IMPORT_COMMAND = {
    "import",
    "Append the rows of a CSV file as records; every row is checked first.",
    "import FILE --csv IN [--password P] [--wait MS]",
    "IN is UTF-8 CSV (RFC 4180) whose first row names the fields in order, as\n"
    "export writes it; each further row gives one value per field in the\n"
    "forms add takes.  When any row is wrong nothing is added and the line of\n"
    "the first bad row is named.\n",
    {{}, {"csv"}},
    true,
    runImport,
};

}  // namespace sgb::cli
