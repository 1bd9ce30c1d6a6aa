// sgbdb: the command-line tool of the record database.
//
//   sgbdb COMMAND [OPTIONS] ARGS...
//
// Exit codes: 0 success, 1 a failure (the engine's status or a refused
// input, reported on stderr), 2 a malformed command line, 255 a runtime
// error of the engine.
#include <string>
#include <vector>

#include "cli/command.h"

int main(int argc, char** argv) {
  return sgb::cli::runCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
