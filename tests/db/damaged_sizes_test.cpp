// A header whose record size, or a descriptor whose text size, was damaged
// to nearly 2 GiB: reads, finds, adds and purges fail with their statuses
// and never ask for memory of that size.  Each case runs in a child process
// whose address space is limited, so a huge allocation ends it.

#include <sys/resource.h>

#include "db/status.h"
#include "tests/db/records_fixture.h"

namespace sgb::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif
#else
constexpr bool UNDER_ASAN = false;
#endif

class DamagedSizesTest : public RecordsTest {
 protected:
  void SetUp() override {
    if (UNDER_ASAN) GTEST_SKIP() << "the address space limit does not suit the sanitizer";
  }

  // Runs fn with at most 256 MiB of address space; its result is the
  // child's exit code.
  static int limited(const std::function<int()>& fn) {
    ProcessResult r = runInChild([&] {
      struct rlimit limit = {256u << 20, 256u << 20};
      if (setrlimit(RLIMIT_AS, &limit) != 0) return 90;
      // A refused allocation must end the child here, not unwind into the
      // test program's own copy of the test.
      try {
        return fn();
      } catch (...) {
        return 91;
      }
    });
    return r.signal != 0 ? 100 + r.signal : r.exitCode;
  }
};

TEST_F(DamagedSizesTest, HugeRecordAndTextSizes) {
  std::string path = create({{"n", FieldType::Int, 0}, {"t", FieldType::Text, 10}});
  patchInt(path, 24, 0x7FFFFFF0);             // recordSize
  patchInt(path, 116 + 72 + 28, 0x7FFFFF00);  // the text field's size
  open(path);
  // No record: every command meets the end of the file.
  EXPECT_EQ(limited([] {
              Value v = readField(2);
              return dbStatus() == Status::SeekFailed ? 0 : 1;
            }),
            0);
  EXPECT_EQ(limited([] { return !findRecord(Value::logical(true)) && dbStatus() == 0 ? 0 : 1; }),
            0);
  EXPECT_EQ(limited([] {
              return !addValues({Value::intValue(1)}) && dbStatus() == Status::DiskFull ? 0 : 1;
            }),
            0);
  // A count that the file does not hold.
  patchInt(path, 16, 3);
  EXPECT_EQ(limited([] {
              currentDatabase()->cursor = 0;
              Value v = readField(2);
              return dbStatus() == Status::SeekFailed ? 0 : 1;
            }),
            0);
  EXPECT_EQ(limited([] {
              currentDatabase()->cursor = 0;
              return !findRecord(Value::logical(true)) && dbStatus() == Status::ReadRecordFailed
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(limited([] {
              return !purgeDeletedRecords() && dbStatus() == Status::ReadRecordFailed ? 0 : 1;
            }),
            0);
  EXPECT_EQ(intAt(path, 16), 3);  // nothing was removed, so nothing written
}

// A record size below the serial's 4 bytes: nothing is written outside the
// record image (the sanitizer build shows it), the add fails.
TEST(DamagedRecordSize, TooSmallForTheSerial) {
  TempDir dir;
  std::string path = dir.file("s.EDB");
  ASSERT_EQ(createDatabaseFiles(path.c_str(), {{"b", FieldType::Byte, 0}}, nullptr), 0);
  patchInt(path, 24, 2);
  ASSERT_EQ(openDatabase(path.c_str()), 0);
  EXPECT_FALSE(addValues({}));
  EXPECT_EQ(dbStatus(), Status::WriteRecordFailed);
  EXPECT_EQ(fileSize(path), 116 + 72);
  closeDatabase();
}

}  // namespace
}  // namespace sgb::test
