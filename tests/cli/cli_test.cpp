// sgbdb as a user runs it: a real process per command.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/locks.h"
#include "db/status.h"
#include "tests/cli/cli_support.h"

namespace sgb::test {
namespace {

// The password that every protected database in these tests is created with and opened with.
const std::string PASSWORD = "5846270";

// "CODE MESSAGE" as a failure names a status.
std::string statusLine(int code, const char8_t* message) { return std::to_string(code) + " " + u8s(message); }

// --- create and info -------------------------------------------------------

struct CreateCase {
  const char* name;
  std::string password;
  std::vector<std::string> fields;
  std::string json;
  int64_t mainSize;
  bool hasAux;
};

// Each case creates a database through the program, then checks the raw bytes and the info output
// in JSON and text, and that a second create is refused.
TEST(SgbdbCreate, WritesAValidEmptyDatabaseThatInfoDescribes) {
  // Text 256 at offset 4 plus two memos of 4 bytes give recordSize 4 + 256 + 4 + 4 = 268; a memo
  // field named with no size gets 4 bytes.
  const std::string threeFields =
      u8s(u8R"("fields":[{"name":"文件名","type":"text","offset":4,"size":256},)"
          u8R"({"name":"备注","type":"memo","offset":260,"size":4},)"
          u8R"({"name":"地址","type":"memo","offset":264,"size":4}],)");
  const std::string emptyAux = R"("aux":{"blockCount":1,"freeBlockCount":0,"firstFreeBlock":0}})";
  const std::vector<std::string> names = {u8s(u8"文件名:text:256"), u8s(u8"备注:memo"), u8s(u8"地址:memo")};
  // The numeric case packs fields with no padding: 4 + 1 + 2 + 4 + 8 + 4 + 8 + 1 + 8 + 4 + 4 = 48.
  // A database without memo fields gets no auxiliary file and "aux":null.
  const CreateCase cases[] = {
      {"plain", "", names,
       R"({"magic":"WEDB","version":65536,"recordCount":0,"nextSerial":1,"recordSize":268,)" +
           threeFields + emptyAux,
       116 + 72 * 3, true},
      {"protected", PASSWORD, names,
       R"({"magic":"WCDB","version":65536,"recordCount":0,"nextSerial":1,"recordSize":268,)" +
           threeFields + emptyAux,
       116 + 72 * 3, true},
      {"numeric", "",
       {"b:byte", "s:short", "i:int", "l:int64", "f:float", "d:double", "ok:logical",
        "when:datetime", "p:subptr", "raw:bytes"},
       R"({"magic":"WEDB","version":65536,"recordCount":0,"nextSerial":1,"recordSize":48,"fields":[)"
       R"({"name":"b","type":"byte","offset":4,"size":1},{"name":"s","type":"short","offset":5,"size":2},)"
       R"({"name":"i","type":"int","offset":7,"size":4},{"name":"l","type":"int64","offset":11,"size":8},)"
       R"({"name":"f","type":"float","offset":19,"size":4},{"name":"d","type":"double","offset":23,"size":8},)"
       R"({"name":"ok","type":"logical","offset":31,"size":1},{"name":"when","type":"datetime","offset":32,"size":8},)"
       R"({"name":"p","type":"subptr","offset":40,"size":4},{"name":"raw","type":"bytes","offset":44,"size":4}],)" +
           emptyAux,
       116 + 72 * 10, true},
      {"without chain fields", PASSWORD, {"n:int", "x:double"},
       R"({"magic":"WCDB","version":65536,"recordCount":0,"nextSerial":1,"recordSize":16,"fields":[)"
       R"({"name":"n","type":"int","offset":4,"size":4},{"name":"x","type":"double","offset":8,"size":8}],"aux":null})",
       116 + 72 * 2, false},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory with a Chinese name checks that paths outside ASCII work.
    TempDir dir(u8s(u8"我的文件"));
    const std::string base = dir.file("db");  // completed to db.EDB
    std::vector<std::string> args = {"create", base};
    if (!c.password.empty()) args.insert(args.end(), {"--password", c.password});
    args.insert(args.end(), c.fields.begin(), c.fields.end());
    ProcessResult created = sgbdb(args);
    ASSERT_EQ(created.exitCode, 0) << created.err;

    const std::string main = readFile(base + ".EDB");
    EXPECT_EQ(static_cast<int64_t>(main.size()), c.mainSize);
    // A protected database is marked by the magic WCDB instead of WEDB.
    EXPECT_EQ(main.substr(0, 4), c.password.empty() ? "WEDB" : "WCDB");
    // Enciphered from byte 4 on: the version no longer reads 00 00 01 00.
    EXPECT_EQ(main.substr(4, 4) == std::string("\0\0\1\0", 4), c.password.empty());
    EXPECT_EQ(fileExists(base + ".EDT"), c.hasAux);
    if (c.hasAux) {
      const std::string aux = readFile(base + ".EDT");
      // A fresh auxiliary file is a single 512-byte header block.
      EXPECT_EQ(aux.size(), 512u);
      EXPECT_EQ(aux.substr(0, 4), "WEDT");
    }

    std::vector<std::string> info = {"info", base + ".EDB", "--json"};
    if (!c.password.empty()) info.insert(info.end(), {"--password", c.password});
    ProcessResult shown = sgbdb(info);
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out, c.json + "\n");
    // The text form of info is given the base name without .EDB, like the create command.
    std::vector<std::string> textInfo = {"info", base};
    if (!c.password.empty()) textInfo.insert(textInfo.end(), {"--password", c.password});
    ProcessResult text = sgbdb(textInfo);
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("Records:       0"), std::string::npos) << text.out;

