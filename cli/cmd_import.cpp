// sgbdb import: appends the rows of a CSV file, every row or none.
//
// The file is read twice and never held whole: the first pass checks every
// row and keeps nothing; the second adds the rows in one batch, which the
// engine makes durable at the end with one journal and one sync per file,
// or leaves the database as it was.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/csv.h"
#include "cli/database_command.h"
#include "cli/field_values.h"
#include "cli/output.h"
#include "db/add_record.h"
#include "db/keystream.h"
#include "db/record_batch.h"
#include "db/status.h"
#include "value/encoding.h"

namespace sgb::cli {

namespace {

constexpr int64_t IMPORT_KEYSTREAM_CACHE = int64_t{16} << 20;

// Reads the rows of one pass and turns each into values for the fields.
class RowSource {
 public:
  RowSource(std::istream& in, const DatabaseFile& db) : reader_(in), db_(db) {}

  // The next row's values; false at the end or on an error (error() says).
  bool next(std::vector<Value>& values) {
    if (!reader_.next(row_)) {
      if (!reader_.error().empty()) error_ = lineText(reader_.badLine()) + reader_.error();
      return false;
    }
    for (const std::string& cell : row_.cells) {
      if (!isValidUtf8(cell)) {
        error_ = lineText(row_.line) + "not UTF-8";
        return false;
      }
    }
    if (!header_) {
      header_ = true;
      for (int32_t i = 0; i < db_.fieldCount; ++i) {
        std::string name = gbkToUtf8(db_.fields[i].nameView());
        if (static_cast<int64_t>(row_.cells.size()) != db_.fieldCount || row_.cells[i] != name) {
          error_ = lineText(row_.line) + "the header row does not name the fields (field " +
                   std::to_string(i + 1) + " is \"" + name + "\")";
          return false;
        }
      }
      return next(values);
    }
    values.clear();
    std::string why;
    if (!parseRecordValues(db_, row_.cells, values, why)) {
      error_ = lineText(row_.line) + why;
      return false;
    }
    return true;
  }
  bool sawHeader() const { return header_; }
  const std::string& error() const { return error_; }
  int64_t line() const { return row_.line; }

 private:
  static std::string lineText(int64_t line) { return "line " + std::to_string(line) + ": "; }

  CsvReader reader_;
  const DatabaseFile& db_;
  CsvRow row_;
  bool header_ = false;
  std::string error_;
};

int runImport(const Options& options) {
  if (options.positional.size() != 1) return reportError("import takes one FILE", EXIT_USAGE);
  const std::string* in = options.value("csv");
  if (!in) return reportError("import needs --csv IN", EXIT_USAGE);
  // Standard input cannot be read twice: it is kept whole.  A file is
  // read as a stream, twice.
  std::unique_ptr<std::istream> input;
  if (*in == "-") {
    const std::string* file = options.value("password-file");
    const std::string* password = options.value("password");
    if ((file && *file == "-") || (password && *password == "?")) {
      return reportError("--csv - and the password cannot both come from standard input",
                         EXIT_USAGE);
    }
    auto whole = std::make_unique<std::stringstream>();
    *whole << std::cin.rdbuf();
    input = std::move(whole);
  } else {
    input = std::make_unique<std::ifstream>(*in, std::ios::binary);
    if (!*input) return reportError("cannot read " + *in);
  }
  std::istream& file = *input;
  const std::string inName = *in == "-" ? "standard input" : *in;
  return runWithDatabase(options, Access::ReadWrite, [&](Session& session) {
    DatabaseFile& db = session.db();

    // First pass: every row checked, nothing kept.
    int64_t rows = 0;
    {
      RowSource source(file, db);
      std::vector<Value> values;
      while (source.next(values)) ++rows;
      if (!source.error().empty()) {
        return reportError(inName + ": " + source.error() + "; nothing imported");
      }
      if (!source.sawHeader()) return reportError(inName + ": no header row; nothing imported");
    }

    // Second pass: the same rows added in one batch.  The blocks it writes
    // are new and written once: keeping their keystreams would only make
    // the memory grow with the rows.
    setKeystreamCacheLimit(std::min(keystreamCacheLimit(), IMPORT_KEYSTREAM_CACHE));
    file.clear();
    file.seekg(0);
    RecordBatch batch;
    if (!batch.begin()) {
      int32_t status = dbStatus();
      printErr("sgbdb: nothing imported\n");
      return session.fail(status);
    }
    RowSource source(file, db);
    std::vector<Value> values;
    int64_t added = 0;
    while (source.next(values)) {
      if (!addRecord(values)) {
        int32_t status = dbStatus();
        batch.rollback();
        printErr("sgbdb: line " + std::to_string(source.line()) +
                 " could not be added; nothing imported, the database is as it was\n");
        return session.fail(status);
      }
      ++added;
    }
    if (!source.error().empty() || added != rows || !file.eof()) {
      batch.rollback();
      return reportError(inName + " changed while it was imported (" +
                         (source.error().empty() ? std::string("rows differ") : source.error()) +
                         "); nothing imported");
    }
    if (!batch.commit()) {
      int32_t status = dbStatus();
      printErr("sgbdb: the records could not be written; nothing imported, the database is as it was\n");
      return session.fail(status);
    }
    printOut("imported " + countOf(added, "record") + "\n");
    return EXIT_OK;
  });
}

}  // namespace

const Command IMPORT_COMMAND = {
    "import",
    "Append the rows of a CSV file as records: every row or none.",
    "import FILE --csv IN [--password-file F | --password P] [--wait MS]",
    "IN is UTF-8 CSV (RFC 4180) whose first row names the fields in order, as\n"
    "export writes it; each further row gives one value per field in the\n"
    "forms add takes.  IN \"-\" reads standard input.  Every row is checked\n"
    "before the first is added; when\n"
    "any row is wrong nothing is added and the line of the first bad row is\n"
    "named.  The rows are added together: when adding fails (a full disk, a\n"
    "lock) none is kept and the database is as it was.  Prints \"imported N\n"
    "records\".\n",
    {{}, {"csv"}},
    true,
    runImport,
};

}  // namespace sgb::cli
