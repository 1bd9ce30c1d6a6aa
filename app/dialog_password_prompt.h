// The engine's password prompt in the window program: the password dialog
// of the window layer.
#pragma once

#include "db/database.h"

namespace sgb {

class DialogPasswordPrompt : public PasswordPrompt {
 public:
  bool ask(const char* messageLine, Text& entered) override;
};

}  // namespace sgb