    // Never overwrites.
    ProcessResult again = sgbdb(args);
    // Exit code 1 is a refused operation, as against 2 for a wrong command line.
    EXPECT_EQ(again.exitCode, 1);
    // The auxiliary file is looked for first.
    EXPECT_EQ(again.err, c.hasAux ? "sgbdb: " + base + ": -50 " + u8s(u8"创建数据库辅助文件失败") +
                                        " (the auxiliary file " + base + ".EDT exists: create never overwrites a file)\n"
                                  : "sgbdb: " + base + ": -2 " + u8s(u8"创建数据库失败") + " (" + base +
                                        ".EDB exists: create never overwrites a file)\n");
    // A refused second create leaves the main file byte for byte as it was.
    EXPECT_EQ(readFile(base + ".EDB"), main);
  }
}

TEST(SgbdbCreate, RefusesMalformedFieldsAsUsageErrors) {
  TempDir dir;
  // A field with no type, text with no size, a size given to int, an unknown type, size 0 or a
  // size that is not a number are command-line errors, exit 2, and no file is made.
  for (const char* field : {"a", "a:text", "a:int:4", "a:char", "a:text:0", "a:text:x"}) {
    SCOPED_TRACE(field);
    ProcessResult r = sgbdb({"create", dir.file("x"), field});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(fileExists(dir.file("x.EDB")));
  }
  // The engine's own refusal of names that break the rule its message
  // states: too long, beginning with a digit, holding a tab or a blank.
  const std::string message =
      u8s(u8"无效的字段名称。名称首字符必须为全半角字母或汉字，其他字符必须为全半角字母、全半角数字或汉字。名称长度必须小于 16 字符");
  // Nine Chinese characters count as too long; "１a" starts with a full-width digit.
  for (const std::string& name : {u8s(u8"一二三四五六七八九"), std::string("1a"), std::string("a\tb"),
                                  std::string("a b"), u8s(u8"１a")}) {
    SCOPED_TRACE(name);
    ProcessResult r = sgbdb({"create", dir.file("x"), name + ":int"});
    EXPECT_EQ(r.exitCode, 1);
    // The engine's refusal is status -18 with exit 1, not a usage error, and again no main file is
    // left.
    EXPECT_EQ(r.err, "sgbdb: " + dir.file("x") + ": -18 " + message + "\n");
    EXPECT_FALSE(fileExists(dir.file("x.EDB")));
  }
  // Letters of both widths, Chinese, digits after the first, "_".
  EXPECT_EQ(sgbdb({"create", dir.file("y"), u8s(u8"文件名:int"), u8s(u8"Ｆ１:int"), "_a1:int", u8s(u8"备注2:memo")}).exitCode, 0);
}

// --- failures ----------------------------------------------------------------

TEST(SgbdbFailures, NameTheFileTheStatusAndTheLikelyCause) {
  TempDir dir;
  const std::string plain = dir.file("plain.edb"), locked = dir.file("locked.edb");
  ASSERT_EQ(sgbdb({"create", plain, "n:int"}).exitCode, 0);
  ASSERT_EQ(sgbdb({"create", locked, "--password", PASSWORD, "n:int"}).exitCode, 0);
  ASSERT_EQ(sgbdb({"create", dir.file("memo"), "m:memo"}).exitCode, 0);
  // The auxiliary file is removed, so the memo database has a main file with no partner.
  std::remove(dir.file("memo.EDT").c_str());
  writeFile(dir.file("other.edb"), "hello, this is not a database at all");
  // A directory named like a main file, so that opening folder finds it instead of a file.
  ASSERT_EQ(mkdir(dir.file("folder.EDB").c_str(), 0755), 0);
  // The hint added when a protected database is opened with no password at all.
  const std::string protectedCause =
      " (the database is protected: give its password with --password-file FILE, the environment "
      "variable SGBDB_PASSWORD or --password P)";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"info", dir.file("missing")},
       dir.file("missing") + ": " + statusLine(Status::FileNotFound, u8"指定文件未找到") + " (" + dir.file("missing.EDB") +
           " does not exist)"},
      {{"list", dir.file("other.edb")}, dir.file("other.edb") + ": " + statusLine(Status::NotADatabase, u8"指定文件不是数据库文件")},
      {{"list", dir.file("folder")},
       dir.file("folder") + ": " + statusLine(Status::AccessDenied, u8"指定文件不能被访问") + " (" + dir.file("folder.EDB") +
           " is a folder, not a file)"},
      {{"add", dir.file("memo"), "x"},
       dir.file("memo") + ": " + statusLine(Status::AuxReadFailed, u8"读入数据库辅助文件失败") + " (the auxiliary file " +
           dir.file("memo.EDT") + " does not exist)"},
      {{"info", locked, "--password", "wrong"},
       locked + ": " + statusLine(Status::BadPassword, u8"未提供数据库访问密码或提供了错误的密码") + " (wrong password)"},
      {{"info", locked}, locked + ": " + statusLine(Status::BadPassword, u8"未提供数据库访问密码或提供了错误的密码") + protectedCause},
      {{"add", plain, "--password", PASSWORD, "1"}, plain + ": the database is not protected: use no password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ProcessResult r = sgbdb(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "sgbdb: " + c.err + "\n");
    // Failures write only to stderr.
    EXPECT_EQ(r.out, "");
  }
}

