// A file system for tests that models a power loss underneath the engine.
//
// It wraps real files (through the Linux layer unless given another file
// system) and remembers, for every file it has seen, what the disk holds:
// the file's content as of its last sync, and which names a synced
// directory holds.  Every writeAt, setLength, sync, create, remove, rename
// and syncDirectory is one step; at the step chosen with crashAt the power
// fails instead of that step:
//   - DropUnsynced: every write and length change not yet synced is lost;
//     each file is as its last sync (or its first sight) left it;
//   - TearLastWrite: the same, except that of the last write not yet synced
//     (the failing step itself when it is a write) a prefix reached the disk;
//   - KeepWrites: only the process dies; every step before it stays.
// Names follow the same rule: a file created, removed or renamed is so on
// the disk only once its directory has been synced (a file created and
// never named durably is gone, a file removed comes back).
//
// From the crash on, every call of the engine fails with HardwareIo, as if
// the process had died, and every real file it held is closed, which
// releases its locks.  The test then calls reboot(), which writes the state
// the disk kept onto the real files, and reopens with the real engine (or
// through this file system again, which starts a fresh life).
//
// A file is first seen when it is opened, created, removed or renamed
// through this file system; its content then counts as on the disk.  Paths
// are compared in their absolute form (no links resolved).  Syncs are
// modelled, not passed to the real disk.  The model lives in this process:
// a forked child's steps are not seen.
#pragma once

#include <cstdint>
#include <memory>

#include "db/file_system.h"

namespace sgb::test {

enum class CrashMode { DropUnsynced, TearLastWrite, KeepWrites };

class PowerLossFileSystem : public FileSystem {
 public:
  explicit PowerLossFileSystem(FileSystem* base = nullptr);
  ~PowerLossFileSystem() override;
  PowerLossFileSystem(const PowerLossFileSystem&) = delete;
  PowerLossFileSystem& operator=(const PowerLossFileSystem&) = delete;

  // The power fails at the k-th step (k >= 1) from now, instead of it.  A
  // torn write leaves tornBytes of its bytes (fewer when it is shorter), or
  // half of them when tornBytes < 0.
  void crashAt(int64_t k, CrashMode mode = CrashMode::DropUnsynced, int64_t tornBytes = -1);
  // The power fails now, between two calls.
  void crashNow(CrashMode mode = CrashMode::DropUnsynced);
  bool crashed() const;
  // Steps since construction or the last reboot.
  int64_t steps() const;

  // Writes what the disk kept onto the real files and starts afresh: nothing
  // seen, no step counted, no crash armed.  Without a crash first, the power
  // fails now (DropUnsynced).  The first error met while writing, else None.
  FileError reboot();

  FileError open(const char* gbkPath, Access access, SharingMode mode,
                 std::unique_ptr<File>& out) override;
  FileError create(const char* gbkPath, uint32_t permissions, std::unique_ptr<File>& out) override;
  FileError remove(const char* gbkPath) override;
  FileError rename(const char* gbkFrom, const char* gbkTo) override;
  FileError syncDirectory(const char* gbkDirectory) override;
  FileError stat(const char* gbkPath, FileInfo& out) override;

  struct Disk;  // shared with the open files, which may outlive this object

 private:
  std::shared_ptr<Disk> disk_;
};

}  // namespace sgb::test
