// What durability costs: single-record changes that reach the disk before
// they return, beside SQLite's one-row transactions with synchronous=FULL
// in rollback-journal mode and in WAL mode, on the same disk in the same
// run; the same on tmpfs, where a sync costs next to nothing; and an import
// of many rows by sgbdb (time and peak memory of the process) beside
// SQLite's import of the same CSV rows in one transaction.
//
// Usage: sgb_durable_bench DIRECTORY [N]   (N rows imported, default 100000)
// sgbdb is looked for beside this program.  Times are elapsed time: a sync
// waits for the disk.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/sample_records.h"
#include "db/add_record.h"
#include "db/create_database.h"
#include "db/cursor.h"
#include "db/database.h"
#include "db/delete_purge.h"
#include "db/record_batch.h"
#include "db/status.h"
#include "value/encoding.h"
#include "value/value.h"

namespace {

namespace fs = std::filesystem;
using sgb::bench::Sample;

// u8 literals are char8_t in C++20; this cast lets them go to streams and printf as plain bytes.
const char* utf8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// PRELOAD also fixes the record that every purge deletes (PRELOAD / 2). The samples must number at
// least PRELOAD + ADDS, for the timed adds.
constexpr int PRELOAD = 10000;  // records in the database before the single changes
constexpr int ADDS = 40;        // single adds measured (median)
constexpr int PURGES = 10;      // single delete + purge measured (median)

// The monotonic clock, in milliseconds, so a change to the wall clock during a run does not skew a
// time.
double nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Sorts its own copy. For an even count it takes the upper middle: of 40 times it takes index 20,
// the 21st smallest. It gives 0 for no times.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "durable_bench: %s\n", what.c_str());
  std::exit(1);
}

// The calls' return values are discarded, so every failure is caught here, through dbStatus, right
// after the call.
void checkStatus(const char* what) {
  if (sgb::dbStatus() != 0) {
    fail(std::string(what) + " failed with status " + std::to_string(sgb::dbStatus()) + " " +
         sgb::gbkToUtf8(sgb::statusMessage(sgb::dbStatus())));
  }
}

// One value per field, in the database's field order: name, remark, address.
std::array<sgb::Value, 3> valuesOf(const Sample& s) {
  return {sgb::Value::textCopy(s.name), sgb::Value::textCopy(s.remark),
          sgb::Value::textCopy(s.address)};
}

// --- ours: one durable add, one durable delete + purge, each a command of
// its own on a database of PRELOAD records opened shared.

struct Singles {
  double add = 0, purge = 0;
};

// Preloads PRELOAD records in a single batch, so they commit together and cost little. Then it
// times ADDS single adds and PURGES delete-and-purge pairs, each one a durable command of its own,
// and returns the medians.
Singles runOurs(const fs::path& dir, const std::vector<Sample>& samples) {
  const std::string path = (dir / "durable.edb").string();
  sgb::bench::createSampleDatabase(path);
  (void)sgb::openDatabase(path.c_str(), nullptr, false, 1, sgb::bench::PASSWORD);
  checkStatus("open");
  {
    // The batch lives in this block only, so it ends before the single changes are timed.
    sgb::RecordBatch batch;
    (void)batch.begin();
    checkStatus("batch");
    for (int i = 0; i < PRELOAD; ++i) {
      auto v = valuesOf(samples[size_t(i)]);
      (void)sgb::addRecord(v);  // checked through DbStatus
      checkStatus("addRecord");
    }
    (void)batch.commit();
    checkStatus("commit");
  }
  Singles out;
  std::vector<double> times;
  // Each add is timed alone. The status is checked after the clock stops, so checkStatus is not
  // part of the time.
  for (int i = 0; i < ADDS; ++i) {
    auto v = valuesOf(samples[size_t(PRELOAD + i)]);
    const double start = nowMs();
    (void)sgb::addRecord(v);  // checked through DbStatus
    times.push_back(nowMs() - start);
    checkStatus("addRecord");
  }
  out.add = median(times);
  times.clear();
  for (int i = 0; i < PURGES; ++i) {
    // The record at PRELOAD / 2 is deleted and purged each time, so every purge rewrites about
    // half the file. The time covers going to the record, the delete and the purge.
    const double start = nowMs();
    (void)sgb::goToRecord(PRELOAD / 2);
    (void)sgb::deleteRecord();
    checkStatus("deleteRecord");
    (void)sgb::purgeDeletedRecords();
    times.push_back(nowMs() - start);
    checkStatus("purgeDeletedRecords");
  }
  out.purge = median(times);
  sgb::closeDatabase();
  // Both the main and the auxiliary file go, so a later run starts from a fresh database.
  fs::remove(path);
  fs::remove(sgb::auxiliaryFileName(path));
  return out;
}

