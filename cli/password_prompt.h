// The engine's password prompt on a terminal: "--password ?".
#pragma once

#include <string>

#include "db/database.h"

namespace sgb::cli {

// Asks on stderr and reads one line from stdin; on a terminal the typed
// characters are not echoed.  The end of the input counts as Cancel.  The
// entered line is UTF-8 and handed to the engine as GBK; every copy is
// overwritten before it is released.
// Overwrites a password's bytes, then empties the string.
void wipe(std::string& s);

class TerminalPasswordPrompt : public PasswordPrompt {
 public:
  bool ask(const char* messageLine, Text& entered) override;
};

}  // namespace sgb::cli
