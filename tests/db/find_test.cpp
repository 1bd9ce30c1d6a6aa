// Conditional find: how often the routine runs, where the cursor ends, the
// fixed logical conditions, the runtime error of a routine that returns no
// logical, and the grouped reads of an exclusively opened database.

#include "db/record_batch.h"
#include "db/status.h"
#include "tests/db/records_fixture.h"

namespace sgb::test {
namespace {

const std::vector<NewField> FIELDS = {{"n", FieldType::Int, 0},
                                       {"t", FieldType::Text, 12},
                                       {"m", FieldType::Memo, 0}};

struct Probe {
  int32_t wanted = -1;  // the field 1 value that satisfies
  int32_t calls = 0;
  std::vector<int32_t> seen;  // cursor at each call
};

Value matchField1(void* context) {
  Probe& p = *static_cast<Probe*>(context);
  ++p.calls;
  p.seen.push_back(currentDatabase()->cursor);
  Value v = readField(1);
  return Value::logical(dbStatus() == 0 && v.asInt() == p.wanted);
}

Value returnsText(void*) { return Value::textCopy("not logical"); }
Value returnsInt(void*) { return Value::intValue(1); }

// The memo of every record ends with its number; the routine reads it
// (from the auxiliary file) during the scan.
Value matchMemo(void* context) {
  Probe& p = *static_cast<Probe*>(context);
  ++p.calls;
  Value v = readField(3);
  std::string memo = textOf(v);
  return Value::logical(dbStatus() == 0 && memo == std::string(600, 'm') + std::to_string(p.wanted));
}

class FindBase : public RecordsTest {
 protected:
  // n records: field 1 = i, field 2 = "r<i>", memo of 600 bytes + i.
  void openWith(int32_t n, int32_t mode) {
    path_ = create(FIELDS);
    open(path_, mode);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_TRUE(addValues({Value::intValue(i), textValue("r" + std::to_string(i)),
                             textValue(std::string(600, 'm') + std::to_string(i))}));
    }
  }
  std::string path_;
};

// The parameter is the sharing mode of the open.
class FindTest : public FindBase, public ::testing::WithParamInterface<int32_t> {};
using FindPlainTest = FindBase;

TEST_P(FindTest, CallsAndCursor) {
  openWith(5, GetParam());
  struct Case {
    int32_t start;
    int32_t wanted;
    bool found;
    int32_t calls;
    int32_t cursor;
  } cases[] = {
      {0, 3, true, 4, 3},    // records 0..3 tested
      {3, 3, true, 1, 3},    // a second find from there returns it again
      {0, 9, false, 5, 0},   // none: every record once, cursor back
      {2, 9, false, 3, 2},
      {-1, 0, true, 1, 0},   // before the first: starts at record 0
      {-1, 9, false, 5, -1},
      {5, 4, false, 0, 5},   // after the last: no call
      {4, 4, true, 1, 4},
      {4, 1, false, 1, 4},   // earlier records are not looked at
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "start " << c.start << " wanted " << c.wanted);
    db().cursor = c.start;
    Probe probe;
    probe.wanted = c.wanted;
    EXPECT_EQ(findRecord(Value::condition(matchField1, &probe)), c.found);
    EXPECT_EQ(dbStatus(), 0);
    EXPECT_EQ(probe.calls, c.calls);
    EXPECT_EQ(db().cursor, c.cursor);
    for (size_t i = 0; i < probe.seen.size(); ++i) {
      EXPECT_EQ(probe.seen[i], std::max(c.start, 0) + static_cast<int32_t>(i));
    }
    EXPECT_EQ(db().conditionRecord, nullptr);
    EXPECT_TRUE(db().heldLocks.empty());
  }
}

TEST_P(FindTest, LogicalConditions) {
  openWith(4, GetParam());
  db().cursor = 2;
  EXPECT_TRUE(findRecord(Value::logical(true)));
  EXPECT_EQ(db().cursor, 2);
  faults.clearFaults();
  EXPECT_FALSE(findRecord(Value::logical(false)));
  EXPECT_EQ(dbStatus(), 0);
  EXPECT_EQ(db().cursor, 2);
  EXPECT_GE(faults.faultCounter(FaultKind::Read), 1);  // the records were read
  Value two;
  two = Value::logical(true);
  two.setLow(2);
  db().cursor = 1;
  EXPECT_TRUE(findRecord(two));
  EXPECT_EQ(db().cursor, 1);
}

TEST_P(FindTest, DeletedRecordsAreFound) {
  openWith(3, GetParam());
  db().cursor = 1;
  ASSERT_TRUE(deleteRecord());
  db().cursor = 0;
  Probe probe;
  probe.wanted = 1;
  EXPECT_TRUE(findRecord(Value::condition(matchField1, &probe)));
  EXPECT_EQ(db().cursor, 1);
}

