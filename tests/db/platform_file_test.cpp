// The Linux file layer: errors, positioned I/O, byte-range locks between
// handles and between processes, sharing modes held against a second
// process, creating, removing and renaming names, file kinds, and absolute
// paths.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/platform_file.h"
#include "db/status.h"
#include "tests/support/support.h"

namespace sgb {
namespace {

using test::TempDir;

// Opens through the Linux file system and records a failed expectation on error. The handle it
// returns is then null, so callers check it before use.
std::unique_ptr<File> openOk(const std::string& path, Access access,
                                     SharingMode mode = SharingMode::Shared) {
  std::unique_ptr<File> f;
  EXPECT_EQ(linuxFileSystem().open(path.c_str(), access, mode, f), FileError::None) << path;
  return f;
}

// A missing or empty name gives NotFound, a regular file used as a directory gives BadPath, and a
// directory gives AccessDenied for either access. f is still null after the last failure.
TEST(PlatformFile, OpenErrors) {
  TempDir dir;
  test::writeFile(dir.file("plain"), "x");
  std::unique_ptr<File> f;
  EXPECT_EQ(linuxFileSystem().open(dir.file("missing").c_str(), Access::ReadOnly, SharingMode::Shared, f),
            FileError::NotFound);
  EXPECT_EQ(linuxFileSystem().open(dir.file("plain/below").c_str(), Access::ReadOnly, SharingMode::Shared, f),
            FileError::BadPath);
  EXPECT_EQ(linuxFileSystem().open(dir.path().c_str(), Access::ReadOnly, SharingMode::Shared, f),
            FileError::AccessDenied);
  EXPECT_EQ(linuxFileSystem().open(dir.path().c_str(), Access::ReadWrite, SharingMode::Shared, f),
            FileError::AccessDenied);
  EXPECT_EQ(linuxFileSystem().open("", Access::ReadOnly, SharingMode::Shared, f), FileError::NotFound);
  EXPECT_EQ(f, nullptr);
  // Nothing is ever created.
  EXPECT_FALSE(test::fileExists(dir.file("missing")));
}

// Each FileError maps to the status of the same meaning, and Exists maps to UnknownError.
// sharingModeFromInt maps 1 to 4 in order, and every other value tried here, 0 and -5, to
// Exclusive.
TEST(PlatformFile, ErrorStatusesAndSharingModeCodes) {
  const std::pair<FileError, int32_t> statuses[] = {
      {FileError::None, 0},
      {FileError::Generic, Status::UnknownError},
      {FileError::NotFound, Status::FileNotFound},
      {FileError::BadPath, Status::InvalidPath},
      {FileError::TooManyOpen, Status::TooManyOpenFiles},
      {FileError::AccessDenied, Status::AccessDenied},
      {FileError::InvalidHandle, Status::InvalidFileHandle},
      {FileError::RemoveCurrentDir, Status::RemoveCurrentDirectory},
      {FileError::DirectoryFull, Status::TooManyDirectories},
      {FileError::Seek, Status::SeekFailed},
      {FileError::HardwareIo, Status::HardwareFault},
      {FileError::SharingViolation, Status::SharingViolation},
      {FileError::LockViolation, Status::LockViolation},
      {FileError::DiskFull, Status::DiskFull},
      {FileError::EndOfFile, Status::EndOfFile},
      {FileError::NotSupported, 0},
      {FileError::Exists, Status::UnknownError},
  };
  for (auto [e, s] : statuses) EXPECT_EQ(fileErrorStatus(e), s) << static_cast<int>(e);
  EXPECT_EQ(sharingModeFromInt(1), SharingMode::Shared);
  EXPECT_EQ(sharingModeFromInt(2), SharingMode::DenyRead);
  EXPECT_EQ(sharingModeFromInt(3), SharingMode::DenyWrite);
  EXPECT_EQ(sharingModeFromInt(4), SharingMode::Exclusive);
  EXPECT_EQ(sharingModeFromInt(0), SharingMode::Exclusive);
  EXPECT_EQ(sharingModeFromInt(-5), SharingMode::Exclusive);
}

// The file is written under its UTF-8 name and opened under the GBK spelling of the same name, so
// the layer converts GBK names for the file system.
TEST(PlatformFile, PositionedIoLengthAndTruncation) {
  TempDir dir(test::utf8("我的文件"));
  std::string utf8Path = dir.file(test::utf8("数据.edb"));
  test::writeFile(utf8Path, "0123456789");
  std::string gbkPath = test::gbk(utf8Path);
  auto f = openOk(gbkPath, Access::ReadWrite);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->access(), Access::ReadWrite);
  char buf[16] = {};
  int64_t got = 0;
  // Reading 10 bytes at 7 of a 10-byte file returns 3 bytes without error. Reading at 50 returns 0
  // bytes, again without EndOfFile.
  ASSERT_EQ(f->readAt(7, buf, 10, got), FileError::None);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(std::string(buf, 3), "789");
  ASSERT_EQ(f->readAt(50, buf, 10, got), FileError::None);
  EXPECT_EQ(got, 0);
  // A write reaches the file before the call returns: another reader sees it.
  ASSERT_EQ(f->writeAt(12, "ab", 2), FileError::None);
  // Writing at 12 past a 10-byte end leaves a two-byte hole, read back as zeros, and the length
  // becomes 14.
  EXPECT_EQ(test::readFile(utf8Path), std::string("0123456789\0\0ab", 14));
  int64_t n = 0;
  ASSERT_EQ(f->length(n), FileError::None);
  EXPECT_EQ(n, 14);
  ASSERT_EQ(f->setLength(4), FileError::None);
  EXPECT_EQ(test::readFile(utf8Path), "0123");
  // A negative position gives Seek.
  EXPECT_EQ(f->readAt(-1, buf, 1, got), FileError::Seek);

