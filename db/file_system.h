// The file layer as the engine sees it: a FileSystem names files (open,
// create, remove, rename, look up, sync a directory) and a File is one open
// file (positioned I/O, length, byte-range locks, sync).
//
// The engine gets every file through fileSystem().  The product runs on the
// Linux layer (db/platform_file.h); a test installs another FileSystem
// (setFileSystem or ScopedFileSystem) to fail chosen calls or to model a
// power loss underneath the unchanged engine.  A File stays bound to the
// FileSystem that opened it; installing another one affects later opens only.
//
// Paths are GBK bytes, as everywhere in the engine.
#pragma once

#include <cstdint>
#include <memory>

namespace sgb {

// The kinds of file error; each maps onto a status (fileErrorStatus).
enum class FileError : int32_t {
  None = 0,
  Generic,           // -1
  NotFound,          // -3
  BadPath,           // -4
  TooManyOpen,       // -5
  AccessDenied,      // -6
  InvalidHandle,     // -7
  RemoveCurrentDir,  // -8
  DirectoryFull,     // -9
  Seek,              // -10
  HardwareIo,        // -11
  SharingViolation,  // -12
  LockViolation,     // -13
  DiskFull,          // -14
  EndOfFile,         // -15
  NotSupported,      // locking not supported on this file (counts as taken)
  Exists,            // -1: a file to be created exists already
};

enum class SharingMode : int32_t {
  Shared = 1,
  DenyRead = 2,
  DenyWrite = 3,
  Exclusive = 4,
};

enum class Access { ReadOnly, ReadWrite };

// Lock position standing for the whole file: offset 0, length 0x7FFFFFFF.
inline constexpr int64_t WHOLE_FILE = -1;
inline constexpr int64_t WHOLE_FILE_LENGTH = 0x7FFFFFFF;

enum class FileKind { Regular, Directory, Other };  // Other: FIFO, device, socket

struct FileInfo {
  FileKind kind = FileKind::Regular;
  uint32_t permissions = 0;  // the mode's permission bits (07777)
  int64_t size = 0;
  // Which file it is: two names or handles with the same device and inode
  // are one file.  Both 0: the file layer cannot tell.
  uint64_t device = 0;
  uint64_t inode = 0;
};

class File {
 public:
  virtual ~File() = default;  // closes

  // Reads up to n bytes at pos; got < n with FileError::None at end of file.
  [[nodiscard]] virtual FileError readAt(int64_t pos, void* buffer, int64_t n, int64_t& got) = 0;
  // Writes all n bytes at pos before returning (to the system, not the disk).
  [[nodiscard]] virtual FileError writeAt(int64_t pos, const void* buffer, int64_t n) = 0;
  [[nodiscard]] virtual FileError length(int64_t& out) = 0;
  [[nodiscard]] virtual FileError setLength(int64_t n) = 0;
  // Exclusive lock (shared on a read-only file) of length bytes from start
  // (length > 0); take = false releases.  A conflict is LockViolation.
  [[nodiscard]] virtual FileError lockRange(int64_t start, int64_t length, bool take) = 0;
  // A shared lock of the same range: it keeps every exclusive lock out and
  // lets other shared locks in.  take = false releases.  A file system
  // without shared locks may take the exclusive lock instead (the default):
  // that excludes more, never less.
  [[nodiscard]] virtual FileError lockRangeShared(int64_t start, int64_t length, bool take) {
    return lockRange(start, length, take);
  }
  // The same for 1 byte at pos, or for WHOLE_FILE.
  [[nodiscard]] FileError lock(int64_t pos, bool take);
  // Brings the file's data and length to the disk (fdatasync).
  [[nodiscard]] virtual FileError sync() = 0;
  // What the open file is now (fstat), including its identity; NotSupported
  // when the file layer cannot tell.
  [[nodiscard]] virtual FileError describe(FileInfo& out) {
    (void)out;
    return FileError::NotSupported;
  }
  // Releases every lock of this file; later calls give InvalidHandle.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  virtual Access access() const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file.  out is set only on success.
  [[nodiscard]] virtual FileError open(const char* gbkPath, Access access, SharingMode mode,
                                       std::unique_ptr<File>& out) = 0;
  // Creates a new empty file, opened for reading and writing (shared), with
  // the given permission bits less the process's umask.  Exists when the
  // name is taken (nothing is overwritten).  The new name is durable only
  // once its directory is synced.
  [[nodiscard]] virtual FileError create(const char* gbkPath, uint32_t permissions,
                                         std::unique_ptr<File>& out) = 0;
  // Removes a name; durable once its directory is synced.
  [[nodiscard]] virtual FileError remove(const char* gbkPath) = 0;
  // Renames from to to, replacing to; durable once the directory is synced.
  [[nodiscard]] virtual FileError rename(const char* gbkFrom, const char* gbkTo) = 0;
  // Brings the names in a directory to the disk (fsync of the directory).
  [[nodiscard]] virtual FileError syncDirectory(const char* gbkDirectory) = 0;
  // What the name is, following links; NotFound when nothing is there.
  // Never opens the file, so a FIFO cannot block it.
  [[nodiscard]] virtual FileError stat(const char* gbkPath, FileInfo& out) = 0;
};

// The file system the engine uses now: the installed one, else the Linux one.
FileSystem& fileSystem();
// Installs fs (nullptr: back to the Linux one) and returns the previous one
// (nullptr when that was the Linux one).  Not for use while another thread
// opens files.
FileSystem* setFileSystem(FileSystem* fs);

// Installs a file system for its own lifetime.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& fs) : previous_(setFileSystem(&fs)) {}
  ~ScopedFileSystem() { setFileSystem(previous_); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

}  // namespace sgb
