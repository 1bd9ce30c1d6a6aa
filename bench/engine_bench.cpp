// The record engine against SQLite and against a bare floor, for records of
// the shape the program stores: a 256-byte file name and two memos (remark
// and address).  For each record count the same work runs on a protected
// database opened shared and opened exclusively, on a SQLite table of three
// text columns (not enciphered), and as a bare loop over the same file:
// add N records, reopen, scan for a prefix that matches nothing (first with
// the keystream cache cold, then warm), read the three fields of every
// record (as the program's listing reads them, first with the auxiliary
// file's keystream cold, then warm; and by one readField command per
// field), delete one record in the middle and purge.  Prints a Markdown
// table of microseconds per record.
//
// Usage: sgb_engine_bench [DIRECTORY] [N...]   (default: a fresh directory
// under the system's temporary directory, N = 10000 100000)

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/sample_records.h"
#include "db/add_record.h"
#include "db/create_database.h"
#include "db/cursor.h"
#include "db/database.h"
#include "db/delete_purge.h"
#include "db/find.h"
#include "db/keystream.h"
#include "db/format.h"
#include "db/platform_file.h"
#include "db/record_listing.h"
#include "db/status.h"
#include "tests/support/fault_file_system.h"
#include "value/encoding.h"
#include "value/text.h"
#include "value/value.h"

