/*
 * Sends all of the tool's output through printOut and printErr, which keep the first write error
 * on each stream. finishOutput, called last, turns those errors into the exit code. Numbers are
 * formatted as the shortest text that reads back to the same value, and NaNs keep their sign and
 * payload. JsonWriter builds a document in memory: a stack holds one "nothing written yet" flag
 * per open container, and that stack decides where commas go.
 */
#include "cli/output.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>


namespace sgb::cli {

namespace {

// The errno of the first failed write to each stream, 0 while none failed.
int outError = 0;
int errError = 0;

// errno is cleared first so that a short write that sets no errno is still recorded, as EIO. Only
// the first error per stream is kept.
void write(FILE* stream, std::string_view s, int& firstError) {
  if (s.empty()) return;
  errno = 0;
  if (std::fwrite(s.data(), 1, s.size(), stream) != s.size() && firstError == 0) {
    firstError = errno != 0 ? errno : EIO;
  }
}

}  // namespace

void printOut(std::string_view s) { write(stdout, s, outError); }
void printErr(std::string_view s) { write(stderr, s, errError); }

int finishOutput(int code) {
  errno = 0;
  // fclose also reports an error that only the close finds (a file system
  // that writes back late).
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && outError == 0) {
    outError = errno != 0 ? errno : EIO;
  }
  errno = 0;
  // This closes stdout, so nothing may go through printOut after finishOutput.
  if (std::fclose(stdout) != 0 && outError == 0) outError = errno != 0 ? errno : EIO;
  if (outError != 0) {
    // The reader of a pipe went away: nobody wants the rest, and saying so
    // would only clutter the terminal.
    if (outError != EPIPE) {
      // This message goes through printErr, so a failure here also sets errError and is caught by
      // the stderr check below.
      printErr(std::string("sgbdb: cannot write to standard output: ") + std::strerror(outError) + "\n");
    }
    code = EXIT_FAILED;
  }
  errno = 0;
  // stderr is flushed but not closed. errError covers any earlier failed write to it, including
  // the message above.
  if (std::fflush(stderr) != 0 || std::ferror(stderr) || errError != 0) code = EXIT_FAILED;
  return code;
}

std::string countOf(int64_t n, const std::string& noun) {
  // countOf(1, "record") gives "1 record"; 0 and 2 give "0 records" and "2 records".
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

int reportError(std::string_view message, int exitCode) {
  std::string line = "sgbdb: ";
  line += message;
  line += "\n";
  printErr(line);
  return exitCode;
}

namespace {

// A NaN: "nan" for the usual quiet NaN, else its sign and its payload, so
// that the text reads back to the same bits: "-nan", "nan(0x1)".
template <typename Bits>
std::string formatNan(Bits bits, int mantissaBits) {
  // The mantissa is the low mantissaBits bits. The usual quiet NaN has only its top bit set (1 <<
  // 51 for a double), and that case prints no payload. A mantissa of 1 prints "nan(0x1)".
  const Bits mantissa = bits & ((Bits{1} << mantissaBits) - 1);
  const bool negative = (bits >> (sizeof(Bits) * 8 - 1)) != 0;
  std::string text = negative ? "-nan" : "nan";
  if (mantissa != (Bits{1} << (mantissaBits - 1))) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "(0x%llx)", static_cast<unsigned long long>(mantissa));
    text += buf;
  }
  return text;
}

template <typename F>
std::string formatShortest(F x) {
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, result.ptr);
}

}  // namespace

std::string formatDouble(double x) {
  if (std::isnan(x)) return formatNan(std::bit_cast<uint64_t>(x), 52);
  return formatShortest(x);
}

std::string formatFloat(float x) {
  if (std::isnan(x)) return formatNan(std::bit_cast<uint32_t>(x), 23);
  return formatShortest(x);
}

std::string hexBytes(const uint8_t* data, size_t n) {
  // Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5".
  static const char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += DIGITS[data[i] >> 4];
    out += DIGITS[data[i] & 15];
  }
  return out;
}

std::string jsonQuote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// A comma goes before every element of a container except the first. A value right after a key
// only clears afterKey_, because the colon already separates it. For example, beginObject,
// key("a"), number(1), key("b") writes {"a":1,"b": with the comma added by the second key.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

// The end calls must pair with the begin calls, because each one pops the flag that its begin
// pushed.
JsonWriter& JsonWriter::endObject() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view k) {
  beforeValue();
  out_ += jsonQuote(k);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
  beforeValue();
  out_ += jsonQuote(s);
  return *this;
}

JsonWriter& JsonWriter::number(int64_t v) {
  beforeValue();
  out_ += std::to_string(v);
  return *this;
}

JsonWriter& JsonWriter::number(double v) {
  beforeValue();
  // JSON has no literal for infinity or NaN, so those values become null.
  out_ += std::isfinite(v) ? formatDouble(v) : "null";
  return *this;
}

JsonWriter& JsonWriter::numberFloat(float v) {
  beforeValue();
  out_ += std::isfinite(v) ? formatFloat(v) : "null";
  return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

}  // namespace sgb::cli
