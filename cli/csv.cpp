#include "cli/csv.h"

#include <algorithm>
#include <sstream>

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

size_t CsvReader::available(size_t n) {
  if (buffer_.size() - pos_ < n) {
    buffer_.erase(0, pos_);
    pos_ = 0;
    char chunk[1 << 16];
    while (buffer_.size() < n && in_) {
      in_.read(chunk, sizeof chunk);
      buffer_.append(chunk, static_cast<size_t>(in_.gcount()));
    }
  }
  return std::min(n, buffer_.size() - pos_);
}

size_t CsvReader::lineEnd() {
  if (available(2) == 0) return 0;
  if (buffer_[pos_] == '\n') return 1;
  return buffer_[pos_] == '\r' && available(2) == 2 && buffer_[pos_ + 1] == '\n' ? 2 : 0;
}

bool CsvReader::fail(int64_t line, std::string message) {
  badLine_ = line;
  error_ = std::move(message);
  return false;
}

bool CsvReader::next(CsvRow& row) {
  if (!error_.empty()) return false;
  if (!started_) {
    started_ = true;
    if (available(3) == 3 && buffer_.compare(pos_, 3, "\xEF\xBB\xBF") == 0) pos_ += 3;
  }
  // An empty line is no row.
  while (size_t n = lineEnd()) {
    pos_ += n;
    ++line_;
  }
  if (available(1) == 0) return false;
  row.line = line_;
  row.cells.clear();
  for (;;) {
    std::string cell;
    if (available(1) && buffer_[pos_] == '"') {
      ++pos_;
      for (;;) {
        if (available(1) == 0) return fail(row.line, "a quoted cell is not closed");
        char c = buffer_[pos_++];
        if (c == '"') {
          if (available(1) && buffer_[pos_] == '"') {
            cell += '"';
            ++pos_;
            continue;
          }
          break;
        }
        if (c == '\n') ++line_;
        cell += c;
      }
      if (available(1) && buffer_[pos_] != ',' && lineEnd() == 0) {
        return fail(row.line, "a quoted cell is followed by something other than a comma or a line end");
      }
    } else {
      while (available(1) && buffer_[pos_] != ',' && lineEnd() == 0) cell += buffer_[pos_++];
    }
    row.cells.push_back(std::move(cell));
    if (available(1) && buffer_[pos_] == ',') {
      ++pos_;
      continue;
    }
    // The end of the row: a line end or the end of the input.
    if (size_t n = lineEnd()) {
      pos_ += n;
      ++line_;
    }
    return true;
  }
}

bool parseCsv(std::string_view text, std::vector<CsvRow>& rows, int64_t& badLine,
              std::string& error) {
  std::istringstream in{std::string(text)};
  CsvReader reader(in);
  CsvRow row;
  while (reader.next(row)) rows.push_back(std::move(row));
  if (reader.error().empty()) return true;
  badLine = reader.badLine();
  error = reader.error();
  return false;
}

}  // namespace sgb::cli
