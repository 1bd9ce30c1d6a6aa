// Linux file layer.  Locks are open-file-description locks (F_OFD_SETLK):
// they belong to the open file, not to the process, so two handles of one
// process exclude each other just as two processes do, and closing one
// handle never drops the locks of another.
#include "db/platform_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/status.h"
#include "value/encoding.h"

namespace sgb {

int32_t fileErrorStatus(FileError error) {
  switch (error) {
    case FileError::None: return Status::Ok;
    case FileError::Generic: return Status::UnknownError;
    case FileError::NotFound: return Status::FileNotFound;
    case FileError::BadPath: return Status::InvalidPath;
    case FileError::TooManyOpen: return Status::TooManyOpenFiles;
    case FileError::AccessDenied: return Status::AccessDenied;
    case FileError::InvalidHandle: return Status::InvalidFileHandle;
    case FileError::RemoveCurrentDir: return Status::RemoveCurrentDirectory;
    case FileError::DirectoryFull: return Status::TooManyDirectories;
    case FileError::Seek: return Status::SeekFailed;
    case FileError::HardwareIo: return Status::HardwareFault;
    case FileError::SharingViolation: return Status::SharingViolation;
    case FileError::LockViolation: return Status::LockViolation;
    case FileError::DiskFull: return Status::DiskFull;
    case FileError::EndOfFile: return Status::EndOfFile;
    case FileError::NotSupported: return Status::Ok;
    case FileError::Exists: return Status::UnknownError;
  }
  return Status::UnknownError;
}

SharingMode sharingModeFromInt(int32_t mode) {
  switch (mode) {
    case 1: return SharingMode::Shared;
    case 2: return SharingMode::DenyRead;
    case 3: return SharingMode::DenyWrite;
    default: return SharingMode::Exclusive;
  }
}

FileError fileErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return FileError::NotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return FileError::BadPath;
    case EMFILE:
    case ENFILE: return FileError::TooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return FileError::AccessDenied;
    case EEXIST: return FileError::Exists;
    case EBADF: return FileError::InvalidHandle;
    case EIO: return FileError::HardwareIo;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FileError::DiskFull;
    default: return FileError::Generic;
  }
}

namespace {

void describeStat(const struct stat& st, FileInfo& out) {
  out.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
             : S_ISDIR(st.st_mode) ? FileKind::Directory
                                   : FileKind::Other;
  out.permissions = static_cast<uint32_t>(st.st_mode & 07777);
  out.size = st.st_size;
  out.device = static_cast<uint64_t>(st.st_dev);
  out.inode = static_cast<uint64_t>(st.st_ino);
}

// errno of a failed lock call: a conflict, a file system without locks, or
// an ordinary file error.
FileError fromLockErrno(int e) {
  switch (e) {
    case EAGAIN:
    case EACCES: return FileError::LockViolation;
    case EINVAL:
    case ENOLCK:
    case EOPNOTSUPP: return FileError::NotSupported;
    default: return fileErrorFromErrno(e);
  }
}

// --- Sharing markers.  Each open takes a shared lock on the marker of every
// access it holds and of every access it denies, then asks whether another
// open description holds the opposite marker.  Marking before looking means
// that of two openers that conflict at least the later one sees the other;
// when both mark before either looks, both fail and retry.
constexpr off_t MARKER_BASE = off_t(0x80000000LL);
constexpr off_t MARK_READ = MARKER_BASE + 0;
constexpr off_t MARK_WRITE = MARKER_BASE + 1;
constexpr off_t MARK_DENY_READ = MARKER_BASE + 2;
constexpr off_t MARK_DENY_WRITE = MARKER_BASE + 3;

int ofdLock(int fd, int cmd, short type, off_t start, off_t length, struct flock& fl) {
  fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  fl.l_pid = 0;  // required for open-file-description locks
  int r;
  do {
    r = fcntl(fd, cmd, &fl);
  } while (r < 0 && errno == EINTR);
  return r;
}

// None, SharingViolation, NotSupported (no locks here: the mode cannot be
// enforced and the open goes on) or another file error.
FileError markSharing(int fd, Access access, SharingMode mode) {
  bool writes = access == Access::ReadWrite;
  bool deniesRead = mode == SharingMode::DenyRead || mode == SharingMode::Exclusive;
  bool deniesWrite = mode == SharingMode::DenyWrite || mode == SharingMode::Exclusive;

  std::vector<off_t> marks{MARK_READ};
  if (writes) marks.push_back(MARK_WRITE);
  if (deniesRead) marks.push_back(MARK_DENY_READ);
  if (deniesWrite) marks.push_back(MARK_DENY_WRITE);
  struct flock fl;
  for (off_t m : marks) {
    if (ofdLock(fd, F_OFD_SETLK, F_RDLCK, m, 1, fl) < 0) {
      // A shared lock conflicts only with an exclusive one, which no opener
      // takes on a marker; anything else means the file system cannot lock.
      FileError e = fromLockErrno(errno);
      return e == FileError::LockViolation ? FileError::SharingViolation : e;
    }
  }

  // Markers whose presence in another open conflicts with this one.
  std::vector<off_t> opposite{MARK_DENY_READ};
  if (writes) opposite.push_back(MARK_DENY_WRITE);
  if (deniesRead) opposite.push_back(MARK_READ);
  if (deniesWrite) opposite.push_back(MARK_WRITE);
  for (off_t m : opposite) {
    // GETLK asking for an exclusive lock reports any shared lock held by
    // another open description; this one's own locks never conflict.
    if (ofdLock(fd, F_OFD_GETLK, F_WRLCK, m, 1, fl) < 0) return fromLockErrno(errno);
    if (fl.l_type != F_UNLCK) return FileError::SharingViolation;
  }
  return FileError::None;
}

// Retries a system call that a signal interrupted.
template <typename Call>
auto retryOnSignal(Call call) {
  decltype(call()) r;
  do {
    r = call();
  } while (r < 0 && errno == EINTR);
  return r;
}

class LinuxFile final : public File {
 public:
  LinuxFile(int fd, Access access) : fd_(fd), access_(access) {}
  ~LinuxFile() override { close(); }
  LinuxFile(const LinuxFile&) = delete;
  LinuxFile& operator=(const LinuxFile&) = delete;

