// Where the program's database lives.
//
// A program whose directory the user can write is a copy of the user's own
// (an unpacked folder, a build): its database is sgb.edb beside it, which
// the program never makes.  Otherwise the program is installed and shared by
// the users of the machine, and each user keeps a database of their own in
// the XDG data directory, made on the first start.  The password is the same
// in every copy of the program, so it is the user's database's permissions
// (folder 0700, files 0600) that keep other users out.
#pragma once

#include <cstdint>
#include <string>

namespace sgb {

// The name of the database file, beside the program or in the user's folder.
inline constexpr const char* DATABASE_FILE_NAME = "sgb.edb";
// The user's folder under the data directory.
inline constexpr const char* USER_FOLDER_NAME = "sgb";

struct DatabaseLocation {
  std::string path;      // the database file (GBK file name)
  bool perUser = false;  // in the user's folder: made when missing
};

// The rule.  runDirectory: GBK file name, without a trailing "/".
// ownCopy: the user may write the run directory, and it is not the
// directory the program is installed to.  xdgDataHome and home: the
// environment's values as given (file system bytes; empty when unset).
// $XDG_DATA_HOME counts only when absolute; else $HOME/.local/share.
DatabaseLocation chooseDatabaseLocation(const std::string& runDirectory, bool ownCopy,
                                        const std::string& xdgDataHome, const std::string& home);

// The rule applied to this process: its run directory and environment.
DatabaseLocation databaseLocation();

// Makes the user's database when its file is missing, with the program's
// fields and password: the folders that are missing (0700), then both
// files (0600), written aside and renamed into place, so that a start that
// is cut short leaves no half database behind.  Two first starts at once
// make it once (the folder is locked meanwhile).  An existing file is never
// touched.  Returns 0 when the file exists afterwards, else a status.
int32_t provideUserDatabase(const std::string& gbkPath);

}  // namespace sgb
