// sgbdb's CSV writer and reader: quoting, line ends, line numbers, and the
// malformed files the reader refuses.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/csv.h"

namespace sgb::cli {
namespace {

using Cells = std::vector<std::string>;

TEST(CsvRow, QuotesOnlyWhatNeedsIt) {
  const struct {
    Cells cells;
    const char* text;
  } cases[] = {
      {{"a", "b"}, "a,b\r\n"},
      {{" spaced ", "x"}, " spaced ,x\r\n"},
      {{"a,b"}, "\"a,b\"\r\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\r\n"},
      {{"one\ntwo", "cr\r"}, "\"one\ntwo\",\"cr\r\"\r\n"},
      // A row of one empty cell would be an empty line, which the reader
      // skips: it is quoted.  Two empty cells are a lone comma.
      {{""}, "\"\"\r\n"},
      {{"", ""}, ",\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(csvRow(c.cells), c.text);
  }
}

struct Parsed {
  const char* name;
  std::string text;
  std::vector<Cells> rows;
  std::vector<int64_t> lines;
};

TEST(ParseCsv, AcceptedFiles) {
  const Parsed cases[] = {
      {"empty file", "", {}, {}},
      {"CRLF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, {1, 2}},
      {"LF, no final line end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, {1, 2}},
      {"byte order mark", "\xEF\xBB\xBF" "a\r\n", {{"a"}}, {1}},
      {"empty lines skipped, counted", "\r\na\n\n\nb\n", {{"a"}, {"b"}}, {2, 5}},
      {"empty cells", "a,,b\n,\n", {{"a", "", "b"}, {"", ""}}, {1, 2}},
      {"trailing comma", "a,\n", {{"a", ""}}, {1}},
      {"quoted empty cell", "\"\"\n", {{""}}, {1}},
      {"quoted line breaks count lines", "\"x\r\ny\",z\nnext\n", {{"x\r\ny", "z"}, {"next"}}, {1, 3}},
      {"doubled quotes", "\"a\"\"b\",\"\"\"\"\n", {{"a\"b", "\""}}, {1}},
      {"a lone CR belongs to the cell", "a\rb,c\n", {{"a\rb", "c"}}, {1}},
      {"quote inside an unquoted cell", "a\"b,c\n", {{"a\"b", "c"}}, {1}},
      {"UTF-8 passes through", "\xE6\x96\x87,\xE5\x90\x8D\n", {{"\xE6\x96\x87", "\xE5\x90\x8D"}}, {1}},
  };
  for (const Parsed& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CsvRow> rows;
    int64_t badLine = 0;
    std::string error;
    ASSERT_TRUE(parseCsv(c.text, rows, badLine, error)) << error;
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].cells, c.rows[i]);
      EXPECT_EQ(rows[i].line, c.lines[i]);
    }
  }
}

TEST(ParseCsv, RefusedFilesNameTheRowsLine) {
  const struct {
    std::string text;
    int64_t line;
    const char* error;
  } cases[] = {
      {"a\n\"open\n", 2, "a quoted cell is not closed"},
      {"a\n\"open\nmore\nlines", 2, "a quoted cell is not closed"},
      {"a\n\n\"q\"x,b\n", 3, "a quoted cell is followed by something other than a comma or a line end"},
      {"\"q\" ,b\n", 1, "a quoted cell is followed by something other than a comma or a line end"},
      {"\"q\"\r,b\n", 1, "a quoted cell is followed by something other than a comma or a line end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<CsvRow> rows;
    int64_t badLine = 0;
    std::string error;
    EXPECT_FALSE(parseCsv(c.text, rows, badLine, error));
    EXPECT_EQ(badLine, c.line);
    EXPECT_EQ(error, c.error);
  }
}

TEST(Csv, WhatTheWriterWritesTheReaderReadsBack) {
  const std::vector<Cells> rows = {
      {"plain", "", " ", "\"", ",", "\r\n", "\n", "\r", "a\"\"b", "\xEF\xBB\xBF"},
      {""},
      {"", "", ""},
      {"last"},
  };
  std::string text;
  for (const Cells& r : rows) text += csvRow(r);
  std::vector<CsvRow> parsed;
  int64_t badLine = 0;
  std::string error;
  ASSERT_TRUE(parseCsv(text, parsed, badLine, error)) << error;
  ASSERT_EQ(parsed.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(parsed[i].cells, rows[i]);
}

// The stream reader reads the stream in chunks: a CRLF, a doubled quote or a
// quote that ends a cell split across a chunk's edge reads as one.
TEST(CsvReader, RowsAcrossTheBuffersEdge) {
  const size_t edge = CsvReader::CHUNK;
  for (size_t shift = 0; shift < 10; ++shift) {
    SCOPED_TRACE(shift);
    const std::string filler(edge - 12 + shift, 'f');
    const std::vector<Cells> rows = {{filler, "a\"b"}, {"x\r\ny", "z"}, {std::string(edge + 3, 'g')}, {"end"}};
    std::string text;
    for (const Cells& r : rows) text += csvRow(r);
    std::istringstream in(text);
    CsvReader reader(in);
    CsvRow row;
    for (const Cells& want : rows) {
      ASSERT_TRUE(reader.next(row)) << reader.error();
      EXPECT_EQ(row.cells, want);
    }
    EXPECT_FALSE(reader.next(row));
    EXPECT_EQ(reader.error(), "");
  }
}

// Each text is placed so that every one of its bytes in turn is the first
// of a new chunk of the stream, after a first row that fills the chunk
// before it.  The reader looks for a cell's end eight bytes a step, so the
// first row's length also moves the text across those steps.
TEST(CsvReader, EveryByteAtAChunksEdge) {
  const struct {
    const char* name;
    std::string text;
    std::vector<Cells> rows;  // after the first row
    std::vector<int64_t> lines;
    const char* error;  // or nullptr
    int64_t badLine;
  } cases[] = {
      {"quoted cells, doubled quotes", "\"a\"\"b\",\"c,d\"\r\nx\r\n", {{"a\"b", "c,d"}, {"x"}}, {2, 3}, nullptr, 0},
      {"line breaks in a quoted cell, no final line end", "\"x\r\ny\n\",z\r\nnext",
       {{"x\r\ny\n", "z"}, {"next"}}, {2, 5}, nullptr, 0},
      {"a lone CR, UTF-8 characters", "a\rb,\xE6\x96\x87\xE5\x90\x8D\r\n", {{"a\rb", "\xE6\x96\x87\xE5\x90\x8D"}}, {2},
       nullptr, 0},
      {"a CR at the end of the input", "end\r", {{"end\r"}}, {2}, nullptr, 0},
      {"empty lines, a quoted empty last cell", "\r\n\n\r\nlast,\"\"", {{"last", ""}}, {5}, nullptr, 0},
      {"a cell with every other byte", std::string("x\x01\x09\x0B\x0C\x0E\x1F+-\"\x7F\x80\x8A\x8D\xAC\xFF") + "\r\n",
       {{"x\x01\x09\x0B\x0C\x0E\x1F+-\"\x7F\x80\x8A\x8D\xAC\xFF"}}, {2}, nullptr, 0},
      {"a quoted cell followed by a CR", "a\r\n\"q\"\rz\r\n", {{"a"}}, {2}, "a quoted cell is followed by something other than a comma or a line end", 3},
      {"a quoted cell left open", "a\r\n\"q\"\"\r\n", {{"a"}}, {2}, "a quoted cell is not closed", 3},
  };
  for (const auto& c : cases) {
    for (size_t before = 1; before <= c.text.size() + 8; ++before) {
      SCOPED_TRACE(std::string(c.name) + ", bytes before the edge: " + std::to_string(before));
      const std::string first(CsvReader::CHUNK - before - 2, 'f');
      std::istringstream in(first + "\r\n" + c.text);
      CsvReader reader(in);
      CsvRow row;
      ASSERT_TRUE(reader.next(row));
      EXPECT_EQ(row.cells, Cells{first});
      for (size_t i = 0; i < c.rows.size(); ++i) {
        ASSERT_TRUE(reader.next(row)) << reader.error();
        EXPECT_EQ(row.cells, c.rows[i]);
        EXPECT_EQ(row.line, c.lines[i]);
      }
      EXPECT_FALSE(reader.next(row));
      EXPECT_EQ(reader.error(), c.error ? c.error : "");
      if (c.error) {
        EXPECT_EQ(reader.badLine(), c.badLine);
      }
    }
  }
}

}  // namespace
}  // namespace sgb::cli