  FileError readAt(int64_t pos, void* buffer, int64_t n, int64_t& got) override;
  FileError writeAt(int64_t pos, const void* buffer, int64_t n) override;
  FileError length(int64_t& out) override;
  FileError setLength(int64_t n) override;
  FileError lockRange(int64_t start, int64_t length, bool take) override;
  FileError lockRangeShared(int64_t start, int64_t length, bool take) override;
  FileError sync() override;
  FileError describe(FileInfo& out) override;
  void close() override;
  bool isOpen() const override { return fd_ >= 0; }
  Access access() const override { return access_; }

 private:
  int fd_ = -1;
  Access access_;
};

FileError LinuxFile::readAt(int64_t pos, void* buffer, int64_t n, int64_t& got) {
  got = 0;
  if (fd_ < 0) return FileError::InvalidHandle;
  if (pos < 0) return FileError::Seek;
  if (n < 0) return FileError::Generic;
  auto* p = static_cast<char*>(buffer);
  while (got < n) {
    ssize_t r = ::pread(fd_, p + got, static_cast<size_t>(n - got), pos + got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fileErrorFromErrno(errno);
    }
    if (r == 0) break;  // end of file
    got += r;
  }
  return FileError::None;
}

FileError LinuxFile::writeAt(int64_t pos, const void* buffer, int64_t n) {
  if (fd_ < 0) return FileError::InvalidHandle;
  if (pos < 0) return FileError::Seek;
  if (n < 0) return FileError::Generic;
  const auto* p = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd_, p + done, static_cast<size_t>(n - done), pos + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fileErrorFromErrno(errno);
    }
    if (r == 0) return FileError::DiskFull;
    done += r;
  }
  return FileError::None;
}

FileError LinuxFile::length(int64_t& out) {
  out = 0;
  if (fd_ < 0) return FileError::InvalidHandle;
  struct stat st;
  if (fstat(fd_, &st) < 0) return fileErrorFromErrno(errno);
  out = st.st_size;
  return FileError::None;
}

FileError LinuxFile::setLength(int64_t n) {
  if (fd_ < 0) return FileError::InvalidHandle;
  if (n < 0) return FileError::Seek;
  int r = retryOnSignal([&] { return ::ftruncate(fd_, n); });
  return r < 0 ? fileErrorFromErrno(errno) : FileError::None;
}

FileError LinuxFile::lockRange(int64_t start, int64_t length, bool take) {
  if (fd_ < 0) return FileError::InvalidHandle;
  // A zero length would lock to infinity (and over the sharing markers).
  if (start < 0 || length <= 0) return FileError::Generic;
  // POSIX refuses an exclusive lock on a descriptor not open for writing: a
  // read-only open takes a shared lock, which still keeps every writer's
  // exclusive lock out.
  short type = !take ? F_UNLCK : access_ == Access::ReadOnly ? F_RDLCK : F_WRLCK;
  struct flock fl;
  if (ofdLock(fd_, F_OFD_SETLK, type, start, length, fl) < 0) return fromLockErrno(errno);
  return FileError::None;
}

FileError LinuxFile::lockRangeShared(int64_t start, int64_t length, bool take) {
  if (fd_ < 0) return FileError::InvalidHandle;
  if (start < 0 || length <= 0) return FileError::Generic;
  struct flock fl;
  if (ofdLock(fd_, F_OFD_SETLK, take ? F_RDLCK : F_UNLCK, start, length, fl) < 0) {
    return fromLockErrno(errno);
  }
  return FileError::None;
}

FileError LinuxFile::sync() {
  if (fd_ < 0) return FileError::InvalidHandle;
  int r = retryOnSignal([&] { return ::fdatasync(fd_); });
  return r < 0 ? fileErrorFromErrno(errno) : FileError::None;
}

FileError LinuxFile::describe(FileInfo& out) {
  if (fd_ < 0) return FileError::InvalidHandle;
  struct stat st;
  if (::fstat(fd_, &st) < 0) return fileErrorFromErrno(errno);
  describeStat(st, out);
  return FileError::None;
}

void LinuxFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);  // releases every lock of this open description
    fd_ = -1;
  }
}

// Opens path with flags (and permissions when creating), refuses a
// directory and marks the sharing mode.
FileError openDescriptor(const char* gbkPath, int flags, mode_t permissions, Access access,
                         SharingMode mode, std::unique_ptr<File>& out) {
  if (gbkPath == nullptr || *gbkPath == 0) return FileError::NotFound;
  std::string path = fileNameToNative(gbkPath);
  // O_NONBLOCK: a FIFO opened for reading would otherwise wait for a writer
  // before its kind could be looked at.
  int fd = retryOnSignal(
      [&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, permissions); });
  // A socket cannot be opened at all (ENXIO); it is no database file either.
  if (fd < 0) return errno == ENXIO ? FileError::AccessDenied : fileErrorFromErrno(errno);
  auto file = std::make_unique<LinuxFile>(fd, access);

  // Only a regular file is a database file: a directory opens read-only, a
  // FIFO or a device would block or never end.
  struct stat st;
  if (fstat(fd, &st) < 0) return fileErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return FileError::AccessDenied;
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) < 0) return fileErrorFromErrno(errno);

  FileError e = markSharing(fd, access, mode);
  if (e != FileError::None && e != FileError::NotSupported) return e;  // closes
  out = std::move(file);
  return FileError::None;
}

class LinuxFileSystem final : public FileSystem {
 public:
  FileError open(const char* gbkPath, Access access, SharingMode mode,
                 std::unique_ptr<File>& out) override {
    int flags = access == Access::ReadOnly ? O_RDONLY : O_RDWR;
    return openDescriptor(gbkPath, flags, 0, access, mode, out);
  }

  FileError create(const char* gbkPath, uint32_t permissions, std::unique_ptr<File>& out) override {
    return openDescriptor(gbkPath, O_RDWR | O_CREAT | O_EXCL, static_cast<mode_t>(permissions),
                          Access::ReadWrite, SharingMode::Shared, out);
  }

  FileError remove(const char* gbkPath) override {
    if (gbkPath == nullptr || *gbkPath == 0) return FileError::NotFound;
    return ::unlink(fileNameToNative(gbkPath).c_str()) < 0 ? fileErrorFromErrno(errno) : FileError::None;
  }

  FileError rename(const char* gbkFrom, const char* gbkTo) override {
    if (gbkFrom == nullptr || *gbkFrom == 0 || gbkTo == nullptr || *gbkTo == 0) {
      return FileError::NotFound;
    }
    int r = ::rename(fileNameToNative(gbkFrom).c_str(), fileNameToNative(gbkTo).c_str());
    return r < 0 ? fileErrorFromErrno(errno) : FileError::None;
  }

  FileError syncDirectory(const char* gbkDirectory) override {
    if (gbkDirectory == nullptr || *gbkDirectory == 0) return FileError::NotFound;
    std::string path = fileNameToNative(gbkDirectory);
    int fd = retryOnSignal(
        [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return fileErrorFromErrno(errno);
    int r = retryOnSignal([&] { return ::fsync(fd); });
    FileError e = r < 0 ? fileErrorFromErrno(errno) : FileError::None;
    ::close(fd);
    return e;
  }

  FileError stat(const char* gbkPath, FileInfo& out) override {
    if (gbkPath == nullptr || *gbkPath == 0) return FileError::NotFound;
    struct stat st;
    if (::stat(fileNameToNative(gbkPath).c_str(), &st) < 0) return fileErrorFromErrno(errno);
    describeStat(st, out);
    return FileError::None;
  }
};

}  // namespace

FileSystem& linuxFileSystem() {
  static LinuxFileSystem fs;
  return fs;
}

// GBK trail bytes lie in 0x40..0xFE (and the four-byte GB18030 forms use
// 0x30..0x39 and 0x81..0xFE), so the byte 0x2F is always a "/" and never
// part of a multi-byte character: splitting the bytes on it is safe.
Text absolutePath(const char* gbkPath) {
  std::string path = gbkPath ? gbkPath : "";
  std::string full;
  if (!path.empty() && path[0] == '/') {
    full = path;
  } else {
    std::vector<char> buf(PATH_MAX);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) {
        buf.assign(1, 0);  // no current directory: resolve against "/"
        break;
      }
      buf.resize(buf.size() * 2);
    }
    full = nativeToFileName(buf.data());
    full += '/';
    full += path;
  }
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= full.size()) {
    std::size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  if (parts.empty()) return Text(std::string_view("/", 1));
  std::string result;
  for (const auto& p : parts) {
    result += '/';
    result += p;
  }
  return Text(result);
}

Text parentDirectory(const char* gbkPath) {
  Text full = absolutePath(gbkPath);
  std::string_view path = full.view();
  size_t slash = path.rfind('/');
  if (slash == 0 || slash == std::string_view::npos) return Text(std::string_view("/", 1));
  return Text(path.substr(0, slash));
}

}  // namespace sgb
