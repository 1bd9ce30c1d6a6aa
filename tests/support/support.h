// Shared fixtures of the tests: temporary directories, files, child
// processes and text conversions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sgb::test {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  explicit TempDir(const std::string& utf8Suffix = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // UTF-8
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& utf8Path);
void writeFile(const std::string& utf8Path, const std::string& bytes);
bool fileExists(const std::string& utf8Path);
int64_t fileSize(const std::string& utf8Path);

// UTF-8 source text to the system's GBK and back (through value/encoding).
std::string gbk(const std::string& utf8);
std::string utf8(const std::string& gbkBytes);

struct ProcessResult {
  int exitCode = -1;    // 0..255, or -1 when killed by a signal
  int signal = 0;       // the signal that ended it, else 0
  std::string out;      // stdout
  std::string err;      // stderr
};
// Runs a program (argv[0] is the path) to its end, optionally with extra
// environment entries ("NAME=value") and standard input.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {},
                         const std::string& input = "");

// Runs fn in a forked child process; the child's exit code is what fn
// returns (or what it passed to exit).  stdout/stderr are captured.
ProcessResult runInChild(const std::function<int()>& fn);

// Path of a program built into build/ (e.g. "sgbdb").
std::string builtProgram(const std::string& name);

}  // namespace sgb::test
