// A file system for tests that counts the calls of the engine and fails the
// k-th call of a kind, wrapping another file system (the Linux one unless
// given).  Install it with ScopedFileSystem before the engine opens files;
// the files opened through it keep counting as long as they are open.
//
// Every readAt, writeAt, setLength and lockRange (lock too: it is one
// lockRange) counts, armed or not, across every file opened through this
// file system, a lock release included; so does every sync and
// syncDirectory (Sync) and every create, remove and rename (Names).
// Opening, length, stat and close are not counted.  An armed fault fires
// once, on the k-th call of its kind counted from the call that armed it,
// and the failing call does nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "db/file_system.h"

namespace sgb::test {

enum class FaultKind { Read, Write, SetLength, Lock, Sync, Names };

class FaultFileSystem : public FileSystem {
 public:
  explicit FaultFileSystem(FileSystem* base = nullptr);
  ~FaultFileSystem() override;

  // Fails the k-th (k >= 1) call of the kind from now with error.
  void injectFault(FaultKind kind, int64_t k, FileError error = FileError::HardwareIo);
  // Disarms every fault and sets every counter to 0.
  void clearFaults();
  // Calls of the kind since clearFaults (or since construction).
  int64_t faultCounter(FaultKind kind) const;

  FileError open(const char* gbkPath, Access access, SharingMode mode,
                 std::unique_ptr<File>& out) override;
  FileError create(const char* gbkPath, uint32_t permissions, std::unique_ptr<File>& out) override;
  FileError remove(const char* gbkPath) override;
  FileError rename(const char* gbkFrom, const char* gbkTo) override;
  FileError syncDirectory(const char* gbkDirectory) override;
  FileError stat(const char* gbkPath, FileInfo& out) override;

  struct Counters;  // shared with the files, which may outlive this object

 private:
  FileSystem& base_;
  std::shared_ptr<Counters> counters_;
};

// A FaultFileSystem installed for the object's lifetime: the fixtures of the
// engine's tests hold one, so each test counts and fails calls from zero.
class InstalledFaults : public FaultFileSystem {
 public:
  InstalledFaults() : installed_(*this) {}

 private:
  ScopedFileSystem installed_;
};

}  // namespace sgb::test
