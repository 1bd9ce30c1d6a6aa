#include "cli/database_command.h"

#include <cassert>
#include <cstdio>

#include "cli/output.h"
#include "cli/password_prompt.h"
#include "db/locks.h"
#include "value/encoding.h"

namespace sgb::cli {

const OptionSet DATABASE_OPTIONS = {{}, {"password", "wait"}};

int Session::fail(int32_t status) const { return reportStatus(status); }

namespace {

// Closes the database and takes the prompt away again, on every path.
class OpenGuard {
 public:
  OpenGuard() = default;
  ~OpenGuard() {
    if (open) closeDatabase();
    setPasswordPrompt(nullptr);
  }
  OpenGuard(const OpenGuard&) = delete;
  OpenGuard& operator=(const OpenGuard&) = delete;
  bool open = false;
};

}  // namespace

int runWithDatabase(const Options& options, Access access, const DatabaseWork& work) {
  assert(!options.positional.empty());
  static TerminalPasswordPrompt prompt;
  if (options.waitMs) lockWaitTimeout = *options.waitMs;
  const std::string& file = options.positional[0];
  std::string name = utf8ToGbk(file);
  // "?" asks on the terminal; the engine then opens a plain database
  // without asking.
  std::string password;
  const std::string* given = options.value("password");
  const bool prompting = given && *given == "?";
  OpenGuard guard;
  if (prompting) {
    setPasswordPrompt(&prompt);
  } else if (given) {
    password = utf8ToGbk(*given);
  }
  const char* passwordArg = prompting ? "?" : (password.empty() ? nullptr : password.c_str());
  int32_t status = openDatabase(name.c_str(), nullptr, access == Access::ReadOnly, 1, passwordArg);
  wipe(password);
  if (status != 0) return reportStatus(status);
  guard.open = true;
  Session session(*currentDatabase(), file);
  return work(session);
}

}  // namespace sgb::cli
