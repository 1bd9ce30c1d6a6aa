/*
 * Runs a test function in a forked child that talks to the parent over two pipes, one byte per
 * signal. The child reports ready with signal and blocks in await until the parent signals back.
 * adderChild builds such a function: open the database, report ready, wait for go, then add
 * records. startTogether collects every child's ready before releasing any of them.
 */
#include "tests/support/concurrent_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "db/database.h"
#include "db/locks.h"

namespace sgb::test {

namespace {

void sendByte(int fd) {
  char c = 1;
  while (write(fd, &c, 1) < 0 && errno == EINTR) {
  }
}

// Returns false on end of file, so await fails once the other side has closed its end or exited.
bool receiveByte(int fd) {
  char c;
  ssize_t n;
  while ((n = read(fd, &c, 1)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

}  // namespace

void ChildChannel::signal() { sendByte(toParent_); }
bool ChildChannel::await() { return receiveByte(fromParent_); }

ConcurrentChild::ConcurrentChild(const std::function<int(ChildChannel&)>& fn) {
  int up[2], down[2];
  if (pipe(up) || pipe(down)) throw std::runtime_error("pipe failed");
  // Flushing before fork keeps buffered output from being written twice, once by each process.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(up[0]);
    close(down[1]);
    ChildChannel channel;
    channel.toParent_ = up[1];
    channel.fromParent_ = down[0];
    int code = fn(channel);
    std::fflush(nullptr);
    _exit(code);
  }
  close(up[1]);
  close(down[0]);
  fromChild_ = up[0];
  toChild_ = down[1];
}

ConcurrentChild::~ConcurrentChild() { wait(); }

bool ConcurrentChild::await() { return receiveByte(fromChild_); }
void ConcurrentChild::signal() { sendByte(toChild_); }

int ConcurrentChild::wait() {
  if (pid_ > 0) {
    // Closing the write end first lets a child blocked in await see end of file and return, so
    // waitpid cannot hang.
    close(toChild_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    close(fromChild_);
    // A child ended by a signal reports -1.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
  }
  return exitCode_;
}

std::function<int(ChildChannel&)> adderChild(const std::string& path, int32_t first,
                                             int32_t count,
                                             const std::function<bool(int32_t)>& addOne) {
  return [path, first, count, addOne](ChildChannel& parent) {
    lockWaitTimeout = 5000;
    // Exit codes name the failing step: 1 open, 2 no go signal, 3 an add.
    if (openDatabase(path.c_str(), nullptr, false, 1, nullptr) != 0) return 1;
    parent.signal();
    if (!parent.await()) return 2;
    for (int32_t i = first; i < first + count; ++i) {
      if (!addOne(i)) return 3;
    }
    return 0;
  };
}

// Gathers all ready bytes before sending any go, so all adders start together; false if any child
// ends first.
bool startTogether(std::initializer_list<ConcurrentChild*> children) {
  for (ConcurrentChild* c : children) {
    if (!c->await()) return false;
  }
  for (ConcurrentChild* c : children) c->signal();
  return true;
}

}  // namespace sgb::test
