// A condition that reads a text field during a find gets exactly what the
// same read gives outside the find: the bytes before the first zero, a text
// that fills its field whole, the null text for an empty one -- also for a
// text field that ends the record and for a field descriptor reaching past
// the record.

#include "db/status.h"
#include "tests/db/records_fixture.h"

namespace sgb::test {
namespace {

// The text field is the last field, so a full text ends with the record.
const std::vector<NewField> FIELDS = {{"n", FieldType::Int, 0}, {"t", FieldType::Text, 12}};

struct Seen {
  std::vector<std::string> texts;
  std::vector<bool> nulls;
  std::vector<int32_t> statuses;
  int32_t field = 2;
};

Value recordText(void* context) {
  Seen& s = *static_cast<Seen*>(context);
  Value v = readField(s.field);
  s.texts.push_back(textOf(v));
  s.nulls.push_back(v.textData() == nullptr);
  s.statuses.push_back(dbStatus());
  return Value::logical(false);
}

class FindTextFieldTest : public RecordsTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(FindTextFieldTest, ConditionReadsTextAsOutsideTheFind) {
  const std::string path = create(FIELDS, "t", "secret");
  open(path, GetParam(), "secret");
  const std::vector<std::string> stored = {"short", std::string(12, 'x'), std::string(20, 'y'), "",
                                           std::string("中文名")};
  for (const std::string& t : stored) ASSERT_TRUE(addValues({Value::intValue(1), textValue(t)}));

  Seen seen;
  db().cursor = 0;
  Value condition = Value::condition(recordText, &seen);
  EXPECT_FALSE(findRecord(condition));
  EXPECT_EQ(dbStatus(), 0);
  ASSERT_EQ(seen.texts.size(), stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(i);
    db().cursor = static_cast<int32_t>(i);
    Value outside = readField(2);
    EXPECT_EQ(seen.statuses[i], 0);
    EXPECT_EQ(seen.texts[i], textOf(outside));
    EXPECT_EQ(seen.nulls[i], outside.textData() == nullptr);
  }
  EXPECT_EQ(seen.texts[0], "short");
  EXPECT_EQ(seen.texts[1], std::string(12, 'x'));  // no zero: the whole field
  EXPECT_EQ(seen.texts[2], std::string(12, 'y'));  // cut at the field's size
  EXPECT_TRUE(seen.nulls[3]);
  EXPECT_EQ(seen.texts[4], std::string("中文名"));
}

INSTANTIATE_TEST_SUITE_P(Modes, FindTextFieldTest, ::testing::Values(1, 4));

// A descriptor whose text reaches past the record is refused with -46 inside
// the find as outside it, and nothing is read beyond the record image.
TEST_F(RecordsTest, ConditionTextFieldPastTheRecordFails) {
  const std::string path = create(FIELDS);
  ASSERT_NO_FATAL_FAILURE(open(path));
  ASSERT_TRUE(addValues({Value::intValue(1), textValue("abc")}));
  db().fields[1].size = 13;  // one byte past the record's end

  Seen seen;
  db().cursor = 0;
  Value condition = Value::condition(recordText, &seen);
  EXPECT_FALSE(findRecord(condition));
  ASSERT_EQ(seen.statuses.size(), 1u);
  EXPECT_EQ(seen.statuses[0], Status::FieldReadFailed);
  EXPECT_TRUE(seen.nulls[0]);
  readField(2);
  EXPECT_EQ(dbStatus(), Status::FieldReadFailed);
}

}  // namespace
}  // namespace sgb::test
