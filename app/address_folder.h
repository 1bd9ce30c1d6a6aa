// The folder that a record's address names, for opening it in the file
// manager.
#pragma once

#include <string>

namespace sgb {

// The address (GBK) read as a file name: the folder it names, or else the
// folder that holds what it names (a file, or one not there any more).  A
// leading "~/" stands for the home directory.  Empty when the address is no
// absolute file name or neither folder exists.
std::string folderOfAddress(const std::string& gbkAddress);

}  // namespace sgb
