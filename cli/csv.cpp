#include "cli/csv.h"

namespace sgb::cli {

std::string csvRow(const std::vector<std::string>& cells) {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& c = cells[i];
    bool quote = c.find_first_of(",\"\r\n") != std::string::npos || (c.empty() && cells.size() == 1);
    if (!quote) {
      out += c;
      continue;
    }
    out += '"';
    for (char ch : c) {
      if (ch == '"') out += '"';
      out += ch;
    }
    out += '"';
  }
  out += "\r\n";
  return out;
}

bool parseCsv(std::string_view text, std::vector<CsvRow>& rows, int64_t& badLine,
              std::string& error) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // The length of the line end (LF or CRLF) at a position, 0 for none.
  auto lineEnd = [text](size_t at) -> size_t {
    if (at >= text.size()) return 0;
    if (text[at] == '\n') return 1;
    return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 0;
  };
  size_t i = 0;
  int64_t line = 1;
  while (i < text.size()) {
    // An empty line is no row.
    if (size_t n = lineEnd(i)) {
      i += n;
      ++line;
      continue;
    }
    CsvRow row;
    row.line = line;
    for (;;) {
      std::string cell;
      if (i < text.size() && text[i] == '"') {
        ++i;
        for (;;) {
          if (i >= text.size()) {
            badLine = row.line;
            error = "a quoted cell is not closed";
            return false;
          }
          char c = text[i++];
          if (c == '"') {
            if (i < text.size() && text[i] == '"') {
              cell += '"';
              ++i;
              continue;
            }
            break;
          }
          if (c == '\n') ++line;
          cell += c;
        }
        if (i < text.size() && text[i] != ',' && lineEnd(i) == 0) {
          badLine = row.line;
          error = "a quoted cell is followed by something other than a comma or a line end";
          return false;
        }
      } else {
        while (i < text.size() && text[i] != ',' && lineEnd(i) == 0) {
          cell += text[i++];
        }
      }
      row.cells.push_back(std::move(cell));
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      // The end of the row: a line end or the end of the file.
      if (size_t n = lineEnd(i)) {
        i += n;
        ++line;
      }
      break;
    }
    rows.push_back(std::move(row));
  }
  return true;
}

}  // namespace sgb::cli
