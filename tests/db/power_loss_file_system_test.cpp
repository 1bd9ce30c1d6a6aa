// The file system that models a power loss: what a crash at a chosen step
// leaves of unsynced writes, length changes and names, a torn last write,
// the dead process's calls, and a reboot that the real engine reopens.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/add_record.h"
#include "db/create_database.h"
#include "db/database.h"
#include "db/platform_file.h"
#include "tests/support/power_loss_file_system.h"
#include "tests/support/support.h"
#include "value/value.h"

namespace sgb::test {
namespace {

std::unique_ptr<File> openFile(FileSystem& fs, const std::string& path) {
  std::unique_ptr<File> f;
  EXPECT_EQ(fs.open(path.c_str(), Access::ReadWrite, SharingMode::Shared, f), FileError::None);
  return f;
}

FileError write(File& f, int64_t pos, const std::string& bytes) {
  return f.writeAt(pos, bytes.data(), static_cast<int64_t>(bytes.size()));
}

// One file that holds "0123456789" when first seen, then these steps:
//   1 write "ab" at 0      2 sync      3 write "WXYZ" at 6
//   4 setLength 4          5 write "!" at 12
// The crash replaces step k; the file after the reboot is as given.
TEST(PowerLossFileSystem, UnsyncedChangesAreLostAndTheLastWriteTorn) {
  const struct {
    int64_t k;
    CrashMode mode;
    int64_t tornBytes;
    std::string after;
  } cases[] = {
      {1, CrashMode::DropUnsynced, -1, "0123456789"},  // never synced: as first seen
      {2, CrashMode::DropUnsynced, -1, "0123456789"},  // the sync did not happen
      {3, CrashMode::DropUnsynced, -1, "ab23456789"},
      {5, CrashMode::DropUnsynced, -1, "ab23456789"},  // the cut length came back
      {6, CrashMode::DropUnsynced, -1, "ab23456789"},  // after the last step
      {1, CrashMode::TearLastWrite, -1, "a123456789"},  // half of "ab"
      {3, CrashMode::TearLastWrite, -1, "ab2345WX89"},
      {3, CrashMode::TearLastWrite, 3, "ab2345WXY9"},
      {3, CrashMode::TearLastWrite, 99, "ab2345WXYZ"},  // no more than the write
      {4, CrashMode::TearLastWrite, 2, "ab2345WX89"},  // the cut is no write: "WXYZ" tears
      {5, CrashMode::TearLastWrite, 2, std::string("ab23456789\0\0!", 13)},
      {2, CrashMode::TearLastWrite, -1, "a123456789"},  // the sync fails, "ab" tears
      {5, CrashMode::KeepWrites, -1, "ab23"},  // a kill: the system kept every step
      {6, CrashMode::KeepWrites, -1, std::string("ab23\0\0\0\0\0\0\0\0!", 13)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("k " + std::to_string(c.k) + " mode " + std::to_string(static_cast<int>(c.mode)));
    TempDir dir;
    const std::string path = dir.file("f");
    writeFile(path, "0123456789");
    PowerLossFileSystem disk;
    auto f = openFile(disk, path);
    disk.crashAt(c.k, c.mode, c.tornBytes);
    const std::vector<std::function<FileError()>> steps = {
        [&] { return write(*f, 0, "ab"); },
        [&] { return f->sync(); },
        [&] { return write(*f, 6, "WXYZ"); },
        [&] { return f->setLength(4); },
        [&] { return write(*f, 12, "!"); },
    };
    for (size_t i = 0; i < steps.size(); ++i) {
      const bool crashes = int64_t(i) + 1 >= c.k;
      EXPECT_EQ(steps[i](), crashes ? FileError::HardwareIo : FileError::None) << "step " << i + 1;
    }
    if (!disk.crashed()) disk.crashNow(c.mode);
    ASSERT_EQ(disk.reboot(), FileError::None);
    EXPECT_EQ(readFile(path), c.after);
  }
}

// A name created, removed or renamed is on the disk only once its directory
// is synced; file data needs the file's own sync.
TEST(PowerLossFileSystem, NamesAreDurableOnlyAfterTheDirectorySync) {
  const struct {
    const char* what;
    bool fileSync;
    bool directorySync;
    bool newExists;
    std::string newContent;
    bool oldExists;
  } cases[] = {
      // create "new" and write "data" into it; remove "old"
      {"nothing synced", false, false, false, "", true},
      {"only the file synced", true, false, false, "", true},
      {"only the directory synced", false, true, true, "", false},  // empty: data unsynced
      {"both synced", true, true, true, "data", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("old"), "old bytes");
    PowerLossFileSystem disk;
    std::unique_ptr<File> f;
    ASSERT_EQ(disk.create(dir.file("new").c_str(), 0600, f), FileError::None);
    ASSERT_EQ(write(*f, 0, "data"), FileError::None);
    if (c.fileSync) {
      ASSERT_EQ(f->sync(), FileError::None);
    }
    ASSERT_EQ(disk.remove(dir.file("old").c_str()), FileError::None);
    EXPECT_FALSE(fileExists(dir.file("old")));  // the process sees its own steps
    if (c.directorySync) {
      ASSERT_EQ(disk.syncDirectory(dir.path().c_str()), FileError::None);
    }
    ASSERT_EQ(disk.reboot(), FileError::None);
    EXPECT_EQ(fileExists(dir.file("new")), c.newExists);
    if (c.newExists) {
      EXPECT_EQ(readFile(dir.file("new")), c.newContent);
      FileInfo info;
      ASSERT_EQ(linuxFileSystem().stat(dir.file("new").c_str(), info), FileError::None);
      EXPECT_EQ(info.permissions, 0600u);
    }
    EXPECT_EQ(fileExists(dir.file("old")), c.oldExists);
    if (c.oldExists) {
      EXPECT_EQ(readFile(dir.file("old")), "old bytes");
    }
  }
}

TEST(PowerLossFileSystem, RenameIsUndoneWithoutTheDirectorySync) {
  for (bool directorySync : {false, true}) {
    SCOPED_TRACE(directorySync);
    TempDir dir;
    writeFile(dir.file("a"), "A");
    writeFile(dir.file("b"), "B");
    PowerLossFileSystem disk;
    ASSERT_EQ(disk.rename(dir.file("a").c_str(), dir.file("b").c_str()), FileError::None);
    if (directorySync) {
      ASSERT_EQ(disk.syncDirectory(dir.path().c_str()), FileError::None);
    }
    ASSERT_EQ(disk.reboot(), FileError::None);
    EXPECT_EQ(fileExists(dir.file("a")), !directorySync);
    EXPECT_EQ(readFile(dir.file("b")), directorySync ? "A" : "B");
  }
}

// After the crash the process is dead: every call fails, its locks are
// gone, and nothing it tries reaches the files.  A reboot starts afresh.
TEST(PowerLossFileSystem, TheDeadProcessCanDoNothing) {
  TempDir dir;
  const std::string path = dir.file("f");
  writeFile(path, "0123456789");
  PowerLossFileSystem disk;
  auto f = openFile(disk, path);
  ASSERT_EQ(f->lock(16, true), FileError::None);
  auto other = openFile(linuxFileSystem(), path);
  EXPECT_EQ(other->lock(16, true), FileError::LockViolation);

  ASSERT_EQ(write(*f, 0, "AB"), FileError::None);  // never synced
  disk.crashAt(1);
  EXPECT_EQ(write(*f, 0, "x"), FileError::HardwareIo);
  EXPECT_TRUE(disk.crashed());
  EXPECT_EQ(other->lock(16, true), FileError::None);  // released with the process
  ASSERT_EQ(other->lock(16, false), FileError::None);
  char buf[4];
  int64_t got = 0, n = 0;
  std::unique_ptr<File> g;
  std::unique_ptr<File> created;
  FileInfo info;
  EXPECT_EQ(f->readAt(0, buf, 4, got), FileError::HardwareIo);
  EXPECT_EQ(f->length(n), FileError::HardwareIo);
  EXPECT_EQ(f->lock(16, true), FileError::HardwareIo);
  EXPECT_EQ(f->sync(), FileError::HardwareIo);
  EXPECT_EQ(disk.open(path.c_str(), Access::ReadOnly, SharingMode::Shared, g), FileError::HardwareIo);
  EXPECT_EQ(disk.create(dir.file("j").c_str(), 0644, created), FileError::HardwareIo);
  EXPECT_EQ(disk.remove(path.c_str()), FileError::HardwareIo);
  EXPECT_EQ(disk.stat(path.c_str(), info), FileError::HardwareIo);
  EXPECT_FALSE(fileExists(dir.file("j")));

  ASSERT_EQ(disk.reboot(), FileError::None);
  // Rewritten in place: a handle held across the crash reads the disk's state.
  ASSERT_EQ(other->readAt(0, buf, 4, got), FileError::None);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(disk.steps(), 0);
  EXPECT_EQ(write(*f, 0, "x"), FileError::HardwareIo);  // a file of the old life
  auto h = openFile(disk, path);
  EXPECT_EQ(write(*h, 0, "x"), FileError::None);
  EXPECT_EQ(disk.steps(), 1);
}

// The way a crash test runs the engine: count the steps of a command once,
// then crash at each of them, reboot and reopen with the real engine.  An
// add that returned is on the disk; a power loss during it leaves the
// database as it was created (the journal rolls back what reached the
// files), or, at its last step, the clearing of the journal after both
// files were synced, as the add made it; a kill keeps every step before
// it.
TEST(PowerLossFileSystem, CrashingAnAddAtEveryStepAndReopening) {
  TempDir dir;
  const std::string path = completeDatabaseName(dir.file("t"));
  const std::vector<NewField> fields = {{"n", FieldType::Int, 0}, {"m", FieldType::Memo, 0}};
  ASSERT_EQ(createDatabaseFiles(path.c_str(), fields, "pw"), 0);
  const std::string mainBefore = readFile(path);
  const std::string auxBefore = readFile(auxiliaryFileName(path));
  auto add = [&] {
    std::vector<Value> values = {Value::intValue(7), Value::textCopy(std::string(700, 'q'))};
    return addRecord(values);
  };

  int64_t steps = 0;
  {
    PowerLossFileSystem disk;
    ScopedFileSystem installed(disk);
    ASSERT_EQ(openDatabase(path.c_str(), nullptr, false, 1, "pw"), 0);
    const int64_t before = disk.steps();
    ASSERT_TRUE(add());
    steps = disk.steps() - before;
    closeDatabase();
    ASSERT_EQ(disk.reboot(), FileError::None);  // the power fails after the add
  }
  ASSERT_GT(steps, 2);
  const std::string mainAfter = readFile(path);
  const std::string auxAfter = readFile(auxiliaryFileName(path));
  EXPECT_NE(mainAfter, mainBefore);
  EXPECT_NE(auxAfter, auxBefore);
  writeFile(path, mainBefore);
  writeFile(auxiliaryFileName(path), auxBefore);

  for (int64_t k = 1; k <= steps; ++k) {
    for (CrashMode mode : {CrashMode::DropUnsynced, CrashMode::KeepWrites}) {
      SCOPED_TRACE("k " + std::to_string(k) + " mode " + std::to_string(static_cast<int>(mode)));
      {
        PowerLossFileSystem disk;
        ScopedFileSystem installed(disk);
        ASSERT_EQ(openDatabase(path.c_str(), nullptr, false, 1, "pw"), 0);
        disk.crashAt(k, mode);
        EXPECT_FALSE(add());
        EXPECT_TRUE(disk.crashed());
        closeDatabase();
        ASSERT_EQ(disk.reboot(), FileError::None);
      }
      // The real engine opens what the disk kept.
      ASSERT_EQ(openDatabase(path.c_str(), nullptr, false, 1, "pw"), 0);
      closeDatabase();
      if (mode == CrashMode::DropUnsynced) {
        const bool last = k == steps;
        EXPECT_EQ(readFile(path), last ? mainAfter : mainBefore);
        EXPECT_EQ(readFile(auxiliaryFileName(path)), last ? auxAfter : auxBefore);
      }
      writeFile(path, mainBefore);
      writeFile(auxiliaryFileName(path), auxBefore);
    }
  }
}

}  // namespace
}  // namespace sgb::test
