#include "cli/command.h"

#include <string>

namespace sgb::cli {

const std::vector<const Command*>& commandTable() {
  static const std::vector<const Command*> table = {
      &CREATE_COMMAND, &INFO_COMMAND,  &LIST_COMMAND,  &ADD_COMMAND,    &FIND_COMMAND,
      &DELETE_COMMAND, &PURGE_COMMAND, &CHECK_COMMAND, &EXPORT_COMMAND, &IMPORT_COMMAND,
      &REPAIR_COMMAND,
  };
  return table;
}

const Command* findCommand(std::string_view name) {
  for (const Command* c : commandTable()) {
    if (name == c->name) return c;
  }
  return nullptr;
}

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

}  // namespace sgb::cli
