// Several real processes on one protected database at once: four adders,
// one searcher that checks every record it is shown, one process that adds,
// deletes and purges its own records in a loop.  Afterwards every added
// record is there exactly once and both files are sound.

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <functional>

#include "db/status.h"
#include "tests/db/records_fixture.h"

namespace sgb::test {
namespace {

const std::vector<NewField> FIELDS = {{"n", FieldType::Int, 0},
                                       {"t", FieldType::Text, 16},
                                       {"m", FieldType::Memo, 0}};
const char* PASSWORD = "pw";
constexpr int32_t ADDERS = 4;
constexpr int32_t PER_ADDER = 200;
constexpr int32_t MARKER = -1;

std::string textFor(int32_t n) { return "t" + std::to_string(n); }
// Lengths from 1 to 1300 bytes: one to three blocks.
std::string memoFor(int32_t n) {
  std::string memo = "memo " + std::to_string(n) + " ";
  memo.resize(static_cast<size_t>(1 + (n * 37) % 1300), static_cast<char>('a' + n % 26));
  return memo;
}

bool retry(const std::function<bool()>& command) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (command()) return true;
    if (dbStatus() != Status::LockViolation && dbStatus() != Status::SharingViolation) return false;
  }
  return false;
}

// Every process opens first (an open needs a moment in which nobody holds
// any lock of the file) and then waits for the others, so that the work
// itself runs side by side.
bool openAndWait(const std::string& path, const std::string& name) {
  lockWaitTimeout = 5000;
  std::string dir = path.substr(0, path.rfind('/') + 1);
  if (openDatabase(path.c_str(), nullptr, false, 1, PASSWORD) != 0) return false;
  writeFile(dir + "ready-" + name, "1");
  for (int i = 0; i < 3000 && !fileExists(dir + "go"); ++i) usleep(2000);
  return fileExists(dir + "go");
}

int adder(const std::string& path, int32_t id) {
  lockWaitTimeout = 5000;
  if (!openAndWait(path, "adder" + std::to_string(id))) return 10;
  for (int32_t i = 0; i < PER_ADDER; ++i) {
    int32_t n = id * 1000 + i;
    if (!retry([&] {
          return addValues({Value::intValue(n), textValue(textFor(n)), textValue(memoFor(n))});
        })) {
      return 11;
    }
  }
  return 0;
}

struct SearchState {
  int32_t checked = 0;
  bool broken = false;
};

// Every record shown must be whole: its text and memo belong to its number.
Value checkRecord(void* context) {
  SearchState& s = *static_cast<SearchState*>(context);
  Value n = readField(1);
  if (dbStatus() != 0) return Value::logical(false);
  if (n.asInt() != MARKER) {
    Value t = readField(2);
    Value m = readField(3);
    if (textOf(t) != textFor(n.asInt()) || textOf(m) != memoFor(n.asInt())) s.broken = true;
  }
  ++s.checked;
  return Value::logical(false);
}

int searcher(const std::string& path, const std::string& stopFile) {
  if (!openAndWait(path, "searcher")) return 20;
  SearchState state;
  while (!fileExists(stopFile)) {
    goToFirstRecord();
    (void)findRecord(Value::condition(checkRecord, &state));  // DbStatus tells
    if (dbStatus() != 0 && dbStatus() != Status::LockViolation &&
        dbStatus() != Status::SharingViolation) {
      return 21;
    }
    if (state.broken) return 22;
    usleep(1000);
  }
  return state.checked > 0 ? 0 : 23;
}

int purger(const std::string& path, const std::string& stopFile) {
  if (!openAndWait(path, "purger")) return 30;
  int rounds = 0;
  do {
    if (!retry([&] {
          return addValues({Value::intValue(MARKER), textValue("marker"), textValue(std::string(700, 'k'))});
        })) {
      return 31;
    }
    if (!retry([] { return deleteRecord(); })) return 32;
    if (!retry([] { return purgeDeletedRecords(); })) return 33;
    ++rounds;
  } while (!fileExists(stopFile) || rounds < 5);
  return 0;
}

pid_t spawn(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  return pid;
}

int exitCodeOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class RecordConcurrencyTest : public RecordsTest {};

TEST_F(RecordConcurrencyTest, AddersSearcherAndPurger) {
  std::string path = create(FIELDS, "c", PASSWORD);
  std::string stopFile = dir_.file("stop");
  pid_t search = spawn([&] { return searcher(path, stopFile); });
  pid_t purge = spawn([&] { return purger(path, stopFile); });
  std::vector<pid_t> adders;
  for (int32_t id = 1; id <= ADDERS; ++id) adders.push_back(spawn([&, id] { return adder(path, id); }));
  std::vector<std::string> names = {"searcher", "purger"};
  for (int32_t id = 1; id <= ADDERS; ++id) names.push_back("adder" + std::to_string(id));
  for (int i = 0; i < 3000; ++i) {
    bool all = true;
    for (const std::string& n : names) all = all && fileExists(dir_.file("ready-" + n));
    if (all) break;
    usleep(2000);
  }
  writeFile(dir_.file("go"), "1");
  for (pid_t pid : adders) EXPECT_EQ(exitCodeOf(pid), 0);
  writeFile(stopFile, "stop");
  EXPECT_EQ(exitCodeOf(search), 0);
  EXPECT_EQ(exitCodeOf(purge), 0);

  WalkResult w = walkDatabase(path, PASSWORD);
  ASSERT_TRUE(w.opened);
  for (const std::string& p : w.problems) ADD_FAILURE() << p;
  EXPECT_EQ(w.leakedBlocks, 0);

  open(path, 1, PASSWORD);
  std::map<int32_t, int32_t> seen;
  ASSERT_TRUE(goToLastRecord());
  const int32_t last = db().cursor;
  for (int32_t r = 0; r <= last; ++r) {
    db().cursor = r;
    int32_t n = readField(1).asInt();
    ASSERT_EQ(dbStatus(), 0);
    ++seen[n];
    EXPECT_EQ(textOf(readField(2)), textFor(n));
    EXPECT_EQ(textOf(readField(3)), memoFor(n));
  }
  EXPECT_EQ(seen.count(MARKER), 0u);
  EXPECT_EQ(last + 1, ADDERS * PER_ADDER);
  for (int32_t id = 1; id <= ADDERS; ++id) {
    for (int32_t i = 0; i < PER_ADDER; ++i) EXPECT_EQ(seen[id * 1000 + i], 1) << id * 1000 + i;
  }
}

}  // namespace
}  // namespace sgb::test