TEST_P(FindTest, MemoFieldsReadDuringTheScan) {
  openWith(6, GetParam());
  db().cursor = 0;
  Probe probe;
  probe.wanted = 4;
  EXPECT_TRUE(findRecord(Value::condition(matchMemo, &probe)));
  EXPECT_EQ(probe.calls, 5);
  EXPECT_EQ(db().cursor, 4);
}

// Many records: in the exclusive mode the scan crosses several grouped
// reads; the result is the same in every mode.
TEST_P(FindTest, LongScan) {
  path_ = create({{"n", FieldType::Int, 0}, {"t", FieldType::Text, 30}});
  open(path_, GetParam());
  RecordBatch batch;
  ASSERT_TRUE(batch.begin());
  for (int32_t i = 0; i < 6000; ++i) {
    ASSERT_TRUE(addValues({Value::intValue(i), textValue("row")}));
  }
  ASSERT_TRUE(batch.commit());
  for (int32_t wanted : {0, 1, 1927, 1928, 1929, 3855, 5999, 6000}) {
    db().cursor = 0;
    Probe probe;
    probe.wanted = wanted;
    EXPECT_EQ(findRecord(Value::condition(matchField1, &probe)), wanted < 6000) << wanted;
    EXPECT_EQ(probe.calls, std::min(wanted + 1, 6000)) << wanted;
    EXPECT_EQ(db().cursor, wanted < 6000 ? wanted : 0);
  }
}

TEST_P(FindTest, RoutineWithoutLogicalResultEndsTheProgram) {
  openWith(2, GetParam());
  struct Case {
    const char* what;
    Value condition;
  } cases[] = {{"text result", Value::condition(returnsText, nullptr)},
               {"int result", Value::condition(returnsInt, nullptr)},
               {"omitted", Value()},
               {"text condition", textValue("x")}};
  for (const Case& c : cases) {
    ProcessResult r = runInChild([&] {
      (void)findRecord(c.condition);  // a runtime error ends the child first
      return 0;
    });
    EXPECT_EQ(r.exitCode, 255) << c.what;
    EXPECT_NE(r.err.find(utf8("用作进行条件判断的子语句参数只能接受逻辑型数据")), std::string::npos)
        << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find(utf8("错误代码")), std::string::npos) << c.what;
  }
}

TEST_P(FindTest, FailuresRestoreTheCursor) {
  openWith(5, GetParam());
  db().cursor = 1;
  // The last read of a scan fails (a record, or the group of records).
  faults.clearFaults();
  int64_t readsBefore = 0;
  {
    Probe probe;
    probe.wanted = 99;
    EXPECT_FALSE(findRecord(Value::condition(matchField1, &probe)));
    readsBefore = faults.faultCounter(FaultKind::Read);
  }
  faults.clearFaults();
  faults.injectFault(FaultKind::Read, readsBefore);
  Probe probe;
  probe.wanted = 99;
  EXPECT_FALSE(findRecord(Value::condition(matchField1, &probe)));
  EXPECT_EQ(dbStatus(), Status::HardwareFault);
  EXPECT_EQ(db().cursor, 1);
  EXPECT_TRUE(db().heldLocks.empty());
  EXPECT_EQ(db().conditionRecord, nullptr);
}

TEST_F(FindPlainTest, NoCurrentDatabase) {
  openWith(1, 1);
  closeDatabase();
  EXPECT_FALSE(findRecord(Value::logical(true)));
  EXPECT_EQ(dbStatus(), Status::NoCurrentDatabase);
}

TEST_F(FindPlainTest, EmptyOrShrunkCount) {
  openWith(0, 1);
  db().cursor = 0;
  EXPECT_FALSE(findRecord(Value::logical(true)));
  EXPECT_EQ(dbStatus(), 0);
  // A count that the file does not hold: the read comes up short.
  ASSERT_TRUE(addValues({Value::intValue(1)}));
  patchInt(path_, 16, 3);
  db().cursor = 0;
  Probe probe;
  probe.wanted = 7;
  EXPECT_FALSE(findRecord(Value::condition(matchField1, &probe)));
  EXPECT_EQ(dbStatus(), Status::ReadRecordFailed);
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(db().cursor, 0);
  patchInt(path_, 16, -5);
  EXPECT_FALSE(findRecord(Value::logical(true)));
  EXPECT_EQ(dbStatus(), 0);
}

std::string modeName(const ::testing::TestParamInfo<int32_t>& info) {
  static const char* const NAMES[] = {"", "Shared", "DenyRead", "DenyWrite", "Exclusive"};
  return NAMES[info.param];
}

INSTANTIATE_TEST_SUITE_P(Modes, FindTest, ::testing::Values(1, 2, 3, 4), modeName);

}  // namespace
}  // namespace sgb::test
