// Text operations on GBK bytes.  Arguments are borrowed and may be null
// (the empty text) unless said otherwise; results belong to the caller.
#pragma once

#include <cstdint>
#include <initializer_list>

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
bool initRunDirectory();

// The full path of the program file (GBK), fixed by initRunDirectory.
const Text& programFileName();

}  // namespace sgb
