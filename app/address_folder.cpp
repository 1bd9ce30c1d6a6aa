#include "app/address_folder.h"

#include <sys/stat.h>

#include <cstdlib>

#include "value/encoding.h"
#include "value/text.h"

namespace sgb {

namespace {

bool isFolder(const std::string& gbkPath) {
  struct stat st;
  return stat(fileNameToNative(gbkPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string folderOfAddress(const std::string& gbkAddress) {
  // An address is typed: spaces around it are no part of the name.
  const Text trimmed = trimSpaces(gbkAddress.c_str());
  std::string path(trimmed.view());
  if (path.size() >= 2 && path[0] == '~' && path[1] == '/') {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == 0) return std::string();
    path = nativeToFileName(home) + path.substr(1);
  }
  if (path.empty() || path[0] != '/') return std::string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (isFolder(path)) return path;
  // "/" never appears inside a GBK character, so the last one ends the
  // parent's name.
  const std::size_t slash = path.rfind('/');
  const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  return isFolder(parent) ? parent : std::string();
}

}  // namespace sgb
