/*
 * Splits the arguments of one subcommand into positional arguments and options in a single pass
 * from left to right, filling an Options value and stopping at the first error. Options::value
 * finds a valued option or flag by name. isShortOption decides whether a single dash starts an
 * option or an argument, and parseOptions checks each long option against the accepted flags and
 * valued names.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>

namespace sgb::cli {

const std::string* Options::value(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// "-p", "-abc": a dash and a letter is taken for an option, so that a
// mistyped one is named instead of passing for an argument.  A number such
// as "-5", "-inf" or "-nan" stays an argument.
bool isShortOption(const std::string& arg) {
  // A dash and a letter count as an option unless from_chars reads the whole argument as a number.
  // So "-inf" and "-nan" stay arguments, while "-in" or "-e5" fail to parse and become options.
  if (arg.size() < 2 || arg[0] != '-') return false;
  const char c = arg[1];
  if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  double number;
  auto r = std::from_chars(arg.data(), arg.data() + arg.size(), number);
  return !(r.ec == std::errc() && r.ptr == arg.data() + arg.size());
}

}  // namespace

bool parseOptions(const std::vector<std::string>& args, const OptionSet& accepted, Options& out,
                  std::string& error) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Positional are: everything after "--", a lone "-", anything not starting with a dash, and a
    // single-dash argument that isShortOption rejects, such as "-5".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-' || (arg[1] != '-' && !isShortOption(arg))) {
      out.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      out.help = true;
      continue;
    }
    // No single-dash option other than -h is accepted, so any remaining one is an error.
    if (arg[1] != '-') {
      error = "unknown option " + arg;
      return false;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> inlineValue;
    // Only the first '=' splits, so "--password=a=b" gives the name "password" and the value
    // "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    if (contains(accepted.flags, name)) {
      if (inlineValue) {
        error = "option --" + name + " takes no value";
        return false;
      }
      if (name == "json") out.json = true;
      // A flag is stored with an empty value, so value() returns non-null when the flag was given.
      out.values[name] = "";
      continue;
    }
    if (!contains(accepted.valued, name)) {
      error = "unknown option " + arg;
      return false;
    }
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value even if it begins with a dash, as in "--password
      // -x".
      value = args[++i];
    } else {
      error = "option --" + name + " needs a value";
      return false;
    }
    if (name == "wait") {
      int32_t ms = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), ms);
      // from_chars rejects a leading '+', trailing characters and values above 2147483647 (out of
      // range). The ms < 0 test rejects "-1".
      if (r.ec != std::errc() || r.ptr != value.data() + value.size() || ms < 0) {
        error = "--wait takes a number of milliseconds (0 to 2147483647), not \"" + value + "\"";
        return false;
      }
      out.waitMs = ms;
    }
    // A repeated option keeps its last value.
    out.values[name] = value;
  }
  return true;
}

}  // namespace sgb::cli
