// Counters are atomics: the engine's tests run lock waits on other threads,
// and a forked child carries its own copy.  The armed target is looked at
// only when some fault is armed.
#include "tests/support/fault_file_system.h"

#include <atomic>
#include <utility>

#include "db/platform_file.h"

namespace sgb::test {

// One slot per FaultKind; the enum's value is the slot index.
constexpr int KINDS = 6;

// armed counts the slots that have a target, so count() can skip reading targets while nothing is
// armed.
struct FaultFileSystem::Counters {
  struct Slot {
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> target{0};  // counter value that fails; 0 = none
    std::atomic<int32_t> error{0};
  };
  Slot slots[KINDS];
  std::atomic<int32_t> armed{0};

  // Counts one call of the kind; the fault's error when this call fails.
  FileError count(FaultKind kind) {
    Slot& slot = slots[static_cast<int>(kind)];
    // The count goes up before the armed check, so every call is counted whether or not a fault is
    // armed; n is this call's own number.
    int64_t n = slot.count.fetch_add(1, std::memory_order_relaxed) + 1;
    if (armed.load(std::memory_order_relaxed) == 0) return FileError::None;
    int64_t target = slot.target.load(std::memory_order_relaxed);
    // The compare-exchange lets only one thread fire a fault even when two calls race on the same
    // target; the winner also lowers armed. E.g. arming with k = 2 at count 4 sets target 6, so
    // the call numbered 5 passes and the one numbered 6 fails.
    if (target != 0 && n == target &&
        slot.target.compare_exchange_strong(target, 0, std::memory_order_relaxed)) {
      armed.fetch_sub(1, std::memory_order_relaxed);
      return static_cast<FileError>(slot.error.load(std::memory_order_relaxed));
    }
    return FileError::None;
  }
};

namespace {

// Passes every call through to a real file, counting reads, writes, length changes, locks and
// syncs first; a counted failure returns before the real file is touched.
class FaultFile final : public File {
 public:
  FaultFile(std::unique_ptr<File> file, std::shared_ptr<FaultFileSystem::Counters> counters)
      : file_(std::move(file)), counters_(std::move(counters)) {}

  // The checks the real file makes before any I/O come first, so that a
  // call refused for its arguments is counted as it was before.
  FileError readAt(int64_t pos, void* buffer, int64_t n, int64_t& got) override {
    got = 0;
    if (FileError e = precheck(pos, n); e != FileError::None) return e;
    if (FileError f = counters_->count(FaultKind::Read); f != FileError::None) return f;
    return file_->readAt(pos, buffer, n, got);
  }
  FileError writeAt(int64_t pos, const void* buffer, int64_t n) override {
    if (FileError e = precheck(pos, n); e != FileError::None) return e;
    if (FileError f = counters_->count(FaultKind::Write); f != FileError::None) return f;
    return file_->writeAt(pos, buffer, n);
  }
  // length, describe, close, isOpen and access pass straight through without counting.
  FileError length(int64_t& out) override { return file_->length(out); }
  // Refusals for a closed file or a negative length return before counting, in the same way as
  // precheck.
  FileError setLength(int64_t n) override {
    if (!file_->isOpen()) return FileError::InvalidHandle;
    if (n < 0) return FileError::Seek;
    if (FileError f = counters_->count(FaultKind::SetLength); f != FileError::None) return f;
    return file_->setLength(n);
  }
  FileError lockRange(int64_t start, int64_t length, bool take) override {
    if (!file_->isOpen()) return FileError::InvalidHandle;
    // Exclusive and shared locks share the Lock counter, so an armed Lock fault fires on whichever
    // of them comes k-th.
    if (start < 0 || length <= 0) return FileError::Generic;
    if (FileError f = counters_->count(FaultKind::Lock); f != FileError::None) return f;
    return file_->lockRange(start, length, take);
  }
  FileError lockRangeShared(int64_t start, int64_t length, bool take) override {
    if (!file_->isOpen()) return FileError::InvalidHandle;
    if (start < 0 || length <= 0) return FileError::Generic;
    if (FileError f = counters_->count(FaultKind::Lock); f != FileError::None) return f;
    return file_->lockRangeShared(start, length, take);
  }
  FileError sync() override {
    if (!file_->isOpen()) return FileError::InvalidHandle;
    if (FileError f = counters_->count(FaultKind::Sync); f != FileError::None) return f;
    return file_->sync();
  }
  FileError describe(FileInfo& out) override { return file_->describe(out); }
  void close() override { file_->close(); }
  bool isOpen() const override { return file_->isOpen(); }
  Access access() const override { return file_->access(); }

