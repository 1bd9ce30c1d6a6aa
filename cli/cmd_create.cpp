// sgbdb create: writes a new, empty database.
#include <charconv>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/failure.h"
#include "cli/field_values.h"
#include "cli/output.h"
#include "cli/password_prompt.h"
#include "cli/password_source.h"
#include "cli/paths.h"
#include "db/create_database.h"
#include "value/encoding.h"

namespace sgb::cli {

namespace {

// NAME:TYPE[:SIZE], SIZE only and required for text.
[[nodiscard]] bool parseFieldArgument(const std::string& arg, NewField& field, std::string& error) {
  // Splits the argument at every colon. For example, "a:text:20" gives ["a", "text", "20"] and
  // "a:" gives ["a", ""]. On the last part find returns npos, and substr then takes the rest of
  // the string.
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = arg.find(':', start);
    parts.push_back(arg.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // A single part (no colon) is refused here, and so is a name or size that itself holds a colon,
  // because it adds a part.
  if (parts.size() < 2 || parts.size() > 3) {
    error = "\"" + arg + "\" is not NAME:TYPE[:SIZE]";
    return false;
  }
  // Only the encoding of the name is tested here, before it is turned into GBK below.
  if (!isValidUtf8(parts[0])) {
    error = "the field name in \"" + arg + "\" is not valid UTF-8";
    return false;
  }
  auto type = parseFieldTypeName(parts[1]);
  if (!type) {
    error = "\"" + parts[1] + "\" is not a field type (byte short int int64 float double "
            "logical datetime subptr text bytes memo)";
    return false;
  }
  field.gbkName = utf8ToGbk(parts[0]);
  field.type = *type;
  // Every type except text keeps size 0.
  field.size = 0;
  if (*type == FieldType::Text) {
    if (parts.size() != 3) {
      error = "the text field \"" + parts[0] + "\" needs a size: NAME:text:SIZE";
      return false;
    }
    const std::string& s = parts[2];
    // The text must be consumed to its end and must give at least 1. For example, "20" gives 20,
    // while "20x", "" and "0" are all refused.
    auto r = std::from_chars(s.data(), s.data() + s.size(), field.size);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || field.size < 1) {
      error = "\"" + s + "\" is not a text size (1 or more bytes)";
      return false;
    }
  } else if (parts.size() == 3) {
    error = "only a text field takes a size: \"" + arg + "\"";
    return false;
  }
  return true;
}

// positional[0] is the file and every later argument is a field. All fields are parsed before any
// password is chosen or asked for, so a bad field ends with EXIT_USAGE without a prompt.
int runCreate(const Options& options) {
  if (options.positional.size() < 2) {
    return reportError("create takes FILE and at least one FIELD", EXIT_USAGE);
  }
  std::vector<NewField> fields;
  for (size_t i = 1; i < options.positional.size(); ++i) {
    NewField field;
    std::string error;
    if (!parseFieldArgument(options.positional[i], field, error)) return reportError(error, EXIT_USAGE);
    fields.push_back(std::move(field));
  }
  PasswordChoice password;
  // choosePassword only picks where the password comes from. When the source is the prompt,
  // askNewPassword fills password.gbk, and any code other than EXIT_OK ends the command.
  if (int code = choosePassword(options, password); code != EXIT_OK) return code;
  if (password.source == PasswordSource::Prompt) {
    if (int code = askNewPassword(password.gbk); code != EXIT_OK) return code;
  }
  // place describes the target for reportFailure: the name as typed, its GBK form, and that the
  // failure happened while writing.
  FailurePlace place;
  place.file = options.positional[0];
  place.gbkName = nameOfArgument(place.file);
  place.writing = true;
  // The name is passed in GBK. The engine writes the files itself, and any nonzero status is
  // turned into an error message through place.
  int32_t status = createDatabaseFiles(place.gbkName.c_str(), fields, password.gbk.c_str());
  if (status != 0) return reportFailure(status, place);
  // The name printed is the completed one, which can differ from the argument.
  printOut("created " + shownName(completeDatabaseName(place.gbkName)) + "\n");
  return EXIT_OK;
}

}  // namespace

const Command CREATE_COMMAND = {
    "create",
    "Create a new, empty database (and its .EDT file for bytes and memo fields).",
    "create FILE [--password-file F | --password P] FIELD...",
    "FIELD is NAME:TYPE[:SIZE]; TYPE is one of byte short int int64 float double\n"
    "logical datetime subptr text bytes memo; SIZE (bytes) is given for text\n"
    "fields only, and must be.  A NAME begins with a letter (of either width)\n"
    "or a Chinese character, and holds only those, digits and \"_\"; at most 16\n"
    "GBK bytes.  FILE gets \".EDB\" when its last part has no \".\" (\"EDB\" when\n"
    "it ends in \".\").  An existing file is never overwritten.\n"
    "With a password (--password-file F, --password P, or SGBDB_PASSWORD) the\n"
    "database is enciphered; --password ? asks for it twice.\n",
    {{}, {"password", "password-file"}},
    false,
    runCreate,
};

}  // namespace sgb::cli
