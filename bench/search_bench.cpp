// The window's search as the user runs it: the program's own handler
// (onSearchClicked) on the main window, offscreen, over a protected
// database of the program's shape opened as the window opens it (shared),
// beside SQLite's prefix scans over the same rows in the same run.  For
// each record count: a keyword that no file name begins with, and one that
// 10,000 file names begin with (spread evenly over the file).  Cold is the
// first search after the database is opened (nothing of its keystream
// computed yet; the files themselves are in the page cache); warm is the
// best of the searches after it.  Prints a Markdown table in milliseconds:
// elapsed time, and the CPU time of the process (all its threads) beside it.
//
// Usage: sgb_search_bench DIRECTORY [N...]   (default N = 100000; 1000000
// takes a few minutes to build and about 1.4 GB of disk)

#include <sqlite3.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/record_commands.h"
#include "bench/sample_records.h"
#include "db/add_record.h"
#include "db/create_database.h"
#include "db/database.h"
#include "db/record_batch.h"
#include "db/status.h"
#include "ui/list_view.h"
#include "ui/message_box.h"
#include "ui/window.h"
#include "value/encoding.h"
#include "value/text.h"
#include "value/value.h"

namespace {

namespace fs = std::filesystem;
using sgb::bench::PASSWORD;
using sgb::bench::Sample;

constexpr int HITS = 10000;
constexpr int REPEATS = 5;
// The hit keyword: a word no generated name begins with.
constexpr const char* HIT_PREFIX = "年度总结_";

const char* utf8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "search_bench: %s\n", what.c_str());
  std::exit(1);
}

double seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Time {
  double wallMs = 1e300;
  double cpuMs = 1e300;
  void keepBest(const Time& t) {
    if (t.wallMs < wallMs) *this = t;
  }
};

template <typename Work>
Time timed(Work work) {
  const double w0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
  work();
  return {(seconds(CLOCK_MONOTONIC) - w0) * 1e3, (seconds(CLOCK_PROCESS_CPUTIME_ID) - c0) * 1e3};
}

// The records: the generated ones, every (n / HITS)-th renamed to begin
// with the hit keyword.
std::vector<Sample> records(int n) {
  std::vector<Sample> samples = sgb::bench::makeSamples(n);
  const int step = std::max(1, n / HITS);
  int hits = 0;
  for (int i = step / 2; i < n && hits < HITS; i += step, ++hits) {
    samples[size_t(i)].name = std::string(HIT_PREFIX) + std::to_string(i) + ".docx";
  }
  return samples;
}

// ---------------------------------------------------------------------------
// The window.

sgb::Window* window = nullptr;
std::string lastBox;

void openShared(const std::string& path) {
  sgb::closeDatabase();
  if (sgb::openDatabase(path.c_str(), nullptr, false, 1, PASSWORD) != 0) fail("open");
}

std::string makeDatabase(const fs::path& dir, const std::vector<Sample>& samples) {
  const std::string path = (dir / ("search" + std::to_string(samples.size()) + ".edb")).string();
  sgb::bench::createSampleDatabase(path);
  sgb::closeDatabase();
  // Built exclusively: nobody else may look at it meanwhile, and it is faster.
  if (sgb::openDatabase(path.c_str(), nullptr, false, 4, PASSWORD) != 0) fail("open to build");
  // Every add is durable on its own; batches of rows make one commit each,
  // so building a million records waits for the disk a hundred times, not a
  // million, and holds no more than one batch in memory.
  constexpr size_t ROWS_PER_BATCH = 10000;
  for (size_t first = 0; first < samples.size(); first += ROWS_PER_BATCH) {
    sgb::RecordBatch batch;
    if (!batch.begin()) fail("batch: status " + std::to_string(sgb::dbStatus()));
    const size_t end = std::min(samples.size(), first + ROWS_PER_BATCH);
    for (size_t i = first; i < end; ++i) {
      const Sample& s = samples[i];
      const sgb::Value v[3] = {sgb::Value::textCopy(s.name), sgb::Value::textCopy(s.remark),
                               sgb::Value::textCopy(s.address)};
      if (!sgb::addRecord(v)) fail("add: status " + std::to_string(sgb::dbStatus()));
    }
    if (!batch.commit()) fail("commit: status " + std::to_string(sgb::dbStatus()));
  }
  sgb::closeDatabase();
  return path;
}

