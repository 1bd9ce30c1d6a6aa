// sgbdb as scripts and people use it: failed output, passwords from every
// source and from a terminal, summaries, and file names in any bytes.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"

namespace sgb::test {
namespace {

// The password the fixture's protected database is created with; the password tests pass it back
// through each source sgbdb accepts.
const std::string PASSWORD = "5846270";
// sgbdb appends this after the library's own message when a protected database is opened with no
// password at all. The leading space joins it to that message.
const std::string PROTECTED_CAUSE =
    " (the database is protected: give its password with --password-file FILE, the environment "
    "variable SGBDB_PASSWORD or --password P)";

// A shell command line with sgbdb on the PATH.
ProcessResult shell(const std::string& script, const std::string& input = "") {
  // Putting the build directory first on PATH lets each script call plain sgbdb. The script runs
  // under bash rather than sh because the tests use ${PIPESTATUS[0]} and trap. The input string
  // becomes the shell's standard input, which sgbdb inherits.
  return runProcess({"/bin/bash", "-c", "PATH=" + std::string(SGB_BUILD_DIR) + ":$PATH; " + script}, {}, input);
}

// The single quotes make the shell pass a temporary path as one word without expansion. This
// includes the folder named in non-UTF-8 bytes further down.
std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// --- output errors -------------------------------------------------------------

class SgbdbOutput : public ::testing::Test {
 protected:
  // Every output test starts from a database with one text field, one int field and one record, so
  // list, find, check and export all have something to write.
  void SetUp() override {
    db_ = dir_.file("out.edb");
    ASSERT_EQ(sgbdb({"create", db_, "name:text:40", "n:int"}).exitCode, 0);
    ASSERT_EQ(sgbdb({"add", db_, "first", "1"}).exitCode, 0);
  }
  TempDir dir_;
  std::string db_;
};

// Each case points a stream at /dev/full, where every write fails with ENOSPC. sgbdb must exit 1
// and say so, instead of exiting 0 after losing its output.
TEST_F(SgbdbOutput, AFullOutputIsAFailure) {
  const std::string noSpace = "sgbdb: cannot write to standard output: No space left on device\n";
  const struct {
    std::string command;
    std::string err;
  } cases[] = {
      {"sgbdb list " + shellQuoted(db_) + " >/dev/full", noSpace},
      {"sgbdb list " + shellQuoted(db_) + " --json >/dev/full", noSpace},
      {"sgbdb info " + shellQuoted(db_) + " >/dev/full", noSpace},
      {"sgbdb find " + shellQuoted(db_) + " --prefix f >/dev/full", noSpace},
      {"sgbdb check " + shellQuoted(db_) + " >/dev/full", noSpace},
      {"sgbdb export " + shellQuoted(db_) + " --csv - >/dev/full", "exported 1 record\n" + noSpace},
      {"sgbdb --help >/dev/full", noSpace},
      // The record was added, but nobody learnt its number.
      {"sgbdb add " + shellQuoted(db_) + " second 2 >/dev/full", noSpace},
      {"sgbdb export " + shellQuoted(db_) + " --csv /dev/full", "sgbdb: cannot write /dev/full: No space left on device\n"},
      // Nothing can be said when stderr itself is full; the exit code says it.
      {"sgbdb export " + shellQuoted(db_) + " --csv - 2>/dev/full >/dev/null", ""},
      {"sgbdb list " + shellQuoted(dir_.file("missing")) + " 2>/dev/full", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ProcessResult r = shell(c.command);
    EXPECT_EQ(r.exitCode, 1);
    // With export --csv - the CSV takes standard output, so the summary goes to stderr ahead of
    // the write error. When stderr itself is /dev/full, the expected text is empty and only the
    // exit code reports the failure.
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(SgbdbOutput, ABrokenPipeEndsQuietly) {
  // More than a pipe holds, so that the writer meets the closed pipe.
  std::string csv = "name,n\r\n";
  // At about 25 bytes a row, 4000 rows make roughly 100 KB. That is more than a 64 KiB pipe buffer
  // holds, so sgbdb is still writing when head exits after 10 bytes.
  for (int i = 0; i < 4000; ++i) csv += "record number " + std::to_string(i) + "," + std::to_string(i) + "\r\n";
  writeFile(dir_.file("many.csv"), csv);
  ASSERT_EQ(sgbdb({"import", db_, "--csv", dir_.file("many.csv")}).exitCode, 0);
  // As shells start it: killed by SIGPIPE, without a word.
  ProcessResult killed = shell("sgbdb list " + shellQuoted(db_) + " | head -c 10 >/dev/null; echo ${PIPESTATUS[0]}");
  // ${PIPESTATUS[0]} is sgbdb's status, not head's. 141 is 128 + 13, the shell's status for a
  // process killed by signal 13, SIGPIPE.
  EXPECT_EQ(killed.out, "141\n");
  EXPECT_EQ(killed.err, "");
  // With SIGPIPE ignored the write fails instead: exit 1, still quiet.
  ProcessResult ignored = shell("trap '' PIPE; sgbdb list " + shellQuoted(db_) + " | head -c 10 >/dev/null; echo ${PIPESTATUS[0]}");
  EXPECT_EQ(ignored.out, "1\n");
  // Even on exit 1 nothing is printed: a reader that went away ends the run quietly, unlike the
  // /dev/full cases, which name the error.
  EXPECT_EQ(ignored.err, "");
}

// --- summaries -----------------------------------------------------------------

TEST(SgbdbSummaries, ResultsOnStdoutInThePastTenseWithPlurals) {
  TempDir dir;
  // db has no extension, so create adds .EDB, and the expected "created" line shows that name.
  const std::string db = dir.file("s"), csv = dir.file("in.csv");
  writeFile(csv, "a\r\nx\r\n");
  writeFile(dir.file("two.csv"), "a\r\ny\r\nz\r\n");
  // The steps run in order on one database, and each count depends on the steps before it. Records
  // w, x, y and z get numbers 1 to 4. Deleting 1, then 2 and 3, leaves z as the only live record.
  // The first purge removes the 3 deleted records and the second finds 0. z is then record 1, so
  // deleting 1 and purging removes 1.
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } steps[] = {
      {{"create", db, "a:text:8"}, "created " + db + ".EDB\n", ""},
      {{"add", db, "w"}, "added record 1\n", ""},
      {{"import", db, "--csv", csv}, "imported 1 record\n", ""},
      {{"import", db, "--csv", dir.file("two.csv")}, "imported 2 records\n", ""},
      {{"delete", db, "1"}, "deleted 1 record\n", ""},
      {{"delete", db, "2", "3"}, "deleted 2 records\n", ""},
      {{"export", db, "--csv", dir.file("out.csv")}, "exported 1 record\n", ""},
      {{"export", db, "--csv", "-"}, "a\r\nz\r\n", "exported 1 record\n"},
      {{"purge", db}, "purged 3 records\n", ""},
      {{"purge", db}, "purged 0 records\n", ""},
      {{"delete", db, "1"}, "deleted 1 record\n", ""},
      {{"purge", db}, "purged 1 record\n", ""},
  };
  for (const auto& s : steps) {
    // The trace shows the command and its last argument, for example "delete 3", which is enough
    // to tell the steps apart.
    SCOPED_TRACE(s.args[0] + " " + s.args.back());
    ProcessResult r = sgbdb(s.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, s.err);
  }
}

TEST(SgbdbImport, ReadsStandardInput) {
  TempDir dir;
  const std::string db = dir.file("i");
  ASSERT_EQ(sgbdb({"create", db, "a:text:8", "n:int"}).exitCode, 0);
  // A dash names standard input, and the first CSV row gives the field names.
  ProcessResult r = sgbdb({"import", db, "--csv", "-"}, "a,n\r\none,1\r\ntwo,2\r\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "imported 2 records\n");
  EXPECT_EQ(sgbdb({"export", db, "--csv", "-"}).out, "a,n\r\none,1\r\ntwo,2\r\n");
  ProcessResult bad = sgbdb({"import", db, "--csv", "-"}, "a,n\r\nthree\r\n");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err, "sgbdb: standard input: line 2: 1 values for 2 fields; nothing imported\n");
}

// --- passwords -------------------------------------------------------------------

class SgbdbPasswords : public ::testing::Test {
 protected:
  // db_ is protected with PASSWORD and plain_ is not. Both have one text field, so a single value
  // such as x makes a complete add.
  void SetUp() override {
    db_ = dir_.file("p.edb");
    plain_ = dir_.file("plain.edb");
    ASSERT_EQ(sgbdb({"create", db_, "--password", PASSWORD, "a:text:8"}).exitCode, 0);
    ASSERT_EQ(sgbdb({"create", plain_, "a:text:8"}).exitCode, 0);
  }
  TempDir dir_;
  std::string db_, plain_;
};

TEST_F(SgbdbPasswords, EverySourceOpensAProtectedDatabase) {
  // Only the first line of a password file is the password; the newline and any later lines are
  // not part of it.
  writeFile(dir_.file("pw"), PASSWORD + "\nsecond line\n");
  // A CRLF line end is dropped as a whole, so the \r does not end up in the password.
  writeFile(dir_.file("crlf"), PASSWORD + "\r\n");
  // A file with no line end at all is read as the whole password.
  writeFile(dir_.file("bare"), PASSWORD);
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string input;
  } cases[] = {
      {"--password", {"--password", PASSWORD}, {}, ""},
      {"--password-file", {"--password-file", dir_.file("pw")}, {}, ""},
      {"CRLF line end", {"--password-file", dir_.file("crlf")}, {}, ""},
      {"no line end", {"--password-file", dir_.file("bare")}, {}, ""},
      {"--password-file -", {"--password-file", "-"}, {}, PASSWORD + "\n"},
      {"SGBDB_PASSWORD", {}, {"SGBDB_PASSWORD=" + PASSWORD}, ""},
      {"the option before the environment", {"--password", PASSWORD}, {"SGBDB_PASSWORD=wrong"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // runProcess is called directly because each case supplies its own environment entries and
    // standard input. The password options come after the database path and before the value x.
    std::vector<std::string> argv = {builtProgram("sgbdb"), "add", db_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("x");
    ProcessResult r = runProcess(argv, c.env, c.input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
}

TEST_F(SgbdbPasswords, RefusalsSayWhatToDo) {
  // The first line is empty, so the password counts as empty even though a non-empty second line
  // follows. The later line never stands in for the first.
  writeFile(dir_.file("empty"), "\nsecret\n");
  const std::string emptyAdvice = "use no --password for an unprotected database";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    std::string err;
  } cases[] = {
      {"no password without a terminal", {"list", db_}, {}, 1,
       "sgbdb: " + db_ + ": -78 " + u8s(u8"未提供数据库访问密码或提供了错误的密码") + PROTECTED_CAUSE + "\n"},
      {"an empty password file", {"list", db_, "--password-file", dir_.file("empty")}, {}, 1,
       "sgbdb: the password in " + dir_.file("empty") + " is empty: " + emptyAdvice + "\n"},
      {"an empty SGBDB_PASSWORD", {"list", db_}, {"SGBDB_PASSWORD="}, 1,
       "sgbdb: the password in SGBDB_PASSWORD is empty: " + emptyAdvice + "\n"},
      {"a missing password file", {"list", db_, "--password-file", dir_.file("none")}, {}, 1,
       "sgbdb: cannot read the password file " + dir_.file("none") + ": No such file or directory\n"},
      {"a password for an unprotected database", {"list", plain_, "--password-file", "-"}, {}, 1,
       "sgbdb: " + plain_ + ": the database is not protected: use no password\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {builtProgram("sgbdb")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Input only for the case that reads it: writing to a program that has
    // already ended would end this test with SIGPIPE.
    const bool readsInput = std::find(c.args.begin(), c.args.end(), "-") != c.args.end();
    ProcessResult r = runProcess(argv, c.env, readsInput ? "secret\n" : "");
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    // No refusal writes anything to standard output.
    EXPECT_EQ(r.out, "");
  }
  // SGBDB_PASSWORD is meant for protected databases: an unprotected one
  // opens as if it were not set.
  ProcessResult plain = runProcess({builtProgram("sgbdb"), "add", plain_, "y"}, {"SGBDB_PASSWORD=" + PASSWORD});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
}

TEST(SgbdbCreatePassword, AskedTwiceAndCompared) {
  TempDir dir;
  // With ? and no terminal, create reads both answers from standard input, one line each.
  ProcessResult same = sgbdb({"create", dir.file("a"), "--password", "?", "n:int"}, "twice\ntwice\n");
  EXPECT_EQ(same.exitCode, 0) << same.err;
  // Without a terminal the two prompts go to stderr, each ending in a newline.
  EXPECT_EQ(same.err, "New password: \nRepeat the password: \n");
  // The first four bytes show that create made the protected kind of file.
  EXPECT_EQ(readFile(dir.file("a.EDB")).substr(0, 4), "WCDB");
  EXPECT_EQ(sgbdb({"list", dir.file("a"), "--password", "twice"}).exitCode, 0);

  const struct {
    std::string input;
    std::string err;
  } refused[] = {
      {"one\ntwo\n", "sgbdb: the two passwords differ; nothing created\n"},
      {"\n\n", "sgbdb: the password entered is empty: use no --password for an unprotected database\n"},
      {"only one\n", "sgbdb: no password entered; nothing created\n"},
  };
  // A refused create must leave no b.EDB, so each case starts again from no file. find is used
  // rather than equality so that the prompts may come before the message. With "only one\n" the
  // second read reaches end of input.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.input);
    ProcessResult r = sgbdb({"create", dir.file("b"), "--password", "?", "n:int"}, c.input);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir.file("b.EDB")));
  }
  // From the environment and from a file too.
  writeFile(dir.file("pw"), "filed\n");
  ASSERT_EQ(sgbdb({"create", dir.file("c"), "--password-file", dir.file("pw"), "n:int"}).exitCode, 0);
  EXPECT_EQ(sgbdb({"list", dir.file("c"), "--password", "filed"}).exitCode, 0);
  // SGBDB_PASSWORD alone, with no option, also makes create protect the new database.
  ASSERT_EQ(runProcess({builtProgram("sgbdb"), "create", dir.file("d"), "n:int"}, {"SGBDB_PASSWORD=env"}).exitCode, 0);
  EXPECT_EQ(sgbdb({"list", dir.file("d"), "--password", "env"}).exitCode, 0);
}

// sgbdb on a pseudo-terminal: each time the prompt shows, the next answer
// is typed.  Returns everything the terminal showed and the exit code.
struct TerminalRun {
  // Everything the program wrote to the terminal, prompts included, plus whatever the terminal
  // echoed.
  std::string screen;
  // Stays -1 when the program did not exit normally, for example when a signal ended it.
  int exitCode = -1;
};

TerminalRun runOnTerminal(const std::vector<std::string>& args, const std::string& prompt,
                          const std::vector<std::string>& answers) {
  int master = -1;
  // forkpty makes a new pseudo-terminal the child's controlling terminal and its standard input,
  // output and error. The parent gets the master side in master.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<std::string> argv = {builtProgram("sgbdb")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    // execv needs mutable char* pointers. The strings in argv stay alive until exec replaces the
    // process image.
    execv(raw[0], raw.data());
    // _exit avoids running the copied test process's exit handlers and stdio flushes in the child.
    // 127 marks an exec that failed.
    _exit(127);
  }
  TerminalRun run;
  size_t answered = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Ten seconds without output ends the loop, so a program waiting for an answer that never
    // comes cannot hang the test.
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[512];
    ssize_t n = read(master, buf, sizeof buf);
    // An end of file is also possible here, and it ends the loop the same way.
    if (n <= 0) break;  // EIO once the program has ended
    run.screen.append(buf, static_cast<size_t>(n));
    size_t shown = 0;
    // Prompts are counted over the whole screen so far, so a prompt split across two reads counts
    // once it is complete.
    for (size_t at = run.screen.find(prompt); at != std::string::npos; at = run.screen.find(prompt, at + 1)) ++shown;
    // At most one answer goes out per prompt shown. Surplus answers are never sent; with too few
    // answers, the remaining prompts wait until poll times out.
    while (answered < shown && answered < answers.size()) {
      std::string line = answers[answered++] + "\n";
      if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    }
  }
  // The master is closed before waitpid, so a child still reading its terminal loses it and cannot
  // keep waitpid blocked.
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(SgbdbPasswords, ATerminalIsAskedWithoutEcho) {
  const std::string prompt = u8s(u8"请输入数据库访问密码：");
  // Two wrong answers come before the right one, so this case uses the last retry. The screen must
  // show the retry warning and the add's summary.
  TerminalRun third = runOnTerminal({"add", db_, "typed"}, prompt, {"bad", "worse", PASSWORD});
  EXPECT_EQ(third.exitCode, 0) << third.screen;
  EXPECT_NE(third.screen.find(u8s(u8"密码错误，您还有 1 次重新输入的机会。")), std::string::npos) << third.screen;
  EXPECT_NE(third.screen.find("added record 1"), std::string::npos) << third.screen;
  // Nothing typed is shown.
  EXPECT_EQ(third.screen.find("worse"), std::string::npos) << third.screen;
  // Nothing typed may appear, not even the correct password, because the prompt turns off echo.
  EXPECT_EQ(third.screen.find(PASSWORD), std::string::npos) << third.screen;

  // Three wrong answers use up every try, and sgbdb exits 1 naming the wrong password.
  TerminalRun wrong = runOnTerminal({"list", db_}, prompt, {"a", "b", "c"});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_NE(wrong.screen.find("(wrong password)"), std::string::npos) << wrong.screen;

  // An unprotected database is not asked for.
  TerminalRun plain = runOnTerminal({"list", plain_}, prompt, {});
  EXPECT_EQ(plain.exitCode, 0) << plain.screen;
  EXPECT_EQ(plain.screen.find(prompt), std::string::npos) << plain.screen;

  // create --password ? on a terminal.
  TerminalRun created = runOnTerminal({"create", dir_.file("new"), "--password", "?", "n:int"}, "password: ",
                                      {"fresh", "fresh"});
  // "password: " occurs in both of create's prompts, so each of them gets "fresh" as its answer.
  EXPECT_EQ(created.exitCode, 0) << created.screen;
  EXPECT_EQ(created.screen.find("fresh"), std::string::npos) << created.screen;
  EXPECT_EQ(sgbdb({"list", dir_.file("new"), "--password", "fresh"}).exitCode, 0);
}

// --- permissions -----------------------------------------------------------------

// sgbdb as a user without privileges: root may write a read-only file, so
// the tests that run as root let setpriv drop to "nobody" first.
ProcessResult sgbdbUnprivileged(const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  // 65534 is the uid and gid of nobody. --clear-groups drops root's supplementary groups, so no
  // group can grant access either.
  if (geteuid() == 0) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.push_back(builtProgram("sgbdb"));
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv);
}

TEST(SgbdbPermissions, TellWhichFileIsReadOnlyOrUnreadable) {
  // When setpriv is missing or cannot switch ids, the test is skipped. Run as root, it would see
  // writes succeed on read-only files.
  if (geteuid() == 0 &&
      runProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/true"}).exitCode != 0) {
    GTEST_SKIP() << "root cannot drop its privileges here (setpriv)";
  }
  TempDir dir;
  // The temporary folder is opened to everyone so the unprivileged user can enter it and write
  // there.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  // db and main are the same path: db is the argument passed to sgbdb and main the name the
  // messages use. aux is the auxiliary file that the first message names.
  const std::string db = dir.file("perm.edb"), main = dir.file("perm.edb"), aux = dir.file("perm.EDT");
  ASSERT_EQ(sgbdb({"create", db, "a:text:8", "m:memo"}).exitCode, 0);
  const struct {
    const char* what;
    mode_t mainMode, auxMode;
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      {"an add to a database whose auxiliary file is read-only", 0666, 0444, {"add", db, "x", "y"}, 1,
       "sgbdb: " + db + ": -35 " + u8s(u8"读入数据库辅助文件失败") + " (the auxiliary file " + aux +
           " is read-only (no write permission))\n"},
      {"an add to a read-only database", 0444, 0444, {"add", db, "x", "y"}, 1,
       "sgbdb: " + db + ": -6 " + u8s(u8"指定文件不能被访问") + " (" + main + " is read-only (no write permission))\n"},
      {"a listing of an unreadable database", 0000, 0444, {"list", db}, 1,
       "sgbdb: " + db + ": -6 " + u8s(u8"指定文件不能被访问") + " (permission denied: you may not read " + main + ")\n"},
      {"a listing of a read-only database", 0444, 0444, {"list", db}, 0, ""},
  };
  // Each case sets both modes itself, so none depends on the one before, including the 0000 of the
  // third case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(main.c_str(), c.mainMode), 0);
    ASSERT_EQ(chmod(aux.c_str(), c.auxMode), 0);
    ProcessResult r = sgbdbUnprivileged(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
  }
}

// --- file names ------------------------------------------------------------------

TEST(SgbdbFileNames, KeepTheFileSystemsBytes) {
  TempDir dir;
  // Not UTF-8: a byte that no encoding uses, and a name written in GBK
  // ("文件", which as GBK is a valid text of its own).
  const std::string names[] = {"bad\xFF.edb", "\xCE\xC4\xBC\xFE.edb", u8s(u8"文件.edb")};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The path keeps the exact bytes, whether or not they are valid UTF-8.
    const std::string path = dir.file(name);
    ProcessResult created = sgbdb({"create", path, "a:text:8", "m:memo"});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_TRUE(fileExists(path));
    // The four-byte .edb ending is replaced by .EDT, and the auxiliary file keeps the name's other
    // bytes unchanged.
    const std::string aux = path.substr(0, path.size() - 4) + ".EDT";
    EXPECT_TRUE(fileExists(aux));
    ASSERT_EQ(sgbdb({"add", path, "x", "y"}).exitCode, 0);
    ProcessResult listed = sgbdb({"list", path});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    // The list output has a header row, then for each record its number, serial, state and field
    // values, all separated by tabs.
    EXPECT_EQ(listed.out, "#\tserial\tstate\ta\tm\n1\t1\tlive\tx\ty\n");
  }
  // Exactly three databases: no name was turned into another.
  int count = 0;
  for (const std::string& name : names) count += fileExists(dir.file(name)) ? 1 : 0;
  EXPECT_EQ(count, 3);

  // A relative name inside a folder named in GBK bytes.
  const std::string folder = dir.file("\xCE\xC4");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // The shell changes into the folder and uses the relative name r, so sgbdb works from a current
  // directory whose name is not UTF-8. && stops at the first failure.
  ProcessResult inside = shell("cd " + shellQuoted(folder) + " && sgbdb create r a:int && sgbdb add r 7 && sgbdb list r");
  EXPECT_EQ(inside.exitCode, 0) << inside.err;
  // create reports the relative name with .EDB added, as it was given.
  EXPECT_EQ(inside.out, "created r.EDB\nadded record 1\n#\tserial\tstate\ta\n1\t1\tlive\t7\n");
  EXPECT_TRUE(fileExists(folder + "/r.EDB"));
}

}  // namespace
}  // namespace sgb::test
