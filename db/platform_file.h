// The Linux file layer behind the FileSystem interface: files opened with an
// access and a sharing mode, unbuffered positioned I/O, length, truncation,
// fdatasync and open-file-description byte-range locks; creating, removing
// and renaming names and syncing directories.
//
// Sharing modes hold between processes: every open marks itself with shared
// locks on marker bytes above 0x7FFFFFFF (outside every lock of the format)
// and then looks for the markers of conflicting openers.
#pragma once

#include <cstdint>

#include "db/file_system.h"
#include "value/value.h"

namespace sgb {

// -1, -3 .. -15; 0 for None.  NotSupported gives 0, Exists -1.
[[nodiscard]] int32_t fileErrorStatus(FileError error);
// The kind of a failed system call's errno.
FileError fileErrorFromErrno(int e);

// 1, 2, 3 as named; 4 and every other value Exclusive.
SharingMode sharingModeFromInt(int32_t mode);

// The Linux file system, the one the product runs on.  It carries no test
// hooks: failures and power losses are modelled by wrapping it.
FileSystem& linuxFileSystem();

// The absolute form of a GBK file name: resolved against the current
// directory with "." and ".." steps removed (no links followed).
Text absolutePath(const char* gbkPath);
// The absolute form of the directory that holds a file ("/" for a file at
// the root): the directory to sync after creating, removing or renaming it.
Text parentDirectory(const char* gbkPath);

}  // namespace sgb