// --- SQLite: the same rows, UTF-8, three text columns.

void exec(sqlite3* db, const std::string& sql) {
  // SQLite's message is freed with sqlite3_free, and "?" stands in when none was given.
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "?";
    sqlite3_free(error);
    fail("sqlite: " + sql + ": " + message);
  }
}

// The journal mode and synchronous=FULL are set right after opening, before any table is made, so
// every change afterwards runs under them.
sqlite3* sqliteOpen(const std::string& path, const char* journalMode) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    fail("sqlite open: " + std::string(sqlite3_errmsg(db)));
  }
  exec(db, std::string("PRAGMA journal_mode=") + journalMode);
  exec(db, "PRAGMA synchronous=FULL");
  return db;
}

// Converts each cell from GBK to UTF-8. SQLITE_TRANSIENT makes SQLite take its own copy, since the
// cells end with this call. The reset readies the statement for the next row.
void insertRow(sqlite3* db, sqlite3_stmt* insert, const Sample& s) {
  const std::string cells[3] = {sgb::gbkToUtf8(s.name), sgb::gbkToUtf8(s.remark),
                                sgb::gbkToUtf8(s.address)};
  for (int c = 0; c < 3; ++c) {
    sqlite3_bind_text(insert, c + 1, cells[c].data(), int(cells[c].size()), SQLITE_TRANSIENT);
  }
  if (sqlite3_step(insert) != SQLITE_DONE) fail(std::string("sqlite insert: ") + sqlite3_errmsg(db));
  sqlite3_reset(insert);
}

Singles runSqlite(const fs::path& dir, const char* journalMode, const std::vector<Sample>& samples) {
  const std::string path = (dir / "durable.sqlite").string();
  // Clears what a run in either journal mode may have left, so each mode starts from an empty
  // file.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(path + suffix);
  sqlite3* db = sqliteOpen(path, journalMode);
  exec(db, "CREATE TABLE records(name TEXT, remark TEXT, address TEXT)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO records VALUES(?1, ?2, ?3)", -1, &insert, nullptr);
  exec(db, "BEGIN");
  for (int i = 0; i < PRELOAD; ++i) insertRow(db, insert, samples[size_t(i)]);
  exec(db, "COMMIT");
  Singles out;
  std::vector<double> times;
  // Without BEGIN, each insert is a transaction of its own and is synced under FULL, like one of
  // our adds.
  for (int i = 0; i < ADDS; ++i) {  // autocommit: one transaction per row
    const double start = nowMs();
    insertRow(db, insert, samples[size_t(PRELOAD + i)]);
    times.push_back(nowMs() - start);
  }
  out.add = median(times);
  times.clear();
  for (int i = 0; i < PURGES; ++i) {
    const double start = nowMs();
    // Deletes the row at offset PRELOAD / 2 each time, which mirrors our delete and purge. SQLite
    // only frees the row's space and moves nothing.
    exec(db, "DELETE FROM records WHERE rowid = (SELECT rowid FROM records LIMIT 1 OFFSET " +
                 std::to_string(PRELOAD / 2) + ")");
    times.push_back(nowMs() - start);
  }
  out.purge = median(times);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(path + suffix);
  return out;
}

// --- import: sgbdb import as a process of its own, and SQLite reading the
// same CSV in a process of its own (this program run again), each measured
// by its elapsed time and its peak resident memory.

