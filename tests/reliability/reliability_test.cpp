// Several real processes on one protected database, processes killed in the
// middle of adding and deleting, and what a purge that dies half way leaves.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/add_record.h"
#include "db/check.h"
#include "db/cursor.h"
#include "db/database.h"
#include "db/delete_purge.h"
#include "db/journal.h"
#include "db/locks.h"
#include "db/status.h"
#include "tests/reliability/record_shape.h"
#include "tests/support/support.h"

namespace sgb::test {
namespace {

using namespace sgb::reliability;

int envCount(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

std::string driver() { return builtProgram("reliability_driver"); }

// A driver process whose standard output goes to a pipe.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      std::string program = driver();
      argv.push_back(program.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) close(out_);
  }
  // Reads until a whole line is there; false at the end of the output.
  bool readLine(std::string& line) {
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  std::string rest() {
    std::string all = buffer_;
    buffer_.clear();
    char chunk[4096];
    for (ssize_t n; (n = read(out_, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<size_t>(n));
    return all;
  }
  void killNow() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }
  // The exit code, -signal when killed.
  int wait() {
    if (pid_ <= 0) return status_;
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  int status_ = -1;
};

class ReliabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = completeDatabaseName(dir_.file("sgb"));
    ASSERT_EQ(createDatabaseFiles(path_.c_str(), appFields(), PASSWORD), 0);
  }
  void TearDown() override {
    closeDatabase();
    lockWaitTimeout = 0;
  }

  void open() { ASSERT_EQ(openDatabase(path_.c_str(), nullptr, false, 1, PASSWORD), 0); }

  // Opens, checks and scans; closes again.  Fails the test when the check
  // finds corruption.
  // A fresh database of `records` records, every everyDeleted-th deleted
  // (0: none) and purged, so that the free list has blocks for an add to
  // take; its records, its bytes, and the writes of one add by the driver.
  struct KillBase {
    size_t live = 0;
    std::string main, aux;
    int writes = 0;
  };
  KillBase prepareForKilledAdds(int records, int everyDeleted);

  std::vector<SeenRecord> openCheckScan(int* leaked = nullptr) {
    std::vector<SeenRecord> records;
    EXPECT_EQ(openDatabase(path_.c_str(), nullptr, false, 1, PASSWORD), 0);
    if (currentDatabase() == nullptr) return records;
    CheckReport report = checkDatabase(*currentDatabase());
    EXPECT_EQ(report.status, 0);
    EXPECT_FALSE(report.corrupt()) << findings(report);
    if (leaked != nullptr) {
      for (const CheckFinding& f : report.findings) {
        if (!f.corrupt) ++*leaked;
      }
    }
    EXPECT_EQ(scanRecords(records), 0);
    closeDatabase();
    return records;
  }

  static std::string findings(const CheckReport& report) {
    std::string s;
    for (const CheckFinding& f : report.findings) {
      s += (f.corrupt ? "corrupt: " : "warning: ") + f.message + "\n";
    }
    return s;
  }

  TempDir dir_;
  std::string path_;
};

// Four processes add 200 records each (waiting for locks), one searches
// without pause, checking every record it meets whole, and one adds,
// marks and purges marker records in a loop.
TEST_F(ReliabilityTest, FourAddersASearcherAndAPurgerShareOneDatabase) {
  const int perAdder = envCount("SGB_STRESS_RECORDS", 200);
  const std::string stop = dir_.file("stop");
  // Each process opens, says so and waits until all have opened.
  const std::string go = dir_.file("go");
  setenv("SGB_GO", go.c_str(), 1);
  Child searcher({"search", path_, stop});
  Child purger({"purge", path_, stop});
  std::vector<std::unique_ptr<Child>> adders;
  for (int id = 0; id < 4; ++id) {
    adders.push_back(std::make_unique<Child>(
        std::vector<std::string>{"add", path_, std::to_string(id), std::to_string(perAdder)}));
  }
  unsetenv("SGB_GO");
  std::string line;
  for (Child* c : {&searcher, &purger}) {
    ASSERT_TRUE(c->readLine(line));
    ASSERT_EQ(line, "R");
  }
  for (auto& adder : adders) {
    ASSERT_TRUE(adder->readLine(line));
    ASSERT_EQ(line, "R");
  }
  writeFile(go, "");
  std::string report;
  for (auto& adder : adders) {
    std::string out = adder->rest();
    EXPECT_EQ(adder->wait(), 0) << out;
    report += "adder: " + out;
  }
  writeFile(stop, "");
  std::string searched = searcher.rest();
  std::string purged = purger.rest();
  EXPECT_EQ(searcher.wait(), 0) << searched;
  EXPECT_EQ(purger.wait(), 0) << purged;
  report += "searcher: " + searched + "purger: " + purged;
  std::printf("%s", report.c_str());
  EXPECT_NE(searched.find(" torn 0"), std::string::npos) << searched;
  EXPECT_EQ(searched.find("scans 0 "), std::string::npos) << searched;
  EXPECT_EQ(purged.find("purges 0 "), std::string::npos) << purged;

  ProcessResult check = runProcess({builtProgram("sgbdb"), "check", path_, "--password", PASSWORD});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  std::vector<SeenRecord> records = openCheckScan();
  std::map<std::string, int> live;
  std::set<int32_t> serials;
  for (const SeenRecord& r : records) {
    ASSERT_FALSE(r.tag.empty()) << "record " << r.serial << " " << r.name;
    EXPECT_TRUE(serials.insert(r.serial < 0 ? -r.serial : r.serial).second) << r.serial;
    if (r.tag[0] == 'm') {
      EXPECT_LT(r.serial, 0) << "a marker stayed live: " << r.tag;
    } else {
      EXPECT_GT(r.serial, 0) << r.tag;
      ++live[r.tag];
    }
  }
  EXPECT_EQ(live.size(), static_cast<size_t>(4 * perAdder));
  for (int id = 0; id < 4; ++id) {
    for (int i = 0; i < perAdder; ++i) {
      std::string tag = "w" + std::to_string(id) + "-" + std::to_string(i);
      EXPECT_EQ(live[tag], 1) << tag;
    }
  }
}

// A process adding and deleting is killed at random moments, over and over.
// After each kill the database opens and checks clean (leaked blocks are
// allowed), every add that was acknowledged is there whole, every
// acknowledged deletion is marked, and at most one add that was not
// acknowledged (done, but killed before it could say so) is there as well.
TEST_F(ReliabilityTest, AddingAndDeletingKilledAtRandomMoments) {
  const int rounds = envCount("SGB_KILL_ROUNDS", 300);
  std::mt19937 random(4711);
  std::set<std::string> kept;  // live records of earlier rounds
  int leakedWarnings = 0;
  int64_t acknowledged = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::set<std::string> added, deleted;
    std::string lastAdded;
    {
      Child churn({"churn", path_, std::to_string(round)});
      std::string line;
      ASSERT_TRUE(churn.readLine(line));
      ASSERT_EQ(line, "R");
      usleep(static_cast<useconds_t>(random() % 20001));
      churn.killNow();
      std::istringstream rest(churn.rest());
      ASSERT_EQ(churn.wait(), -SIGKILL);
      while (std::getline(rest, line)) {
        if (line.size() < 2 || line.back() == '\r') continue;
        if (line[0] == 'A') {
          lastAdded = line.substr(2);
          added.insert(lastAdded);
        } else if (line[0] == 'D') {
          deleted.insert(line.substr(2));
        } else if (line[0] == 'F') {
          ADD_FAILURE() << "a command of the killed process failed: " << line;
        }
      }
    }
    acknowledged += static_cast<int64_t>(added.size());

    std::vector<SeenRecord> records = openCheckScan(&leakedWarnings);
    std::map<std::string, int32_t> byTag;
    int unacknowledged = 0;
    for (const SeenRecord& r : records) {
      ASSERT_FALSE(r.tag.empty()) << "a record not whole: " << r.serial << " " << r.name;
      ASSERT_TRUE(byTag.emplace(r.tag, r.serial).second) << "twice: " << r.tag;
      if (kept.count(r.tag) == 0 && added.count(r.tag) == 0) ++unacknowledged;
    }
    EXPECT_LE(unacknowledged, 1);
    for (const std::string& tag : kept) {
      EXPECT_TRUE(byTag.count(tag) == 1 && byTag[tag] > 0) << "lost: " << tag;
    }
    for (const std::string& tag : added) {
      ASSERT_EQ(byTag.count(tag), 1u) << "acknowledged add lost: " << tag;
      if (deleted.count(tag) != 0) {
        EXPECT_LT(byTag[tag], 0) << tag;
      } else if (tag != lastAdded) {
        // The last one may have been marked just before the kill.
        EXPECT_GT(byTag[tag], 0) << tag;
      }
    }
    if (HasFailure()) break;

    // Keep the first live records of the round; purge the rest away, so the
    // free list has blocks for the next round to take.
    open();
    int keep = 2;
    for (size_t i = 0; i < records.size(); ++i) {
      const SeenRecord& r = records[i];
      if (r.serial < 0 || kept.count(r.tag) != 0) continue;
      if (keep > 0) {
        --keep;
        kept.insert(r.tag);
        continue;
      }
      ASSERT_TRUE(goToRecord(static_cast<int32_t>(i) + 1));
      ASSERT_TRUE(deleteRecord());
    }
    ASSERT_TRUE(purgeDeletedRecords()) << dbStatus();
    closeDatabase();
  }
  std::printf("rounds %d, adds acknowledged %lld, leaked-block warnings %d\n", rounds,
              static_cast<long long>(acknowledged), leakedWarnings);
}

// Fills the database with records of which every everyDeleted-th (from the
// second on; 0: none) is marked deleted, so a purge moves records and frees
// chains.
void fillForPurge(const std::string& path, int records, int everyDeleted) {
  ASSERT_EQ(openDatabase(path.c_str(), nullptr, false, 1, PASSWORD), 0);
  for (int i = 0; i < records; ++i) {
    std::vector<Value> v = recordValues("p" + std::to_string(i));
    ASSERT_TRUE(addRecord(v));
    if (everyDeleted > 0 && i % everyDeleted == 1) {
      ASSERT_TRUE(deleteRecord());
    }
  }
  closeDatabase();
}

int writesOf(const std::vector<std::string>& args) {
  ProcessResult r = runProcess(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("writes ", 0), 0u) << r.out;
  return r.out.size() > 7 ? std::atoi(r.out.c_str() + 7) : 0;
}

ReliabilityTest::KillBase ReliabilityTest::prepareForKilledAdds(int records, int everyDeleted) {
  KillBase base;
  std::remove(path_.c_str());
  std::remove(auxiliaryFileName(path_).c_str());
  EXPECT_EQ(createDatabaseFiles(path_.c_str(), appFields(), PASSWORD), 0);
  fillForPurge(path_, records, everyDeleted);
  EXPECT_EQ(openDatabase(path_.c_str(), nullptr, false, 1, PASSWORD), 0);
  EXPECT_TRUE(purgeDeletedRecords());  // frees chains: the add takes them
  closeDatabase();
  base.live = openCheckScan().size();
  base.main = readFile(path_);
  base.aux = readFile(auxiliaryFileName(path_));
  base.writes = writesOf({driver(), "add-once", path_, "new", "0"});
  EXPECT_GT(base.writes, 3);
  return base;
}

// An add killed before any one of its writes: the next open rolls back
// what it wrote, so both files are byte for byte as before and check clean
// (killed before its last write, the clearing of its journal, it stands).
// Its chains come from appended blocks, from the free list, or from both.
TEST_F(ReliabilityTest, AnAddKilledBeforeEachOfItsWritesLeavesASoundDatabase) {
  struct Setup {
    const char* what;
    int records;
    int everyDeleted;  // 0: none
  };
  for (const Setup& setup : {Setup{"no free blocks", 8, 0}, Setup{"free blocks enough", 12, 3},
                             Setup{"one freed chain", 9, 100}}) {
    SCOPED_TRACE(setup.what);
    const KillBase base = prepareForKilledAdds(setup.records, setup.everyDeleted);
    if (HasFailure()) return;
    const size_t live = base.live;
    const std::string& pristine = base.main;
    const std::string& pristineAux = base.aux;
    const int writes = base.writes;
    for (int k = 1; k <= writes; ++k) {
      SCOPED_TRACE("killed before write " + std::to_string(k));
      writeFile(path_, pristine);
      writeFile(auxiliaryFileName(path_), pristineAux);
      ProcessResult r = runProcess({driver(), "add-once", path_, "new", std::to_string(k)});
      ASSERT_EQ(r.exitCode, 77) << r.err;
      // The last write clears the journal after both files were synced:
      // killed before it, the add was made and stands.
      const size_t made = k == writes ? 1 : 0;
      int warnings = 0;
      std::vector<SeenRecord> records = openCheckScan(&warnings);
      ASSERT_EQ(records.size(), live + made);
      EXPECT_EQ(warnings, 0);
      if (made == 0) {
        EXPECT_TRUE(readFile(path_) == pristine);
        EXPECT_TRUE(readFile(auxiliaryFileName(path_)) == pristineAux);
      }
      for (const SeenRecord& r : records) {
        EXPECT_FALSE(r.tag.empty()) << r.name;
      }
      // The next add works and the database stays sound.
      open();
      std::vector<Value> v = recordValues("after");
      EXPECT_TRUE(addRecord(v)) << dbStatus();
      closeDatabase();
      EXPECT_EQ(openCheckScan().size(), live + made + 1);
      if (HasFailure()) return;
    }
  }
}

// The same kills while this process keeps the database open and has made
// a change of its own before (so both processes use one journal file; or,
// every other time, the journal's name is removed first, as another
// process's close does, so that the killed add writes a new file while
// this process still holds the old one): its next add, without an open in
// between, rolls back what the killed add left half made, then adds; the
// database checks clean, holds both of this process's records and nothing
// of the killed add.
TEST_F(ReliabilityTest, AnAddKilledWhileAnotherProcessKeepsTheDatabaseOpen) {
  const KillBase base = prepareForKilledAdds(12, 3);
  if (HasFailure()) return;
  const size_t live = base.live;
  const std::string& pristine = base.main;
  const std::string& pristineAux = base.aux;
  const int writes = base.writes;
  const std::string journal = path_ + "-journal";
  int leftToUndo = 0;
  for (int k = 1; k <= writes; ++k) {
    SCOPED_TRACE("killed before write " + std::to_string(k));
    writeFile(path_, pristine);
    writeFile(auxiliaryFileName(path_), pristineAux);
    open();
    std::vector<Value> before = recordValues("before");
    ASSERT_TRUE(addRecord(before)) << dbStatus();
    if (k % 2 == 1) {
      ASSERT_EQ(std::remove(journal.c_str()), 0);
    }
    ProcessResult r = runProcess({driver(), "add-once", path_, "new", std::to_string(k)});
    ASSERT_EQ(r.exitCode, 77) << r.err;
    JournalState state = JournalState::Missing;
    ASSERT_EQ(inspectJournal(journal.c_str(), state), FileError::None);
    if (state == JournalState::Valid) ++leftToUndo;
    std::vector<Value> after = recordValues("after");
    EXPECT_TRUE(addRecord(after)) << dbStatus();
    closeDatabase();
    int warnings = 0;
    std::vector<SeenRecord> records = openCheckScan(&warnings);
    EXPECT_EQ(warnings, 0);
    ASSERT_EQ(records.size(), live + 2);
    for (const SeenRecord& seen : records) {
      EXPECT_FALSE(seen.tag.empty()) << seen.name;
      EXPECT_NE(seen.tag, "new");
    }
    EXPECT_EQ(records[live].tag, "before");
    EXPECT_EQ(records[live + 1].tag, "after");
    if (HasFailure()) return;
  }
  EXPECT_GT(leftToUndo, 0);
}

// A purge killed before each of its writes in turn: the next open rolls
// back its journal, so the database checks clean and holds either every
// record of before or exactly the live ones, each once.
TEST_F(ReliabilityTest, APurgeKilledHalfWayLeavesTheOldOrTheNewDatabase) {
  // 268-byte records: 611 to a chunk, so 1500 records make three chunks.
  fillForPurge(path_, 1500, 5);
  const std::string pristine = readFile(path_);
  const std::string pristineAux = readFile(auxiliaryFileName(path_));
  std::set<std::string> liveBefore;
  {
    ASSERT_EQ(openDatabase(path_.c_str(), nullptr, false, 1, PASSWORD), 0);
    std::vector<SeenRecord> records;
    ASSERT_EQ(scanRecords(records), 0);
    closeDatabase();
    for (const SeenRecord& r : records) {
      if (r.serial > 0) liveBefore.insert(r.tag);
    }
    ASSERT_EQ(liveBefore.size(), 1200u);
  }
  const int writes = writesOf({driver(), "purge-once", path_, "0"});
  writeFile(path_, pristine);
  writeFile(auxiliaryFileName(path_), pristineAux);
  ASSERT_GT(writes, 4);

  // The journal and the moved records are the first writes; the rest free
  // the removed records' chains, of which every 13th kill point is tried.
  std::map<std::string, int> outcomes;
  for (int k = 1; k <= writes; k += k < 12 ? 1 : 13) {
    SCOPED_TRACE("killed before write " + std::to_string(k));
    writeFile(path_, pristine);
    writeFile(auxiliaryFileName(path_), pristineAux);
    ProcessResult r = runProcess({driver(), "purge-once", path_, std::to_string(k)});
    ASSERT_EQ(r.exitCode, 77) << r.err;

    ASSERT_EQ(openDatabase(path_.c_str(), nullptr, false, 1, PASSWORD), 0);
    CheckReport report = checkDatabase(*currentDatabase());
    ASSERT_EQ(report.status, 0);
    EXPECT_TRUE(report.findings.empty()) << findings(report);
    std::vector<SeenRecord> records;
    ASSERT_EQ(scanRecords(records), 0);
    closeDatabase();

    std::map<std::string, int> liveSeen;
    for (const SeenRecord& s : records) {
      EXPECT_FALSE(s.tag.empty()) << s.name;
      if (s.serial > 0) ++liveSeen[s.tag];
    }
    EXPECT_EQ(liveSeen.size(), liveBefore.size());
    for (const auto& [tag, n] : liveSeen) EXPECT_TRUE(n == 1 && liveBefore.count(tag) == 1) << tag;
    if (records.size() == 1500) {
      EXPECT_TRUE(readFile(path_) == pristine);
      EXPECT_TRUE(readFile(auxiliaryFileName(path_)) == pristineAux);
      ++outcomes["as before"];
    } else {
      EXPECT_EQ(records.size(), 1200u);
      ++outcomes["purged"];
    }
    if (HasFailure()) return;
  }
  std::printf("purge killed before each of %d writes: as before %d, purged %d\n", writes,
              outcomes["as before"], outcomes["purged"]);
  EXPECT_GT(outcomes["as before"], 0);
}

}  // namespace
}  // namespace sgb::test