namespace {

namespace fs = std::filesystem;
using sgb::bench::NO_MATCH_PREFIX;
using sgb::bench::PASSWORD;
using sgb::bench::Sample;
using sgb::bench::makeSamples;
using sgb::bench::addBeginsFunction;

// The process's CPU time, user and system: the machine is shared, and every
// operation measured here works on the page cache without waiting for the
// disk (nothing is synced), so on an idle machine this equals the elapsed
// time.  SGB_BENCH_WALL=1 measures elapsed time instead.  (std::chrono's
// header cannot be compiled with the GBK execution character set.)
clockid_t g_clock = CLOCK_PROCESS_CPUTIME_ID;
struct Clock {
  using time_point = int64_t;  // nanoseconds
  static time_point now() {
    timespec t{};
    clock_gettime(g_clock, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
  }
};

// Report texts are UTF-8: narrow literals in this program are GBK.
const char* utf8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

constexpr int64_t PURGE_CHUNK_BYTES = 163840;
constexpr int64_t LARGE_READ_BYTES = 64 * 1024;
constexpr int REPEATS = 5;  // warm measurements: the best of this many
// Reads that freeing two short chains may take: the auxiliary header, the
// blocks' headers, the free list's head, the blocks trimmed at the end.
constexpr int64_t CHAIN_WORK_READS = 16;

double microsSince(Clock::time_point start) {
  return double(Clock::now() - start) / 1000.0;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "engine_bench: %s\n", what.c_str());
  std::exit(1);
}

void checkStatus(const char* what) {
  if (sgb::dbStatus() != 0) {
    fail(std::string(what) + " failed with status " + std::to_string(sgb::dbStatus()) + " " +
         sgb::gbkToUtf8(sgb::statusMessage(sgb::dbStatus())));
  }
}

// ---------------------------------------------------------------------------
// The engine.

struct EngineRun {
  double add = 0, scanCold = 0, scanWarm = 0, readAllCold = 0, readAll = 0, readByCommands = 0,
         purge = 0, openWhole = 0;
  int64_t purgeReads = 0, purgeWrites = 0;
  int64_t mainBytes = 0, auxBytes = 0, recordSize = 0;
};

struct PrefixContext {
  const char* prefix;
  int64_t calls = 0;
};

// The program's search condition: field 1 of the record under test begins
// with the keyword.
sgb::Value prefixCondition(void* context) {
  auto* c = static_cast<PrefixContext*>(context);
  ++c->calls;
  sgb::Value name = sgb::readField(1);
  return sgb::Value::logical(sgb::beginsWith(name.textData(), c->prefix));
}

double engineScan(int n) {
  PrefixContext context{NO_MATCH_PREFIX};
  sgb::Value condition = sgb::Value::condition(prefixCondition, &context);
  sgb::goToFirstRecord();
  const auto start = Clock::now();
  const bool found = sgb::findRecord(condition);
  const double us = microsSince(start);
  checkStatus("findRecord");
  if (found || context.calls != n) fail("the scan found a record or skipped some");
  return us;
}

// The program's listing of fields 1 to 3 of every record; checks what it
// read against the sum of the values' lengths.
double engineListing(sgb::DatabaseFile& db, int n, int64_t expected) {
  int64_t checksum = 0;
  const auto start = Clock::now();
  int32_t count = 0;
  if (sgb::readRecordCount(db, count) != 0 || count != n) fail("the record count");
  const int32_t listed = sgb::listRecords(db, 0, count, {1, 2, 3}, [&](sgb::RecordValues& r) {
    for (size_t f = 0; f < 3; ++f) {
      if (r.statuses[f] != 0) fail("a listed value could not be read");
      checksum += sgb::textLength(r.values[f].textData());
    }
    return true;
  });
  const double us = microsSince(start);
  if (listed != 0) fail("the listing failed with status " + std::to_string(listed));
  if (checksum != expected) fail("the fields listed differ from the fields added");
  return us;
}

struct FileShape {
  std::string path;
  int64_t dataStart = 0;
  int64_t recordSize = 0;
};

EngineRun runEngine(const fs::path& dir, sgb::SharingMode mode, const std::vector<Sample>& samples,
                    const std::function<void(const FileShape&)>& besideScan) {
  const int n = static_cast<int>(samples.size());
  // The engine's files go through a counting file system, so that the purge's
  // reads and writes can be counted: one more virtual call and one relaxed
  // counter per I/O, beside a system call each.
  sgb::test::InstalledFaults counting;
  const std::string path =
      (dir / (mode == sgb::SharingMode::Exclusive ? "exclusive.edb" : "shared.edb")).string();
  sgb::bench::createSampleDatabase(path);
  const int32_t modeNumber = static_cast<int32_t>(mode);
  // Each command's DbStatus is checked right after it (checkStatus).
  (void)sgb::openDatabase(path.c_str(), nullptr, false, modeNumber, PASSWORD);
  checkStatus("open");

  // The values are made before the clock runs, as the program's edit boxes
  // hand them over.
  std::vector<std::array<sgb::Value, 3>> values(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    values[i] = {sgb::Value::textCopy(samples[i].name), sgb::Value::textCopy(samples[i].remark),
                 sgb::Value::textCopy(samples[i].address)};
  }
  EngineRun run;
  auto start = Clock::now();
  for (auto& v : values) {
    (void)sgb::addRecord(v);
    checkStatus("addRecord");
  }
  run.add = microsSince(start) / n;
  values.clear();

  // Reopen: the keystream cache starts empty.
  sgb::closeDatabase();
  start = Clock::now();
  (void)sgb::openDatabase(path.c_str(), nullptr, false, modeNumber, PASSWORD);
  run.openWhole = microsSince(start);
  checkStatus("open");
  sgb::DatabaseFile* db = sgb::currentDatabase();
  run.mainBytes = db->recordPosition(n);
  run.recordSize = db->recordSize();
  run.auxBytes = static_cast<int64_t>(fs::file_size(sgb::auxiliaryFileName(path)));

  run.scanCold = engineScan(n) / n;
  // The floor runs between the warm scans, over the same file, so that
  // both see the same load on the machine.
  const FileShape shape{path, db->dataStart, db->recordSize()};
  run.scanWarm = 1e300;
  for (int i = 0; i < REPEATS; ++i) {
    run.scanWarm = std::min(run.scanWarm, engineScan(n) / n);
    if (besideScan) besideScan(shape);
  }

  int64_t expected = 0;
  for (const Sample& s : samples) expected += int64_t(s.name.size() + s.remark.size() + s.address.size());
  // The program's listing: the count, then the records a group at a time.
  // The first listing reads the auxiliary file for the first time since the
  // open (its keystream is computed then); the warm figure is the best of
  // the later ones.
  run.readAllCold = engineListing(*db, n, expected) / n;
  run.readAll = 1e300;
  for (int i = 0; i < REPEATS; ++i) {
    run.readAll = std::min(run.readAll, engineListing(*db, n, expected) / n);
  }

  // The same by the public commands, one readField per field.
  int64_t checksum = 0;
  sgb::goToFirstRecord();
  start = Clock::now();
  for (int i = 0; i < n; ++i) {
    for (int32_t f = 1; f <= 3; ++f) {
      sgb::Value v = sgb::readField(f);
      checksum += sgb::textLength(v.textData());
    }
    checkStatus("readField");
    (void)sgb::skipRecords(1);
    checkStatus("skipRecords");
  }
  run.readByCommands = microsSince(start) / n;
  if (checksum != expected) fail("the fields read back differ from the fields added");

  start = Clock::now();
  counting.clearFaults();
  (void)sgb::goToRecord(n / 2 + 1);
  (void)sgb::deleteRecord();
  checkStatus("deleteRecord");
  const int64_t readsBefore = counting.faultCounter(sgb::test::FaultKind::Read);
  const int64_t writesBefore = counting.faultCounter(sgb::test::FaultKind::Write);
  (void)sgb::purgeDeletedRecords();
  run.purge = microsSince(start) / n;
  checkStatus("purgeDeletedRecords");
  run.purgeReads = counting.faultCounter(sgb::test::FaultKind::Read) - readsBefore;
  run.purgeWrites = counting.faultCounter(sgb::test::FaultKind::Write) - writesBefore;
  (void)sgb::goToLastRecord();
  if (sgb::currentDatabase()->cursor + 1 != n - 1) fail("the purge did not remove exactly one record");
  sgb::closeDatabase();
  fs::remove(path);
  fs::remove(sgb::auxiliaryFileName(path));
  return run;
}

// ---------------------------------------------------------------------------
// SQLite: three text columns, no encryption.

struct SqliteRun {
  double add = 0, scanCold = 0, scanWarm = 0, readAll = 0, purge = 0, openWhole = 0;
  double scanFunction = 0, scanSubstr = 0, scanLike = 0;
  std::string scanKind;
};

void sqlOk(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    fail(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db));
  }
}

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "?";
    sqlite3_free(error);
    fail(std::string("sqlite: ") + sql + ": " + message);
  }
}

