// Where a command's password comes from, in this order:
//   --password P        on the command line (visible to other users in ps);
//                       "?" asks for it
//   --password-file F   the first line of F, "-" for standard input
//   SGBDB_PASSWORD      the environment
// Without any of these a command that opens a database asks on a terminal
// (see runWithDatabase), and create makes an unprotected database.
#pragma once

#include <string>

#include "cli/options.h"

namespace sgb::cli {

enum class PasswordSource { None, Option, File, Environment, Prompt };

struct PasswordChoice {
  PasswordChoice() = default;
  ~PasswordChoice();
  PasswordChoice(const PasswordChoice&) = delete;
  PasswordChoice& operator=(const PasswordChoice&) = delete;

  PasswordSource source = PasswordSource::None;
  std::string gbk;  // the password, for Option, File and Environment
  // A password was given by the user (not asked for).
  bool given() const {
    return source == PasswordSource::Option || source == PasswordSource::File ||
           source == PasswordSource::Environment;
  }
};

// Fills choice.  Refuses, with a message on stderr: --password together
// with --password-file (EXIT_USAGE), an empty password ("use no --password
// for an unprotected database"; EXIT_USAGE on the command line, else
// EXIT_FAILED), a password that is not UTF-8, a password file that cannot
// be read (EXIT_FAILED).  Returns EXIT_OK otherwise.
[[nodiscard]] int choosePassword(const Options& options, PasswordChoice& choice);

// create --password ?: asks twice without echo and compares.  Returns
// EXIT_OK with the password (GBK) or EXIT_FAILED after a message.
[[nodiscard]] int askNewPassword(std::string& gbk);

}  // namespace sgb::cli
