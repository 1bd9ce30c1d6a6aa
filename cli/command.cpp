/*
 * Runs the sgbdb command line. The first argument picks a Command from a static table, and the
 * rest is parsed against that command's own options, plus DATABASE_OPTIONS when it opens a
 * database. Help and version requests are answered before any command lookup. A usage error goes
 * to stderr with the matching help text and returns EXIT_USAGE. runCommandLine passes the result
 * of every path through finishOutput.
 */
#include "cli/command.h"

#include <cstdio>
#include <string>

#include "cli/database_command.h"
#include "cli/output.h"

namespace sgb::cli {

// Built once, on the first call. Its order sets the order of the command list in usageText.
const std::vector<const Command*>& commandTable() {
  static const std::vector<const Command*> table = {
      &CREATE_COMMAND, &INFO_COMMAND,  &LIST_COMMAND,  &ADD_COMMAND,    &FIND_COMMAND,
      &DELETE_COMMAND, &PURGE_COMMAND, &CHECK_COMMAND, &EXPORT_COMMAND, &IMPORT_COMMAND,
  };
  return table;
}

// Linear scan with an exact, case-sensitive comparison. The first match wins, so a later entry
// with a duplicate name would never be found.
const Command* findCommand(std::string_view name) {
  for (const Command* c : commandTable()) {
    if (name == c->name) return c;
  }
  return nullptr;
}

// Example: usage "info FILE" and summary S give "Usage: sgbdb info FILE\n\nS\n". A blank line and
// the details follow only when details is neither null nor empty.
std::string commandHelp(const Command& command) {
  std::string text = "Usage: sgbdb ";
  text += command.usage;
  text += "\n\n";
  text += command.summary;
  text += "\n";
  if (command.details && *command.details) {
    text += "\n";
    text += command.details;
  }
  return text;
}

// Copies the command's own set and appends DATABASE_OPTIONS' flags and valued names after its own.
// Names are not merged, so one declared in both sets appears twice.
OptionSet acceptedOptions(const Command& command) {
  OptionSet accepted = command.options;
  if (command.opensDatabase) {
    accepted.flags.insert(accepted.flags.end(), DATABASE_OPTIONS.flags.begin(),
                          DATABASE_OPTIONS.flags.end());
    accepted.valued.insert(accepted.valued.end(), DATABASE_OPTIONS.valued.begin(),
                           DATABASE_OPTIONS.valued.end());
  }
  return accepted;
}

namespace {

std::string usageText() {
  std::string text =
      "Usage: sgbdb COMMAND [OPTIONS] ARGS...\n"
      "\n"
      "The command-line tool of the record database.\n"
      "\n"
      "Commands:\n";
  for (const Command* c : commandTable()) {
    std::string name = c->name;
    // resize pads a shorter name with spaces to a 10-column field, so "info" becomes "info      "
    // before its summary. A name longer than 10 characters would be cut.
    name.resize(10, ' ');
    text += "  " + name + c->summary + "\n";
  }
  text +=
      "\n"
      "Options of every command that opens a database:\n"
      "  --password-file F  the password: the first line of file F (\"-\": standard input)\n"
      "  --password P       the password itself (other users can see it in ps;\n"
      "                     \"?\" asks for it)\n"
      "  --wait MS          wait up to MS milliseconds for a lock held by another\n"
      "                     process\n"
      "Without a password option, SGBDB_PASSWORD is used; without that, a\n"
      "protected database is asked for on a terminal.\n"
      "\n"
      "  --help             show this text, or with a command its usage\n"
      "  --version          show the version\n"
      "\n"
      "Run \"sgbdb COMMAND --help\" for the usage of one command.\n";
  return text;
}

// Order matters: the help and version words are tested before findCommand, so "help" is never
// looked up as a command. "help NAME" prints that command's help. "help" with an absent or unknown
// name falls back to the general usage, still with EXIT_OK.
int dispatch(const std::vector<std::string>& args) {
  if (args.empty()) {
    printErr(usageText());
    return EXIT_USAGE;
  }
  const std::string& first = args[0];
  if (first == "--help" || first == "-h" || first == "help") {
    if (first == "help" && args.size() > 1) {
      if (const Command* c = findCommand(args[1])) {
        printOut(commandHelp(*c));
        return EXIT_OK;
      }
    }
    printOut(usageText());
    return EXIT_OK;
  }
  if (first == "--version" || first == "-v") {
    printOut(std::string("sgbdb ") + SGB_VERSION + "\n");
    return EXIT_OK;
  }
  const Command* command = findCommand(first);
  if (command == nullptr) {
    printErr("sgbdb: unknown command \"" + first + "\"\n\n" + usageText());
    return EXIT_USAGE;
  }
  Options options;
  std::string error;
  // Options come from everything after the command name. When options.help is set, help is printed
  // instead of running the command, whatever else was given.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (!parseOptions(rest, acceptedOptions(*command), options, error)) {
    printErr("sgbdb " + std::string(command->name) + ": " + error + "\n" + commandHelp(*command));
    return EXIT_USAGE;
  }
  if (options.help) {
    printOut(commandHelp(*command));
    return EXIT_OK;
  }
  int code = command->execute(options);
  // A command that found its command line malformed said what is wrong.
  if (code == EXIT_USAGE) printErr(commandHelp(*command));
  return code;
}

}  // namespace

// The exit code of dispatch, including the early help and error returns, passes through
// finishOutput, and its result is the process result.
int runCommandLine(const std::vector<std::string>& args) { return finishOutput(dispatch(args)); }

}  // namespace sgb::cli
