// Every value that export writes, import stores as the same bytes: a
// database of every field type's edge values, exported and imported into a
// new database of the same fields, gives the same two files byte for byte.
// (With one password on both sides the enciphered files are equal exactly
// when the deciphered ones are: the cipher depends only on the password and
// the position.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_support.h"

namespace sgb::test {
namespace {

using Row = std::vector<std::string>;

const std::vector<std::string> FIELDS = {
    "b:byte", "s:short",    "i:int",    "l:int64",  "f:float", "d:double",
    "ok:logical", "t:datetime", "p:subptr", "x:text:8", "raw:bytes", "m:memo"};

// One row per edge: each column takes the edge values of its type in turn.
const std::vector<Row> ROWS = {
    {"0", "-32768", "-2147483648", "-9223372036854775808", "-3.4028235e38", "-1.7976931348623157e308", "false",
     "0100-01-01", "0", "", "", ""},
    {"255", "32767", "2147483647", "9223372036854775807", "3.4028235e38", "1.7976931348623157e308", "true",
     "9999-12-31", "4294967295", "12345678", "00ff7f80", std::string(1200, 'm')},
    {"1", "-1", "-0", "1", "1e-45", "5e-324", "false", "1899-12-29T06:00:00", "-1", u8s(u8"一二三四"), "00",
     u8s(u8"第一行\r\n第二行,\"引号\"")},
    {"2", "0", "0", "-1", "-0", "-0", "true", "12345.6789", "0x80000000", "a\tb\r\n", "", "\r\n"},
    {"3", "7", "7", "7", "nan", "nan", "false", "45000.123456789", "7", ",\"", "ff", ","},
    {"4", "8", "8", "8", "-nan(0x1)", "-nan(0x1)", "false", "-0", "8", u8s(u8"😀"), "0102", u8s(u8"😀 emoji")},
    {"5", "9", "9", "9", "inf", "-inf", "true", "-657434", "9", " x ", "ab", " "},
    {"6", "10", "10", "10", "0.1", "0.30000000000000004", "true", "2024-02-29T23:59:59", "10", "\"\"", "cd",
     std::string(501, 'z')},
    {"7", "11", "11", "11", "nan(0x7fffff)", "nan(0xfffffffffffff)", "false", "-0.25", "11", "-x", "ef", "-x"},
};

TEST(SgbdbRoundTrip, ExportThenImportStoresTheSameBytes) {
  for (const std::string password : {"", "5846270"}) {
    SCOPED_TRACE(password.empty() ? "plain" : "protected");
    TempDir dir;
    const std::string from = dir.file("from"), to = dir.file("to"), csv = dir.file("all.csv");
    std::vector<std::string> access;
    if (!password.empty()) access = {"--password", password};
    for (const std::string& db : {from, to}) {
      std::vector<std::string> create = {"create", db};
      create.insert(create.end(), access.begin(), access.end());
      create.insert(create.end(), FIELDS.begin(), FIELDS.end());
      ASSERT_EQ(sgbdb(create).exitCode, 0);
    }
    for (const Row& row : ROWS) {
      std::vector<std::string> add = {"add", from};
      add.insert(add.end(), access.begin(), access.end());
      add.push_back("--");
      add.insert(add.end(), row.begin(), row.end());
      ProcessResult added = sgbdb(add);
      ASSERT_EQ(added.exitCode, 0) << added.err;
    }
    std::vector<std::string> exportArgs = {"export", from, "--csv", csv};
    exportArgs.insert(exportArgs.end(), access.begin(), access.end());
    ProcessResult exported = sgbdb(exportArgs);
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    std::vector<std::string> importArgs = {"import", to, "--csv", csv};
    importArgs.insert(importArgs.end(), access.begin(), access.end());
    ProcessResult imported = sgbdb(importArgs);
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_EQ(imported.out, "imported " + std::to_string(ROWS.size()) + " records\n");

    EXPECT_EQ(readFile(to + ".EDB"), readFile(from + ".EDB"));
    EXPECT_EQ(readFile(to + ".EDT"), readFile(from + ".EDT"));
    // And again: the second export is the first.
    std::vector<std::string> again = {"export", to, "--csv", "-"};
    again.insert(again.end(), access.begin(), access.end());
    EXPECT_EQ(sgbdb(again).out, readFile(csv));
  }
}

TEST(SgbdbRoundTrip, DateTimesExportWithTheirTime) {
  TempDir dir;
  const std::string db = dir.file("t");
  ASSERT_EQ(sgbdb({"create", db, "t:datetime"}).exitCode, 0);
  for (const char* v : {"2024-01-01", "2024-01-01T10:00:00", "1800-06-30T23:59:59", "45000.123456789"}) {
    ASSERT_EQ(sgbdb({"add", db, v}).exitCode, 0) << v;
  }
  EXPECT_EQ(sgbdb({"export", db, "--csv", "-"}).out,
            "t\r\n2024-01-01\r\n2024-01-01T10:00:00\r\n1800-06-30T23:59:59\r\n45000.123456789\r\n");
}

}  // namespace
}  // namespace sgb::test
