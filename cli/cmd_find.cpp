// sgbdb find: every record whose field begins with a text, found with the
// engine's conditional find.
#include <charconv>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/database_command.h"
#include "cli/field_values.h"
#include "cli/output.h"
#include "cli/records.h"
#include "db/cursor.h"
#include "db/find.h"
#include "db/status.h"
#include "value/encoding.h"
#include "value/text.h"

namespace sgb::cli {

namespace {

// This is handed by pointer as the context of the condition routine.
struct PrefixCondition {
  int32_t field;       // 1-based
  std::string prefix;  // GBK
};

// The condition routine: the field of the record under test begins with the
// prefix.  The find holds the record in memory while this runs.
Value prefixCondition(void* context) {
  // The context is the address of runFind's local condition, which lives until the find loop ends.
  auto* condition = static_cast<PrefixCondition*>(context);
  // readField reads the field from the record the find holds, using the 1-based field number.
  Value v = readField(condition->field);
  return Value::logical(beginsWith(v.textData(), condition->prefix.c_str()));
}

// The field named by --field: a number from 1 or a field name (ASCII letters
// in any case).  0 when there is none.
int32_t resolveField(const DatabaseFile& db, const std::string& utf8) {
  // A number is tried first. For example, "2" gives field 2, while "0" or a number above
  // fieldCount gives 0 and is never tried as a name, so a name made only of digits cannot be
  // chosen by name.
  int32_t n = 0;
  auto r = std::from_chars(utf8.data(), utf8.data() + utf8.size(), n);
  if (r.ec == std::errc() && r.ptr == utf8.data() + utf8.size()) {
    return n >= 1 && n <= db.fieldCount ? n : 0;
  }
  // The name is compared in GBK, ignoring only ASCII case, and the first field that matches wins.
  std::string name = utf8ToGbk(utf8);
  for (int32_t i = 0; i < db.fieldCount; ++i) {
    if (equalIgnoringAsciiCase(db.fields[i].nameView(), name)) return i + 1;
  }
  return 0;
}

int runFind(const Options& options) {
  if (options.positional.size() != 1) return reportError("find takes one FILE", EXIT_USAGE);
  const std::string* prefix = options.value("prefix");
  if (!prefix) return reportError("find needs --prefix TEXT", EXIT_USAGE);
  if (!isValidUtf8(*prefix)) return reportError("the prefix is not valid UTF-8");
  return runWithDatabase(options, Access::ReadOnly, [&](Session& session) {
    DatabaseFile& db = session.db();
    // Field 1 is tested when --field is left out.
    PrefixCondition condition{1, utf8ToGbk(*prefix)};
    if (const std::string* field = options.value("field")) {
      condition.field = resolveField(db, *field);
      if (condition.field == 0) return reportError("no field \"" + *field + "\"");
    }
    // Field numbers are 1-based, while db.fields is indexed from 0.
    const FieldDescriptor& descriptor = db.fields[condition.field - 1];
    if (descriptor.fieldType() != FieldType::Text && descriptor.fieldType() != FieldType::Memo) {
      return reportError("field " + std::to_string(condition.field) + " is of type " +
                         fieldTypeName(descriptor.type) + ", not text or memo");
    }
    // routine wraps prefixCondition and &condition, so that findRecord can call it for each record
    // it tests.
    Value routine = Value::condition(prefixCondition, &condition);
    std::vector<RecordRow> rows;
    int64_t unreadable = 0;
    // findRecord searches forward from the cursor. After each match only the record at the cursor
    // is read (cursor to cursor+1), and skipRecords(1) steps past it so the next search does not
    // find it again.
    goToFirstRecord();
    while (findRecord(routine)) {
      const int32_t status = readRecords(db, db.cursor, db.cursor + 1, [&](RecordRow& row) {
        unreadable += reportUnreadable(db, row);
        rows.push_back(std::move(row));
        return true;
      });
      if (status != 0) return session.fail(status);
      if (!skipRecords(1)) return session.fail(dbStatus());
    }
    // findRecord also returns false on an error, so dbStatus tells the end of the search from a
    // failure.
    if (dbStatus() != 0) return session.fail(dbStatus());
    // Matching rows are gathered first and printed together, in the same form as list.
    printRecords(db, rows, options.json);
    return finishReading(unreadable);
  });
}

}  // namespace

const Command FIND_COMMAND = {
    "find",
    "List the records whose field begins with a text.",
    "find FILE --prefix TEXT [--field N|NAME] [--password-file F | --password P] [--wait MS] [--json]",
    "  --prefix TEXT  the beginning to look for (compared byte for byte as GBK)\n"
    "  --field N|NAME the text or memo field to test, by number from 1 or by\n"
    "                 name; field 1 when left out\n"
    "  --json         the same JSON object as list prints\n",
    {{"json"}, {"prefix", "field"}},
    true,
    runFind,
};

}  // namespace sgb::cli
