// Linux file layer.  Locks are open-file-description locks (F_OFD_SETLK):
// they belong to the open file, not to the process, so two handles of one
// process exclude each other just as two processes do, and closing one
// handle never drops the locks of another.
#include "db/platform_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "value/encoding.h"

namespace sgb {

int32_t fileErrorStatus(FileError error) {
  switch (error) {
    case FileError::None: return 0;
    case FileError::Generic: return -1;
    case FileError::NotFound: return -3;
    case FileError::BadPath: return -4;
    case FileError::TooManyOpen: return -5;
    case FileError::AccessDenied: return -6;
    case FileError::InvalidHandle: return -7;
    case FileError::RemoveCurrentDir: return -8;
    case FileError::DirectoryFull: return -9;
    case FileError::Seek: return -10;
    case FileError::HardwareIo: return -11;
    case FileError::SharingViolation: return -12;
    case FileError::LockViolation: return -13;
    case FileError::DiskFull: return -14;
    case FileError::EndOfFile: return -15;
    case FileError::NotSupported: return 0;
  }
  return -1;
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
    case EBADF: return FileError::InvalidHandle;
    case EIO: return FileError::HardwareIo;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FileError::DiskFull;
    default: return FileError::Generic;
  }
}

namespace {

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

// --- Fault injection.  Every operation bumps its kind's counter (a relaxed
// increment); the armed target is looked at only when some fault is armed.

struct FaultSlot {
  std::atomic<int64_t> count{0};
  std::atomic<int64_t> target{0};  // counter value that fails; 0 = none
  std::atomic<int32_t> error{0};
};

FaultSlot g_faults[5];
std::atomic<int32_t> g_armed{0};

FileError countOperation(FaultKind kind) {
  FaultSlot& slot = g_faults[static_cast<int>(kind)];
  int64_t n = slot.count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (g_armed.load(std::memory_order_relaxed) == 0) return FileError::None;
  int64_t target = slot.target.load(std::memory_order_relaxed);
  if (target != 0 && n == target &&
      slot.target.compare_exchange_strong(target, 0, std::memory_order_relaxed)) {
    g_armed.fetch_sub(1, std::memory_order_relaxed);
    return static_cast<FileError>(slot.error.load(std::memory_order_relaxed));
  }
  return FileError::None;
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

}  // namespace

void injectFault(FaultKind kind, int64_t k, FileError error) {
  FaultSlot& slot = g_faults[static_cast<int>(kind)];
  if (k < 1) return;
  slot.error.store(static_cast<int32_t>(error), std::memory_order_relaxed);
  int64_t old = slot.target.exchange(slot.count.load(std::memory_order_relaxed) + k,
                                     std::memory_order_relaxed);
  if (old == 0) g_armed.fetch_add(1, std::memory_order_relaxed);
}

void clearFaults() {
  for (FaultSlot& slot : g_faults) {
    slot.target.store(0, std::memory_order_relaxed);
    slot.count.store(0, std::memory_order_relaxed);
  }
  g_armed.store(0, std::memory_order_relaxed);
}

int64_t faultCounter(FaultKind kind) {
  return g_faults[static_cast<int>(kind)].count.load(std::memory_order_relaxed);
}

PlatformFile::PlatformFile(int fd, Access access) : fd_(fd), access_(access) {}

PlatformFile::~PlatformFile() { close(); }

FileError PlatformFile::open(const char* gbkPath, Access access, SharingMode mode,
                             std::unique_ptr<PlatformFile>& out) {
  if (gbkPath == nullptr || *gbkPath == 0) return FileError::NotFound;
  std::string path = gbkToUtf8(gbkPath);
  // O_NONBLOCK: a FIFO opened for reading would otherwise wait for a writer
  // before its kind could be looked at.
  int flags = (access == Access::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  // A socket cannot be opened at all (ENXIO); it is no database file either.
  if (fd < 0) return errno == ENXIO ? FileError::AccessDenied : fileErrorFromErrno(errno);
  std::unique_ptr<PlatformFile> file(new PlatformFile(fd, access));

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

FileError PlatformFile::readAt(int64_t pos, void* buffer, int64_t n, int64_t& got) {
  got = 0;
  if (fd_ < 0) return FileError::InvalidHandle;
  if (pos < 0) return FileError::Seek;
  if (n < 0) return FileError::Generic;
  if (FileError f = countOperation(FaultKind::Read); f != FileError::None) return f;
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

FileError PlatformFile::writeAt(int64_t pos, const void* buffer, int64_t n) {
  if (fd_ < 0) return FileError::InvalidHandle;
  if (pos < 0) return FileError::Seek;
  if (n < 0) return FileError::Generic;
  if (FileError f = countOperation(FaultKind::Write); f != FileError::None) return f;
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

FileError PlatformFile::length(int64_t& out) {
  out = 0;
  if (fd_ < 0) return FileError::InvalidHandle;
  struct stat st;
  if (fstat(fd_, &st) < 0) return fileErrorFromErrno(errno);
  out = st.st_size;
  return FileError::None;
}

FileError PlatformFile::setLength(int64_t n) {
  if (fd_ < 0) return FileError::InvalidHandle;
  if (n < 0) return FileError::Seek;
  if (FileError f = countOperation(FaultKind::SetLength); f != FileError::None) return f;
  int r;
  do {
    r = ::ftruncate(fd_, n);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? fileErrorFromErrno(errno) : FileError::None;
}

FileError PlatformFile::create(const char* gbkPath, uint32_t permissions,
                               std::unique_ptr<PlatformFile>& out) {
  if (gbkPath == nullptr || *gbkPath == 0) return FileError::NotFound;
  std::string path = gbkToUtf8(gbkPath);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, permissions & 07777);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fileErrorFromErrno(errno);
  std::unique_ptr<PlatformFile> file(new PlatformFile(fd, Access::ReadWrite));
  // The umask may have taken bits away.
  if (fchmod(fd, permissions & 07777) < 0) {
    ::unlink(path.c_str());
    return fileErrorFromErrno(errno);
  }
  out = std::move(file);
  return FileError::None;
}

FileError PlatformFile::openPlain(const char* gbkPath, std::unique_ptr<PlatformFile>& out) {
  if (gbkPath == nullptr || *gbkPath == 0) return FileError::NotFound;
  std::string path = gbkToUtf8(gbkPath);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENXIO ? FileError::AccessDenied : fileErrorFromErrno(errno);
  std::unique_ptr<PlatformFile> file(new PlatformFile(fd, Access::ReadWrite));
  struct stat st;
  if (fstat(fd, &st) < 0) return fileErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return FileError::AccessDenied;
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) < 0) return fileErrorFromErrno(errno);
  out = std::move(file);
  return FileError::None;
}

bool PlatformFile::exists(const char* gbkPath) {
  if (gbkPath == nullptr || *gbkPath == 0) return false;
  struct stat st;
  return ::lstat(gbkToUtf8(gbkPath).c_str(), &st) == 0;
}

FileError PlatformFile::remove(const char* gbkPath) {
  if (gbkPath == nullptr || *gbkPath == 0) return FileError::NotFound;
  if (FileError f = countOperation(FaultKind::Write); f != FileError::None) return f;
  return ::unlink(gbkToUtf8(gbkPath).c_str()) < 0 ? fileErrorFromErrno(errno) : FileError::None;
}

FileError PlatformFile::syncDirectoryOf(const char* gbkPath) {
  std::string path = gbkToUtf8(gbkPath ? gbkPath : "");
  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (FileError f = countOperation(FaultKind::Sync); f != FileError::None) return f;
  int fd;
  do {
    fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fileErrorFromErrno(errno);
  int r = ::fsync(fd);
  int e = errno;
  ::close(fd);
  // Some file systems cannot sync a directory; their entries are as durable
  // as they get.
  if (r < 0 && e != EINVAL && e != EROFS) return fileErrorFromErrno(e);
  return FileError::None;
}

FileError PlatformFile::sync() {
  if (fd_ < 0) return FileError::InvalidHandle;
  if (FileError f = countOperation(FaultKind::Sync); f != FileError::None) return f;
  int r;
  do {
    r = ::fdatasync(fd_);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? fileErrorFromErrno(errno) : FileError::None;
}

FileError PlatformFile::permissions(uint32_t& out) {
  out = 0;
  if (fd_ < 0) return FileError::InvalidHandle;
  struct stat st;
  if (fstat(fd_, &st) < 0) return fileErrorFromErrno(errno);
  out = static_cast<uint32_t>(st.st_mode) & 07777;
  return FileError::None;
}

FileError PlatformFile::lock(int64_t pos, bool take) {
  if (pos == WHOLE_FILE) return lockRange(0, WHOLE_FILE_LENGTH, take);
  return lockRange(pos, 1, take);
}

FileError PlatformFile::lockRange(int64_t start, int64_t length, bool take) {
  if (fd_ < 0) return FileError::InvalidHandle;
  // A zero length would lock to infinity (and over the sharing markers).
  if (start < 0 || length <= 0) return FileError::Generic;
  if (FileError f = countOperation(FaultKind::Lock); f != FileError::None) return f;
  // POSIX refuses an exclusive lock on a descriptor not open for writing: a
  // read-only open takes a shared lock, which still keeps every writer's
  // exclusive lock out.
  short type = !take ? F_UNLCK : access_ == Access::ReadOnly ? F_RDLCK : F_WRLCK;
  struct flock fl;
  if (ofdLock(fd_, F_OFD_SETLK, type, start, length, fl) < 0) return fromLockErrno(errno);
  return FileError::None;
}

void PlatformFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);  // releases every lock of this open description
    fd_ = -1;
  }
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
    full = utf8ToGbk(buf.data());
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

}  // namespace sgb
