// sgbdb repair: mends a damaged database in place, after copying its files.
#include <string>

#include "cli/command.h"
#include "cli/database_command.h"
#include "cli/failure.h"
#include "cli/output.h"
#include "cli/password_source.h"
#include "cli/password_prompt.h"
#include "db/check.h"
#include "db/repair.h"
#include "value/encoding.h"

namespace sgb::cli {

namespace {

// The GBK password from the command's password source; "--password ?"
// asks once on the terminal.  Returns an exit code (EXIT_OK to go on).
int passwordOf(const Options& options, std::string& password, bool& given) {
  // choosePassword only picks the source. A given value is copied as it is, and only the prompt
  // source asks on the terminal.
  PasswordChoice choice;
  if (int code = choosePassword(options, choice); code != EXIT_OK) return code;
  // given is true for every source except None, the prompt included; it tells reportFailure that a
  // password was offered.
  given = choice.source != PasswordSource::None;
  if (choice.given()) {
    password = choice.gbk;
    return EXIT_OK;
  }
  // With no source at all, the password stays empty.
  if (choice.source != PasswordSource::Prompt) return EXIT_OK;
  TerminalPasswordPrompt prompt;
  Text entered;
  // The password is asked once here, with no second entry to compare; if the prompt fails, the
  // command ends with EXIT_FAILED.
  if (!prompt.ask("", entered)) return EXIT_FAILED;
  // A null text is treated as an empty password.
  password = entered.c_str() ? entered.c_str() : "";
  // The entered text is wiped as soon as it has been copied.
  entered.wipe();
  return EXIT_OK;
}

// repairDatabase opens the files itself by GBK name. Only the check that follows goes through
// runWithDatabase.
int runRepair(const Options& options) {
  if (options.positional.size() != 1) return reportError("repair takes one FILE", EXIT_USAGE);
  std::string password;
  bool given = false;
  if (int code = passwordOf(options, password, given); code != EXIT_OK) return code;
  const std::string name = utf8ToGbk(options.positional[0]);
  const FailurePlace place{options.positional[0], name, true, given};
  RepairReport report = repairDatabase(name.c_str(), password.c_str());
  std::string out;
  // Backup names and the steps taken are printed even when the repair then fails, so the copies
  // made so far are shown.
  if (!report.mainBackup.empty()) out += "backup: " + gbkToUtf8(report.mainBackup) + "\n";
  if (!report.auxBackup.empty()) out += "backup: " + gbkToUtf8(report.auxBackup) + "\n";
  for (const std::string& s : report.steps) out += "repaired: " + s + "\n";
  printOut(out);
  if (report.status != 0) {
    // The password copy is wiped on this path as well as before the check.
    wipe(password);
    // The report's own error text is preferred over a message built from the status.
    if (!report.error.empty()) return reportError(report.error);
    return reportFailure(report.status, place);
  }

  // The result as the check sees it, opened with the password already
  // given (a prompt is not shown twice).
  Options checking = options;
  checking.values.erase("password-file");
  checking.values.erase("password");
  // An empty password adds no option, and the check then opens the database without one.
  if (!password.empty()) checking.values["password"] = gbkToUtf8(password);
  wipe(password);
  return runWithDatabase(checking, Access::ReadOnly, [&](Session& session) {
    CheckReport check = checkDatabase(session.db());
    if (check.status != 0) return session.fail(check.status);
    // The repair output has already been printed, so only the check's findings are gathered now.
    out.clear();
    for (const CheckFinding& f : check.findings) {
      out += f.corrupt ? "corrupt: " : "warning: ";
      out += f.message + "\n";
    }
    // As in check, warnings alone still count as ok.
    if (!check.corrupt()) {
      // "nothing to repair" is printed only when the repair took no step.
      out += report.steps.empty() ? "nothing to repair; ok\n" : "ok\n";
      printOut(out);
      return EXIT_OK;
    }
    // The command fails when the check still finds something corrupt after the repair.
    out += "still corrupt\n";
    printOut(out);
    return EXIT_FAILED;
  });
}

}  // namespace

const Command REPAIR_COMMAND = {
    "repair",
    "Mend a damaged database in place, keeping every value that can be read.",
    "repair FILE [--password-file F | --password P]",
    "Before the first change both files are copied to FILE.bak and the\n"
    "auxiliary file's name plus .bak (refused when either exists).  Each change\n"
    "is printed (\"repaired: ...\"): a byte-identical second copy of a record\n"
    "removed, a repeated serial replaced, records cut off by a lowered count\n"
    "counted again, an unreadable memo or byte-set value emptied and named\n"
    "(record, serial, field), blocks that nothing uses returned to a rebuilt\n"
    "free list, bytes after the last record and block cut, the counts set.\n"
    "Then the result is checked as check does.  Exit code 0 when it checks\n"
    "clean; 1 when the repair was refused or failed, or something is still\n"
    "corrupt (for instance overlapping fields, which no repair can mend).\n",
    {{}, {}},
    true,
    runRepair,
};

}  // namespace sgb::cli
