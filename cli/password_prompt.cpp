#include "cli/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/output.h"
#include "value/encoding.h"

namespace sgb::cli {

// The volatile writes are not optimised away although the bytes are never
// read again.
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = ' ';
  s.clear();
}

namespace {

// Turns echo off on a terminal for its lifetime.
class EchoOff {
 public:
  EchoOff() {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      quiet.c_lflag |= ECHONL;
      active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

bool readSecretLine(const std::string& prompt, std::string& line) {
  wipe(line);
  bool gotLine = false;
  {
    // Echo goes off before the prompt shows: turning it off discards what
    // was typed before, and nothing should be typed before the prompt.
    EchoOff echoOff;
    printErr(prompt);
    std::fflush(stderr);
    char c;
    while (read(STDIN_FILENO, &c, 1) == 1) {
      gotLine = true;
      if (c == '\n') break;
      line += c;
    }
  }
  // On a terminal ECHONL ended the line; elsewhere the prompt needs one.
  if (!isatty(STDIN_FILENO)) printErr("\n");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!gotLine) wipe(line);
  return gotLine;
}

bool TerminalPasswordPrompt::ask(const char* messageLine, Text& entered) {
  if (messageLine && *messageLine) printErr(gbkToUtf8(messageLine) + "\n");
  std::string line;
  if (!readSecretLine(reinterpret_cast<const char*>(u8"请输入数据库访问密码："), line)) return false;
  ++answers_;
  std::string gbk = utf8ToGbk(line);
  wipe(line);
  entered = Text(gbk);
  wipe(gbk);
  return true;
}

}  // namespace sgb::cli
