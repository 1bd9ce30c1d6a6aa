#include "app/dialog_password_prompt.h"

#include "ui/password_dialog.h"

namespace sgb {

bool DialogPasswordPrompt::ask(const char* messageLine, Text& entered) {
  // The dialog wipes its own copy; entered belongs to the engine, which
  // wipes it after use.
  return showPasswordDialog(messageLine, entered);
}

}  // namespace sgb