  // A second, read-only handle cannot write, and the contents stay "0123".
  auto ro = openOk(gbkPath, Access::ReadOnly);
  EXPECT_NE(ro->writeAt(0, "z", 1), FileError::None);
  EXPECT_EQ(test::readFile(utf8Path), "0123");
  // After close the handle reports itself closed, and reads give InvalidHandle.
  f->close();
  EXPECT_FALSE(f->isOpen());
  EXPECT_EQ(f->readAt(0, buf, 1, got), FileError::InvalidHandle);
}

// lock(pos, true) takes the single byte at pos, and false releases it. 16 and 17 do not conflict,
// WHOLE_FILE conflicts with any byte another handle holds, and bytes far past the end lock like
// any others.
TEST(PlatformFile, LocksExcludeAnotherHandleOfTheSameProcess) {
  TempDir dir;
  std::string path = dir.file("db");
  test::writeFile(path, std::string(100, 'x'));
  auto a = openOk(path, Access::ReadWrite);
  auto b = openOk(path, Access::ReadWrite);
  ASSERT_EQ(a->lock(16, true), FileError::None);
  EXPECT_EQ(a->lock(16, true), FileError::None);  // the same handle again: no conflict
  EXPECT_EQ(b->lock(16, true), FileError::LockViolation);
  EXPECT_EQ(b->lock(17, true), FileError::None);
  EXPECT_EQ(b->lock(WHOLE_FILE, true), FileError::LockViolation);
  EXPECT_EQ(a->lock(1'000'000, true), FileError::None);  // far beyond the end of the file
  EXPECT_EQ(b->lock(1'000'000, true), FileError::LockViolation);
  EXPECT_EQ(b->lock(0x7FFFFFFE, true), FileError::None);  // the last byte of WHOLE_FILE
  EXPECT_EQ(a->lock(WHOLE_FILE, true), FileError::LockViolation);
  ASSERT_EQ(a->lock(16, false), FileError::None);
  EXPECT_EQ(b->lock(16, true), FileError::None);
  // Closing one handle leaves the other's locks alone.
  a.reset();
  // c is a fresh handle; b still holds byte 16, so c is refused there.
  auto c = openOk(path, Access::ReadWrite);
  EXPECT_EQ(c->lock(16, true), FileError::LockViolation);
  EXPECT_EQ(c->lock(1'000'000, true), FileError::None);  // a's lock went with a
  // The sharing markers above 0x7FFFFFFF never meet a format lock.
  EXPECT_EQ(c->lockRange(0, WHOLE_FILE_LENGTH, false), FileError::None);
  EXPECT_EQ(c->lockRange(5, 0, true), FileError::Generic);  // no lock to infinity
}

// A read-only handle's byte lock is shared: another reader may take the same byte, but a writer
// can take neither that byte nor the whole file. Once the writer holds the whole file, a reader
// cannot lock any byte in it, such as 99.
TEST(PlatformFile, ReadOnlyHandleTakesASharedLockThatExcludesWriters) {
  TempDir dir;
  std::string path = dir.file("db");
  test::writeFile(path, std::string(100, 'x'));
  auto reader = openOk(path, Access::ReadOnly);
  auto reader2 = openOk(path, Access::ReadOnly);
  auto writer = openOk(path, Access::ReadWrite);
  ASSERT_EQ(reader->lock(16, true), FileError::None);
  EXPECT_EQ(writer->lock(16, true), FileError::LockViolation);
  EXPECT_EQ(writer->lock(WHOLE_FILE, true), FileError::LockViolation);
  EXPECT_EQ(reader2->lock(16, true), FileError::None);  // readers share
  ASSERT_EQ(reader->lock(16, false), FileError::None);
  ASSERT_EQ(reader2->lock(16, false), FileError::None);
  ASSERT_EQ(writer->lock(WHOLE_FILE, true), FileError::None);
  EXPECT_EQ(reader->lock(99, true), FileError::LockViolation);
}

TEST(PlatformFile, LocksExcludeAnotherProcess) {
  TempDir dir;
  std::string path = dir.file("db");
  test::writeFile(path, std::string(100, 'x'));
  auto parent = openOk(path, Access::ReadWrite);
  ASSERT_EQ(parent->lock(16, true), FileError::None);
  ASSERT_EQ(parent->lock(5000, true), FileError::None);
  // The child's exit code carries the FileError value of its lock call, or 100 when it cannot open
  // the file; a successful lock exits with 0.
  auto tryInChild = [&](int64_t pos, Access access) {
    return test::runInChild([&] {
      std::unique_ptr<File> f;
      if (linuxFileSystem().open(path.c_str(), access, SharingMode::Shared, f) != FileError::None) return 100;
      return static_cast<int>(f->lock(pos, true));
    }).exitCode;
  };
  const int violation = static_cast<int>(FileError::LockViolation);
  EXPECT_EQ(tryInChild(16, Access::ReadWrite), violation);
  EXPECT_EQ(tryInChild(16, Access::ReadOnly), violation);
  EXPECT_EQ(tryInChild(5000, Access::ReadWrite), violation);  // beyond the end
  EXPECT_EQ(tryInChild(WHOLE_FILE, Access::ReadWrite), violation);
  EXPECT_EQ(tryInChild(17, Access::ReadWrite), 0);
  // After the parent releases byte 16, a child can take it.
  ASSERT_EQ(parent->lock(16, false), FileError::None);
  EXPECT_EQ(tryInChild(16, Access::ReadWrite), 0);

  // A read-only opener's shared lock keeps a writer in another process out.
  auto reader = openOk(path, Access::ReadOnly);
  ASSERT_EQ(reader->lock(40, true), FileError::None);
  EXPECT_EQ(tryInChild(40, Access::ReadWrite), violation);
  EXPECT_EQ(tryInChild(40, Access::ReadOnly), 0);
}

// Each sharing mode of a first opener (in this process) against each access
// and mode of a second opener in another process.
TEST(PlatformFile, SharingModesHoldAgainstASecondProcess) {
  using A = Access;
  using M = SharingMode;
  // Every refusal in the table is SharingViolation, and the child reports the open's FileError as
  // its exit code.
  const FileError ok = FileError::None, refused = FileError::SharingViolation;
  const struct {
    A firstAccess;
    M firstMode;
    A secondAccess;
    M secondMode;
    FileError expected;
  } cases[] = {
      // Shared: anything but a second opener that denies what the first does.
      {A::ReadWrite, M::Shared, A::ReadOnly, M::Shared, ok},
      {A::ReadWrite, M::Shared, A::ReadWrite, M::Shared, ok},
      {A::ReadWrite, M::Shared, A::ReadOnly, M::DenyWrite, refused},  // someone writes
      {A::ReadOnly, M::Shared, A::ReadOnly, M::DenyWrite, ok},
      {A::ReadOnly, M::Shared, A::ReadWrite, M::DenyWrite, ok},
      {A::ReadOnly, M::Shared, A::ReadWrite, M::DenyRead, refused},   // someone reads
      {A::ReadOnly, M::Shared, A::ReadOnly, M::Exclusive, refused},
      // DenyRead: no second reader, and every opener reads.
      {A::ReadWrite, M::DenyRead, A::ReadOnly, M::Shared, refused},
      {A::ReadWrite, M::DenyRead, A::ReadWrite, M::Shared, refused},
      // DenyWrite: readers welcome, writers not.
      {A::ReadOnly, M::DenyWrite, A::ReadOnly, M::Shared, ok},
      {A::ReadOnly, M::DenyWrite, A::ReadWrite, M::Shared, refused},
      {A::ReadOnly, M::DenyWrite, A::ReadOnly, M::DenyWrite, ok},
      {A::ReadWrite, M::DenyWrite, A::ReadOnly, M::Shared, ok},
      {A::ReadWrite, M::DenyWrite, A::ReadOnly, M::DenyWrite, refused},  // first writes
      // Exclusive: nobody else.
      {A::ReadOnly, M::Exclusive, A::ReadOnly, M::Shared, refused},
      {A::ReadOnly, M::Exclusive, A::ReadWrite, M::Shared, refused},
      {A::ReadWrite, M::Exclusive, A::ReadOnly, M::Shared, refused},
      {A::ReadWrite, M::Exclusive, A::ReadWrite, M::Exclusive, refused},
  };
  TempDir dir;
  std::string path = dir.file("db");
  test::writeFile(path, "data");
  int row = 0;
  // For each row: open the first handle, try the second opener in a child and then in this
  // process, close both, and check that the child now gets in. Closing first before the next row
  // keeps the rows independent.
  for (const auto& c : cases) {
    ++row;
    auto first = openOk(path, c.firstAccess, c.firstMode);
    ASSERT_TRUE(first) << "row " << row;
    auto result = test::runInChild([&] {
      std::unique_ptr<File> f;
      return static_cast<int>(linuxFileSystem().open(path.c_str(), c.secondAccess, c.secondMode, f));
    });
    EXPECT_EQ(result.exitCode, static_cast<int>(c.expected)) << "row " << row;

    // A second handle of this process is refused just the same.
    std::unique_ptr<File> second;
    EXPECT_EQ(linuxFileSystem().open(path.c_str(), c.secondAccess, c.secondMode, second), c.expected)
        << "row " << row << " in-process";
    // second is closed before first, so the check after close sees no handle of this process.
    second.reset();
    // Once the first closes, the second opener gets in.
    first.reset();
    result = test::runInChild([&] {
      std::unique_ptr<File> f;
      return static_cast<int>(linuxFileSystem().open(path.c_str(), c.secondAccess, c.secondMode, f));
    });
    EXPECT_EQ(result.exitCode, 0) << "row " << row << " after close";
  }
}

// Exclusive openers racing in several processes: whoever gets in is alone,
// so an unprotected read-modify-write of a counter loses no increment.
TEST(PlatformFile, RacingExclusiveOpenersNeverOverlap) {
  TempDir dir;
  std::string path = dir.file("db");
  std::string counter = dir.file("counter");
  test::writeFile(path, "data");
  test::writeFile(counter, std::string(8, '\0'));
  // Each worker makes 60 tries. A refused exclusive open sleeps briefly and counts nothing. The
  // sleep between reading and writing the counter widens the window in which an overlapping opener
  // would lose an increment. Both handles close at the end of each iteration, which gives up
  // exclusivity.
  auto worker = [&] {
    int successes = 0;
    for (int i = 0; i < 60; ++i) {
      std::unique_ptr<File> f, c;
      if (linuxFileSystem().open(path.c_str(), Access::ReadWrite, SharingMode::Exclusive, f) != FileError::None) {
        usleep(200);
        continue;
      }
      if (linuxFileSystem().open(counter.c_str(), Access::ReadWrite, SharingMode::Shared, c) != FileError::None) {
        // 255 marks a failed open of the counter and cannot be mistaken for a success count, which
        // is at most 60.
        return 255;
      }
      int64_t value = 0, got = 0;
      c->readAt(0, &value, 8, got);
      usleep(300);
      ++value;
      c->writeAt(0, &value, 8);
      ++successes;
    }
    return successes;
  };
  // The children run at the same time (runInChild waits for each in turn).
  std::vector<pid_t> children;
  for (int k = 0; k < 4; ++k) {
    pid_t pid = fork();
    // _exit skips the exit handlers and stream flushing that the child inherited from this
    // process.
    if (pid == 0) _exit(worker());
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  std::vector<int> counts;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    counts.push_back(WEXITSTATUS(status));
  }
  int64_t total = 0;
  for (int n : counts) {
    ASSERT_GE(n, 0);
    ASSERT_NE(n, 255);
    total += n;
  }
  // The counter's 8 bytes are read back in the same native order the workers wrote them, and they
  // must equal the summed successes.
  std::string bytes = test::readFile(counter);
  int64_t stored = 0;
  std::memcpy(&stored, bytes.data(), 8);
  EXPECT_GT(total, 0);
  EXPECT_EQ(stored, total);
}

// A refused opener leaves no marker behind that would refuse others.
TEST(PlatformFile, RefusedOpenLeavesNoMarks) {
  TempDir dir;
  std::string path = dir.file("db");
  test::writeFile(path, "data");
  // A shared reader refuses an exclusive writer; afterwards a shared writer must still get in.
  auto reader = openOk(path, Access::ReadOnly, SharingMode::Shared);
  std::unique_ptr<File> f;
  ASSERT_EQ(linuxFileSystem().open(path.c_str(), Access::ReadWrite, SharingMode::Exclusive, f),
            FileError::SharingViolation);
  auto writer = openOk(path, Access::ReadWrite, SharingMode::Shared);
  EXPECT_TRUE(writer);
}

// Creating never replaces a file; the new file is open for reading and
// writing, with the permissions asked less the umask.
TEST(PlatformFile, CreateIsExclusiveAndKeepsItsPermissions) {
  TempDir dir(test::utf8("新目录"));
  std::string gbkPath = test::gbk(dir.file(test::utf8("日志.edb")));
  // umask 022 removes group write from 0664, giving 0644. The old mask is restored right after the
  // create.
  mode_t oldMask = ::umask(022);
  std::unique_ptr<File> f;
  EXPECT_EQ(linuxFileSystem().create(gbkPath.c_str(), 0664, f), FileError::None);
  ::umask(oldMask);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->access(), Access::ReadWrite);
  ASSERT_EQ(f->writeAt(0, "journal", 7), FileError::None);
  EXPECT_EQ(f->sync(), FileError::None);
  FileInfo info;
  ASSERT_EQ(linuxFileSystem().stat(gbkPath.c_str(), info), FileError::None);
  EXPECT_EQ(info.kind, FileKind::Regular);
  EXPECT_EQ(info.permissions, 0644u);
  EXPECT_EQ(info.size, 7);