// Every case fails before any file is opened, so x.edb, a and b never need to exist.
TEST(SgbdbFailures, CommandLineErrorsGiveUsageAndExitCode2) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"frobnicate"}, "sgbdb: unknown command \"frobnicate\""},
      {{}, "Usage: sgbdb COMMAND"},
      {{"info", "x.edb", "--colour"}, "unknown option --colour"},
      {{"info", "x.edb", "--password"}, "option --password needs a value"},
      {{"list", "x.edb", "--wait", "soon"}, "--wait takes a number of milliseconds"},
      {{"find", "x.edb"}, "find needs --prefix TEXT"},
      {{"list", "x.edb", "-p", "secret"}, "unknown option -p"},
      {{"list"}, "list takes one FILE"},
      {{"info", "a", "b"}, "info takes one FILE"},
      {{"check"}, "check takes one FILE"},
      {{"purge", "a", "b"}, "purge takes one FILE"},
      {{"add"}, "add takes FILE and VALUE..."},
      {{"delete", "x.edb"}, "delete takes FILE and NUMBER..."},
      {{"delete", "x.edb", "one"}, "\"one\" is not a record number"},
      {{"create", "x.edb"}, "create takes FILE and at least one FIELD"},
      {{"create", "x.edb", "a:char"}, "\"char\" is not a field type"},
      {{"export", "x.edb"}, "export needs --csv OUT"},
      {{"import", "x.edb"}, "import needs --csv IN"},
      {{"import", "x.edb", "--csv", "-", "--password-file", "-"},
       "--csv - and the password cannot both come from standard input"},
      {{"list", "x.edb", "--password", "a", "--password-file", "f"}, "give --password or --password-file, not both"},
      {{"list", "x.edb", "--password", ""},
       "the password given with --password is empty: use no --password for an unprotected database"},
      {{"create", "x.edb", "--password=", "a:int"},
       "the password given with --password is empty: use no --password for an unprotected database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    ProcessResult r = sgbdb(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // The usage follows the message, on stderr.
    const std::string usage =
        c.args.empty() || c.args[0] == "frobnicate" ? "Usage: sgbdb COMMAND" : "Usage: sgbdb " + c.args[0] + " ";
    EXPECT_NE(r.err.find(usage), std::string::npos) << r.err;
  }
}

TEST(SgbdbHelp, VersionAndHelp) {
  ProcessResult v = sgbdb({"--version"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, "sgbdb 1.0.0.0\n");
  ProcessResult h = sgbdb({"--help"});
  EXPECT_EQ(h.exitCode, 0);
  // Every command must be listed in the general help, indented by two spaces, and have a help of
  // its own.
  for (const char* c : {"create", "info", "list", "add", "find", "delete", "purge", "check", "export", "import", "repair"}) {
    EXPECT_NE(h.out.find(std::string("  ") + c + " "), std::string::npos) << c;
    ProcessResult one = sgbdb({c, "--help"});
    EXPECT_EQ(one.exitCode, 0);
    // rfind at position 0 checks that the help starts with its Usage line.
    EXPECT_EQ(one.out.rfind(std::string("Usage: sgbdb ") + c + " ", 0), 0u) << one.out;
  }
}

// --- records -------------------------------------------------------------------

class SgbdbRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.file(u8s(u8"记录.edb"));
    ASSERT_EQ(sgbdb({"create", db_, "--password", PASSWORD, u8s(u8"文件名:text:20"), u8s(u8"备注:memo"),
                     u8s(u8"地址:text:40")})
                  .exitCode,
              0);
  }
  // Puts the database and the password right after the command name, so each call reads as
  // command, file, options.
  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {db_, "--password", PASSWORD});
    return sgbdb(args);
  }
  // Both files joined, so that one comparison shows whether anything at all was written.
  std::string files() { return readFile(db_) + readFile(dir_.file(u8s(u8"记录.EDT"))); }

  TempDir dir_;
  std::string db_;
};

// The JSON that list and find print before the records; the memo shows size 4.
const std::string FIELDS_JSON =
    u8s(u8R"({"fields":[{"name":"文件名","type":"text","size":20},{"name":"备注","type":"memo","size":4},)"
        u8R"({"name":"地址","type":"text","size":40}],"records":[)");

