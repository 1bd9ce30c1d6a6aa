// A file's stage against a model of the bytes: random writes, growths and
// cuts, staged whole or with the appends beyond the old length written
// straight to the file from a random step on (the way a long batch goes).
// Every read through the stage sees the model's bytes; after apply the
// file holds exactly them; and until then nothing below the old length
// has changed on disk.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "db/file_stage.h"
#include "db/file_system.h"
#include "tests/support/support.h"

namespace sgb::test {
namespace {

constexpr int64_t OLD_LENGTH = 3000;

std::string contentOf(File& file) {
  int64_t length = 0;
  EXPECT_EQ(file.length(length), FileError::None);
  std::string bytes(static_cast<size_t>(length), '\0');
  int64_t got = 0;
  EXPECT_EQ(file.readAt(0, bytes.data(), length, got), FileError::None);
  return bytes;
}

TEST(FileStageTest, ReadsAndAppliesWhatTheModelHolds) {
  TempDir dir;
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::mt19937 random(static_cast<unsigned>(run));
    const std::string path = dir.file("f" + std::to_string(run));
    std::unique_ptr<File> file;
    ASSERT_EQ(fileSystem().create(path.c_str(), 0600, file), FileError::None);
    std::string model(static_cast<size_t>(OLD_LENGTH), '\0');
    for (char& c : model) c = static_cast<char>('a' + random() % 26);
    ASSERT_EQ(file->writeAt(0, model.data(), OLD_LENGTH), FileError::None);
    const std::string old = model;

    FileStage stage(*file, OLD_LENGTH);
    const int directFrom = run % 2 == 0 ? -1 : static_cast<int>(random() % 30);
    for (int step = 0; step < 30; ++step) {
      if (step == directFrom) {
        ASSERT_EQ(stage.appendDirect(), FileError::None);
      }
      const int op = static_cast<int>(random() % 10);
      const int64_t length = static_cast<int64_t>(model.size());
      if (op < 6) {  // a write: inside, across the old length, or at the end
        const int64_t pos = op < 3 ? static_cast<int64_t>(random() % (length + 1))
                                   : OLD_LENGTH - 50 + static_cast<int64_t>(random() % 100);
        const int64_t n = 1 + static_cast<int64_t>(random() % 700);
        std::string bytes(static_cast<size_t>(n), '\0');
        for (char& c : bytes) c = static_cast<char>('A' + random() % 26);
        ASSERT_EQ(stage.write(pos, bytes.data(), n), FileError::None);
        if (static_cast<int64_t>(model.size()) < pos + n) model.resize(static_cast<size_t>(pos + n), '\0');
        model.replace(static_cast<size_t>(pos), static_cast<size_t>(n), bytes);
      } else if (op < 8) {  // the length: grown, or cut (now and then below the old one)
        const int64_t n = op == 6 ? length + static_cast<int64_t>(random() % 5000)
                                  : OLD_LENGTH - 200 + static_cast<int64_t>(random() % 1000);
        ASSERT_EQ(stage.setLength(n), FileError::None);
        model.resize(static_cast<size_t>(n), '\0');
      } else {  // a read anywhere, also past the end
        const int64_t pos = static_cast<int64_t>(random() % (length + 10));
        const int64_t n = 1 + static_cast<int64_t>(random() % 900);
        std::string bytes(static_cast<size_t>(n), '?');
        int64_t got = -1;
        ASSERT_EQ(stage.read(pos, bytes.data(), n, got), FileError::None);
        const std::string want = pos < length ? model.substr(static_cast<size_t>(pos), static_cast<size_t>(n)) : "";
        ASSERT_EQ(got, static_cast<int64_t>(want.size()));
        ASSERT_EQ(bytes.substr(0, want.size()), want);
      }
      ASSERT_EQ(stage.length(), static_cast<int64_t>(model.size()));
    }
    // Below the old length the disk holds the old bytes until the commit.
    ASSERT_EQ(contentOf(*file).substr(0, static_cast<size_t>(OLD_LENGTH)), old);
    ASSERT_EQ(stage.apply(), FileError::None);
    ASSERT_EQ(contentOf(*file), model);
  }
}

}  // namespace
}  // namespace sgb::test
