// The command line of one subcommand: positional arguments and the options
// it accepts.  Shared options: --password P, --wait MS, --json.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sgb::cli {

struct OptionSet {
  std::vector<std::string> flags;   // options without a value, e.g. "json"
  std::vector<std::string> valued;  // options with a value, e.g. "password"
};

struct Options {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // valued options as given (UTF-8)
  bool json = false;
  bool help = false;

  const std::string* value(const std::string& name) const;
  // --wait in milliseconds; set only when given.
  std::optional<int32_t> waitMs;
};

// Parses args (without the program and command names).  "--name value" and
// "--name=value"; "--" ends the options, so a positional argument may begin
// with "-".  --help and -h set help; any other dash and letter ("-p") is an
// unknown option, while "-", a negative number ("-5", "-1e3") and "-inf" or
// "-nan" are positional.  Returns false with a message for an unknown
// option, a missing value or a --wait that is not a number of milliseconds.
[[nodiscard]] bool parseOptions(const std::vector<std::string>& args, const OptionSet& accepted, Options& out,
                  std::string& error);

}  // namespace sgb::cli
