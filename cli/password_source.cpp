/*
 * Picks where a command's password comes from, in this order: --password (or "?" to ask later),
 * --password-file (a path, or "-" for standard input), then SGBDB_PASSWORD. With none of them set
 * it leaves the choice as it is. The text must be non-empty, well-formed UTF-8; it is stored as
 * GBK in the PasswordChoice, and the UTF-8 copies are overwritten. askNewPassword reads a new
 * password twice and applies the same checks.
 */
#include "cli/password_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/output.h"
#include "cli/password_prompt.h"
#include "value/encoding.h"

namespace sgb::cli {

// The GBK password is overwritten when the choice goes out of scope.
PasswordChoice::~PasswordChoice() { wipe(gbk); }

namespace {

const char* const EMPTY_PASSWORD = "use no --password for an unprotected database";

// The first line of a file descriptor, read byte by byte so that no buffer
// keeps a copy of what follows (standard input may go on with a CSV file).
[[nodiscard]] bool readFirstLine(int fd, std::string& line, int& error) {
  char c;
  for (;;) {
    ssize_t r = ::read(fd, &c, 1);
    // A read interrupted by a signal is retried. End of input before a newline still succeeds with
    // what was read, which may be nothing.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error = errno;
      return false;
    }
    if (r == 0 || c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Checks a password's text and converts it to GBK.
[[nodiscard]] int takePassword(std::string& utf8, const std::string& where, int emptyCode, PasswordChoice& choice) {
  // An empty password exits with emptyCode: EXIT_USAGE for --password, EXIT_FAILED for a file or
  // the environment.
  if (utf8.empty()) return reportError("the password " + where + " is empty: " + EMPTY_PASSWORD, emptyCode);
  if (!isValidUtf8(utf8)) {
    wipe(utf8);
    return reportError("the password " + where + " is not valid UTF-8");
  }
  choice.gbk = utf8ToGbk(utf8);
  wipe(utf8);
  return EXIT_OK;
}

}  // namespace

int choosePassword(const Options& options, PasswordChoice& choice) {
  const std::string* given = options.value("password");
  const std::string* file = options.value("password-file");
  if (given && file) return reportError("give --password or --password-file, not both", EXIT_USAGE);
  if (given) {
    // "?" only records that the engine's prompt should ask; no text is stored.
    if (*given == "?") {
      choice.source = PasswordSource::Prompt;
      return EXIT_OK;
    }
    choice.source = PasswordSource::Option;
    std::string copy = *given;
    return takePassword(copy, "given with --password", EXIT_USAGE, choice);
  }
  if (file) {
    choice.source = PasswordSource::File;
    std::string line;
    int error = 0;
    bool ok;
    if (*file == "-") {
      ok = readFirstLine(STDIN_FILENO, line, error);
    } else {
      int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
      ok = fd >= 0 && readFirstLine(fd, line, error);
      // If open failed, its errno is reported; if the read failed, readFirstLine has already set
      // error.
      if (fd < 0) error = errno;
      // The descriptor is closed whether or not the read succeeded.
      if (fd >= 0) ::close(fd);
    }
    const std::string shown = *file == "-" ? "standard input" : *file;
    if (!ok) return reportError("cannot read the password file " + shown + ": " + std::strerror(error));
    return takePassword(line, "in " + shown, EXIT_FAILED, choice);
  }
  if (const char* environment = std::getenv("SGBDB_PASSWORD")) {
    choice.source = PasswordSource::Environment;
    std::string copy = environment;
    return takePassword(copy, "in SGBDB_PASSWORD", EXIT_FAILED, choice);
  }
  return EXIT_OK;
}

int askNewPassword(std::string& gbk) {
  std::string first, second;
  // If the first read fails, the second prompt is skipped. wipe(first) clears whatever was typed.
  if (!readSecretLine("New password: ", first) || !readSecretLine("Repeat the password: ", second)) {
    wipe(first);
    return reportError("no password entered; nothing created");
  }
  // The comparison happens before either copy is overwritten.
  const bool same = first == second;
  wipe(second);
  if (!same) {
    wipe(first);
    return reportError("the two passwords differ; nothing created");
  }
  PasswordChoice choice;
  if (int code = takePassword(first, "entered", EXIT_FAILED, choice); code != EXIT_OK) return code;
  // The local choice's destructor overwrites its own GBK copy once it has been copied into gbk.
  gbk = choice.gbk;
  return EXIT_OK;
}

}  // namespace sgb::cli
