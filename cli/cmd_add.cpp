// sgbdb add: appends one record.  Every value is checked against its field
// before anything is written.
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/database_command.h"
#include "cli/field_values.h"
#include "cli/output.h"
#include "db/add_record.h"
#include "db/cursor.h"
#include "db/status.h"

namespace sgb::cli {

namespace {

// Positional 0 is the file and the rest are the values, one per field. Every value is parsed
// against the open database's fields before the cursor moves, so a refused value leaves the file
// unchanged.
int runAdd(const Options& options) {
  if (options.positional.empty()) return reportError("add takes FILE and VALUE...", EXIT_USAGE);
  return runWithDatabase(options, Access::ReadWrite, [&](Session& session) {
    DatabaseFile& db = session.db();
    std::vector<std::string> texts(options.positional.begin() + 1, options.positional.end());
    std::vector<Value> values;
    std::string error;
    if (!parseRecordValues(db, texts, values, error)) {
      return reportError("nothing added: " + error);
    }
    // The cursor is moved to the last record before the add. If either step fails, the database
    // status is returned through the session.
    if (!goToLastRecord() || !addRecord(values)) return session.fail(dbStatus());
    // Adding one to the zero-based cursor gives the one-based record number the user sees.
    printOut("added record " + std::to_string(db.cursor + 1) + "\n");
    return EXIT_OK;
  });
}

}  // namespace

// The help text's promise to refuse a bad value before writing rests on runAdd parsing every value
// before it adds anything.
const Command ADD_COMMAND = {
    "add",
    "Append one record: one value per field, in field order.",
    "add FILE [--password-file F | --password P] [--wait MS] [--] VALUE...",
    "Values: texts and memos as typed (a text field takes at most its size in\n"
    "GB18030 bytes); whole numbers in the field's range; decimal numbers, inf,\n"
    "-inf, nan; true or false; date-times as YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS\n"
    "or a day number, from 0100-01-01 to 9999-12-31T00:00:00; byte sets as\n"
    "hexadecimal digits.  A value that does not fit its field is refused\n"
    "before anything is written.  Put \"--\" before the values when one begins\n"
    "with \"-\" and a letter.  Prints \"added record N\".\n",
    {{}, {}},
    true,
    runAdd,
};

}  // namespace sgb::cli
