/*
 * Opens a command's database and runs its work. runWithDatabase applies --wait, picks the password
 * source, opens the first positional argument, and retries once without a password when an
 * environment password meets an unprotected database. It reports a failed open through
 * reportFailure. OpenGuard's destructor closes an opened database and removes the password prompt
 * on every return.
 */
#include "cli/database_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cstring>

#include "cli/output.h"
#include "cli/password_prompt.h"
#include "cli/password_source.h"
#include "cli/paths.h"
#include "db/locks.h"
#include "db/status.h"

namespace sgb::cli {

// No flags; three options that each take a value.
const OptionSet DATABASE_OPTIONS = {{}, {"password", "password-file", "wait"}};

namespace {

// Closes the database and takes the prompt away again, on every path.
class OpenGuard {
 public:
  OpenGuard() = default;
  // open becomes true only after a successful open, so a failed open is never closed here. The
  // prompt is unset on every path.
  ~OpenGuard() {
    if (open) closeDatabase();
    setPasswordPrompt(nullptr);
  }
  OpenGuard(const OpenGuard&) = delete;
  OpenGuard& operator=(const OpenGuard&) = delete;
  bool open = false;
};

// The main file begins with the magic of an unprotected database.
bool isUnprotected(const std::string& gbkName) {
  // Only the first four bytes of the completed main file are read. A missing, unreadable or short
  // file gives false, so the caller keeps the original BadPassword status.
  const std::string path = pathOfName(completeDatabaseName(gbkName.c_str()).view());
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4];
  const bool plain = ::pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "WEDB", 4) == 0;
  ::close(fd);
  return plain;
}

// When prompting, "?" is always passed to the engine. A given password is passed only when
// usePassword is true, which lets the retry open with a null password.
int32_t open(const std::string& gbkName, Access access, const PasswordChoice& password,
             bool usePassword) {
  const char* passwordArg = nullptr;
  if (password.source == PasswordSource::Prompt) {
    passwordArg = "?";
  } else if (usePassword && password.given()) {
    passwordArg = password.gbk.c_str();
  }
  return openDatabase(gbkName.c_str(), nullptr, access == Access::ReadOnly, 1, passwordArg);
}

}  // namespace

int runWithDatabase(const Options& options, Access access, const DatabaseWork& work) {
  assert(!options.positional.empty());
  if (options.waitMs) lockWaitTimeout = *options.waitMs;
  PasswordChoice password;
  if (int code = choosePassword(options, password); code != EXIT_OK) return code;
  // With no password source and a terminal on standard input, the engine is told to ask.
  if (password.source == PasswordSource::None && isatty(STDIN_FILENO)) {
    password.source = PasswordSource::Prompt;
  }
  FailurePlace place;
  place.file = options.positional[0];
  place.gbkName = nameOfArgument(place.file);
  place.writing = access == Access::ReadWrite;

  TerminalPasswordPrompt prompt;
  // The guard is declared after prompt, so it is destroyed first and unsets the prompt pointer
  // before the prompt object goes away.
  OpenGuard guard;
  // "?" asks on the terminal; the engine then opens an unprotected
  // database without asking.
  if (password.source == PasswordSource::Prompt) setPasswordPrompt(&prompt);
  int32_t status = open(place.gbkName, access, password, true);
  // Only a refused password on a file that really is unprotected leads here. A password from an
  // option or file is an error, while SGBDB_PASSWORD is quietly dropped and the open repeated.
  if (status == Status::BadPassword && password.given() && isUnprotected(place.gbkName)) {
    if (password.source != PasswordSource::Environment) {
      return reportError(place.file + ": the database is not protected: use no password");
    }
    status = open(place.gbkName, access, password, false);
  }
  if (status != 0) {
    // Typed answers count too, so that likelyCause says "wrong password" instead of explaining how
    // to give one.
    place.passwordGiven = password.given() || prompt.answers() > 0;
    return reportFailure(status, place);
  }
  guard.open = true;
  Session session(*currentDatabase(), place);
  return work(session);
}

}  // namespace sgb::cli