Time windowSearch(const char* keyword, int expectedRows) {
  sgb::setEditText(sgb::findControl(window, sgb::KEYWORD_EDIT), keyword);
  lastBox.clear();
  const Time t = timed([] { sgb::onSearchClicked(); });
  const int rows = sgb::rowCount(sgb::findControl(window, sgb::RESULT_LIST));
  if (rows != expectedRows) {
    fail("the window listed " + std::to_string(rows) + " rows, not " + std::to_string(expectedRows));
  }
  if (expectedRows == 0 && lastBox != "很遗憾，没有相关的记录") fail("no message for no hit");
  return t;
}

struct Pair {
  Time cold, warm;
};

Pair windowRuns(const std::string& path, const char* keyword, int expectedRows) {
  Pair p;
  openShared(path);  // nothing of the keystream kept
  p.cold = windowSearch(keyword, expectedRows);
  for (int i = 0; i < REPEATS; ++i) p.warm.keepBest(windowSearch(keyword, expectedRows));
  return p;
}

// ---------------------------------------------------------------------------
// SQLite: the same rows, three text columns (UTF-8), no index.

void sqlOk(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    fail(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db));
  }
}

sqlite3* sqliteOpen(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    fail("sqlite open");
  }
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  sgb::bench::addBeginsFunction(db);
  return db;
}

