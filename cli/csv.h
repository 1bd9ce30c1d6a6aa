// CSV files of sgbdb (RFC 4180): UTF-8, cells separated by commas, CRLF line
// ends; a cell holding a comma, a quote, a line break, or being the only,
// empty cell of its row is quoted, quotes doubled.
#pragma once

#include <cstdint>
#include <istream>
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

// Reads rows one at a time from a stream, holding no more than one row and
// a buffer.  Accepts CRLF or LF line ends and a UTF-8 byte order mark;
// skips empty lines.  A quoted cell left open at the end of the input, or a
// quoted cell followed by anything but a comma or a line end, is an error.
class CsvReader {
 public:
  // The size of one read from the stream; a row longer than this spans
  // several reads.
  static constexpr size_t CHUNK = size_t{1} << 16;

  explicit CsvReader(std::istream& in) : in_(in) {}
  // The next row; false at the end of the input, or on an error (then
  // error() is not empty and badLine() is the line of the row).  The cells
  // of the row given are overwritten in place, so a caller that passes the
  // same row each time reuses their memory.
  bool next(CsvRow& row);
  const std::string& error() const { return error_; }
  int64_t badLine() const { return badLine_; }

 private:
  // Makes n bytes available from pos_ if the input has them; the count.
  size_t available(size_t n) { return buffer_.size() - pos_ >= n ? n : refill(n); }
  size_t refill(size_t n);
  // The length of the line end (LF or CRLF) at pos_, 0 for none.
  size_t lineEnd();
  // A quoted cell into cell, from after its opening quote to after its
  // closing one; false when the input ends first.
  bool readQuoted(std::string& cell, int64_t rowLine);
  // An unquoted cell into cell, up to the comma or line end after it.
  void readPlain(std::string& cell);
  bool fail(int64_t line, std::string message);

  std::istream& in_;
  std::string buffer_;
  size_t pos_ = 0;
  int64_t line_ = 1;
  bool started_ = false;
  std::string error_;
  int64_t badLine_ = 0;
};

// Parses a whole text with CsvReader's rules: false with the line of the
// bad row and a message.
[[nodiscard]] bool parseCsv(std::string_view text, std::vector<CsvRow>& rows, int64_t& badLine,
              std::string& error);

}  // namespace sgb::cli