TEST_F(SgbdbRecords, AddListFindDeletePurgeRoundTrip) {
  const std::string longMemo(1200, 'm');
  ASSERT_EQ(run({"add", u8s(u8"报告一"), u8s(u8"第一份"), u8s(u8"书柜/上层")}).exitCode, 0);
  ASSERT_EQ(run({"add", u8s(u8"合同"), longMemo, u8s(u8"保险箱")}).exitCode, 0);
  // Quotes, a tab and a backslash check the escaping in JSON.
  ASSERT_EQ(run({"add", u8s(u8"报告二"), "", "\"quoted\"\t\\"}).exitCode, 0);

  const std::string r1 = u8s(u8R"({"number":1,"serial":1,"deleted":false,"values":["报告一","第一份","书柜/上层"]})");
  const std::string r2 = u8s(u8R"({"number":2,"serial":2,"deleted":false,"values":["合同",")") + longMemo +
                         u8s(u8R"(","保险箱"]})");
  const std::string r3 = u8s(u8R"({"number":3,"serial":3,"deleted":false,"values":["报告二","","\"quoted\"\t\\"]})");
  ProcessResult list = run({"list", "--json"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // Records are numbered 1, 2, 3 and get serials from 1 in the order they were added.
  EXPECT_EQ(list.out, FIELDS_JSON + r1 + "," + r2 + "," + r3 + "]}\n");

  ProcessResult found = run({"find", "--prefix", u8s(u8"报告"), "--json"});
  ASSERT_EQ(found.exitCode, 0) << found.err;
  // With no --field the prefix is matched against field 1, so only the two reports are found.
  EXPECT_EQ(found.out, FIELDS_JSON + r1 + "," + r3 + "]}\n");
  // By field name and number; a prefix that matches nothing lists nothing.
  found = run({"find", "--prefix", u8s(u8"保险"), "--field", u8s(u8"地址"), "--json"});
  EXPECT_EQ(found.out, FIELDS_JSON + r2 + "]}\n");
  // Field 2 is the memo, so "mmm" matches the 1200-character memo of record 2.
  found = run({"find", "--prefix", "mmm", "--field", "2", "--json"});
  EXPECT_EQ(found.out, FIELDS_JSON + r2 + "]}\n");
  found = run({"find", "--prefix", u8s(u8"没有"), "--json"});
  EXPECT_EQ(found.out, FIELDS_JSON + "]}\n");

  // Marked records stay listed and found until the purge.
  ASSERT_EQ(run({"delete", "1"}).exitCode, 0);
  list = run({"list", "--json"});
  EXPECT_NE(list.out.find(R"({"number":1,"serial":1,"deleted":true)"), std::string::npos) << list.out;
  found = run({"find", "--prefix", u8s(u8"报告一"), "--json"});
  EXPECT_NE(found.out.find(R"("deleted":true)"), std::string::npos);

  ProcessResult refused = run({"delete", "3", "4"});
  EXPECT_EQ(refused.exitCode, 1);
  // A single bad number refuses the whole delete, so record 3 stays live.
  EXPECT_EQ(refused.err, "sgbdb: nothing deleted: no record 4 (the database has 3)\n");
  // Record numbers start at 1, so 0 is refused.
  EXPECT_EQ(run({"delete", "0"}).exitCode, 1);

  ASSERT_EQ(run({"purge"}).exitCode, 0);
  list = run({"list", "--json"});
  std::string moved2 = r2, moved3 = r3;
  // The purge renumbers the records but keeps their serials: the first ":2," in r2 is its number,
  // and it becomes 1 while serial 2 stays.
  moved2.replace(moved2.find(":2,"), 3, ":1,");
  moved3.replace(moved3.find(":3,"), 3, ":2,");
  EXPECT_EQ(list.out, FIELDS_JSON + moved2 + "," + moved3 + "]}\n");
  ProcessResult checked = run({"check"});
  EXPECT_EQ(checked.exitCode, 0) << checked.out;
  EXPECT_EQ(checked.out, "ok\n");
}

TEST_F(SgbdbRecords, TextListingEscapesTabsAndLineBreaks) {
  ASSERT_EQ(run({"add", u8s(u8"甲"), "a\tb\nc", "x"}).exitCode, 0);
  ProcessResult list = run({"list"});
  // In the text listing a tab in a value is written as \t and a line break as \n, so the columns
  // stay separated by tabs.
  EXPECT_EQ(list.out, u8s(u8"#\tserial\tstate\t文件名\t备注\t地址\n1\t1\tlive\t甲\ta\\tb\\nc\tx\n"));
}

// Each case must be refused before anything is written, so the files must be unchanged.
TEST_F(SgbdbRecords, AddRefusesAValueThatDoesNotFitBeforeWriting) {
  const std::string before = files();
  struct Case {
    std::vector<std::string> values;
    std::string err;
  } cases[] = {
      {{u8s(u8"一二三四五六七八九十一"), "", ""},
       u8s(u8"field 1 (文件名, text): the text takes 22 bytes, the field holds 20")},
      {{"a", "b"}, "2 values for 3 fields"},
      {{"a", "b", "c", "d"}, "4 values for 3 fields"},
      {{"a", "b", "\xff\xfe"}, u8s(u8"field 3 (地址, text): the text is not valid UTF-8")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // "--" ends the options, so the values are never taken as options.
    std::vector<std::string> args = {"add", "--"};
    args.insert(args.end(), c.values.begin(), c.values.end());
    ProcessResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "sgbdb: nothing added: " + c.err + "\n");
    EXPECT_EQ(files(), before);
  }
  // Exactly the field's size fits.
  EXPECT_EQ(run({"add", u8s(u8"一二三四五六七八九十"), "", ""}).exitCode, 0);
}

TEST(SgbdbValues, EachTypeParsedAndRefusedByItsRules) {
  TempDir dir;
  const std::string db = dir.file("v");
  ASSERT_EQ(sgbdb({"create", db, "b:byte", "s:short", "i:int", "l:int64", "f:float", "d:double", "ok:logical",
                   "t:datetime", "p:subptr", "raw:bytes"})
                .exitCode,
            0);
  // Each value is at the edge of its type's range. "1899-12-29T06:00:00" lists as -1.25 and
  // 0xFFFFFFFF as 4294967295.
  const std::vector<std::string> good = {"255", "-32768", "2147483647", "-9223372036854775808", "0.1", "1e-300",
                                         "true", "1899-12-29T06:00:00", "0xFFFFFFFF", "00ff10"};
  ProcessResult added = sgbdb([&] {
    std::vector<std::string> a = {"add", db, "--"};
    a.insert(a.end(), good.begin(), good.end());
    return a;
  }());
  ASSERT_EQ(added.exitCode, 0) << added.err;
  ProcessResult list = sgbdb({"list", db, "--json"});
  EXPECT_NE(list.out.find(R"("values":[255,-32768,2147483647,-9223372036854775808,0.1,1e-300,true,-1.25,4294967295,"00ff10"])"),
            std::string::npos)
      << list.out;
  const std::string before = readFile(db + ".EDB");
  struct Case {
    size_t field;
    const char* value;
  } refused[] = {
      {0, "256"},  {0, "-1"},   {1, "32768"},      {2, "2147483648"}, {3, "9223372036854775808"},
      {2, "1.5"},  {2, ""},     {4, "1e39"},       {5, "abc"},        {6, "yes"},
      {7, "2023-02-29"}, {7, "2024-13-01"}, {7, "0099-01-01"}, {7, "2024-01-01 10:00:00"},
      {8, "-2147483649"}, {9, "abc"}, {9, "0f0"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> a = {"add", db, "--"};
    a.insert(a.end(), good.begin(), good.end());
    // The values begin at index 3, after "add", the file and "--".
    a[3 + c.field] = c.value;
    ProcessResult r = sgbdb(a);
    EXPECT_EQ(r.exitCode, 1);
    // The error names the field counted from 1.
    EXPECT_NE(r.err.find("nothing added: field " + std::to_string(c.field + 1) + " "), std::string::npos) << r.err;
  }
  // None of the refused adds wrote to the main file.
  EXPECT_EQ(readFile(db + ".EDB"), before);
}

TEST(SgbdbValues, EveryTypeSurvivesExportAndImport) {
  TempDir dir;
  const std::vector<std::string> fields = {"b:byte", "i:int64", "f:float", "d:double", "ok:logical",
                                           "t:datetime", "p:subptr", "raw:bytes", "m:memo"};
  const std::string from = dir.file("from"), to = dir.file("to");
  std::vector<std::string> create = {"create", from};
  create.insert(create.end(), fields.begin(), fields.end());
  ASSERT_EQ(sgbdb(create).exitCode, 0);
  create[1] = to;
  ASSERT_EQ(sgbdb(create).exitCode, 0);
  // NaN and infinities list as JSON null but export as nan and -inf, so the CSV keeps what JSON
  // cannot. A datetime given as a day number is taken as-is; the memo holds a CRLF.
  const std::vector<std::vector<std::string>> rows = {
      {"0", "-1", "nan", "-inf", "false", "1899-12-29T06:00:00", "0", "", ""},
      {"7", "42", "3.4028235e38", "0.30000000000000004", "true", "45000.123456789", "4294967295", "ff00",
       u8s(u8"备注\r\n第二行")},
  };
  for (const auto& r : rows) {
    std::vector<std::string> a = {"add", from, "--"};
    a.insert(a.end(), r.begin(), r.end());
    ASSERT_EQ(sgbdb(a).exitCode, 0);
  }
  ProcessResult list = sgbdb({"list", from, "--json"});
  EXPECT_NE(list.out.find(R"("values":[0,-1,null,null,false,-1.25,0,"",""])"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(R"([7,42,3.4028235e+38,0.30000000000000004,true,45000.123456789,4294967295,"ff00",)"),
            std::string::npos)
      << list.out;
  const std::string csv = dir.file("all.csv");
  ASSERT_EQ(sgbdb({"export", from, "--csv", csv}).exitCode, 0);
  EXPECT_NE(readFile(csv).find("0,-1,nan,-inf,false,1899-12-29T06:00:00,0,,\r\n"), std::string::npos)
      << readFile(csv);
  ProcessResult imported = sgbdb({"import", to, "--csv", csv});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  // The import must give back the same JSON listing, the values included.
  EXPECT_EQ(sgbdb({"list", to, "--json"}).out, list.out);
}

// --- check -------------------------------------------------------------------

TEST(SgbdbCheck, ExitCodeFollowsCorruptionNotWarnings) {
  TempDir dir;
  const std::string db = dir.file("c.edb"), aux = dir.file("c.EDT");
  ASSERT_EQ(sgbdb({"create", db, "a:text:8", "m:memo"}).exitCode, 0);
  ProcessResult fresh = sgbdb({"check", db});
  EXPECT_EQ(fresh.exitCode, 0);
  EXPECT_EQ(fresh.out, "ok\n");
  ASSERT_EQ(sgbdb({"add", db, "one", std::string(700, 'x')}).exitCode, 0);
  ASSERT_EQ(sgbdb({"add", db, "two", "y"}).exitCode, 0);
  EXPECT_EQ(sgbdb({"check", db}).exitCode, 0);
  const std::string clean = readFile(db);
  // Two fields give records from 116 + 2 × 72 = 260, and record size 16 puts record 2 at 276, with
  // its memo field at byte 12 of it.
  const int64_t record2 = 116 + 2 * 72 + 16;

  patchInt32(db, record2 + 12, 0);  // record 2 lets go of block 3
  ProcessResult leaked = sgbdb({"check", db});
  EXPECT_EQ(leaked.exitCode, 0);
  // A leaked block is a warning only, so the exit code stays 0.
  EXPECT_EQ(leaked.out, "warning: block 3 is leaked: neither free nor in a chain\nok (1 warning)\n");

  writeFile(db, clean);
  patchInt32(db, record2, 1);  // record 2 takes record 1's serial
  ProcessResult duplicate = sgbdb({"check", db});
  EXPECT_EQ(duplicate.exitCode, 1);
  // A duplicate serial is corruption and gives exit code 1.
  EXPECT_EQ(duplicate.out, "corrupt: records 1 and 2 have one serial, 1\n1 violation, 0 warnings\n");

  writeFile(db, clean);
  // Byte 4 of block 1, at 512 + 4, is its next link.
  patchInt32(aux, 512 + 4, 1);  // block 1 links to itself
  ProcessResult cycle = sgbdb({"check", db});
  EXPECT_EQ(cycle.exitCode, 1);
  EXPECT_NE(cycle.out.find("corrupt: record 1 field 2: the chain loops back to block 1\n"), std::string::npos)
      << cycle.out;
}

// Repair copies the main and auxiliary files to .bak first, then mends the damage, and its exit
// code follows the check it runs afterwards.
TEST(SgbdbRepair, MendsCopiesFirstAndExitsByTheCheck) {
  TempDir dir;
  const std::string db = dir.file("r.edb"), aux = dir.file("r.EDT");
  ASSERT_EQ(sgbdb({"create", db, "a:text:8", "m:memo"}).exitCode, 0);
  ASSERT_EQ(sgbdb({"add", db, "one", std::string(700, 'x')}).exitCode, 0);
  ASSERT_EQ(sgbdb({"add", db, "two", "y"}).exitCode, 0);
  const int64_t record2 = 116 + 2 * 72 + 16;
  patchInt32(db, record2 + 12, 0);  // record 2 lets go of block 3
  patchInt32(aux, 512 + 4, 1);      // record 1's chain loops
  const std::string damaged = readFile(db);

  ProcessResult repaired = sgbdb({"repair", db});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.err;
  // With both memos now empty, blocks 1 to 3 are unused and the file keeps only block 0, so 3 ×
  // 512 = 1536 bytes are cut off.
  EXPECT_EQ(repaired.out,
            "backup: " + db + ".bak\n" + "backup: " + aux + ".bak\n" +
                "repaired: record 1 (serial 1) field 2 \"m\": its chain from block 1 cannot be read (it "
                "loops back to block 1); the field is now empty\n"
                "repaired: 3 blocks that nothing used are free again\n"
                "repaired: free list rebuilt: 0 blocks from block 0 (was 0 from block 0); blockCount 4 set to 1\n"
                "repaired: 1536 bytes after the last used block of the auxiliary file cut away\n"
                "ok\n");
  // The backup holds the damaged bytes, not the mended ones.
  EXPECT_EQ(readFile(db + ".bak"), damaged);
  ProcessResult list = sgbdb({"list", db});
  // The loop empties record 1's memo and letting go of block 3 empties record 2's, so both show an
  // empty m.
  EXPECT_EQ(list.out, "#\tserial\tstate\ta\tm\n1\t1\tlive\tone\t\n2\t2\tlive\ttwo\t\n");

  ProcessResult again = sgbdb({"repair", db});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, "nothing to repair; ok\n");

  // Overlapping fields are beyond repair: the copies exist, so nothing is
  // done, and the exit code says so.
  patchInt32(db, 116 + 72 + 24, 8);
  ProcessResult refused = sgbdb({"repair", db});
  EXPECT_EQ(refused.exitCode, 1);
}

// One damaged chain: list, find and export still give every other value,
// name the one they could not read, and exit 1.
TEST(SgbdbUnreadable, ListFindAndExportGoOnPastADamagedChain) {
  TempDir dir;
  const std::string db = dir.file("u.edb"), aux = dir.file("u.EDT"), csv = dir.file("u.csv");
  ASSERT_EQ(sgbdb({"create", db, "a:text:8", "m:memo"}).exitCode, 0);
  ASSERT_EQ(sgbdb({"add", db, "one", "first"}).exitCode, 0);
  ASSERT_EQ(sgbdb({"add", db, "two", "second"}).exitCode, 0);
  ASSERT_EQ(sgbdb({"add", db, "three", "third"}).exitCode, 0);
  // Record 2's short memo is in block 2 and byte 8 is its length; 600 exceeds the 500 a block can
  // hold.
  patchInt32(aux, 2 * 512 + 8, 600);  // record 2's block has length 600
  // The value that cannot be read is named by record number, serial, field and quoted field name.
  const std::string named = "sgbdb: record 2 (serial 2) field 2 \"m\": -59 " + u8s(u8"访问数据库的辅助文件失败") + "\n";

  ProcessResult list = sgbdb({"list", db});
  EXPECT_EQ(list.exitCode, 1);
  EXPECT_EQ(list.out, "#\tserial\tstate\ta\tm\n1\t1\tlive\tone\tfirst\n2\t2\tlive\ttwo\t\n3\t3\tlive\tthree\tthird\n");
  EXPECT_EQ(list.err, named + "sgbdb: 1 value could not be read\n");
  ProcessResult json = sgbdb({"list", db, "--json"});
  // In JSON the value that cannot be read is null, not an empty string.
  EXPECT_NE(json.out.find(R"("values":["two",null])"), std::string::npos) << json.out;

  ProcessResult found = sgbdb({"find", db, "--prefix", "t"});
  EXPECT_EQ(found.exitCode, 1);
  // The prefix test reads only field 1, so record 2 is still found even though its memo cannot be
  // read.
  EXPECT_EQ(found.out, "#\tserial\tstate\ta\tm\n2\t2\tlive\ttwo\t\n3\t3\tlive\tthree\tthird\n");

  ProcessResult exported = sgbdb({"export", db, "--csv", csv});
  EXPECT_EQ(exported.exitCode, 1);
  // The value that cannot be read is exported as an empty cell, and the record is still counted
  // among the three exported.
  EXPECT_EQ(readFile(csv), "a,m\r\none,first\r\ntwo,\r\nthree,third\r\n");
  EXPECT_EQ(exported.err, named + "sgbdb: 1 value could not be read\n");
  EXPECT_EQ(exported.out, "exported 3 records\n");
}

// --- export and import ---------------------------------------------------------

TEST_F(SgbdbRecords, ExportImportRoundTrip) {
  // Commas, quotes, line breaks, empty cells, blanks at both ends and a memo of several blocks.
  const std::vector<std::vector<std::string>> rows = {
      {u8s(u8"逗号,与\"引号\""), "line one\r\nline two\nthree", u8s(u8"中文地址")},
      {"", "", ""},
      {" spaced ", std::string(1500, 'z'), "\"\""},
  };
  for (const auto& r : rows) ASSERT_EQ(run({"add", "--", r[0], r[1], r[2]}).exitCode, 0);
  ASSERT_EQ(run({"delete", "2"}).exitCode, 0);  // marked records are not exported
  const std::string csv = dir_.file("out.csv");
  ProcessResult exported = run({"export", "--csv", csv});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  // Cells with commas, quotes or line breaks are quoted and their quotes doubled, so the cell ""
  // becomes """""". Blanks at the ends are kept without quotes.
  EXPECT_EQ(readFile(csv), u8s(u8"文件名,备注,地址\r\n") + u8s(u8"\"逗号,与\"\"引号\"\"\",\"line one\r\nline two\nthree\",中文地址\r\n") +
                               " spaced ," + std::string(1500, 'z') + ",\"\"\"\"\"\"\r\n");

  const std::string copy = dir_.file("copy");
  // The copy has the same fields but no password.
  ASSERT_EQ(sgbdb({"create", copy, u8s(u8"文件名:text:20"), u8s(u8"备注:memo"), u8s(u8"地址:text:40")}).exitCode, 0);
  ProcessResult imported = sgbdb({"import", copy, "--csv", csv});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  // "-" sends the CSV to standard output, so the two exports compare directly.
  ProcessResult a = run({"export", "--csv", "-"});
  ProcessResult b = sgbdb({"export", copy, "--csv", "-"});
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(sgbdb({"check", copy}).exitCode, 0);
}

TEST_F(SgbdbRecords, ImportNamesTheFirstBadLineAndAddsNothing) {
  const std::string header = u8s(u8"文件名,备注,地址\r\n");
  struct Case {
    std::string csv;
    std::string err;
  } cases[] = {
      {header + "a,b,c\r\n\"multi\r\nline\",b,c\r\nonly,two\r\nx,y,z\r\n",
       "line 5: 2 values for 3 fields"},
      {header + "a,b,c\r\n" + u8s(u8"一二三四五六七八九十一,b,c\r\n"),
       u8s(u8"line 3: field 1 (文件名, text): the text takes 22 bytes, the field holds 20")},
      {header + "a,b,c\r\n\"open,b,c\r\n", "line 3: a quoted cell is not closed"},
      {header + "a,\"b\"x,c\r\n", "line 2: a quoted cell is followed by something other than a comma"},
      {"name,b,c\r\na,b,c\r\n", "line 1: the header row does not name the fields"},
      // A cell that is not UTF-8 is named before anything else in its row.
      {header + "a,b\xFF,c\r\n", "line 2: not UTF-8"},
      {header + "a,\xFF\r\n", "line 2: not UTF-8"},
      {header + u8s(u8"一二三四五六七八九十一,b,") + "\xC0\xAF\r\n", "line 2: not UTF-8"},
  };
  const std::string before = files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const std::string csv = dir_.file("in.csv");
    writeFile(csv, c.csv);
    ProcessResult r = run({"import", "--csv", csv});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing imported"), std::string::npos) << r.err;
    // Every refused import leaves both files unchanged.
    EXPECT_EQ(files(), before);
  }
}

// The cells of fields that are not texts are checked for UTF-8 too, and
// first: a bad number before a cell that is not UTF-8 is not what is named.
TEST(SgbdbImport, NamesACellThatIsNotUtf8FirstInEveryField) {
  TempDir dir;
  const std::string db = dir.file("n.edb"), csv = dir.file("in.csv");
  ASSERT_EQ(sgbdb({"create", db, "n:int", "m:memo"}).exitCode, 0);
  const struct {
    std::string row;
    std::string err;
  } cases[] = {
      {"1\xFF,ok", "line 2: not UTF-8;"},
      {"x,\xFF", "line 2: not UTF-8;"},
      {"x,ok", "line 2: field 1 (n, int): \"x\" is not a whole number;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    writeFile(csv, "n,m\r\n" + c.row + "\r\n");
    ProcessResult r = sgbdb({"import", db, "--csv", csv});
    EXPECT_EQ(r.exitCode, 1);
    // The whole message is checked: the file, the line, the cause and "nothing imported".
    EXPECT_EQ(r.err, "sgbdb: " + csv + ": " + c.err + " nothing imported\n");
  }
}

// A file size limit makes the writes fail part-way, as a full disk does:
// the import keeps none of the rows, says so, and the files are as before.
TEST_F(SgbdbRecords, ImportThatRunsOutOfSpaceKeepsNothing) {
  ASSERT_EQ(run({"add", "a", "b", "c"}).exitCode, 0);
  std::string csv = u8s(u8"文件名,备注,地址\r\n");
  // 300 rows with a 700-character memo each, enough to pass the size limit below.
  for (int i = 0; i < 300; ++i) csv += "row" + std::to_string(i) + "," + std::string(700, 'm') + ",x\r\n";
  const std::string in = dir_.file("in.csv");
  writeFile(in, csv);
  const std::string before = files();
  // Ignoring SIGXFSZ makes writes past the limit fail with an error instead of killing the
  // process; the path to sgbdb becomes $0 and the rest become $@.
  ProcessResult r = runProcess({"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"",
                                builtProgram("sgbdb"), "import", db_, "--csv", in, "--password", PASSWORD});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("nothing imported, the database is as it was"), std::string::npos) << r.err;
  // Status -14 is what the write failure is reported as.
  EXPECT_NE(r.err.find(statusLine(-14, u8"磁盘空间不够")), std::string::npos) << r.err;
  EXPECT_EQ(files(), before);
  // No journal file is left behind after the rollback.
  EXPECT_FALSE(fileExists(db_ + "-journal"));
  // Without the limit the same file goes in whole.
  ProcessResult ok = run({"import", "--csv", in});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, "imported 300 records\n");
  EXPECT_EQ(run({"check"}).out, "ok\n");
}

