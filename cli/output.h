// Terminal output of sgbdb.  Inside the system texts are GBK; the terminal,
// the JSON and the CSV files are UTF-8.  Everything printed goes through here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "value/encoding.h"

namespace sgb::cli {

// Exit codes.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // an engine failure or a refused input
inline constexpr int EXIT_USAGE = 2;   // a malformed command line

// The check that UTF-8 coming in is well-formed lives with the conversion.
using sgb::isValidUtf8;

// Writes UTF-8 text to stdout / stderr as it is.  A failed write is
// remembered for finishOutput.
void printOut(std::string_view utf8);
void printErr(std::string_view utf8);

// Ends the output of a command: flushes and closes stdout, flushes stderr.
// Any write to them that failed (a full disk, a closed descriptor) makes
// the command a failure: "sgbdb: cannot write to standard output: <why>" on
// stderr and EXIT_FAILED.  A broken pipe (stdout's reader went away, with
// SIGPIPE ignored) ends quietly with EXIT_FAILED.  Otherwise returns code.
[[nodiscard]] int finishOutput(int code);

// "1 record", "2 records", "0 records": a count and its noun.
std::string countOf(int64_t n, const std::string& noun);

// "sgbdb: <message>" (UTF-8) on stderr.  Returns the exit code given.
int reportError(std::string_view utf8Message, int exitCode = EXIT_FAILED);

// The shortest decimal text that reads back as the same number; the
// infinities give "inf" and "-inf", the usual NaN "nan", another NaN its
// sign and payload ("-nan", "nan(0x1)") so that it too reads back to the
// same bits.
std::string formatDouble(double x);
std::string formatFloat(float x);
std::string hexBytes(const uint8_t* data, size_t n);

// Builds one JSON document.  Commas are placed automatically; strings are
// UTF-8 and escaped as RFC 8259 requires.
class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view utf8);
  JsonWriter& string(std::string_view utf8);
  JsonWriter& number(int64_t v);
  // A double that is not finite is written as null.
  JsonWriter& number(double v);
  JsonWriter& numberFloat(float v);
  JsonWriter& boolean(bool v);
  JsonWriter& null();
  const std::string& text() const { return out_; }

 private:
  void beforeValue();
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written yet
  bool afterKey_ = false;
};

// The JSON form of a string, quotes included.
std::string jsonQuote(std::string_view utf8);

}  // namespace sgb::cli
