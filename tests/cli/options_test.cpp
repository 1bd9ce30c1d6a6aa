// The option parser of sgbdb's command lines: every form it takes and every
// one it refuses.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace sgb::cli {
namespace {

// json takes no value, while password, wait and csv each need one. --help and -h are accepted
// without being listed.
const OptionSet ACCEPTED = {{"json"}, {"password", "wait", "csv"}};

// One accepted command line and everything parseOptions must produce from it. An empty waitMs
// means --wait was not given.
struct Accepted {
  std::vector<std::string> args;
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  bool json;
  bool help;
  std::optional<int32_t> waitMs;
};

TEST(ParseOptions, AcceptedForms) {
  const Accepted cases[] = {
      {{}, {}, {}, false, false, {}},
      {{"db.edb"}, {"db.edb"}, {}, false, false, {}},
      {{"db", "--password", "p w"}, {"db"}, {{"password", "p w"}}, false, false, {}},
      {{"--password=a=b", "db"}, {"db"}, {{"password", "a=b"}}, false, false, {}},
      {{"db", "--password="}, {"db"}, {{"password", ""}}, false, false, {}},
      // A value is taken as it stands, even one that looks like an option.
      {{"db", "--password", "--json"}, {"db"}, {{"password", "--json"}}, false, false, {}},
      {{"db", "--json"}, {"db"}, {{"json", ""}}, true, false, {}},
      {{"db", "--help"}, {"db"}, {}, false, true, {}},
      {{"-h"}, {}, {}, false, true, {}},
      // "-" itself and negative numbers are arguments.
      {{"db", "-5", "-", "-1e3", "-.5", "-inf", "-nan", "-Infinity"},
       {"db", "-5", "-", "-1e3", "-.5", "-inf", "-nan", "-Infinity"}, {}, false, false, {}},
      {{"db", "--", "-x"}, {"db", "-x"}, {}, false, false, {}},
      // "--" ends the options.
      {{"db", "--", "--json", "--wait"}, {"db", "--json", "--wait"}, {}, false, false, {}},
      {{"--wait", "0", "db"}, {"db"}, {{"wait", "0"}}, false, false, 0},
      {{"--wait=2147483647"}, {}, {{"wait", "2147483647"}}, false, false, 2147483647},
      // The last of a repeated option counts.
      {{"--csv", "a", "--csv", "b"}, {}, {{"csv", "b"}}, false, false, {}},
  };
  for (const Accepted& c : cases) {
    std::string joined;
    // Brackets mark where each argument begins and ends, so empty arguments and arguments with
    // spaces show in the trace.
    for (const std::string& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    Options out;
    std::string error;
    // ASSERT ends the whole test at the first refused form, since the checks after it would read
    // an Options that was never filled.
    ASSERT_TRUE(parseOptions(c.args, ACCEPTED, out, error)) << error;
    EXPECT_EQ(out.positional, c.positional);
    EXPECT_EQ(out.values, c.values);
    EXPECT_EQ(out.json, c.json);
    EXPECT_EQ(out.help, c.help);
    // waitMs is the --wait value as a number: "0" gives 0, and 2147483647 gives the largest int32.
    EXPECT_EQ(out.waitMs, c.waitMs);
  }
}

TEST(ParseOptions, RefusedForms) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"db", "--colour"}, "unknown option --colour"},
      {{"db", "-p", "secret"}, "unknown option -p"},
      {{"db", "-json"}, "unknown option -json"},
      {{"db", "-nanny"}, "unknown option -nanny"},
      {{"db", "--colour=red"}, "unknown option --colour=red"},
      {{"db", "--json=yes"}, "option --json takes no value"},
      {{"db", "--password"}, "option --password needs a value"},
      {{"--wait", "-1"}, "--wait takes a number of milliseconds (0 to 2147483647), not \"-1\""},
      {{"--wait", "2147483648"}, "--wait takes a number of milliseconds (0 to 2147483647), not \"2147483648\""},
      {{"--wait", "1.5"}, "--wait takes a number of milliseconds (0 to 2147483647), not \"1.5\""},
      {{"--wait", ""}, "--wait takes a number of milliseconds (0 to 2147483647), not \"\""},
      {{"--wait", "10ms"}, "--wait takes a number of milliseconds (0 to 2147483647), not \"10ms\""},
      {{"--wait", " 5"}, "--wait takes a number of milliseconds (0 to 2147483647), not \" 5\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Options out;
    std::string error;
    // A word with one dash is an unknown option unless it reads as a number, so -nanny is refused
    // while -nan is an argument. --wait takes only plain decimal digits within int32 range. A
    // sign, a fraction, an empty value, a unit or a leading space is refused.
    EXPECT_FALSE(parseOptions(c.args, ACCEPTED, out, error));
    // The error text is compared in full, so changing a message means changing these cases.
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace sgb::cli
