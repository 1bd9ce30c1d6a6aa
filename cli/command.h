// The subcommands of sgbdb.  Each lives in a file of its own (cmd_*.cpp) and
// is entered in the table of command.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace sgb::cli {

struct Command {
  const char* name;
  const char* summary;  // one line for the list of commands
  const char* usage;    // e.g. "info FILE [--password P] [--json]"
  const char* details;  // further lines of --help, may be empty
  OptionSet options;    // the command's own options
  // True for a command that opens a database: it takes DATABASE_OPTIONS
  // too, and runs its work through runWithDatabase.
  bool opensDatabase;
  // Runs the command; returns the exit code.
  int (*execute)(const Options& options);
};

extern const Command CREATE_COMMAND;
extern const Command INFO_COMMAND;
extern const Command LIST_COMMAND;
extern const Command ADD_COMMAND;
extern const Command FIND_COMMAND;
extern const Command DELETE_COMMAND;
extern const Command PURGE_COMMAND;
extern const Command CHECK_COMMAND;
extern const Command EXPORT_COMMAND;
extern const Command IMPORT_COMMAND;

// Every command in the order of the usage text.
const std::vector<const Command*>& commandTable();
// Null when there is no command of that name.
const Command* findCommand(std::string_view name);

// The --help text of one command.
std::string commandHelp(const Command& command);
// The options that the command line of the command may carry.
OptionSet acceptedOptions(const Command& command);

// sgbdb itself: dispatches args (without the program name) to a command and
// returns the exit code.
int runCommandLine(const std::vector<std::string>& args);

}  // namespace sgb::cli