  // A second create of the same name gives Exists, no handle, and unchanged bytes.
  std::unique_ptr<File> again;
  EXPECT_EQ(linuxFileSystem().create(gbkPath.c_str(), 0644, again), FileError::Exists);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(test::readFile(test::utf8(gbkPath)), "journal");  // untouched
  // A missing parent directory and an empty name both give NotFound.
  EXPECT_EQ(linuxFileSystem().create(test::gbk(dir.file("no/such")).c_str(), 0644, again),
            FileError::NotFound);
  EXPECT_EQ(linuxFileSystem().create("", 0644, again), FileError::NotFound);
}

TEST(PlatformFile, RemoveRenameAndSyncDirectory) {
  TempDir dir;
  FileSystem& fs = linuxFileSystem();
  test::writeFile(dir.file("a"), "A");
  test::writeFile(dir.file("b"), "B");
  // rename replaces an existing target, and renaming a missing source gives NotFound.
  // syncDirectory refuses a regular file with BadPath and a missing name with NotFound. Removing a
  // name a second time gives NotFound.
  EXPECT_EQ(fs.rename(dir.file("a").c_str(), dir.file("b").c_str()), FileError::None);
  EXPECT_FALSE(test::fileExists(dir.file("a")));
  EXPECT_EQ(test::readFile(dir.file("b")), "A");  // replaced
  EXPECT_EQ(fs.rename(dir.file("a").c_str(), dir.file("c").c_str()), FileError::NotFound);
  EXPECT_EQ(fs.syncDirectory(dir.path().c_str()), FileError::None);
  EXPECT_EQ(fs.syncDirectory(dir.file("b").c_str()), FileError::BadPath);  // not a directory
  EXPECT_EQ(fs.syncDirectory(dir.file("none").c_str()), FileError::NotFound);
  EXPECT_EQ(fs.remove(dir.file("b").c_str()), FileError::None);
  EXPECT_FALSE(test::fileExists(dir.file("b")));
  EXPECT_EQ(fs.remove(dir.file("b").c_str()), FileError::NotFound);
}

