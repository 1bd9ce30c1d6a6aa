// sgbdb's CSV writer and reader: quoting, line ends, line numbers, and the
// malformed files the reader refuses.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sgb::cli
