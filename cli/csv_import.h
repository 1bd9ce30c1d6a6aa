// Reading a CSV file for import: the input (a file or standard input), its
// rows, the header row against the database's fields, and every further row
// as the values of one record.  Nothing here touches the database files.
#pragma once

#include <string>
#include <vector>

#include "cli/csv.h"
#include "db/database.h"
#include "value/value.h"

namespace sgb::cli {

// Reads IN ("-": standard input) whole and parses it as UTF-8 CSV.  On
// failure returns false with a message that names IN and the line.
[[nodiscard]] bool readCsvInput(const std::string& in, std::vector<CsvRow>& rows, std::string& error);

// Checks that rows[0] names db's fields in order and parses every further
// row into values.  On failure returns false with a message that names IN
// and the line of the first bad row.
[[nodiscard]] bool parseImportRows(const DatabaseFile& db, const std::string& in,
                     const std::vector<CsvRow>& rows,
                     std::vector<std::vector<Value>>& records, std::string& error);

}  // namespace sgb::cli
