/*
 * Copies an open file's bytes into a newly created file in chunks of at most 1 MiB, then syncs the
 * file and its directory. Any failure after creation removes the new file.
 */
#include "db/backup_file.h"

#include <algorithm>
#include <vector>

#include "db/platform_file.h"

namespace sgb {

namespace {

FileError copyBytes(File& from, File& to) {
  int64_t length = 0;
  if (FileError e = from.length(length); e != FileError::None) return e;
  // The clamp gives an empty file a 1-byte buffer and caps the buffer at 1 MiB, so a 3 MiB file
  // needs at least three reads.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(length, 1, 1 << 20)));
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

FileError copyToNewFile(File& source, const char* gbkSource, const char* gbkTarget) {
  FileSystem& fs = fileSystem();
  FileInfo info;
  // Anything but NotFound stops the copy before creation: an existing target gives Exists and a
  // stat error is returned as is, so nothing is replaced.
  if (FileError e = fs.stat(gbkTarget, info); e != FileError::NotFound) {
    return e == FileError::None ? FileError::Exists : e;
  }
  if (FileError e = fs.stat(gbkSource, info); e != FileError::None) return e;
  std::unique_ptr<File> target;
  if (FileError e = fs.create(gbkTarget, info.permissions, target); e != FileError::None) return e;
  FileError e = copyBytes(source, *target);
  if (e == FileError::None) e = target->sync();
  target.reset();
  if (e == FileError::None) e = fs.syncDirectory(parentDirectory(gbkTarget).c_str());
  // Best effort: the copy has failed already, and a half copy must not stand.
  if (e != FileError::None) (void)fs.remove(gbkTarget);
  return e;
}

}  // namespace sgb
