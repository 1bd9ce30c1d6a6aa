// sgbdb export: the live records as a CSV file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/csv.h"
#include "cli/database_command.h"
#include "cli/field_values.h"
#include "cli/output.h"
#include "cli/records.h"
#include "db/cursor.h"
#include "value/encoding.h"

namespace sgb::cli {

namespace {

// Writes the whole text to the file, the close included.  On failure
// returns false with errno's text.
[[nodiscard]] bool writeWholeFile(const std::string& path, const std::string& text, std::string& why) {
  // errno is cleared so that strerror describes fopen's own failure.
  errno = 0;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    why = std::strerror(errno);
    return false;
  }
  // fflush makes a buffered write error show up here, and not only at the close.
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
  // errno is taken at once, before fclose can change it.
  int error = ok ? 0 : errno;
  // A failing close is reported only when the write succeeded, so the first error is the one
  // named.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // EIO is used when a short write left errno at 0.
  if (!ok) why = std::strerror(error != 0 ? error : EIO);
  return ok;
}

// The whole CSV is built in memory first. The output file is only opened after every record has
// been read, so a read failure writes nothing.
int runExport(const Options& options) {
  if (options.positional.size() != 1) return reportError("export takes one FILE", EXIT_USAGE);
  const std::string* out = options.value("csv");
  if (!out) return reportError("export needs --csv OUT", EXIT_USAGE);
  return runWithDatabase(options, Access::ReadOnly, [&](Session& session) {
    DatabaseFile& db = session.db();
    std::vector<std::string> cells;
    // The header holds the field names, turned from GBK into UTF-8.
    for (const FieldDescriptor& f : db.fields) cells.push_back(gbkToUtf8(f.nameView()));
    std::string text = csvRow(cells);
    int32_t count = 0;
    if (int32_t status = readRecordCount(db, count); status != 0) return session.fail(status);
    int64_t exported = 0, unreadable = 0;
    // The read covers records 0 to count. The callback returns true to go on to the next record.
    const int32_t status = readRecords(db, 0, count, [&](RecordRow& row) {
      if (row.serial < 0) return true;  // marked deleted
      // The unreadable values are counted and named, and the row is still written with them empty.
      unreadable += reportUnreadable(db, row);
      cells.clear();
      for (size_t i = 0; i < row.values.size(); ++i) {
        // values[i] belongs to fields[i]. Each value is turned into the text form that add and
        // import accept.
        cells.push_back(fieldValueText(db.fields[i], row.values[i]));
      }
      text += csvRow(cells);
      ++exported;
      return true;
    });
    if (status != 0) return session.fail(status);
    const std::string summary = "exported " + countOf(exported, "record") + "\n";
    if (*out == "-") {
      // Standard output carries the CSV: the summary goes beside it.
      printOut(text);
      printErr(summary);
      // finishReading decides the exit code from the unreadable count.
      return finishReading(unreadable);
    }
    std::string why;
    // A write failure ends the command without printing the summary.
    if (!writeWholeFile(*out, text, why)) return reportError("cannot write " + *out + ": " + why);
    printOut(summary);
    return finishReading(unreadable);
  });
}

}  // namespace

const Command EXPORT_COMMAND = {
    "export",
    "Write the records that are not marked deleted to a CSV file.",
    "export FILE --csv OUT [--password-file F | --password P] [--wait MS]",
    "OUT is UTF-8 CSV (RFC 4180, CRLF lines) with a header row of the field\n"
    "names; values in the forms add takes, which import reads back to the\n"
    "same bytes.  Prints \"exported N records\"; OUT \"-\" writes the CSV to\n"
    "stdout and the summary to stderr.  A value that cannot be read (a damaged\n"
    "memo) is written empty and named on stderr; the other records are still\n"
    "exported, and the exit code is 1.\n",
    {{}, {"csv"}},
    true,
    runExport,
};

}  // namespace sgb::cli