sqlite3* sqliteOpen(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    fail("sqlite open: " + std::string(sqlite3_errmsg(db)));
  }
  exec(db, "PRAGMA synchronous=OFF");
  addBeginsFunction(db);
  return db;
}

double sqliteScan(sqlite3* db, const char* sql, const std::string& prefix, int n) {
  sqlite3_stmt* st = nullptr;
  sqlOk(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db, "prepare scan");
  sqlite3_bind_text(st, 1, prefix.data(), int(prefix.size()), SQLITE_STATIC);
  const auto start = Clock::now();
  int rc;
  int rows = 0;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) ++rows;
  const double us = microsSince(start);
  sqlOk(rc, db, "scan");
  sqlite3_finalize(st);
  if (rows != 0) fail("the SQLite scan found a row");
  return us / n;
}

SqliteRun runSqlite(const fs::path& dir, const std::vector<Sample>& samples) {
  const int n = static_cast<int>(samples.size());
  const std::string path = (dir / "sqlite.db").string();
  fs::remove(path);
  // SQLite keeps texts as UTF-8, as an application on it would.
  std::vector<std::array<std::string, 3>> rows(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    rows[i] = {sgb::gbkToUtf8(samples[i].name), sgb::gbkToUtf8(samples[i].remark),
               sgb::gbkToUtf8(samples[i].address)};
  }
  SqliteRun run;
  sqlite3* db = sqliteOpen(path);
  exec(db, "CREATE TABLE records(name TEXT, remark TEXT, address TEXT)");
  sqlite3_stmt* insert = nullptr;
  sqlOk(sqlite3_prepare_v2(db, "INSERT INTO records VALUES(?1, ?2, ?3)", -1, &insert, nullptr), db,
        "prepare insert");
  auto start = Clock::now();
  for (const auto& row : rows) {  // autocommit: one transaction per row
    for (int c = 0; c < 3; ++c) {
      sqlite3_bind_text(insert, c + 1, row[size_t(c)].data(), int(row[size_t(c)].size()),
                        SQLITE_STATIC);
    }
    sqlOk(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  run.add = microsSince(start) / n;
  sqlite3_finalize(insert);
  sqlite3_close(db);

  start = Clock::now();
  db = sqliteOpen(path);
  {
    sqlite3_stmt* st = nullptr;
    sqlOk(sqlite3_prepare_v2(db, "SELECT name FROM records WHERE rowid = 1", -1, &st, nullptr), db,
          "prepare");
    sqlOk(sqlite3_step(st), db, "first row");
    sqlite3_finalize(st);
  }
  run.openWhole = microsSince(start);

  const std::string prefix = sgb::gbkToUtf8(NO_MATCH_PREFIX);
  // substr counts characters, not bytes.
  int prefixChars = 0;
  for (unsigned char c : prefix) prefixChars += (c & 0xC0) != 0x80;
  const std::string substrSql =
      "SELECT rowid FROM records WHERE substr(name, 1, " + std::to_string(prefixChars) + ") = ?1";
  const char* functionSql = "SELECT rowid FROM records WHERE begins(name, ?1)";
  const char* likeSql = "SELECT rowid FROM records WHERE name LIKE ?1 || '%'";

  run.scanCold = sqliteScan(db, functionSql, prefix, n);
  run.scanFunction = run.scanSubstr = run.scanLike = 1e300;
  for (int i = 0; i < REPEATS; ++i) {
    run.scanFunction = std::min(run.scanFunction, sqliteScan(db, functionSql, prefix, n));
    run.scanSubstr = std::min(run.scanSubstr, sqliteScan(db, substrSql.c_str(), prefix, n));
    run.scanLike = std::min(run.scanLike, sqliteScan(db, likeSql, prefix, n));
  }
  run.scanWarm = std::min({run.scanFunction, run.scanSubstr, run.scanLike});
  run.scanKind = run.scanWarm == run.scanFunction ? "C function"
                 : run.scanWarm == run.scanSubstr ? "substr"
                                                  : "LIKE";

  // The best of a few reads, as the listing's warm figure.
  run.readAll = 1e300;
  for (int i = 0; i < REPEATS; ++i) {
    sqlite3_stmt* st = nullptr;
    sqlOk(sqlite3_prepare_v2(db, "SELECT name, remark, address FROM records", -1, &st, nullptr),
          db, "prepare");
    int64_t checksum = 0;
    start = Clock::now();
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      for (int c = 0; c < 3; ++c) {
        const unsigned char* text = sqlite3_column_text(st, c);
        checksum += sqlite3_column_bytes(st, c) + (text ? text[0] : 0);
      }
    }
    run.readAll = std::min(run.readAll, microsSince(start) / n);
    sqlOk(rc, db, "read all");
    sqlite3_finalize(st);
    if (checksum == 0) fail("nothing read");
  }

  start = Clock::now();
  exec(db, ("DELETE FROM records WHERE rowid = " + std::to_string(n / 2 + 1)).c_str());
  exec(db, "VACUUM");
  run.purge = microsSince(start) / n;
  sqlite3_close(db);
  fs::remove(path);
  return run;
}

// ---------------------------------------------------------------------------
// The floor: the least any engine must do to test every record of the file.

struct FloorRun {
  double sharedScan = 1e300;     // per record: OFD lock, pread, unlock, XOR
  double exclusiveScan = 1e300;  // large reads and XOR
  double purgePass = 1e300;      // read every chunk, XOR; rewrite from the middle on
};

std::vector<uint8_t> randomBytes(size_t n) {
  std::mt19937 rng(7);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

volatile uint64_t g_sink;

bool ofdLock(int fd, short type, int64_t start, int64_t length) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// One round of each floor loop; run keeps the best figures of all rounds.
void runFloor(const FileShape& shape, int n, FloorRun& run) {
  const int fd = ::open(shape.path.c_str(), O_RDWR);
  if (fd < 0) fail("floor: cannot open " + shape.path);
  // Keystream bytes: one 4096-byte block's worth, and room to run past it.
  const std::vector<uint8_t> keystream = randomBytes(4096 + LARGE_READ_BYTES + PURGE_CHUNK_BYTES);
  const size_t size = static_cast<size_t>(shape.recordSize);
  std::vector<uint8_t> buffer(static_cast<size_t>(PURGE_CHUNK_BYTES + shape.recordSize));
  {
    uint64_t sink = 0;
    auto start = Clock::now();
    for (int r = 0; r < n; ++r) {
      const int64_t pos = shape.dataStart + int64_t{r} * shape.recordSize;
      if (!ofdLock(fd, F_WRLCK, pos, 1)) fail("floor: lock");
      if (::pread(fd, buffer.data(), size, pos) != static_cast<ssize_t>(size)) fail("floor: read");
      sgb::xorInto(buffer.data(), keystream.data() + pos % 4096, size);
      sink += buffer[4];
      ofdLock(fd, F_UNLCK, pos, 1);
    }
    run.sharedScan = std::min(run.sharedScan, microsSince(start) / n);

    const int64_t end = shape.dataStart + int64_t{n} * shape.recordSize;
    start = Clock::now();
    for (int64_t pos = shape.dataStart; pos < end; pos += LARGE_READ_BYTES) {
      const size_t want = static_cast<size_t>(std::min(LARGE_READ_BYTES, end - pos));
      if (::pread(fd, buffer.data(), want, pos) != static_cast<ssize_t>(want)) fail("floor: read");
      sgb::xorInto(buffer.data(), keystream.data() + pos % 4096, want);
      for (size_t i = 4; i < want; i += size) sink += buffer[i];
    }
    run.exclusiveScan = std::min(run.exclusiveScan, microsSince(start) / n);

    // One pass as the purge makes it: every chunk read and deciphered; from
    // the chunk holding the middle record on, enciphered again and written
    // back (the same bytes, so the file stays as it was).
    const int64_t chunk = std::max<int64_t>(1, PURGE_CHUNK_BYTES / shape.recordSize) * shape.recordSize;
    const int64_t middle = shape.dataStart + int64_t{n / 2} * shape.recordSize;
    start = Clock::now();
    for (int64_t pos = shape.dataStart; pos < end; pos += chunk) {
      const size_t want = static_cast<size_t>(std::min(chunk, end - pos));
      if (::pread(fd, buffer.data(), want, pos) != static_cast<ssize_t>(want)) fail("floor: read");
      sgb::xorInto(buffer.data(), keystream.data() + pos % 4096, want);
      sink += buffer[4];
      if (pos + int64_t(want) > middle) {
        sgb::xorInto(buffer.data(), keystream.data() + pos % 4096, want);
        if (::pwrite(fd, buffer.data(), want, pos) != static_cast<ssize_t>(want)) fail("floor: write");
      }
    }
    run.purgePass = std::min(run.purgePass, microsSince(start) / n);
    g_sink = g_sink + sink;
  }
  ::close(fd);
}

// ---------------------------------------------------------------------------
// Report.

std::string firstLineWith(const char* file, const char* key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) {
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        auto value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        return value;
      }
    }
  }
  return "unknown";
}

