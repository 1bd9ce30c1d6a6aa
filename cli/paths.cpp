#include "cli/paths.h"

#include "cli/output.h"
#include "value/encoding.h"

namespace sgb::cli {

std::string nameOfArgument(std::string_view argument) { return nativeToFileName(argument); }

std::string pathOfName(std::string_view gbkName) { return fileNameToNative(gbkName); }

std::string shownName(std::string_view gbkName) {
  std::string bytes = fileNameToNative(gbkName);
  // Through GBK and back, every byte that is not UTF-8 becomes U+FFFD.
  return isValidUtf8(bytes) ? bytes : gbkToUtf8(utf8ToGbk(bytes));
}

}  // namespace sgb::cli
