// A listing gives every record exactly as its serial read and one readField
// per field give it, whatever the file holds: deleted records, empty,
// long, scattered and damaged chains, in every sharing mode, plain or
// protected.  Against real processes it excludes what the per-record
// protocol excludes: a record or an auxiliary block that another process
// holds (as a writer does, writing it meanwhile) is never read while it is
// held, and two listings never fail each other, also while a third process
// adds.

#include "tests/db/records_fixture.h"
#include "tests/support/concurrent_child.h"
#include "tests/support/lock_holder.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "db/raw_reads.h"
#include "db/record_listing.h"

namespace sgb::test {
namespace {

const std::vector<NewField> FIELDS = {{"n", FieldType::Int, 0},
                                      {"t", FieldType::Text, 16},
                                      {"m", FieldType::Memo, 0},
                                      {"b", FieldType::Bytes, 0},
                                      {"d", FieldType::DateTime, 0}};
const std::vector<int32_t> ALL = {1, 2, 3, 4, 5};

std::string memoFor(int32_t n) {
  static const int32_t lengths[] = {0, 7, 499, 500, 501, 1001, 2300, 30};
  return std::string(static_cast<size_t>(lengths[n % 8]), static_cast<char>('a' + n % 26));
}

bool addNumbered(int32_t n) {
  std::string bytes;  // a byte set with zeros in it, or empty
  if (n % 3 != 0) bytes = std::string(1, '\0') + "\1" + std::to_string(n);
  return addValues({Value::intValue(n), textValue("t" + std::to_string(n)), textValue(memoFor(n)),
                    Value::bytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<int32_t>(bytes.size())),
                    Value::dateTime(40000.25 + n)});
}

// Everything a value holds, for comparing two values byte for byte.
std::string describe(const Value& v) {
  std::string s = std::to_string(static_cast<int64_t>(v.type())) + ":";
  s.append(reinterpret_cast<const char*>(v.payload()), 8);
  if (v.type() == TypeCode::Text) s += "text:" + textOf(v);
  if (v.type() == TypeCode::Bytes) s += "bytes:" + bytesOf(v);
  return s;
}

// Record r as the per-record commands read it.
std::vector<std::string> readByCommands(DatabaseFile& db, int32_t r, int32_t& serialStatus) {
  std::vector<std::string> out;
  int32_t serial = 0;
  serialStatus = readRecordSerial(db, r, serial);
  if (serialStatus != 0) return out;
  out.push_back("serial " + std::to_string(serial));
  db.cursor = r;
  for (int32_t f : ALL) {
    Value v = readField(f);
    out.push_back(describe(v) + " status " + std::to_string(dbStatus()));
  }
  return out;
}

std::vector<std::string> describe(const RecordValues& record) {
  std::vector<std::string> out{"serial " + std::to_string(record.serial)};
  for (size_t i = 0; i < record.values.size(); ++i) {
    out.push_back(describe(record.values[i]) + " status " + std::to_string(record.statuses[i]));
  }
  return out;
}

class RecordListingTest : public RecordsTest {
 protected:
  // Writes bytes at pos through the database's encipherment, as a writer of
  // this system would (the damage a crash or another program may leave).
  void patchThrough(const std::string& file, const char* password, int64_t pos,
                    const std::string& bytes) {
    std::unique_ptr<CipherFile> f;
    ASSERT_EQ(CipherFile::open(file.c_str(), Access::ReadWrite, SharingMode::Shared, f),
              FileError::None);
    f->setPassword(password);
    ASSERT_EQ(f->write(pos, bytes.data(), static_cast<int64_t>(bytes.size())), FileError::None);
  }
  void patchIntThrough(const std::string& file, const char* password, int64_t pos, int32_t value) {
    uint8_t b[4];
    putInt32(b, value);
    patchThrough(file, password, pos, std::string(reinterpret_cast<char*>(b), 4));
  }

