// Small databases made inside a test, and a fixture that leaves the engine's
// process-wide state (open table, lock wait, prompt, file system) as it found it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/cipher_file.h"
#include "db/create_database.h"
#include "db/database.h"
#include "db/format.h"
#include "db/locks.h"
#include "db/platform_file.h"
#include "db/status.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/support.h"

namespace sgb::test {

// One int field: recordSize 8, dataStart 188.
inline const std::vector<NewField> INT_FIELDS = {{"n", FieldType::Int, 0}};
inline constexpr int64_t INT_DATA_START = 188;
inline constexpr int32_t INT_RECORD_SIZE = 8;
// An int and a memo field: recordSize 12, dataStart 260, with an EDT file.
inline const std::vector<NewField> MEMO_FIELDS = {{"n", FieldType::Int, 0},
                                                   {"m", FieldType::Memo, 0}};

// Byte offsets of the first field descriptor's parts.
inline constexpr int64_t FIELD1_NAME = 116;
inline constexpr int64_t FIELD1_TYPE = 136;
inline constexpr int64_t FIELD1_OFFSET = 140;
inline constexpr int64_t FIELD1_SIZE = 144;

inline void patchBytes(const std::string& path, int64_t pos, const std::string& bytes) {
  std::string content = readFile(path);
  if (content.size() < static_cast<size_t>(pos) + bytes.size()) {
    content.resize(static_cast<size_t>(pos) + bytes.size(), '\0');
  }
  content.replace(static_cast<size_t>(pos), bytes.size(), bytes);
  writeFile(path, content);
}

inline void patchInt32(const std::string& path, int64_t pos, int32_t value) {
  uint8_t bytes[4];
  putInt32(bytes, value);
  patchBytes(path, pos, std::string(reinterpret_cast<char*>(bytes), 4));
}

inline int32_t fileInt32(const std::string& path, int64_t pos) {
  std::string content = readFile(path);
  if (content.size() < static_cast<size_t>(pos) + 4) return INT32_MIN;
  return getInt32(reinterpret_cast<const uint8_t*>(content.data()) + pos);
}

inline void resizeFile(const std::string& path, int64_t size) {
  std::string content = readFile(path);
  content.resize(static_cast<size_t>(size), '\x5A');
  writeFile(path, content);
}

// The status another process sees when it locks (or releases) one position
// of the file through a handle of its own.
inline int32_t lockFromOtherProcess(const std::string& path, int64_t position) {
  ProcessResult r = runInChild([&] {
    std::unique_ptr<CipherFile> file;
    if (CipherFile::open(path.c_str(), Access::ReadWrite, SharingMode::Shared, file) !=
        FileError::None) {
      return 200;
    }
    int32_t status = lockRegion(*file, position, true);
    return status == 0 ? 0 : -status;
  });
  if (r.exitCode == 200 || r.exitCode < 0) return 1;  // no answer
  return -r.exitCode;
}

class DatabaseTest : public ::testing::Test {
 protected:
  void TearDown() override {
    faults.clearFaults();  // nothing armed fails the close
    OpenDatabaseTable& table = openDatabaseTable();
    table.databases.clear();
    table.current = -1;
    lockWaitTimeout = 0;
    setPasswordPrompt(nullptr);
  }

  // Creates name (completed with "EDB") in the test's directory; returns
  // the main file's path.
  std::string create(const std::string& name, const std::vector<NewField>& fields = INT_FIELDS,
                     const char* password = nullptr) {
    std::string path = dir_.file(name);
    EXPECT_EQ(createDatabaseFiles(path.c_str(), fields, password), 0) << path;
    return completeDatabaseName(path);
  }

  DatabaseFile& database(int32_t index = -1) {
    OpenDatabaseTable& table = openDatabaseTable();
    return *table.databases.at(index < 0 ? table.current : index);
  }

  // Every file the test opens goes through it; its counters start at zero.
  InstalledFaults faults;
  TempDir dir_;
};

}  // namespace sgb::test
