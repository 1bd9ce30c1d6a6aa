// One job at a time: the caller publishes it, wakes the workers, claims
// indexes like they do, and waits until every claimed index has run and
// every worker has let go of the job (it lives on the caller's stack).
#include "db/parallel.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace sgb {

namespace {

constexpr int MAX_WORKERS = 7;

struct Job {
  const std::function<void(int64_t)>* task = nullptr;
  int64_t count = 0;
  std::atomic<int64_t> next{0};
  int64_t done = 0;    // guarded by Pool::mutex
  int active = 0;      // workers inside the job; guarded by Pool::mutex
};

class Pool {
 public:
  explicit Pool(int workers) {
    for (int w = 0; w < workers; ++w) threads_.emplace_back([this] { work(); });
    // The pool lives to the end of the process; its threads end with it.
    for (std::thread& t : threads_) t.detach();
  }
  int workers() const { return static_cast<int>(threads_.size()); }

  void run(int64_t count, const std::function<void(int64_t)>& task) {
    std::lock_guard<std::mutex> turn(callMutex_);
    Job job;
    job.task = &task;
    job.count = count;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = &job;
      ++generation_;
    }
    wake_.notify_all();
    const int64_t ran = runTasks(job);
    std::unique_lock<std::mutex> lock(mutex_);
    job.done += ran;
    job_ = nullptr;  // no worker picks it up from now on
    finished_.wait(lock, [&] { return job.done == job.count && job.active == 0; });
  }

 private:
  static int64_t runTasks(Job& job) {
    int64_t ran = 0;
    for (int64_t i; (i = job.next.fetch_add(1)) < job.count; ++ran) (*job.task)(i);
    return ran;
  }

  void work() {
    uint64_t seen = 0;
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return job_ != nullptr && generation_ != seen; });
      seen = generation_;
      Job& job = *job_;
      ++job.active;
      lock.unlock();
      const int64_t ran = runTasks(job);
      lock.lock();
      job.done += ran;
      --job.active;
      if (job.done == job.count && job.active == 0) finished_.notify_all();
    }
  }

  std::mutex callMutex_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  Job* job_ = nullptr;
  uint64_t generation_ = 0;
  std::vector<std::thread> threads_;
};

std::mutex poolMutex;
Pool* pool = nullptr;
pid_t poolOwner = 0;
std::vector<Pool*> parentPools;  // kept reachable, never used again

// Threads do not survive fork: a child that finds its parent's pool makes a
// new one (the old one is left as it is; its locks may be held by threads
// that no longer exist).
Pool& thePool() {
  std::lock_guard<std::mutex> lock(poolMutex);
  if (pool == nullptr || poolOwner != getpid()) {
    if (pool != nullptr) parentPools.push_back(pool);
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    pool = new Pool(std::clamp(hardware - 1, 0, MAX_WORKERS));
    poolOwner = getpid();
  }
  return *pool;
}

}  // namespace

void parallelFor(int64_t count, const std::function<void(int64_t)>& task) {
  if (count <= 0) return;
  Pool& p = thePool();
  if (count == 1 || p.workers() == 0) {
    for (int64_t i = 0; i < count; ++i) task(i);
    return;
  }
  p.run(count, task);
}

int parallelWorkers() { return thePool().workers(); }

}  // namespace sgb