std::string makeSqlite(const fs::path& dir, const std::vector<Sample>& samples) {
  const std::string path = (dir / ("search" + std::to_string(samples.size()) + ".sqlite")).string();
  fs::remove(path);
  sqlite3* db = sqliteOpen(path);
  sqlOk(sqlite3_exec(db, "CREATE TABLE records(name TEXT, remark TEXT, address TEXT)", nullptr,
                     nullptr, nullptr),
        db, "create");
  sqlOk(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* insert = nullptr;
  sqlOk(sqlite3_prepare_v2(db, "INSERT INTO records VALUES(?1, ?2, ?3)", -1, &insert, nullptr), db,
        "prepare");
  for (const Sample& s : samples) {
    const std::string c[3] = {sgb::gbkToUtf8(s.name), sgb::gbkToUtf8(s.remark),
                              sgb::gbkToUtf8(s.address)};
    for (int k = 0; k < 3; ++k) sqlite3_bind_text(insert, k + 1, c[k].data(), int(c[k].size()), SQLITE_TRANSIENT);
    sqlOk(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlOk(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
  return path;
}

// The rows whose name begins with the prefix, all three columns read.
int sqliteQuery(sqlite3* db, const char* sql, const std::string& prefix) {
  sqlite3_stmt* st = nullptr;
  sqlOk(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db, "prepare");
  sqlite3_bind_text(st, 1, prefix.data(), int(prefix.size()), SQLITE_STATIC);
  int rows = 0;
  int64_t bytes = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < 3; ++c) {
      sqlite3_column_text(st, c);
      bytes += sqlite3_column_bytes(st, c);
    }
  }
  sqlOk(rc, db, "query");
  sqlite3_finalize(st);
  return rows + (bytes < 0 ? 1 : 0);
}

Pair sqliteRuns(const std::string& path, const char* sql, const char* gbkPrefix, int expectedRows) {
  const std::string prefix = sgb::gbkToUtf8(gbkPrefix);
  Pair p;
  sqlite3* db = sqliteOpen(path);  // a new connection: its page cache is empty
  auto once = [&] {
    int rows = 0;
    const Time t = timed([&] { rows = sqliteQuery(db, sql, prefix); });
    if (rows != expectedRows) fail("SQLite found " + std::to_string(rows) + " rows");
    return t;
  };
  p.cold = once();
  for (int i = 0; i < REPEATS; ++i) p.warm.keepBest(once());
  sqlite3_close(db);
  return p;
}

// ---------------------------------------------------------------------------

std::string ms(const Time& t) {
  char s[64];
  std::snprintf(s, sizeof s, "%.1f (%.1f)", t.wallMs, t.cpuMs);
  return s;
}

const char* verdict(bool met) { return met ? "met" : "**missed**"; }

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const long v = std::strtol(argv[i], &end, 10);
    if (end != argv[i] && *end == 0 && v >= HITS) {
      counts.push_back(int(v));
    } else {
      dir = argv[i];
    }
  }
  if (dir.empty()) fail("usage: sgb_search_bench DIRECTORY [N...]");
  if (counts.empty()) counts = {100000};
  fs::create_directories(dir);
  dir = fs::absolute(dir);  // the window layer makes the program's directory current

  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  if (!sgb::initToolkit(qtArgc, argv)) fail("no window toolkit");
  sgb::setMessageBoxHook([](const sgb::Text& text, int32_t, const sgb::Text&) {
    lastBox = std::string(text.view());
    return sgb::BUTTON_OK;
  });

  std::printf("\n## Window search benchmark\n\n");
  std::printf("- the program's search handler on its main window (offscreen), the database "
              "opened shared as the window opens it; cold: the first search after opening, "
              "warm: the best of %d after it; the files are in the page cache\n",
              REPEATS);
  std::printf("- no hit: \"%s\"; %d hits: \"%s\" (every listed row's three fields read); "
              "SQLite: the same rows, no index, a new connection for cold\n",
              sgb::gbkToUtf8(sgb::bench::NO_MATCH_PREFIX).c_str(), HITS,
              sgb::gbkToUtf8(HIT_PREFIX).c_str());
  std::printf("- milliseconds: elapsed (CPU time of the process, all threads); "
              "%ld cores; load average at start: ", sysconf(_SC_NPROCESSORS_ONLN));
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, f) != nullptr) std::fputs(line, stdout);
    std::fclose(f);
  }
  std::fflush(stdout);

  struct Result {
    int n;
    Pair window, function, like;
    int hits;
  };
  std::vector<Result> results;
  for (int n : counts) {
    const std::vector<Sample> samples = records(n);
    const std::string path = makeDatabase(dir, samples);
    const std::string sqlitePath = makeSqlite(dir, samples);
    if (window == nullptr) {
      sgb::setDatabaseFileNameForTests(path);
      window = sgb::loadWindow(sgb::mainWindowDefinition());
      if (window == nullptr || sgb::currentDatabase() == nullptr) fail("the window did not open");
    }
    const char* function = "SELECT name, remark, address FROM records WHERE begins(name, ?1)";
    const char* like = "SELECT name, remark, address FROM records WHERE name LIKE ?1 || '%'";
    for (int hits : {0, HITS}) {
      const char* keyword = hits == 0 ? sgb::bench::NO_MATCH_PREFIX : HIT_PREFIX;
      Result r{n, windowRuns(path, keyword, hits), sqliteRuns(sqlitePath, function, keyword, hits),
               sqliteRuns(sqlitePath, like, keyword, hits), hits};
      results.push_back(r);
    }
    sgb::closeDatabase();
    fs::remove(path);
    fs::remove(sgb::auxiliaryFileName(path));
    fs::remove(sqlitePath);
  }

  std::printf(utf8(u8"\n| records | keyword | window cold | window warm | SQLite prefix function "
                   u8"cold / warm | SQLite LIKE cold / warm | window warm ÷ SQLite best warm |\n"));
  std::printf("|---:|---|---:|---:|---:|---:|---:|\n");
  for (const Result& r : results) {
    const double best = std::min(r.function.warm.wallMs, r.like.warm.wallMs);
    std::printf("| %d | %s | %s | %s | %s / %s | %s / %s | %.1f |\n", r.n,
                r.hits == 0 ? "no hit" : "10,000 hits", ms(r.window.cold).c_str(),
                ms(r.window.warm).c_str(), ms(r.function.cold).c_str(),
                ms(r.function.warm).c_str(), ms(r.like.cold).c_str(), ms(r.like.warm).c_str(),
                best > 0 ? r.window.warm.wallMs / best : 0.0);
  }
  std::printf("\n| target (no hit, elapsed) | measured ms | |\n|---|---:|---|\n");
  for (const Result& r : results) {
    if (r.hits != 0) continue;
    if (r.n == 1000000) {
      std::printf(utf8(u8"| 1,000,000 records cold ≤ 1000 ms | %.1f | %s |\n"), r.window.cold.wallMs,
                  verdict(r.window.cold.wallMs <= 1000));
      std::printf(utf8(u8"| 1,000,000 records warm ≤ 300 ms | %.1f | %s |\n"), r.window.warm.wallMs,
                  verdict(r.window.warm.wallMs <= 300));
    } else if (r.n == 100000) {
      std::printf(utf8(u8"| 100,000 records warm ≤ 100 ms | %.1f | %s |\n"), r.window.warm.wallMs,
                  verdict(r.window.warm.wallMs <= 100));
    }
  }
  std::fflush(stdout);
  // The program's own end: the window layer is torn down without static
  // destructors running under it.
  sgb::endProgram(0);
}
