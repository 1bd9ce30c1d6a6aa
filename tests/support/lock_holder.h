// Another process that opens a file of its own and holds the lock of one
// byte (or WHOLE_FILE) on it, for tests of what a lock held elsewhere does.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/concurrent_child.h"

namespace sgb::test {

class LockHolder {
 public:
  // gbkPath: the file; position: the byte, or WHOLE_FILE.  releaseAfterMs
  // >= 0: the other process gives the lock up by itself after that long;
  // otherwise it holds it until release() or destruction.
  LockHolder(const std::string& gbkPath, int64_t position, int releaseAfterMs = -1);
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Whether the other process got the lock.
  bool locked() const { return locked_; }
  // The other process gives the lock up and says so; it lives on until the
  // holder is destroyed.
  void release();

 private:
  ConcurrentChild child_;
  bool locked_ = false;
};

}  // namespace sgb::test
