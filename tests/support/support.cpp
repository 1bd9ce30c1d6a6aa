/*
 * Provides the shared test fixtures: a temporary directory made with mkdtemp and removed whole on
 * destruction, whole-file helpers over streams and std::filesystem, GBK conversions that forward
 * to value/encoding, and two ways to run code in a child process. runProcess and runInChild both
 * fork with the child's stdout and stderr redirected into pipes. They then hand the parent's read
 * ends to waitChild, which drains both pipes through poll before reaping the child with waitpid.
 * Draining comes first because a child that filled a pipe would block and never exit.
 */
#include "tests/support/support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "value/encoding.h"

namespace sgb::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& utf8Suffix) {
  const char* base = std::getenv("TMPDIR");
  // With TMPDIR unset or empty the template is /tmp/sgbtest-XXXXXX. mkdtemp rewrites the six X's
  // in place, so it needs a writable, zero-terminated copy of the pattern.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/sgbtest-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
  // The suffix may hold several levels separated by slashes; create_directories makes each of
  // them, and path_ then names the innermost.
  if (!utf8Suffix.empty()) {
    path_ += "/" + utf8Suffix;
    fs::create_directories(path_);
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Remove the mkdtemp directory itself, not only the suffix below it.
  std::string root = path_;
  // For /tmp/sgbtest-ab12CD/x/y the cut at the first slash after the marker leaves
  // /tmp/sgbtest-ab12CD. With no suffix there is no later slash, and path_ is removed as it is.
  // Errors go into ec, so the destructor never throws.
  auto pos = root.find("/sgbtest-");
  if (pos != std::string::npos) {
    auto end = root.find('/', pos + 1);
    if (end != std::string::npos) root = root.substr(0, end);
  }
  fs::remove_all(root, ec);
}

// When the file can't be opened nothing is read and the result is empty, the same as for an empty
// file.
std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& p) { return fs::exists(p); }

// A path that does not exist, or any other failure to get the size, gives -1.
int64_t fileSize(const std::string& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

std::string gbk(const std::string& s) { return utf8ToGbk(s); }
std::string utf8(const std::string& s) { return gbkToUtf8(s); }

namespace {

// Reads both pipes to their end together, so that neither can fill up and
// stall the child.
void drainBoth(int outFd, int errFd, std::string& out, std::string& err) {
  struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buf[65536];
  // A timeout of -1 blocks until one pipe is readable or hung up. EINTR retries; any other poll
  // error ends the loop, keeping what was read so far.
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // A hang-up also sets revents, so read returns 0 and the pipe is retired by setting its fd
      // to -1, which poll then skips. A read error other than EINTR retires it the same way.
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

ProcessResult waitChild(pid_t pid, int outFd, int errFd) {
  ProcessResult r;
  drainBoth(outFd, errFd, r.out, r.err);
  close(outFd);
  close(errFd);
  int status = 0;
  // waitpid is retried only on EINTR. If the status shows neither an exit nor a signal, exitCode
  // stays -1 and signal stays 0.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  return r;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input) {
  int out[2], err[2], in[2];
  if (pipe(out) || pipe(err) || pipe(in)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  // The child moves the pipe ends onto descriptors 0, 1 and 2 and closes every original end. The
  // parent therefore sees end of file once the child and its copies of the descriptors are gone.
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(in[0]); close(in[1]); close(out[0]); close(out[1]); close(err[0]); close(err[1]);
    // putenv keeps pointers into the strings of env, which stay valid in the forked copy until
    // execv replaces the image.
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path. If it returns, _exit(127) ends the
    // child without running the copied parent's atexit handlers or flushing its streams.
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // The whole input goes out in one write whose result is ignored. Closing the write end
  // afterwards gives the child end of file on its stdin.
  if (!input.empty()) {
    ssize_t ignored = write(in[1], input.data(), input.size());
    (void)ignored;
  }
  close(in[1]);
  return waitChild(pid, out[0], err[0]);
}

ProcessResult runInChild(const std::function<int()>& fn) {
  int out[2], err[2];
  if (pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
  // Flushing before the fork keeps output still buffered in the parent from being written twice,
  // once by each process.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]); close(out[1]); close(err[0]); close(err[1]);
    int code = fn();
    std::fflush(nullptr);
    // The child flushes what fn printed, then leaves through _exit, so the destructors of state
    // copied from the parent never run.
    _exit(code);
  }
  close(out[1]);
  close(err[1]);
  return waitChild(pid, out[0], err[0]);
}

// The build directory comes from the SGB_BUILD_DIR macro; the name is joined to it with a slash.
std::string builtProgram(const std::string& name) { return std::string(SGB_BUILD_DIR) + "/" + name; }

}  // namespace sgb::test