// stat tells the kind of a name without opening it, so a FIFO with no
// writer cannot block it.
TEST(PlatformFile, StatTellsTheKindWithoutOpening) {
  TempDir dir;
  test::writeFile(dir.file("plain"), "x");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("plain", dir.file("link").c_str()), 0);
  const struct {
    std::string path;
    FileError error;
    FileKind kind;
  } cases[] = {
      {dir.file("plain"), FileError::None, FileKind::Regular},
      {dir.file("link"), FileError::None, FileKind::Regular},  // the link is followed
      {dir.path(), FileError::None, FileKind::Directory},
      {dir.file("fifo"), FileError::None, FileKind::Other},
      {"/dev/null", FileError::None, FileKind::Other},
      {dir.file("missing"), FileError::NotFound, FileKind::Regular},
      {dir.file("plain/below"), FileError::BadPath, FileKind::Regular},
  };
  // The kind is checked only for rows that expect no error. A missing name gives NotFound, a file
  // used as a directory gives BadPath, and /dev/null counts as Other.
  for (const auto& c : cases) {
    FileInfo info;
    EXPECT_EQ(linuxFileSystem().stat(c.path.c_str(), info), c.error) << c.path;
    if (c.error == FileError::None) {
      EXPECT_EQ(info.kind, c.kind) << c.path;
    }
  }
}

