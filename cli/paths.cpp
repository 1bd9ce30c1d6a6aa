#include "cli/paths.h"

#include "value/encoding.h"

namespace sgb::cli {

std::string nameOfArgument(std::string_view argument) { return pathToGbk(argument); }

std::string pathOfName(std::string_view gbkName) { return gbkToPath(gbkName); }

std::string shownName(std::string_view gbkName) {
  std::string bytes = gbkToPath(gbkName);
  // Through GBK and back, every byte that is not UTF-8 becomes U+FFFD.
  return isValidUtf8(bytes) ? bytes : gbkToUtf8(utf8ToGbk(bytes));
}

}  // namespace sgb::cli
