// Databases for the record tests: made in a fresh directory, opened as the
// current database, and every piece of the engine's process-wide state put
// back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "db/add_record.h"
#include "db/create_database.h"
#include "db/cursor.h"
#include "db/database.h"
#include "db/delete_purge.h"
#include "db/find.h"
#include "db/format.h"
#include "db/locks.h"
#include "db/platform_file.h"
#include "db/status.h"
#include "tests/support/db_walk.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/support.h"
#include "value/value.h"

namespace sgb::test {

inline Value textValue(const std::string& gbkBytes) { return Value::textCopy(gbkBytes); }

inline std::string textOf(const Value& v) {
  return v.textData() == nullptr ? std::string() : std::string(v.textData());
}

inline std::string bytesOf(const Value& v) {
  const BytesBlock* b = v.bytesBlock();
  return std::string(reinterpret_cast<const char*>(bytesBlockData(b)),
                     static_cast<size_t>(bytesBlockLength(b)));
}

inline bool addValues(std::initializer_list<Value> values) {
  std::vector<Value> v(values);
  return addRecord(v);
}

inline void patchFile(const std::string& path, int64_t pos, const std::string& bytes) {
  std::string content = readFile(path);
  if (content.size() < static_cast<size_t>(pos) + bytes.size()) {
    content.resize(static_cast<size_t>(pos) + bytes.size(), '\0');
  }
  content.replace(static_cast<size_t>(pos), bytes.size(), bytes);
  writeFile(path, content);
}

inline void patchInt(const std::string& path, int64_t pos, int32_t value) {
  uint8_t b[4];
  putInt32(b, value);
  patchFile(path, pos, std::string(reinterpret_cast<char*>(b), 4));
}

inline int32_t intAt(const std::string& path, int64_t pos) {
  std::string content = readFile(path);
  if (content.size() < static_cast<size_t>(pos) + 4) return INT32_MIN;
  return getInt32(reinterpret_cast<const uint8_t*>(content.data()) + pos);
}

class RecordsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    faults.clearFaults();  // nothing armed fails the close
    closeAll();
    lockWaitTimeout = 0;
  }

  // Closes every open database as a program does (an empty journal goes).
  static void closeAll() {
    OpenDatabaseTable& table = openDatabaseTable();
    while (!table.databases.empty()) {
      table.current = 0;
      closeDatabase();
    }
    table.current = -1;
  }

  // Creates the database (main path completed with "EDB"); returns its path.
  std::string create(const std::vector<NewField>& fields, const std::string& name = "t",
                     const char* password = nullptr) {
    std::string path = dir_.file(name);
    EXPECT_EQ(createDatabaseFiles(path.c_str(), fields, password), 0);
    return completeDatabaseName(path);
  }

  std::string auxOf(const std::string& mainPath) { return auxiliaryFileName(mainPath); }

  void open(const std::string& path, int32_t mode = 1, const char* password = nullptr) {
    ASSERT_EQ(openDatabase(path.c_str(), nullptr, false, mode, password), 0) << path;
  }

  DatabaseFile& db() { return *currentDatabase(); }

  // Every file the test opens goes through it; its counters start at zero.
  InstalledFaults faults;
  TempDir dir_;
};

}  // namespace sgb::test
