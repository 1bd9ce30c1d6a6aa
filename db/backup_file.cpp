#include "db/backup_file.h"

#include <algorithm>
#include <vector>

namespace sgb {

namespace {

FileError copyBytes(PlatformFile& from, PlatformFile& to) {
  int64_t length = 0;
  if (FileError e = from.length(length); e != FileError::None) return e;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(length, 1 << 20)));
  for (int64_t pos = 0; pos < length;) {
    int64_t got = 0;
    const int64_t n = std::min<int64_t>(length - pos, static_cast<int64_t>(buffer.size()));
    if (FileError e = from.readAt(pos, buffer.data(), n, got); e != FileError::None) return e;
    if (got <= 0) return FileError::EndOfFile;  // the file shrank under us
    if (FileError e = to.writeAt(pos, buffer.data(), got); e != FileError::None) return e;
    pos += got;
  }
  return FileError::None;
}

}  // namespace

FileError copyToNewFile(PlatformFile& source, const char* gbkTarget) {
  if (PlatformFile::exists(gbkTarget)) return FileError::AccessDenied;
  uint32_t permissions = 0;
  if (FileError e = source.permissions(permissions); e != FileError::None) return e;
  std::unique_ptr<PlatformFile> target;
  if (FileError e = PlatformFile::create(gbkTarget, permissions, target); e != FileError::None) {
    return e;
  }
  FileError e = copyBytes(source, *target);
  if (e == FileError::None) e = target->sync();
  target.reset();
  if (e == FileError::None) e = PlatformFile::syncDirectoryOf(gbkTarget);
  if (e != FileError::None) PlatformFile::remove(gbkTarget);
  return e;
}

}  // namespace sgb
