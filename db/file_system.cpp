#include "db/file_system.h"

#include <atomic>

#include "db/platform_file.h"

namespace sgb {

namespace {
// Read at every open, written only by tests between their steps.
std::atomic<FileSystem*> g_installed{nullptr};
}  // namespace

FileError File::lock(int64_t pos, bool take) {
  if (pos == WHOLE_FILE) return lockRange(0, WHOLE_FILE_LENGTH, take);
  return lockRange(pos, 1, take);
}

FileSystem& fileSystem() {
  FileSystem* fs = g_installed.load(std::memory_order_acquire);
  return fs != nullptr ? *fs : linuxFileSystem();
}

FileSystem* setFileSystem(FileSystem* fs) {
  return g_installed.exchange(fs, std::memory_order_acq_rel);
}

}  // namespace sgb
