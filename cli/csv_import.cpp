/*
 * Turns an import input into record values without opening the database. readCsvInput reads a file
 * or standard input whole, requires UTF-8 and parses it with parseCsv. parseImportRows then
 * matches the header row against the database's field names and hands each later row to
 * parseRecordValues. Each error names the input ("standard input" for "-") and a CSV line, and
 * processing stops at the first bad row.
 */
#include "cli/csv_import.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/field_values.h"
#include "value/encoding.h"

namespace sgb::cli {

namespace {

// "-" is read with read(2) in 64 KiB pieces, retrying on EINTR, until it returns 0 at end of
// input. Any other name goes through an ifstream in binary mode, so bytes are not translated.
[[nodiscard]] bool readAll(const std::string& in, std::string& text, std::string& error) {
  if (in == "-") {
    char buffer[65536];
    for (;;) {
      ssize_t r = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        error = std::string("cannot read standard input: ") + std::strerror(errno);
        return false;
      }
      if (r == 0) return true;
      text.append(buffer, static_cast<size_t>(r));
    }
  }
  // errno is cleared first so that a failed open that set no errno gets a message without a reason
  // appended.
  errno = 0;
  std::ifstream file(in, std::ios::binary);
  if (!file) {
    error = "cannot read " + in + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
    return false;
  }
  std::ostringstream content;
  // Streaming rdbuf copies the whole file. bad() catches a read error during the copy, which the
  // open check could not see.
  content << file.rdbuf();
  if (file.bad()) {
    error = "cannot read " + in;
    return false;
  }
  text = content.str();
  return true;
}

}  // namespace

bool readCsvInput(const std::string& in, std::vector<CsvRow>& rows, std::string& error) {
  std::string text;
  if (!readAll(in, text, error)) return false;
  const std::string shown = in == "-" ? "standard input" : in;
  if (!isValidUtf8(text)) {
    error = shown + " is not UTF-8";
    return false;
  }
  int64_t badLine = 0;
  std::string why;
  if (!parseCsv(text, rows, badLine, why)) {
    error = shown + ": line " + std::to_string(badLine) + ": " + why;
    return false;
  }
  return true;
}

bool parseImportRows(const DatabaseFile& db, const std::string& in, const std::vector<CsvRow>& rows,
                     std::vector<std::vector<Value>>& records, std::string& error) {
  const std::string shown = in == "-" ? "standard input" : in;
  if (rows.empty()) {
    error = shown + ": no header row";
    return false;
  }
  const CsvRow& header = rows[0];
  for (int32_t i = 0; i < db.fieldCount; ++i) {
    std::string name = gbkToUtf8(db.fields[i].nameView());
    // The header must have exactly fieldCount cells, each equal to the field's name converted from
    // GBK to UTF-8. When the count differs, the message already names field 1.
    if (static_cast<int64_t>(header.cells.size()) != db.fieldCount || header.cells[i] != name) {
      error = shown + ": line " + std::to_string(header.line) +
              ": the header row does not name the fields (field " + std::to_string(i + 1) +
              " is \"" + name + "\")";
      return false;
    }
  }
  // records is cleared before the loop. On a failure it keeps the rows that parsed before the bad
  // one.
  records.clear();
  for (size_t r = 1; r < rows.size(); ++r) {
    std::vector<Value> values;
    std::string why;
    if (!parseRecordValues(db, rows[r].cells, values, why)) {
      error = shown + ": line " + std::to_string(rows[r].line) + ": " + why;
      return false;
    }
    records.push_back(std::move(values));
  }
  return true;
}

}  // namespace sgb::cli
