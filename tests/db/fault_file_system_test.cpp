// The file-layer seam: the engine finds its files through the installed
// file system, and the fault-injecting file system of the tests counts and
// fails the k-th call of each kind.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/create_database.h"
#include "db/database.h"
#include "db/platform_file.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/support.h"

namespace sgb::test {
namespace {

// Runs every kind of call through the same schedule. There is one call before arming, then a fault
// armed for the third call after arming. So calls two and three succeed, call four fails with
// DiskFull, and call five succeeds again. The kind's counter then reads 5 (arming does not reset
// it), and every other kind reads 0.
TEST(FaultFileSystem, FailsTheKthCallOfAKind) {
  TempDir dir;
  std::string path = dir.file("db");
  writeFile(path, std::string(64, 'x'));
  FaultFileSystem faults;
  std::unique_ptr<File> f;
  ASSERT_EQ(faults.open(path.c_str(), Access::ReadWrite, SharingMode::Shared, f), FileError::None);
  char buf[4];
  int64_t got;
  int names = 0;
  // Each call creates a fresh name n1, n2, … in the temporary directory, so every create targets a
  // file that does not exist yet. The number grows even when the create fails.
  auto newName = [&] {
    std::unique_ptr<File> created;
    std::string name = dir.file("n");
    name += std::to_string(++names);
    return faults.create(name.c_str(), 0644, created);
  };
  // Two rows share FaultKind::Sync: the file's sync and the directory sync count under one kind.
  // For that reason the cross-check below compares kinds, not rows.
  const struct {
    FaultKind kind;
    std::function<FileError()> op;
  } kinds[] = {
      {FaultKind::Read, [&] { return f->readAt(0, buf, 4, got); }},
      {FaultKind::Write, [&] { return f->writeAt(0, "abcd", 4); }},
      {FaultKind::SetLength, [&] { return f->setLength(64); }},
      {FaultKind::Lock, [&] { return f->lock(3, true); }},
      {FaultKind::Sync, [&] { return f->sync(); }},
      {FaultKind::Sync, [&] { return faults.syncDirectory(dir.path().c_str()); }},
      {FaultKind::Names, newName},
  };
  for (const auto& k : kinds) {
    // Resets both the counters and any armed fault for every kind, so each row starts from zero
    // whatever the rows before it did.
    faults.clearFaults();
    EXPECT_EQ(faults.faultCounter(k.kind), 0);
    EXPECT_EQ(k.op(), FileError::None);
    faults.injectFault(k.kind, 3, FileError::DiskFull);  // counted from here
    EXPECT_EQ(k.op(), FileError::None);
    EXPECT_EQ(k.op(), FileError::None);
    EXPECT_EQ(k.op(), FileError::DiskFull) << static_cast<int>(k.kind);
    EXPECT_EQ(k.op(), FileError::None);  // fires once
    EXPECT_EQ(faults.faultCounter(k.kind), 5);
    for (const auto& other : kinds) {
      if (other.kind != k.kind) {
        EXPECT_EQ(faults.faultCounter(other.kind), 0);
      }
    }
  }
  // The failing call did nothing: the third create made no file.
  EXPECT_TRUE(fileExists(dir.file("n2")));
  // Names are numbered per call, failed or not. The armed fourth create returned DiskFull without
  // making n4, while n1 to n3 and n5 exist.
  EXPECT_FALSE(fileExists(dir.file("n4")));
  EXPECT_TRUE(fileExists(dir.file("n5")));

  // A cleared fault never fires.
  faults.clearFaults();
  // A fault armed for the very next read is dropped by clearing, so that read succeeds.
  faults.injectFault(FaultKind::Read, 1);
  faults.clearFaults();
  EXPECT_EQ(f->readAt(0, buf, 4, got), FileError::None);
  // Armed without an error, the fault fails the call with HardwareIo.
  faults.injectFault(FaultKind::Read, 1);
  EXPECT_EQ(f->readAt(0, buf, 4, got), FileError::HardwareIo);

  // Calls refused for their arguments are not counted, as in the real layer.
  faults.clearFaults();
  // A negative offset is refused with Seek, and a zero-length lock range with Generic. Neither
  // reaches the counters.
  EXPECT_EQ(f->readAt(-1, buf, 4, got), FileError::Seek);
  EXPECT_EQ(f->lockRange(0, 0, true), FileError::Generic);
  EXPECT_EQ(faults.faultCounter(FaultKind::Read), 0);
  EXPECT_EQ(faults.faultCounter(FaultKind::Lock), 0);
}

// A file system that refuses everything, to see who goes through it.
struct RefusingFileSystem : FileSystem {
  // Counts refused calls of every kind together. The seam test only needs to see that the engine
  // reached this file system.
  int calls = 0;
  FileError open(const char*, Access, SharingMode, std::unique_ptr<File>&) override {
    return refuse();
  }
  FileError create(const char*, uint32_t, std::unique_ptr<File>&) override { return refuse(); }
  FileError remove(const char*) override { return refuse(); }
  FileError rename(const char*, const char*) override { return refuse(); }
  FileError syncDirectory(const char*) override { return refuse(); }
  FileError stat(const char*, FileInfo&) override { return refuse(); }
  // Every override funnels here, so each entry point the engine reaches bumps calls and fails with
  // HardwareIo.
  FileError refuse() {
    ++calls;
    return FileError::HardwareIo;
  }
};

TEST(FileSystemSeam, TheEngineUsesTheInstalledFileSystem) {
  TempDir dir;
  std::string path = dir.file("t.EDB");
  // Made through the default file system, so a real database exists for the refused open below.
  ASSERT_EQ(createDatabaseFiles(path.c_str(), {{"n", FieldType::Int, 0}}, nullptr), 0);
  // With nothing installed, the seam hands out the Linux file system.
  EXPECT_EQ(&fileSystem(), &linuxFileSystem());

  RefusingFileSystem refusing;
  {
    // Installs refusing only for this block. After the closing brace the default is back in place.
    ScopedFileSystem installed(refusing);
    EXPECT_EQ(&fileSystem(), &refusing);
    // Creation through the refusing layer fails with -11, and the next check shows no file reached
    // the disk.
    EXPECT_EQ(createDatabaseFiles(dir.file("u").c_str(), {{"n", FieldType::Int, 0}}, nullptr),
              -11);
    EXPECT_FALSE(fileExists(dir.file("u.EDB")));
    // Opening the existing file fails too. Between the create and this open the engine must have
    // called in at least twice.
    EXPECT_NE(openDatabase(path.c_str(), nullptr, false, 1, nullptr), 0);
    EXPECT_GE(refusing.calls, 2);
  }
  EXPECT_EQ(&fileSystem(), &linuxFileSystem());
  // After the scope, the same file opens through the Linux layer, so the refused open left it
  // intact.
  ASSERT_EQ(openDatabase(path.c_str(), nullptr, false, 1, nullptr), 0);
  closeDatabase();

  // setFileSystem returns the previous installation, which is null while the default is in place.
  // Passing null restores the default and hands back refusing.
  EXPECT_EQ(setFileSystem(&refusing), nullptr);
  EXPECT_EQ(setFileSystem(nullptr), &refusing);
  EXPECT_EQ(&fileSystem(), &linuxFileSystem());
}

}  // namespace
}  // namespace sgb::test