  int64_t fieldPosition(int32_t r, int32_t f) {
    return db().recordPosition(r) + db().fields[static_cast<size_t>(f - 1)].offset;
  }
  // The record, skip matches on, whose field 1 passes.
  template <typename Pass>
  int32_t recordWhere(Pass pass, int32_t skip) {
    for (int32_t r = 0;; ++r) {
      db().cursor = r;
      const Value n = readField(1);
      if (dbStatus() != 0) {
        ADD_FAILURE() << "no such record";
        return 0;
      }
      if (pass(n.asInt()) && skip-- == 0) return r;
    }
  }
  int32_t firstBlock(int32_t r, int32_t f) {
    db().cursor = r;
    std::vector<uint8_t> bytes;
    const FieldDescriptor memo = db().fields[static_cast<size_t>(f - 1)];
    FieldDescriptor asInt = memo;
    asInt.type = static_cast<int32_t>(FieldType::Int);
    EXPECT_EQ(readFieldBytes(db(), asInt, bytes), 0);
    return getInt32(bytes.data());
  }

  // 40 records: chains of every length, chains that free blocks scattered
  // (a purge freed them, later adds took them), records marked deleted, and
  // damaged chains and a date that is not a number.
  std::string makeFixture(const char* password) {
    const std::string path = create(FIELDS, "fixture", password);
    open(path, 1, password);
    for (int32_t n = 0; n < 30; ++n) EXPECT_TRUE(addNumbered(n));
    for (int32_t r : {20, 12, 5, 3}) {
      db().cursor = r;
      EXPECT_TRUE(deleteRecord());
    }
    EXPECT_TRUE(purgeDeletedRecords());
    for (int32_t n = 30; n < 44; ++n) EXPECT_TRUE(addNumbered(n));
    for (int32_t r : {0, 9, 39}) {
      db().cursor = r;
      EXPECT_TRUE(deleteRecord());
    }
    // The damage: a chain that links to itself, a block whose length is
    // above 500, a first block past the file, a date that is no number.
    auto longMemo = [](int32_t n) { return memoFor(n).size() > 1000; };
    const int32_t loop = firstBlock(recordWhere(longMemo, 0), 3);
    const int32_t length = firstBlock(recordWhere(longMemo, 1), 3);
    const int64_t past = fieldPosition(recordWhere([](int32_t n) { return n % 3 != 0; }, 2), 4);
    const int64_t date = fieldPosition(8, 5);
    closeAll();
    const std::string aux = auxOf(path);
    patchIntThrough(aux, password, int64_t{loop} * 512 + 4, loop);
    patchIntThrough(aux, password, int64_t{length} * 512 + 8, 600);
    patchIntThrough(path, password, past, 1 << 20);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::string nanBytes(8, '\0');
    std::memcpy(nanBytes.data(), &nan, 8);
    patchThrough(path, password, date, nanBytes);
    closeAll();
    return path;
  }
};

TEST_F(RecordListingTest, GivesWhatTheCommandsGiveInEveryMode) {
  struct Case {
    const char* what;
    const char* password;
    int32_t mode;
  } cases[] = {{"shared", nullptr, 1}, {"exclusive", nullptr, 4}, {"protected, shared", "pw", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = makeFixture(c.password);
    open(path, c.mode, c.password);
    int32_t count = 0;
    ASSERT_EQ(readRecordCount(db(), count), 0);
    ASSERT_EQ(count, 40);
    db().cursor = 17;

    std::vector<std::vector<std::string>> listed;
    std::vector<int32_t> numbers;
    EXPECT_EQ(listRecords(db(), 0, count, ALL,
                          [&](RecordValues& r) {
                            numbers.push_back(r.record);
                            listed.push_back(describe(r));
                            return true;
                          }),
              0);
    EXPECT_EQ(db().cursor, 17);
    EXPECT_TRUE(db().heldLocks.empty());
    ASSERT_EQ(listed.size(), 40u);
    int32_t unreadable = 0, deleted = 0;
    for (int32_t r = 0; r < count; ++r) {
      int32_t serialStatus = 0;
      EXPECT_EQ(listed[r], readByCommands(db(), r, serialStatus)) << r;
      EXPECT_EQ(numbers[r], r);
      for (const std::string& v : listed[r]) unreadable += v.find("status -59") != std::string::npos;
      deleted += listed[r][0].find("serial -") == 0;
    }
    EXPECT_EQ(unreadable, 3);  // the fixture's damage shows, and only there
    EXPECT_EQ(deleted, 3);
    closeAll();
    std::filesystem::remove(path);
    std::filesystem::remove(auxOf(path));
  }
}

TEST_F(RecordListingTest, RunsOfRecordsAndTheirEnds) {
  const std::string path = makeFixture(nullptr);
  open(path);
  struct Case {
    int32_t first, end, stopAfter;  // stopAfter: take says no after that many (-1 never)
    int32_t status;
    std::vector<int32_t> records;
  } cases[] = {
      {38, 40, -1, 0, {38, 39}},
      {39, 42, -1, Status::NoCurrentRecord, {39}},  // past the record count
      {40, 41, -1, Status::NoCurrentRecord, {}},
      {-1, 1, -1, Status::NoCurrentRecord, {}},
      {5, 5, -1, 0, {}},
      {10, 40, 2, 0, {10, 11}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> records;
    EXPECT_EQ(listRecords(db(), c.first, c.end, {2},
                          [&](RecordValues& r) {
                            records.push_back(r.record);
                            return static_cast<int32_t>(records.size()) != c.stopAfter;
                          }),
              c.status)
        << c.first;
    EXPECT_EQ(records, c.records) << c.first;
  }
}

constexpr int32_t RECORDS = 300;  // within one group of records
constexpr int32_t HELD = 150;

std::string textFor(int32_t n) { return "t" + std::to_string(n); }
std::string remarkFor(int32_t n) {  // one or two blocks
  return std::string(static_cast<size_t>(20 + n % 700), 'r') + std::to_string(n);
}

bool addSimple(int32_t n) {
  return addValues({Value::intValue(n), textValue(textFor(n)), textValue(remarkFor(n))});
}

// Lists records 0 .. count - 1 and checks every one: its number, text and
// remark belong together.  0, or what went wrong.
int listAndCheck(DatabaseFile& db, int32_t& count) {
  if (readRecordCount(db, count) != 0) return 20;
  int32_t next = 0;
  int result = 0;
  const int32_t status = listRecords(db, 0, count, {1, 2, 3}, [&](RecordValues& r) {
    const int32_t n = r.values[0].asInt();
    if (r.record != next++ || n != r.record) result = 21;
    if (textOf(r.values[1]) != textFor(n) || textOf(r.values[2]) != remarkFor(n)) result = 22;
    for (int32_t s : r.statuses) {
      if (s != 0) result = 23;
    }
    return true;
  });
  if (status != 0) return 30;
  if (next != count) return 24;
  return result;
}

class ListingLocksTest : public RecordsTest {
 protected:
  void SetUp() override {
    path_ = create({{"n", FieldType::Int, 0}, {"t", FieldType::Text, 16}, {"m", FieldType::Memo, 0}});
    open(path_);
    for (int32_t i = 0; i < RECORDS; ++i) ASSERT_TRUE(addSimple(i));
  }
  std::string path_;
};

// Another process locks a byte, writes rubbish into bytes it covers, and
// after a while puts them back and lets go: a reader that kept the lock
// rules never sees the rubbish.
struct Scribbler {
  std::string file;
  int64_t lockAt;
  int64_t writeAt;
  int32_t length;
  int holdMs;
  int operator()(ChildChannel& parent) const {
    std::unique_ptr<CipherFile> f;
    if (CipherFile::open(file.c_str(), Access::ReadWrite, SharingMode::Shared, f) != FileError::None) {
      return 1;
    }
    if (lockRegion(*f, lockAt, true) != 0) return 2;
    std::string original(static_cast<size_t>(length), '\0');
    int64_t got = 0;
    if (f->read(writeAt, original.data(), length, got) != FileError::None || got != length) return 3;
    const std::string rubbish(static_cast<size_t>(length), '#');
    if (f->write(writeAt, rubbish.data(), length) != FileError::None) return 4;
    parent.signal();
    usleep(static_cast<useconds_t>(holdMs) * 1000);
    if (f->write(writeAt, original.data(), length) != FileError::None) return 5;
    if (lockRegion(*f, lockAt, false) != 0) return 6;
    return 0;
  }
};

TEST_F(ListingLocksTest, RecordHeldInTheMiddleOfAGroupIsNeverReadWhileHeld) {
  const int64_t record = db().recordPosition(HELD);
  {
    // No wait: the listing fails at the held record, as the per-record
    // protocol does, after handing over the records before it.
    LockHolder holder(path_, record);
    ASSERT_TRUE(holder.locked());
    std::vector<int32_t> records;
    EXPECT_EQ(listRecords(db(), 0, RECORDS, {1, 2, 3},
                          [&](RecordValues& r) {
                            records.push_back(r.record);
                            return true;
                          }),
              -13);
    EXPECT_EQ(records.size(), static_cast<size_t>(HELD));
    EXPECT_TRUE(!records.empty() && records.back() == HELD - 1);
    EXPECT_TRUE(db().heldLocks.empty());
  }
  // With a wait the listing gets through once the other process has put
  // the record back.
  ConcurrentChild writer(Scribbler{path_, record, record + 8, 16, 300});
  ASSERT_TRUE(writer.await());
  lockWaitTimeout = 5000;
  int32_t count = 0;
  EXPECT_EQ(listAndCheck(db(), count), 0);
  EXPECT_EQ(count, RECORDS);
  EXPECT_EQ(writer.wait(), 0);
}

TEST_F(ListingLocksTest, BlockHeldInTheMiddleOfAChainGroupIsNeverReadWhileHeld) {
  const int32_t block = [&] {
    db().cursor = HELD;
    std::vector<uint8_t> bytes;
    FieldDescriptor asInt = db().fields[2];
    asInt.type = static_cast<int32_t>(FieldType::Int);
    EXPECT_EQ(readFieldBytes(db(), asInt, bytes), 0);
    return getInt32(bytes.data());
  }();
  ASSERT_GT(block, 1);
  const std::string aux = auxOf(path_);
  {
    // No wait: that one value is unreadable, as readField finds it, and
    // the listing goes on.
    LockHolder holder(aux, int64_t{block} * 512);
    ASSERT_TRUE(holder.locked());
    int32_t unreadable = -1;
    int32_t listed = 0;
    EXPECT_EQ(listRecords(db(), 0, RECORDS, {3},
                          [&](RecordValues& r) {
                            ++listed;
                            if (r.statuses[0] != 0) {
                              EXPECT_EQ(r.statuses[0], -13);
                              unreadable = r.record;
                            } else {
                              EXPECT_EQ(textOf(r.values[0]), remarkFor(r.record));
                            }
                            return true;
                          }),
              0);
    EXPECT_EQ(listed, RECORDS);
    EXPECT_EQ(unreadable, HELD);
    db().cursor = HELD;
    (void)readField(3);
    EXPECT_EQ(dbStatus(), -13);
  }
  ConcurrentChild writer(Scribbler{aux, int64_t{block} * 512, int64_t{block} * 512 + 12, 16, 300});
  ASSERT_TRUE(writer.await());
  lockWaitTimeout = 5000;
  int32_t count = 0;
  EXPECT_EQ(listAndCheck(db(), count), 0);
  EXPECT_EQ(writer.wait(), 0);
}

// Lists every record `rounds` times; every listing must succeed, see whole
// records, and never see fewer than the one before.
int lister(const std::string& path, ChildChannel& parent, int rounds, int32_t wait) {
  lockWaitTimeout = 5000;  // an open waits for a moment without the others' locks
  if (openDatabase(path.c_str(), nullptr, false, 1, nullptr) != 0) return 1;
  lockWaitTimeout = wait;
  parent.signal();
  if (!parent.await()) return 2;
  int32_t seen = 0;
  for (int r = 0; r < rounds; ++r) {
    int32_t count = 0;
    if (int result = listAndCheck(*currentDatabase(), count); result != 0) return result;
    if (count < seen) return 4;
    seen = count;
  }
  return 0;
}

TEST_F(ListingLocksTest, TwoListingsNeverFailEachOtherWhileAThirdAdds) {
  closeAll();
  constexpr int32_t ADDED = 200;
  // No wait for the record locks: a listing that locked each record
  // exclusively would now and then meet the other's lock and fail.
  ConcurrentChild a([this](ChildChannel& c) { return lister(path_, c, 60, 0); });
  ConcurrentChild b([this](ChildChannel& c) { return lister(path_, c, 60, 0); });
  ConcurrentChild adder(adderChild(path_, RECORDS, ADDED, addSimple));
  ASSERT_TRUE(startTogether({&a, &b, &adder}));
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  EXPECT_EQ(adder.wait(), 0);

  open(path_);
  int32_t count = 0;
  EXPECT_EQ(listAndCheck(db(), count), 0);
  EXPECT_EQ(count, RECORDS + ADDED);
}

}  // namespace
}  // namespace sgb::test
