// CSV files of sgbdb (RFC 4180): UTF-8, cells separated by commas, CRLF line
// ends; a cell holding a comma, a quote, a line break, or being the only,
// empty cell of its row is quoted, quotes doubled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sgb::cli {

// One row, CRLF included.
std::string csvRow(const std::vector<std::string>& cells);

struct CsvRow {
  int64_t line = 0;  // the line (from 1) on which the row begins
  std::vector<std::string> cells;
};

// Parses a whole file.  Accepts CRLF or LF line ends and a UTF-8 byte order
// mark; skips empty lines.  A quoted cell left open at the end of the file,
// or a quoted cell followed by anything but a comma or a line end, is an
// error: false with the line of its row and a message.
[[nodiscard]] bool parseCsv(std::string_view text, std::vector<CsvRow>& rows, int64_t& badLine,
              std::string& error);

}  // namespace sgb::cli
