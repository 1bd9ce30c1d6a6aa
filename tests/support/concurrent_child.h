// A forked child process that runs beside the test instead of before it:
// the two sides step each other along through one-byte messages on pipes,
// e.g. "the lock is taken" / "release it now".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace sgb::test {

class ConcurrentChild;

// The child's end of the pipes.
class ChildChannel {
 public:
  void signal();  // one message to the parent
  bool await();   // waits for one message from the parent; false when it is gone

 private:
  friend class ConcurrentChild;
  int toParent_ = -1;
  int fromParent_ = -1;
};

class ConcurrentChild {
 public:
  // Forks; the child runs fn and exits with its result.
  explicit ConcurrentChild(const std::function<int(ChildChannel&)>& fn);
  ~ConcurrentChild();  // waits for the child (closing the pipe first)
  ConcurrentChild(const ConcurrentChild&) = delete;
  ConcurrentChild& operator=(const ConcurrentChild&) = delete;

  bool await();   // waits for one message from the child; false when it ended
  void signal();  // one message to the child
  int wait();     // the child's exit code (-1 when killed by a signal)

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  int exitCode_ = -1;
};

// The body of a child that opens path (shared, waiting up to 5 s for
// locks), says it is ready, waits for the word to go, then adds `count`
// records through addOne(i) for i = first .. first + count - 1.
std::function<int(ChildChannel&)> adderChild(const std::string& path, int32_t first,
                                             int32_t count,
                                             const std::function<bool(int32_t)>& addOne);

// Waits until every child has said it is ready, then lets them all go at
// once.  False when one ended instead.
bool startTogether(std::initializer_list<ConcurrentChild*> children);

}  // namespace sgb::test
