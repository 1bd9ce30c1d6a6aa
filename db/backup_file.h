// Byte-for-byte copies of a database's files made before a tool changes
// them in place (sgbdb repair): the copy holds the file's bytes as they lie
// on the disk (still enciphered), gets the original's permission bits (less
// the umask: never wider), and is on the disk, its directory entry
// included, before the call returns.
#pragma once

#include <cstdint>

#include "db/file_system.h"

namespace sgb {

// Copies every byte of source, the open file named gbkSource, to the new
// file gbkTarget.  Never replaces anything: when something has that name,
// nothing is written and the result is FileError::Exists.  A partial copy
// is removed.
FileError copyToNewFile(File& source, const char* gbkSource, const char* gbkTarget);

}  // namespace sgb
