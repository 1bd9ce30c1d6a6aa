#include "cli/csv.h"

#include <algorithm>
#include <bit>
#include <cstring>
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

namespace {

// The first comma, CR or LF in [p, end), or end.  Eight bytes a step: a
// cell is mostly text between its delimiters.
const char* findCellEnd(const char* p, const char* end) {
  constexpr uint64_t ONES = 0x0101010101010101;
  constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7F;
  // The high bit of each byte of x that is zero, and of no other byte.
  auto zeroBytes = [](uint64_t x) { return ~(((x & LOW7) + LOW7) | x | LOW7); };
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    const uint64_t hits = zeroBytes(word ^ (ONES * ',')) | zeroBytes(word ^ (ONES * '\r')) |
                          zeroBytes(word ^ (ONES * '\n'));
    if (hits != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(hits)
                                                                 : std::countl_zero(hits);
      return p + bit / 8;
    }
    p += 8;
  }
  while (p < end && *p != ',' && *p != '\r' && *p != '\n') ++p;
  return p;
}

}  // namespace

size_t CsvReader::refill(size_t n) {
  // Only the bytes not yet consumed are kept: fewer than n.
  buffer_.erase(0, pos_);
  pos_ = 0;
  while (buffer_.size() < n && in_) {
    const size_t had = buffer_.size();
    buffer_.resize(had + CHUNK);
    in_.read(buffer_.data() + had, static_cast<std::streamsize>(CHUNK));
    buffer_.resize(had + static_cast<size_t>(in_.gcount()));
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

bool CsvReader::readQuoted(std::string& cell, int64_t rowLine) {
  for (;;) {
    if (available(1) == 0) return fail(rowLine, "a quoted cell is not closed");
    const char* begin = buffer_.data() + pos_;
    const size_t left = buffer_.size() - pos_;
    const auto* quote = static_cast<const char*>(std::memchr(begin, '"', left));
    const char* stop = quote ? quote : begin + left;
    line_ += std::count(begin, stop, '\n');
    cell.append(begin, stop);
    pos_ += static_cast<size_t>(stop - begin);
    if (!quote) continue;
    ++pos_;
    // A doubled quote is one quote of the cell; a single one closes it.
    if (available(1) && buffer_[pos_] == '"') {
      cell += '"';
      ++pos_;
      continue;
    }
    return true;
  }
}

void CsvReader::readPlain(std::string& cell) {
  for (;;) {
    const char* begin = buffer_.data() + pos_;
    const char* end = buffer_.data() + buffer_.size();
    const char* stop = findCellEnd(begin, end);
    cell.append(begin, stop);
    pos_ += static_cast<size_t>(stop - begin);
    if (stop == end) {
      if (available(1) == 0) return;
      continue;
    }
    if (*stop != '\r' || lineEnd() != 0) return;
    // A CR without an LF after it belongs to the cell.
    cell += '\r';
    ++pos_;
  }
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
  size_t count = 0;
  for (;;) {
    if (count == row.cells.size()) row.cells.emplace_back();
    std::string& cell = row.cells[count++];
    cell.clear();
    if (available(1) && buffer_[pos_] == '"') {
      ++pos_;
      if (!readQuoted(cell, row.line)) return false;
      if (available(1) && buffer_[pos_] != ',' && lineEnd() == 0) {
        return fail(row.line, "a quoted cell is followed by something other than a comma or a line end");
      }
    } else {
      readPlain(cell);
    }
    if (available(1) && buffer_[pos_] == ',') {
      ++pos_;
      continue;
    }
    row.cells.resize(count);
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
