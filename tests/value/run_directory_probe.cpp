// Prints, one per line: whether the start-up step entered the run
// directory, the run directory (GBK, as hex), the current directory after
// it (the file system's bytes, as hex) and the program file name (GBK, hex).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "value/text.h"

namespace {

void printHex(const char* bytes) {
  for (const char* p = bytes; p != nullptr && *p != 0; ++p) {
    std::printf("%02x", static_cast<unsigned>(static_cast<unsigned char>(*p)));
  }
  std::printf("\n");
}

}  // namespace

int main() {
  bool entered = sgb::initRunDirectory();
  std::printf("%d\n", entered ? 1 : 0);
  sgb::Text dir = sgb::runDirectory();
  printHex(dir.get());
  char cwd[4096];
  printHex(getcwd(cwd, sizeof cwd));
  printHex(sgb::programFileName().get());
  return 0;
}