 private:
  FileError precheck(int64_t pos, int64_t n) const {
    if (!file_->isOpen()) return FileError::InvalidHandle;
    if (pos < 0) return FileError::Seek;
    if (n < 0) return FileError::Generic;
    return FileError::None;
  }

  std::unique_ptr<File> file_;
  std::shared_ptr<FaultFileSystem::Counters> counters_;
};

}  // namespace

// With no base, wraps linuxFileSystem(); base_ is a reference, so a given base must outlive this
// object.
FaultFileSystem::FaultFileSystem(FileSystem* base)
    : base_(base != nullptr ? *base : linuxFileSystem()), counters_(std::make_shared<Counters>()) {}

FaultFileSystem::~FaultFileSystem() = default;

// k below 1 is ignored. Arming again before a fault fires replaces its target and error, and armed
// goes up only when the slot had no target.
void FaultFileSystem::injectFault(FaultKind kind, int64_t k, FileError error) {
  if (k < 1) return;
  Counters::Slot& slot = counters_->slots[static_cast<int>(kind)];
  slot.error.store(static_cast<int32_t>(error), std::memory_order_relaxed);
  int64_t old = slot.target.exchange(slot.count.load(std::memory_order_relaxed) + k,
                                     std::memory_order_relaxed);
  if (old == 0) counters_->armed.fetch_add(1, std::memory_order_relaxed);
}

// Errors are left as they were: a slot fires only when it has a target, and injectFault stores a
// fresh error before setting one.
void FaultFileSystem::clearFaults() {
  for (Counters::Slot& slot : counters_->slots) {
    slot.target.store(0, std::memory_order_relaxed);
    slot.count.store(0, std::memory_order_relaxed);
  }
  counters_->armed.store(0, std::memory_order_relaxed);
}

int64_t FaultFileSystem::faultCounter(FaultKind kind) const {
  return counters_->slots[static_cast<int>(kind)].count.load(std::memory_order_relaxed);
}

// Opening passes through uncounted; only a successful open is wrapped, so every file it hands out
// counts into the same shared counters.
FileError FaultFileSystem::open(const char* gbkPath, Access access, SharingMode mode,
                                std::unique_ptr<File>& out) {
  std::unique_ptr<File> file;
  FileError e = base_.open(gbkPath, access, mode, file);
  if (e == FileError::None) out = std::make_unique<FaultFile>(std::move(file), counters_);
  return e;
}

FileError FaultFileSystem::create(const char* gbkPath, uint32_t permissions,
                                  std::unique_ptr<File>& out) {
  // Counted under Names before the real file system is asked, so a failure here creates nothing.
  if (FileError f = counters_->count(FaultKind::Names); f != FileError::None) return f;
  std::unique_ptr<File> file;
  FileError e = base_.create(gbkPath, permissions, file);
  if (e == FileError::None) out = std::make_unique<FaultFile>(std::move(file), counters_);
  return e;
}

FileError FaultFileSystem::remove(const char* gbkPath) {
  if (FileError f = counters_->count(FaultKind::Names); f != FileError::None) return f;
  return base_.remove(gbkPath);
}

FileError FaultFileSystem::rename(const char* gbkFrom, const char* gbkTo) {
  if (FileError f = counters_->count(FaultKind::Names); f != FileError::None) return f;
  return base_.rename(gbkFrom, gbkTo);
}

// Directory syncs share the Sync counter with file syncs.
FileError FaultFileSystem::syncDirectory(const char* gbkDirectory) {
  if (FileError f = counters_->count(FaultKind::Sync); f != FileError::None) return f;
  return base_.syncDirectory(gbkDirectory);
}

// stat passes through uncounted.
FileError FaultFileSystem::stat(const char* gbkPath, FileInfo& out) {
  return base_.stat(gbkPath, out);
}

}  // namespace sgb::test