std::string csvCell(const std::string& c) {
  // Quotes a cell only when it holds a comma, a quote, CR or LF, and doubles any quote inside it:
  // a"b becomes "a""b".
  if (c.find_first_of(",\"\r\n") == std::string::npos) return c;
  std::string out = "\"";
  for (char ch : c) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

// Writes a header and then n rows, with CRLF endings. Binary mode keeps the endings as written.
// The stream's failure state persists, so one check at the end covers every write.
void writeCsv(const std::string& path, const std::vector<Sample>& samples, int n) {
  std::ofstream out(path, std::ios::binary);
  out << utf8(u8"文件名,备注,地址\r\n");
  for (int i = 0; i < n; ++i) {
    const Sample& s = samples[size_t(i)];
    out << csvCell(sgb::gbkToUtf8(s.name)) << ',' << csvCell(sgb::gbkToUtf8(s.remark)) << ','
        << csvCell(sgb::gbkToUtf8(s.address)) << "\r\n";
  }
  if (!out) fail("cannot write " + path);
}

// The cells of the CSV rows that writeCsv makes (quoted cells, no line
// breaks inside), one row at a time.
bool readCsvRow(std::istream& in, std::vector<std::string>& cells) {
  // getline splits at LF, and a trailing CR is dropped. Traced: "a""b",c gives the cells a"b and
  // c.
  std::string line;
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  cells.clear();
  std::string cell;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.push_back(std::move(cell));
      cell.clear();
    } else {
      cell += c;
    }
  }
  // The last cell is pushed after the loop, so an empty line gives one empty cell and a trailing
  // comma gives an empty last cell.
  cells.push_back(std::move(cell));
  return true;
}

// The import as SQLite does it: a rollback journal, every row in one transaction and a single
// commit. It is run as a process of its own, so its peak memory is its own.
int sqliteImport(const char* dbPath, const char* csvPath) {
  std::ifstream in(csvPath, std::ios::binary);
  sqlite3* db = sqliteOpen(dbPath, "DELETE");
  exec(db, "CREATE TABLE records(name TEXT, remark TEXT, address TEXT)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO records VALUES(?1, ?2, ?3)", -1, &insert, nullptr);
  std::vector<std::string> cells;
  readCsvRow(in, cells);  // the header
  exec(db, "BEGIN");
  int64_t rows = 0;
  while (readCsvRow(in, cells)) {
    // Every data row must have exactly the three columns of the table.
    if (cells.size() != 3) fail("a CSV row without three cells");
    for (int c = 0; c < 3; ++c) {
      sqlite3_bind_text(insert, c + 1, cells[size_t(c)].data(), int(cells[size_t(c)].size()),
                        SQLITE_TRANSIENT);
    }
    if (sqlite3_step(insert) != SQLITE_DONE) fail(std::string("sqlite insert: ") + sqlite3_errmsg(db));
    sqlite3_reset(insert);
    ++rows;
  }
  exec(db, "COMMIT");
  sqlite3_finalize(insert);
  sqlite3_close(db);
  std::fprintf(stderr, "sqlite imported %lld rows\n", (long long)rows);
  return 0;
}

struct ProcessCost {
  double seconds = 0;
  double peakMb = 0;
};

// Runs argv to its end; its elapsed time and peak resident memory.
ProcessCost runChild(const std::vector<std::string>& argv) {
  // The clock starts before the fork, so the time covers starting the program. The rusage from
  // wait4 belongs to this child alone. On Linux, ru_maxrss is in kilobytes, so 51200 gives 50.0
  // MB.
  const double start = nowMs();
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // In the --peak-of process, stdout is the pipe that the cost line goes back on. The command's
    // own output is sent to /dev/null, so it cannot mix into that line.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the stdio flush of buffers copied from the
    // parent, and the 127 makes the parent's status check fail.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) fail("wait4");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(argv[0] + std::string(" failed"));
  return {(nowMs() - start) / 1e3, double(usage.ru_maxrss) / 1024.0};
}

std::string selfPath();