std::string firstLine(const char* file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string formatMicros(double us) {
  char s[32];
  if (us >= 100) {
    std::snprintf(s, sizeof s, "%.0f", us);
  } else if (us >= 1) {
    std::snprintf(s, sizeof s, "%.2f", us);
  } else {
    std::snprintf(s, sizeof s, "%.3f", us);
  }
  return s;
}

std::string ratio(double a, double b) {
  char s[32];
  std::snprintf(s, sizeof s, "%.2f", b > 0 ? a / b : 0.0);
  return s;
}

const char* verdict(bool met) { return met ? "met" : "**missed**"; }

void report(int n, const EngineRun& shared, const EngineRun& exclusive, const SqliteRun& sql,
            const FloorRun& floor) {
  auto row = [](const std::string& op, const std::string& a, const std::string& b,
                const std::string& c, const std::string& d) {
    std::printf("| %s | %s | %s | %s | %s |\n", op.c_str(), a.c_str(), b.c_str(), c.c_str(),
                d.c_str());
  };
  auto m = formatMicros;
  std::printf("\n### N = %d records\n\n", n);
  std::printf("Main file %.1f MB, auxiliary file %.1f MB (after adding).\n\n",
              double(shared.mainBytes) / 1e6, double(shared.auxBytes) / 1e6);
  std::printf(utf8(u8"| operation (µs per record) | ours shared | ours exclusive | SQLite | floor |\n"));
  std::printf("|---|---:|---:|---:|---:|\n");
  row("add N records", m(shared.add), m(exclusive.add), m(sql.add), utf8(u8"—"));
  row("find scan, nothing found: first (cold keystream cache)", m(shared.scanCold),
      m(exclusive.scanCold), m(sql.scanCold), utf8(u8"—"));
  row("find scan, nothing found: second (warm)", m(shared.scanWarm), m(exclusive.scanWarm),
      m(sql.scanWarm) + " (" + sql.scanKind + ")",
      m(floor.sharedScan) + " shared / " + m(floor.exclusiveScan) + " exclusive");
  row("read fields 1..3 of every record (the listing): first (cold keystream cache of the "
      "auxiliary file)",
      m(shared.readAllCold), m(exclusive.readAllCold), m(sql.readAll), utf8(u8"—"));
  row("read fields 1..3 of every record (the listing): again (warm)", m(shared.readAll),
      m(exclusive.readAll), m(sql.readAll), utf8(u8"—"));
  row("read fields 1..3 by readField commands (warm)", m(shared.readByCommands),
      m(exclusive.readByCommands), m(sql.readAll), utf8(u8"—"));
  row("delete the middle record and purge", m(shared.purge), m(exclusive.purge),
      m(sql.purge) + " (DELETE + VACUUM)", m(floor.purgePass) + " (one pass)");
  auto open = [&](double whole) { return m(whole / n) + " (" + m(whole) + " whole)"; };
  row("open", open(shared.openWhole), open(exclusive.openWhole), open(sql.openWhole),
      utf8(u8"—"));

  std::printf(utf8(u8"\nSQLite prefix scans (warm, µs per row): C function %s, substr %s, LIKE %s.\n"),
              m(sql.scanFunction).c_str(), m(sql.scanSubstr).c_str(), m(sql.scanLike).c_str());
  const int64_t chunkRecords = std::max<int64_t>(1, PURGE_CHUNK_BYTES / shared.recordSize);
  const int64_t chunks = (n + chunkRecords - 1) / chunkRecords;
  std::printf("Purge file operations (main and auxiliary file): shared %lld reads, %lld writes; "
              "exclusive %lld reads, %lld writes; the file holds %lld chunks of %lld records.\n",
              (long long)shared.purgeReads, (long long)shared.purgeWrites,
              (long long)exclusive.purgeReads, (long long)exclusive.purgeWrites, (long long)chunks,
              (long long)chunkRecords);

  std::printf("\n| target | measured | ratio | |\n|---|---|---:|---|\n");
  const double sharedScanRatio = shared.scanWarm / floor.sharedScan;
  std::printf(utf8(u8"| shared scan ≤ 1.5 × its floor | %s vs %s | %s | %s |\n"), m(shared.scanWarm).c_str(),
              m(floor.sharedScan).c_str(), ratio(shared.scanWarm, floor.sharedScan).c_str(),
              verdict(sharedScanRatio <= 1.5));
  std::printf(utf8(u8"| shared scan ≤ 2 × SQLite prefix scan | %s vs %s | %s | %s |\n"),
              m(shared.scanWarm).c_str(), m(sql.scanWarm).c_str(),
              ratio(shared.scanWarm, sql.scanWarm).c_str(),
              verdict(shared.scanWarm <= 2.0 * sql.scanWarm));
  std::printf(utf8(u8"| read fields 1..3, the listing (shared, warm) ≤ 5 × SQLite | %s vs %s | %s | %s |\n"),
              m(shared.readAll).c_str(), m(sql.readAll).c_str(),
              ratio(shared.readAll, sql.readAll).c_str(), verdict(shared.readAll <= 5.0 * sql.readAll));
  const double exclusiveRatio = exclusive.scanWarm / sql.scanWarm;
  std::printf(utf8(u8"| exclusive scan ≤ 2 × SQLite prefix scan | %s vs %s | %s | %s |\n"),
              m(exclusive.scanWarm).c_str(), m(sql.scanWarm).c_str(),
              ratio(exclusive.scanWarm, sql.scanWarm).c_str(), verdict(exclusiveRatio <= 2.0));
  std::printf("| add (shared) < SQLite one-row transaction | %s vs %s | %s | %s |\n",
              m(shared.add).c_str(), m(sql.add).c_str(), ratio(shared.add, sql.add).c_str(),
              verdict(shared.add < sql.add));
  std::printf("| add (exclusive) < SQLite one-row transaction | %s vs %s | %s | %s |\n",
              m(exclusive.add).c_str(), m(sql.add).c_str(), ratio(exclusive.add, sql.add).c_str(),
              verdict(exclusive.add < sql.add));
  // One pass: one read per chunk, one for the count, and the few reads of
  // freeing the removed record's two chains; the time beside a bare pass
  // (which has none of the fixed costs: delete, locks, chains).
  const int64_t onePassReads = chunks + 1 + CHAIN_WORK_READS;
  auto purgeRow = [&](const char* mode, const EngineRun& r) {
    std::printf(utf8(u8"| purge one pass (%s): reads ≤ %lld | %lld reads; %s vs %s | %s | %s |\n"), mode,
                (long long)onePassReads, (long long)r.purgeReads, m(r.purge).c_str(),
                m(floor.purgePass).c_str(), ratio(r.purge, floor.purgePass).c_str(),
                verdict(r.purgeReads <= onePassReads));
  };
  purgeRow("shared", shared);
  purgeRow("exclusive", exclusive);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    long v = std::strtol(argv[i], &end, 10);
    if (end != argv[i] && *end == 0 && v > 1) {
      counts.push_back(static_cast<int>(v));
    } else {
      dir = argv[i];
    }
  }
  if (counts.empty()) counts = {10000, 100000};
  const char* wall = std::getenv("SGB_BENCH_WALL");
  if (wall != nullptr && std::strcmp(wall, "1") == 0) g_clock = CLOCK_MONOTONIC;
  bool ownDir = false;
  if (dir.empty()) {
    std::string pattern = (fs::temp_directory_path() / "sgb-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary directory");
    dir = pattern;
    ownDir = true;
  }
  fs::create_directories(dir);

  utsname un{};
  uname(&un);
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::printf("## Record engine benchmark\n\n");
  std::printf("- date: %s\n", date);
  std::printf("- machine: %ld cores (nproc), %s, Linux %s\n", sysconf(_SC_NPROCESSORS_ONLN),
              firstLineWith("/proc/cpuinfo", "model name").c_str(), un.release);
  std::printf("- compiler: g++ %s; SQLite %s\n", __VERSION__, sqlite3_libversion());
  std::printf("- clock: %s\n", g_clock == CLOCK_MONOTONIC
                                   ? "elapsed time"
                                   : "CPU time of the process, user and system (the machine is "
                                     "shared; nothing waits for the disk)");
  std::printf("- load average at start: %s\n", firstLine("/proc/loadavg").c_str());
  std::printf("- records: a 256-byte text (file names of 21 to 30 bytes) and two memos (remarks "
              "of 30 to 340 bytes, one in eight of 501 to 940 bytes and so two blocks; addresses "
              "of 19 to 77 bytes), GBK, made from a fixed seed\n");
  std::printf("- ours: a protected database (password \"5846270\"), opened shared and opened "
              "exclusively; SQLite: a table of three text columns (UTF-8), no encryption, "
              "synchronous=OFF, default journal, each insert its own transaction\n");
  std::printf("- floor: per record an OFD lock, a pread of the record and its release plus an XOR "
              "of its bytes (shared); 64 KiB reads plus an XOR (exclusive)\n");
  std::printf("- scans: the program's condition (readField 1, beginsWith) with a prefix that no "
              "record has; warm figures are the best of %d runs\n",
              REPEATS);
  std::fflush(stdout);

  for (int n : counts) {
    const std::vector<Sample> samples = makeSamples(n);
    FloorRun floor;
    const EngineRun shared = runEngine(dir, sgb::SharingMode::Shared, samples,
                                       [&](const FileShape& shape) { runFloor(shape, n, floor); });
    const EngineRun exclusive = runEngine(dir, sgb::SharingMode::Exclusive, samples, nullptr);
    const SqliteRun sql = runSqlite(dir, samples);
    report(n, shared, exclusive, sql, floor);
  }
  if (ownDir) fs::remove_all(dir);
  return 0;
}
