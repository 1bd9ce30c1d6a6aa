// sgbdb repair: mends a damaged database in place, after copying its files.
#include <string>

#include "cli/command.h"
#include "cli/database_command.h"
#include "cli/output.h"
#include "cli/password_prompt.h"
#include "db/check.h"
#include "db/repair.h"
#include "value/encoding.h"

namespace sgb::cli {

namespace {

// The GBK password of --password; "?" asks once on the terminal.  False when
// the prompt was cancelled.
bool passwordOf(const Options& options, std::string& password) {
  const std::string* given = options.value("password");
  if (!given) return true;
  if (*given != "?") {
    password = utf8ToGbk(*given);
    return true;
  }
  TerminalPasswordPrompt prompt;
  Text entered;
  if (!prompt.ask("", entered)) return false;
  password = entered.c_str() ? entered.c_str() : "";
  entered.wipe();
  return true;
}

int runRepair(const Options& options) {
  if (options.positional.size() != 1) return reportError("repair takes one FILE", EXIT_USAGE);
  std::string password;
  if (!passwordOf(options, password)) return reportStatus(-78);
  const std::string name = utf8ToGbk(options.positional[0]);
  RepairReport report = repairDatabase(name.c_str(), password.c_str());
  std::string out;
  if (!report.mainBackup.empty()) out += "backup: " + gbkToUtf8(report.mainBackup) + "\n";
  if (!report.auxBackup.empty()) out += "backup: " + gbkToUtf8(report.auxBackup) + "\n";
  for (const std::string& s : report.steps) out += "repaired: " + s + "\n";
  printOut(out);
  if (report.status != 0) {
    wipe(password);
    if (!report.error.empty()) return reportError(report.error);
    return reportStatus(report.status);
  }

  // The result as the check sees it, opened with the password already
  // given (a prompt is not shown twice).
  Options checking = options;
  if (!password.empty()) checking.values["password"] = gbkToUtf8(password);
  wipe(password);
  return runWithDatabase(checking, Access::ReadOnly, [&](Session& session) {
    CheckReport check = checkDatabase(session.db());
    if (check.status != 0) return session.fail(check.status);
    out.clear();
    for (const CheckFinding& f : check.findings) {
      out += f.corrupt ? "corrupt: " : "warning: ";
      out += f.message + "\n";
    }
    if (!check.corrupt()) {
      out += report.steps.empty() ? "nothing to repair; ok\n" : "ok\n";
      printOut(out);
      return EXIT_OK;
    }
    out += "still corrupt\n";
    printOut(out);
    return EXIT_FAILED;
  });
}

}  // namespace

const Command REPAIR_COMMAND = {
    "repair",
    "Mend a damaged database in place, keeping every value that can be read.",
    "repair FILE [--password P]",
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
