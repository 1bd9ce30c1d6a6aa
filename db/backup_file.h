// Byte-for-byte copies of a database's files made before a tool changes
// them in place (sgbdb repair): the copy holds the file's bytes as they lie
// on the disk (still enciphered), gets the original's permission bits, and
// is on the disk, directory entry included, before the call returns.
#pragma once

#include <cstdint>

namespace sgb {

// Copies the file at gbkSource to the new file gbkTarget.  Never replaces
// anything: when gbkTarget exists, `existed` is set and nothing is written.
// Returns 0 or the status of the file error (a partial copy is removed).
int32_t copyToNewFile(const char* gbkSource, const char* gbkTarget, bool& existed);

// True when something (a file, a link, a directory) has that name.
bool fileExists(const char* gbkPath);

}  // namespace sgb
