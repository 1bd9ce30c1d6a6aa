// A small program that works on one protected database of the program's
// shape, for tests that need real processes beside each other or a process
// that dies in the middle of a command.
//
//   driver add DB ID COUNT        adds COUNT records (waiting for locks; an add
//                                 refused by a lock is tried again); prints
//                                 "retries R failures F"
//   driver search DB STOPFILE     scans every record with a conditional find
//                                 until STOPFILE exists, checking each record
//                                 whole; prints "scans S busy B torn T"
//   driver purge DB STOPFILE      adds a marker record, marks it deleted and
//                                 purges, until STOPFILE exists; prints
//                                 "purges P busy B markers M"
//   driver churn DB ROUND         adds records for ever, marking every third
//                                 deleted; after open it writes "R", after
//                                 each add "A tag" and each deletion "D tag",
//                                 each line written at once (no buffering)
//   driver purge-once DB K        purges; K > 0: the process ends before its
//                                 K-th write or length change (as if killed
//                                 there); K = 0 prints "writes N"
//   driver add-once DB TAG K      the same for adding one record
//
// Exit codes: 0 done, 1 a command failed, 2 bad use or no open, 77 ended
// before the K-th write.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/add_record.h"
#include "db/cursor.h"
#include "db/database.h"
#include "db/delete_purge.h"
#include "db/locks.h"
#include "db/status.h"
#include "tests/reliability/record_shape.h"

namespace {

// Writes and length changes of the engine pass through here: the driver
// defines the C library's entry points itself, so it can end the process
// right before a chosen one, which is what a kill at that moment leaves.
std::atomic<int64_t> g_writes{0};
std::atomic<int64_t> g_exitBefore{0};  // 0: never

void countWrite() {
  int64_t n = g_writes.fetch_add(1) + 1;
  int64_t k = g_exitBefore.load();
  if (k > 0 && n == k) _exit(77);
}

}  // namespace

extern "C" {
ssize_t pwrite(int fd, const void* buffer, size_t n, off_t pos) {
  countWrite();
  return syscall(SYS_pwrite64, fd, buffer, n, pos);
}
ssize_t pwrite64(int fd, const void* buffer, size_t n, off_t pos) {
  countWrite();
  return syscall(SYS_pwrite64, fd, buffer, n, pos);
}
int ftruncate(int fd, off_t n) {
  countWrite();
  return static_cast<int>(syscall(SYS_ftruncate, fd, n));
}
int ftruncate64(int fd, off_t n) {
  countWrite();
  return static_cast<int>(syscall(SYS_ftruncate, fd, n));
}
}

namespace {

using namespace sgb;
using namespace sgb::reliability;

bool stopRequested(const char* stopFile) { return access(stopFile, F_OK) == 0; }

void say(const std::string& line) {
  std::string s = line + "\n";
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t w = write(1, p, left);
    if (w <= 0) return;
    p += w;
    left -= static_cast<size_t>(w);
  }
}

bool add(const std::string& tag) {
  std::vector<Value> values = recordValues(tag);
  return addRecord(values);
}

// An add refused by a lock changed nothing and is tried again.
int runAdd(int32_t id, int32_t count) {
  lockWaitTimeout = 5000;
  int64_t retries = 0;
  int64_t failures = 0;
  for (int32_t i = 0; i < count; ++i) {
    std::string tag = "w" + std::to_string(id) + "-" + std::to_string(i);
    for (;;) {
      if (add(tag)) break;
      int32_t s = dbStatus();
      if (!isLockStatus(s)) {
        std::fprintf(stderr, "add %s failed: %d\n", tag.c_str(), s);
        ++failures;
        break;
      }
      ++retries;
      usleep(2000);
    }
  }
  say("retries " + std::to_string(retries) + " failures " + std::to_string(failures));
  return failures == 0 ? 0 : 1;
}

