// Asking for a password on the terminal: the engine's prompt for a
// protected database, and create's new password asked twice.
#pragma once

#include <string>

#include "db/database.h"

namespace sgb::cli {

// Overwrites a password's bytes, then empties the string.
void wipe(std::string& s);

// Shows promptUtf8 on stderr and reads one line from stdin; on a terminal
// the typed characters are not echoed.  False at the end of the input.
// The line (UTF-8, line end taken off) is read byte by byte, so that no
// buffer keeps a copy.
[[nodiscard]] bool readSecretLine(const std::string& promptUtf8, std::string& line);

// The engine's prompt: "请输入数据库访问密码：", the retry line before it.
// The entered line is UTF-8 and handed to the engine as GBK; every copy is
// overwritten before it is released.  The end of the input counts as
// Cancel.
class TerminalPasswordPrompt : public PasswordPrompt {
 public:
  bool ask(const char* messageLine, Text& entered) override;
  // How many passwords were entered (not cancelled) so far.
  int answers() const { return answers_; }

 private:
  int answers_ = 0;
};

}  // namespace sgb::cli
