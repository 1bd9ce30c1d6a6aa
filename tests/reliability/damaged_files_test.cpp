// Damaged files that the fuzz target turned up: each must be handled with
// a status or a finding, never a read outside a buffer (the sanitizer build
// runs these too).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/add_record.h"
#include "db/check.h"
#include "db/create_database.h"
#include "db/cursor.h"
#include "db/database.h"
#include "db/delete_purge.h"
#include "db/format.h"
#include "db/status.h"
#include "tests/support/support.h"
#include "value/value.h"

namespace sgb::test {
namespace {

void patchInt32(const std::string& path, int64_t pos, int32_t value) {
  std::string bytes = readFile(path);
  ASSERT_GE(bytes.size(), static_cast<size_t>(pos + 4));
  uint8_t b[4];
  putInt32(b, value);
  bytes.replace(static_cast<size_t>(pos), 4, reinterpret_cast<const char*>(b), 4);
  writeFile(path, bytes);
}

class DamagedFilesTest : public ::testing::Test {
 protected:
  void TearDown() override { closeDatabase(); }
  TempDir dir_;
};

// A record size below 4 leaves a record no room for its serial: the check
// says so, and a purge finds no deletion mark in such records.  Both used to
// read the serial of the last record past the end of their buffer.
TEST_F(DamagedFilesTest, RecordSmallerThanItsSerial) {
  const std::string path = completeDatabaseName(dir_.file("small"));
  ASSERT_EQ(createDatabaseFiles(path.c_str(), {{"n", FieldType::Int, 0}}, nullptr), 0);
  ASSERT_EQ(openDatabase(path.c_str()), 0);
  for (int i = 0; i < 3; ++i) {
    std::vector<Value> v{Value::intValue(-1)};  // bytes ff: negative when misread
    ASSERT_TRUE(addRecord(v));
  }
  closeDatabase();
  // 3 records of 8 bytes read as 8 records of 3 bytes.
  patchInt32(path, 24, 3);
  patchInt32(path, 16, 8);

  ASSERT_EQ(openDatabase(path.c_str()), 0);
  CheckReport report = checkDatabase(*currentDatabase());
  EXPECT_EQ(report.status, 0);
  ASSERT_TRUE(report.corrupt());
  bool named = false;
  for (const CheckFinding& f : report.findings) {
    named = named || f.message.find("recordSize 3") != std::string::npos;
  }
  EXPECT_TRUE(named);

  const std::string before = readFile(path);
  EXPECT_TRUE(purgeDeletedRecords()) << dbStatus();
  EXPECT_EQ(readFile(path), before);

  // Marking one would write a 4-byte serial over the next record: refused.
  ASSERT_TRUE(goToRecord(2));
  EXPECT_FALSE(deleteRecord());
  EXPECT_EQ(dbStatus(), Status::ReadRecordFailed);
  EXPECT_EQ(readFile(path), before);
}

}  // namespace
}  // namespace sgb::test
