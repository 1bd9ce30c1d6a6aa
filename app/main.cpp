// 拾光簿: keeps a private list of where files are stored.
#include <cstdio>
#include <cstring>

#include "app/dialog_password_prompt.h"
#include "app/main_window.h"
#include "db/database.h"
#include "ui/window.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    // UTF-8 for the terminal (plain literals are GBK).
    std::fputs(reinterpret_cast<const char*>(u8"拾光簿 " SGB_VERSION "\n"), stdout);
    return 0;
  }
  if (!sgb::initToolkit(argc, argv)) return 1;
  static sgb::DialogPasswordPrompt prompt;
  sgb::setPasswordPrompt(&prompt);
  // Ends the program itself (runtime error) when the window cannot be made.
  sgb::loadWindow(sgb::mainWindowDefinition());
  sgb::runEventLoop();
  // The last window is gone: the clean-up of the program's end, exit code 0.
  // (Returning from main would tear down the widget set under static
  // destructors instead.)
  sgb::endProgram(0);
}
