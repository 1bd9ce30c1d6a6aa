// The platform file layer (Linux): existing files opened with an access and a
// sharing mode, unbuffered positioned I/O, length, truncation and
// open-file-description byte-range locks.
//
// Sharing modes hold between processes: every open marks itself with shared
// locks on marker bytes above 0x7FFFFFFF (outside every lock of the format)
// and then looks for the markers of conflicting openers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "value/value.h"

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
};

// -1, -3 .. -15; 0 for None.  NotSupported gives 0.
int32_t fileErrorStatus(FileError error);
// The kind of a failed system call's errno.
FileError fileErrorFromErrno(int e);

enum class SharingMode : int32_t {
  Shared = 1,
  DenyRead = 2,
  DenyWrite = 3,
  Exclusive = 4,
};
// 1, 2, 3 as named; 4 and every other value Exclusive.
SharingMode sharingModeFromInt(int32_t mode);

enum class Access { ReadOnly, ReadWrite };

// Lock position standing for the whole file: offset 0, length 0x7FFFFFFF.
inline constexpr int64_t WHOLE_FILE = -1;
inline constexpr int64_t WHOLE_FILE_LENGTH = 0x7FFFFFFF;

// Fault injection for tests: fail the k-th (1-based) operation of a kind,
// counted from the call, across every open file of the process.  A fault
// fires once.  Every readAt, writeAt, setLength, sync and lock/lockRange
// call counts (a lock release too), armed or not, so faultCounter tells how
// many operations a command made; opening, length and close are not
// counted.  Removing a file counts as a write, syncing a directory as a
// sync.
enum class FaultKind { Read, Write, SetLength, Lock, Sync };
void injectFault(FaultKind kind, int64_t k, FileError error = FileError::HardwareIo);
void clearFaults();
int64_t faultCounter(FaultKind kind);  // operations of the kind since clearFaults

class PlatformFile {
 public:
  // Opens an existing file; a GBK path is converted to UTF-8 for the system.
  // Only a regular file opens: a FIFO, a device, a socket or a directory is
  // refused at once (AccessDenied) without waiting for a peer.  out is set
  // only on success.
  static FileError open(const char* gbkPath, Access access, SharingMode mode,
                        std::unique_ptr<PlatformFile>& out);
  // Creates a new file for reading and writing (none may exist by the
  // name) with exactly the permission bits given; no sharing marks.
  static FileError create(const char* gbkPath, uint32_t permissions,
                          std::unique_ptr<PlatformFile>& out);
  // Opens an existing regular file for reading and writing without sharing
  // marks (a journal beside a database).
  static FileError openPlain(const char* gbkPath, std::unique_ptr<PlatformFile>& out);
  static bool exists(const char* gbkPath);
  // Removes the name; counted as FaultKind::Write.
  static FileError remove(const char* gbkPath);
  // Makes the creation or removal of a file in the directory that holds
  // gbkPath durable.
  static FileError syncDirectoryOf(const char* gbkPath);
  ~PlatformFile();  // closes
  PlatformFile(const PlatformFile&) = delete;
  PlatformFile& operator=(const PlatformFile&) = delete;

  // Reads up to n bytes at pos; got < n with FileError::None at end of file.
  FileError readAt(int64_t pos, void* buffer, int64_t n, int64_t& got);
  // Writes all n bytes at pos before returning.
  FileError writeAt(int64_t pos, const void* buffer, int64_t n);
  FileError length(int64_t& out);
  FileError setLength(int64_t n);
  // Makes the file's data durable (fdatasync); counted as FaultKind::Sync.
  FileError sync();
  // The permission bits (mode & 07777) of the open file.
  FileError permissions(uint32_t& out);
  // Exclusive lock (shared on a read-only file) of 1 byte at pos, or of
  // WHOLE_FILE; take = false releases.  A conflict is LockViolation.
  FileError lock(int64_t pos, bool take);
  FileError lockRange(int64_t start, int64_t length, bool take);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  Access access() const { return access_; }

 private:
  PlatformFile(int fd, Access access);
  int fd_ = -1;
  Access access_;
};

// The absolute form of a GBK file name: resolved against the current
// directory with "." and ".." steps removed (no links followed).
Text absolutePath(const char* gbkPath);

}  // namespace sgb
