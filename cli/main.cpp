// sgbdb: the command-line tool of the record database.
//
//   sgbdb COMMAND [OPTIONS] ARGS...
//
// Exit codes: 0 success, 1 a failure (the engine's status or a refused
// input, reported on stderr), 2 a malformed command line, 255 a runtime
// error of the engine.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/output.h"

namespace {

using namespace sgb::cli;

std::string usageText() {
  std::string text =
      "Usage: sgbdb COMMAND [OPTIONS] ARGS...\n"
      "\n"
      "The command-line tool of the record database.\n"
      "\n"
      "Commands:\n";
  for (const Command* c : commandTable()) {
    std::string name = c->name;
    name.resize(10, ' ');
    text += "  " + name + c->summary + "\n";
  }
  text +=
      "\n"
      "Options of every command that opens a database:\n"
      "  --password P  the database password (\"?\" asks for it on the terminal)\n"
      "  --wait MS     wait up to MS milliseconds for a lock held by another process\n"
      "  --help        show this text, or with a command its usage\n"
      "  --version     show the version\n"
      "\n"
      "Run \"sgbdb COMMAND --help\" for the usage of one command.\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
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
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (!parseOptions(rest, command->options, options, error)) {
    printErr("sgbdb " + std::string(command->name) + ": " + error + "\n" + commandHelp(*command));
    return EXIT_USAGE;
  }
  if (options.help) {
    printOut(commandHelp(*command));
    return EXIT_OK;
  }
  int code = command->execute(options);
  std::fflush(stdout);
  return code;
}
