#include "tests/support/concurrent_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace sgb::test {

namespace {

void sendByte(int fd) {
  char c = 1;
  while (write(fd, &c, 1) < 0 && errno == EINTR) {
  }
}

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
    close(toChild_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    close(fromChild_);
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
  }
  return exitCode_;
}

}  // namespace sgb::test
