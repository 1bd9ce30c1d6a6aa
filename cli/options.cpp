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

}  // namespace

bool parseOptions(const std::vector<std::string>& args, const OptionSet& accepted, Options& out,
                  std::string& error) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-' || (arg[1] != '-' && arg != "-h")) {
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
    std::string name = arg.substr(2);
    std::optional<std::string> inlineValue;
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
      value = args[++i];
    } else {
      error = "option --" + name + " needs a value";
      return false;
    }
    if (name == "wait") {
      int32_t ms = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (r.ec != std::errc() || r.ptr != value.data() + value.size() || ms < 0) {
        error = "--wait takes a number of milliseconds (0 to 2147483647), not \"" + value + "\"";
        return false;
      }
      out.waitMs = ms;
    }
    out.values[name] = value;
  }
  return true;
}

}  // namespace sgb::cli