int runSearch(const char* stopFile) {
  lockWaitTimeout = 5000;
  int64_t scans = 0, busy = 0, torn = 0;
  for (bool last = false; !last;) {
    last = stopRequested(stopFile);  // one more whole scan after the stop
    std::vector<SeenRecord> records;
    int32_t s = scanRecords(records);
    if (s != 0) {
      if (!isLockStatus(s)) {
        std::fprintf(stderr, "find failed: %d\n", s);
        ++torn;
      }
      ++busy;
      last = false;
      if (stopRequested(stopFile) && busy > 100000) break;
      usleep(1000);
      continue;
    }
    ++scans;
    for (const SeenRecord& r : records) {
      if (r.tag.empty() || r.readStatus != 0) {
        std::fprintf(stderr, "record %d (%s) not whole, read status %d\n", r.serial,
                     r.name.c_str(), r.readStatus);
        ++torn;
      }
    }
    usleep(3000);
  }
  say("scans " + std::to_string(scans) + " busy " + std::to_string(busy) + " torn " +
      std::to_string(torn));
  return torn == 0 ? 0 : 1;
}

// Each marker is added, marked and purged; a step refused by a lock is
// tried again.  A purge refused leaves the marked marker for the next one.
int runPurge(const char* stopFile) {
  lockWaitTimeout = 5000;
  int64_t purges = 0, busy = 0, markers = 0, failures = 0;
  auto retry = [&](auto&& command, const char* what) {
    for (;;) {
      if (command()) return true;
      int32_t s = dbStatus();
      if (!isLockStatus(s)) {
        std::fprintf(stderr, "%s failed: %d\n", what, s);
        ++failures;
        return false;
      }
      ++busy;
      usleep(2000);
    }
  };
  for (int64_t i = 0; !stopRequested(stopFile) || purges == 0; ++i) {
    std::string tag = "m" + std::to_string(i);
    if (!retry([&] { return add(tag); }, "marker add")) break;
    ++markers;
    if (!retry([] { return deleteRecord(); }, "delete")) break;
    if (!retry([] { return purgeDeletedRecords(); }, "purge")) break;
    ++purges;
  }
  say("purges " + std::to_string(purges) + " busy " + std::to_string(busy) + " markers " +
      std::to_string(markers));
  return failures == 0 ? 0 : 1;
}

int runChurn(const std::string& round) {
  say("R");
  for (int64_t i = 0;; ++i) {
    std::string tag = "r" + round + "-" + std::to_string(i);
    if (!add(tag)) {
      say("F " + std::to_string(dbStatus()));
      continue;
    }
    say("A " + tag);
    if (i % 3 == 2) {
      if (deleteRecord()) {
        say("D " + tag);
      } else {
        say("F " + std::to_string(dbStatus()));
      }
    }
  }
}

int finishOnce(bool ok) {
  if (g_exitBefore.load() == 0) say("writes " + std::to_string(g_writes.load()));
  if (!ok) std::fprintf(stderr, "status %d\n", dbStatus());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: driver MODE DB ...\n");
    return 2;
  }
  const std::string mode = argv[1];
  // Other processes may hold the whole file for a moment while they open.
  lockWaitTimeout = 5000;
  if (openDatabase(argv[2], nullptr, false, 1, PASSWORD) != 0) {
    std::fprintf(stderr, "open %s: %d\n", argv[2], dbStatus());
    return 2;
  }
  // With SGB_GO set, the driver says "R" once it has opened and waits for
  // that file before it works: every durable change holds its locks for a
  // while, and processes that open while others already work could wait
  // for a whole-file lock for ever.
  if (const char* go = std::getenv("SGB_GO"); go != nullptr && mode != "churn") {
    say("R");
    while (access(go, F_OK) != 0) usleep(1000);
  }
  int result = 2;
  if (mode == "add" && argc == 5) {
    result = runAdd(std::atoi(argv[3]), std::atoi(argv[4]));
  } else if (mode == "search" && argc == 4) {
    result = runSearch(argv[3]);
  } else if (mode == "purge" && argc == 4) {
    result = runPurge(argv[3]);
  } else if (mode == "churn" && argc == 4) {
    result = runChurn(argv[3]);
  } else if (mode == "purge-once" && argc == 4) {
    g_writes = 0;
    g_exitBefore = std::atoll(argv[3]);
    result = finishOnce(purgeDeletedRecords());
  } else if (mode == "add-once" && argc == 5) {
    g_writes = 0;
    g_exitBefore = std::atoll(argv[4]);
    result = finishOnce(add(argv[3]));
  } else {
    std::fprintf(stderr, "bad use of mode %s\n", mode.c_str());
  }
  closeDatabase();
  return result;
}
