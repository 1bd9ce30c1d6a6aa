// Makes the program's database for a build to run with:
//   sgb_make_database DIRECTORY/sgb.edb
// Does nothing when the file or its auxiliary file is there already: either
// one means the database exists (or half of it), and it is left as it is.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/program_database.h"
#include "db/create_database.h"
#include "db/status.h"
#include "value/encoding.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: sgb_make_database FILE\n", stderr);
    return 2;
  }
  const std::string path = sgb::nativeToFileName(argv[1]);
  const std::string native = sgb::fileNameToNative(path);
  const std::string aux = sgb::fileNameToNative(sgb::auxiliaryFileName(path));
  if (access(native.c_str(), F_OK) == 0 || access(aux.c_str(), F_OK) == 0) return 0;
  const int32_t status = sgb::createProgramDatabase(path.c_str());
  if (status != 0) {
    std::fprintf(stderr, "sgb_make_database: %s: %d %s\n", argv[1], status,
                 sgb::gbkToUtf8(sgb::statusMessage(status)).c_str());
    return 1;
  }
  return 0;
}
