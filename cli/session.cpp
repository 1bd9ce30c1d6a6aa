/*
 * Opens a database for one command under the --wait timeout. The destructor closes it and removes
 * any password prompt that the open installed.
 */
#include "cli/session.h"

#include "cli/password_prompt.h"
#include "db/locks.h"
#include "db/status.h"
#include "value/encoding.h"

namespace sgb::cli {

Session::Session(const Options& options) : options_(options) {
  if (options.waitMs) lockWaitTimeout = *options.waitMs;
}

Session::~Session() {
  if (db_) closeDatabase();
  setPasswordPrompt(nullptr);
}

int32_t Session::open(const std::string& utf8File, bool readOnly) {
  static TerminalPasswordPrompt prompt;
  std::string name = utf8ToGbk(utf8File);
  // "?" asks on the terminal; the engine then opens a plain database
  // without asking.
  std::string password;
  const std::string* given = options_.value("password");
  const bool prompting = given && *given == "?";
  if (prompting) {
    setPasswordPrompt(&prompt);
  } else if (given) {
    password = utf8ToGbk(*given);
  }
  // "?" is passed with the terminal prompt installed. An absent or empty password is passed as
  // null, and any other password is passed as its GBK bytes.
  const char* passwordArg = prompting ? "?" : (password.empty() ? nullptr : password.c_str());
  int32_t status = openDatabase(name.c_str(), nullptr, readOnly, 1, passwordArg);
  // The GBK copy is wiped right after the open, whether or not the open succeeded.
  wipe(password);
  if (status == 0) db_ = currentDatabase();
  return status;
}

}  // namespace sgb::cli
