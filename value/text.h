// Text operations on GBK bytes.  Arguments are borrowed and may be null
// (the empty text) unless said otherwise; results belong to the caller.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "value/value.h"

namespace sgb {

// Bytes before the terminator; 0 for null.
int32_t textLength(const char* text);

// The parts joined in order.  Never null: all-empty parts give a one-byte
// block holding the empty text.
Text concatTexts(std::initializer_list<const char*> parts);

// -1, 0 or 1; unsigned bytes, null equals the empty text.
int32_t compareTexts(const char* a, const char* b);

// True when the first bytes of text are prefix, byte for byte.
bool beginsWith(const char* text, const char* prefix);

// GBK characters: a byte of 0x80 or more begins a two-byte character whose
// second byte follows it; any other byte is a character of its own.  Every
// operation that steps through characters follows this rule.
inline bool isGbkLeadByte(uint8_t byte) { return byte >= 0x80; }

// Equal texts when ASCII letters are compared without regard to case (names
// of fields, databases and paths).  A two-byte character compares exactly:
// its second byte may look like a letter.  A lead byte that ends the text
// compares as itself.
[[nodiscard]] bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);

// Removes 0x20 and 0xA1 0xA1 at both ends, stepping GBK pairs as one
// character; a lone lead byte at the end is dropped.  Null when nothing is left.
Text trimSpaces(const char* text);

// The directory of the running executable, without a trailing "/", as a
// GBK file name (nativeToFileName: it names the directory whatever its
// bytes).  Null when empty.
Text runDirectory();

// At start-up: finds the executable's path (/proc/self/exe), fixes the run
// directory and makes it the current directory.  Returns false when the
// directory cannot be entered.
[[nodiscard]] bool initRunDirectory();

// The full path of the program file (GBK), fixed by initRunDirectory.
const Text& programFileName();

}  // namespace sgb