TEST(AbsolutePath, LexicalResolution) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working directory is turned into GBK because absolutePath works on GBK bytes. It is
  // cleared when it is "/" so that the expected "/x.edb" has a single slash.
  std::string here = test::gbk(cwd);
  if (here == "/") here.clear();
  // ".." above the root stays at the root, and trailing and doubled slashes are dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"/a/./b/../c", "/a/c"},
      {"/a//b/", "/a/b"},
      {"/../..", "/"},
      {"/", "/"},
      {"x.edb", here + "/x.edb"},
      {"./d/../x.edb", here + "/x.edb"},
      {"/数据/./文件.edb", "/数据/文件.edb"},  // GBK bytes kept as they are
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(std::string(absolutePath(in.c_str()).view()), out) << in;
}

TEST(AbsolutePath, ParentDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The parent of a top-level file is "/". "." and ".." are resolved before the last component is
  // dropped, and a bare name's parent is the working directory in GBK.
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b/c.edb", "/a/b"},
      {"/c.edb", "/"},
      {"/a/./b/../c.edb", "/a"},
      {"c.edb", test::gbk(cwd)},
      {"/数据/文件.edb", "/数据"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(std::string(parentDirectory(in.c_str()).view()), out) << in;
  }
}

}  // namespace
}  // namespace sgb