// --- passwords and locks -------------------------------------------------------

TEST_F(SgbdbRecords, PasswordPromptGivesThreeAttempts) {
  // "?" asks for the password on standard input, one line per attempt, and the third attempt is
  // right here.
  ProcessResult third = sgbdb({"info", db_, "--password", "?", "--json"}, "bad\nworse\n" + PASSWORD + "\n");
  EXPECT_EQ(third.exitCode, 0) << third.err;
  EXPECT_NE(third.err.find(u8s(u8"密码错误，您还有 2 次重新输入的机会。")), std::string::npos) << third.err;
  EXPECT_NE(third.err.find(u8s(u8"密码错误，您还有 1 次重新输入的机会。")), std::string::npos);
  // Three wrong lines use up the attempts; the fourth line is never read.
  ProcessResult none = sgbdb({"info", db_, "--password", "?"}, "a\nb\nc\nd\n");
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find(statusLine(Status::BadPassword, u8"未提供数据库访问密码或提供了错误的密码") + " (wrong password)"),
            std::string::npos);
  // Empty input gives no password and ends in failure.
  ProcessResult cancelled = sgbdb({"info", db_, "--password", "?"}, "");
  EXPECT_EQ(cancelled.exitCode, 1);
}

TEST_F(SgbdbRecords, WaitLetsACommandOutlastAnotherProcesssLock) {
  // The pipe lets the parent wait until the child really holds the lock before it tries the add.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    // Holds the count lock for a while, like a program in the middle of an add.
    if (openDatabase(gbk(db_).c_str(), nullptr, false, 1, PASSWORD.c_str()) != 0) _exit(3);
    if (lockPosition(*currentDatabase(), COUNT_LOCK) != 0) _exit(4);
    if (write(ready[1], "x", 1) != 1) _exit(5);
    // Holds the lock for 4 seconds, well within the 10000 ms the second add waits.
    usleep(4000 * 1000);
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // Without --wait the add fails at once while the lock is held.
  ProcessResult refused = run({"add", "a", "b", "c"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "sgbdb: " + db_ + ": " + statusLine(Status::LockViolation, u8"加锁文件失败") +
                             " (another process holds a lock: retry with --wait MS)\n");
  ProcessResult waited = run({"add", "a", "b", "c", "--wait", "10000"});
  EXPECT_EQ(waited.exitCode, 0) << waited.err;
  int status = 0;
  waitpid(child, &status, 0);
  // Exit 0 shows the child got through opening, locking and signalling.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace sgb::test