// A child forked from this process starts with this process's memory, and
// the kernel counts that in the child's peak even after it has run another
// program.  So a fresh, small copy of this program (--peak-of) forks the
// command and reports what it cost on a pipe.
ProcessCost runProcess(const std::vector<std::string>& argv) {
  // Chain: this process forks, the child runs this program with --peak-of, and that copy runs the
  // command through runChild and prints "seconds MB" on the pipe.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) fail("pipe");
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    std::vector<std::string> all = {selfPath(), "--peak-of"};
    all.insert(all.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (const std::string& a : all) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // The write end is closed here, so read sees the end of the pipe once the child exits.
  close(pipeFds[1]);
  char buffer[128] = {};
  ssize_t got = 0;
  // Reads until the end of the pipe or until one byte is left. The buffer was zeroed, so the text
  // stays terminated for sscanf.
  for (ssize_t n; (n = read(pipeFds[0], buffer + got, sizeof buffer - 1 - size_t(got))) > 0;) got += n;
  close(pipeFds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(argv[0] + std::string(" failed"));
  }
  ProcessCost cost;
  // Parses the two numbers that the --peak-of branch of main prints.
  if (std::sscanf(buffer, "%lf %lf", &cost.seconds, &cost.peakMb) != 2) fail("no cost reported");
  return cost;
}

std::string selfPath() {
  char buffer[4096];
  // readlink does not terminate the buffer, so the string is built from the length it returns.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) fail("cannot find this program");
  return std::string(buffer, size_t(n));
}

std::string selfDirectory() { return fs::path(selfPath()).parent_path().string(); }

std::string fmt(const char* format, double v) {
  char s[64];
  std::snprintf(s, sizeof s, format, v);
  return s;
}

// Formats a / b to two places, such as 3 / 1.5 giving "2.00". When b is 0, it prints 0.00 instead
// of dividing.
std::string ratio(double a, double b) { return fmt("%.2f", b > 0 ? a / b : 0.0); }

// Prints one Markdown table for a place: the medians of ours and of both SQLite modes, with the
// two ratios. The flush makes it appear before the next, longer step.
void reportSingles(const char* where, const Singles& ours, const Singles& rollback,
                   const Singles& wal) {
  std::printf("\n#### %s\n\n", where);
  std::printf("| one-record change (ms, median) | ours | SQLite FULL, rollback journal | SQLite FULL, WAL | "
              "ours / rollback journal | ours / WAL |\n|---|---:|---:|---:|---:|---:|\n");
  std::printf("| add one record (%d times) | %s | %s | %s | %s | %s |\n", ADDS,
              fmt("%.3f", ours.add).c_str(), fmt("%.3f", rollback.add).c_str(),
              fmt("%.3f", wal.add).c_str(), ratio(ours.add, rollback.add).c_str(),
              ratio(ours.add, wal.add).c_str());
  std::printf("| delete one record and purge / DELETE one row (%d times) | %s | %s | %s | %s | %s |\n",
              PURGES, fmt("%.3f", ours.purge).c_str(), fmt("%.3f", rollback.purge).c_str(),
              fmt("%.3f", wal.purge).c_str(), ratio(ours.purge, rollback.purge).c_str(),
              ratio(ours.purge, wal.purge).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Two helper modes of this same program, started by runProcess: the SQLite import of a CSV, and
  // the cost-measuring wrapper around any command.
  if (argc == 4 && std::strcmp(argv[1], "--sqlite-import") == 0) return sqliteImport(argv[2], argv[3]);
  if (argc > 2 && std::strcmp(argv[1], "--peak-of") == 0) {
    const ProcessCost cost = runChild(std::vector<std::string>(argv + 2, argv + argc));
    std::printf("%.6f %.3f\n", cost.seconds, cost.peakMb);
    return 0;
  }
  if (argc < 2) fail("usage: sgb_durable_bench DIRECTORY [N]");
  const fs::path dir = argv[1];
  // atoi gives 0 for text that is not a number, and then no data rows are imported.
  const int importRows = argc > 2 ? std::atoi(argv[2]) : 100000;
  fs::create_directories(dir);
  // At least PRELOAD + ADDS + 1 = 10041 samples, so the single-change runs have enough rows
  // whatever the import count.
  const std::vector<Sample> samples =
      sgb::bench::makeSamples(std::max(importRows, PRELOAD + ADDS + 1));

  std::printf("\n## Durable commits\n\n");
  std::printf("- every add, delete and purge of ours reaches the disk before it returns (the journal and "
              "each file written fdatasync'd, the directory when the journal is created); SQLite: synchronous=FULL, one "
              "transaction per change; the same %d records of the program's shape preloaded in "
              "each; a protected database opened shared; elapsed time\n", PRELOAD);
  std::printf("- the purge rewrites every record after the deleted one (here half the file); "
              "SQLite's DELETE leaves the row's space to be reused and compacts nothing\n");
  {
    const Singles ours = runOurs(dir, samples);
    const Singles rollback = runSqlite(dir, "DELETE", samples);
    const Singles wal = runSqlite(dir, "WAL", samples);
    reportSingles(("on the project's disk (" + dir.string() + ")").c_str(), ours, rollback, wal);
  }
  // The tmpfs run happens only where /dev/shm exists. The folder is named by process id, and the
  // whole folder is removed afterwards.
  const fs::path shm = "/dev/shm";
  if (fs::is_directory(shm)) {
    const fs::path tmp = shm / ("sgb-durable-" + std::to_string(getpid()));
    fs::create_directories(tmp);
    const Singles ours = runOurs(tmp, samples);
    const Singles rollback = runSqlite(tmp, "DELETE", samples);
    const Singles wal = runSqlite(tmp, "WAL", samples);
    reportSingles("on tmpfs (/dev/shm: the work without the disk's wait)", ours, rollback, wal);
    fs::remove_all(tmp);
  }

  // Without sgbdb beside this program, only the single changes are reported.
  const std::string sgbdb = selfDirectory() + "/sgbdb";
  if (!fs::exists(sgbdb)) {
    std::printf("\n(import not measured: %s was not built)\n", sgbdb.c_str());
    return 0;
  }
  const std::string csv = (dir / "import.csv").string();
  writeCsv(csv, samples, importRows);
  const std::string ours = (dir / "import.edb").string();
  // The import target is made empty first, with the sample fields and password, for sgbdb import
  // to fill.
  sgb::bench::createSampleDatabase(ours);
  const ProcessCost oursCost =
      runProcess({sgbdb, "import", ours, "--csv", csv, "--password", sgb::bench::PASSWORD});
  const std::string sqlite = (dir / "import.sqlite").string();
  fs::remove(sqlite);
  // The SQLite import is this program run again, with --sqlite-import, under the same --peak-of
  // wrapper, so both imports are measured the same way.
  const std::string self = selfDirectory() + "/sgb_durable_bench";
  const ProcessCost sqliteCost = runProcess({self, "--sqlite-import", sqlite, csv});
  // The CSV's size in megabytes of 10^6 bytes.
  std::printf("\n#### Import of %d rows (CSV of %.1f MB, one durable commit at the end)\n\n",
              importRows, double(fs::file_size(csv)) / 1e6);
  std::printf("| | ours (sgbdb import) | SQLite (one transaction, FULL) | ratio |\n|---|---:|---:|---:|\n");
  std::printf("| elapsed time (s) | %s | %s | %s |\n", fmt("%.2f", oursCost.seconds).c_str(),
              fmt("%.2f", sqliteCost.seconds).c_str(), ratio(oursCost.seconds, sqliteCost.seconds).c_str());
  std::printf("| peak resident memory (MB) | %s | %s | %s |\n", fmt("%.1f", oursCost.peakMb).c_str(),
              fmt("%.1f", sqliteCost.peakMb).c_str(), ratio(oursCost.peakMb, sqliteCost.peakMb).c_str());
  fs::remove(csv);
  fs::remove(ours);
  fs::remove(sgb::auxiliaryFileName(ours));
  fs::remove(sqlite);
  return 0;
}
