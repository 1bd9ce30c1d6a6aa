#include "app/database_location.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/program_database.h"
#include "db/create_database.h"
#include "db/status.h"
#include "value/encoding.h"
#include "value/text.h"

#ifndef SGB_INSTALL_BINDIR
#define SGB_INSTALL_BINDIR "/usr/bin"
#endif

namespace sgb {

namespace {

// A folder or file operation that fails ends the creation with
// Status::CreateFailed.

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The home directory when $HOME is unset: the password database's.
std::string homeOfUser() {
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? std::string(pw->pw_dir) : std::string();
}

bool sameDirectory(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Makes every missing folder of path with mode 0700, as the XDG rules ask
// for the data directory itself.  True when path is a folder afterwards.
bool makeFolders(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Holds an exclusive lock on a folder while it lives.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Gives the file its final mode and puts its bytes on the disk before it is
// renamed into place.
bool settle(const std::string& file) {
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fchmod(fd, 0600) == 0 && fsync(fd) == 0;
  close(fd);
  return ok;
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

DatabaseLocation chooseDatabaseLocation(const std::string& runDirectory, bool ownCopy,
                                        const std::string& xdgDataHome, const std::string& home) {
  DatabaseLocation location;
  if (ownCopy) {
    location.path = runDirectory + "/" + DATABASE_FILE_NAME;
    return location;
  }
  std::string dataHome = xdgDataHome;
  if (dataHome.empty() || dataHome[0] != '/') dataHome = home + "/.local/share";
  while (dataHome.size() > 1 && dataHome.back() == '/') dataHome.pop_back();
  location.path = nativeToFileName(dataHome) + "/" + USER_FOLDER_NAME + "/" + DATABASE_FILE_NAME;
  location.perUser = true;
  return location;
}

DatabaseLocation databaseLocation() {
  const Text dir = runDirectory();
  const std::string gbkDir(dir.view());
  const std::string nativeDir = gbkDir.empty() ? std::string("/") : fileNameToNative(gbkDir);
  // Root may write anywhere: the folder the program is installed to counts
  // as installed for everyone.
  const bool ownCopy = access(nativeDir.c_str(), W_OK) == 0 && !sameDirectory(nativeDir, SGB_INSTALL_BINDIR);
  std::string home = environment("HOME");
  if (home.empty()) home = homeOfUser();
  return chooseDatabaseLocation(gbkDir, ownCopy, environment("XDG_DATA_HOME"), home);
}

int32_t provideUserDatabase(const std::string& gbkPath) {
  const std::string file = fileNameToNative(gbkPath);
  const std::string folder = parentOf(file);
  if (!makeFolders(folder)) return Status::CreateFailed;
  FolderLock lock(folder);
  if (lock.fd() < 0) return Status::CreateFailed;
  struct stat st;
  if (lstat(file.c_str(), &st) == 0) return 0;

  // Written in a folder aside: the file appears under its name only once
  // it is whole.  Leftovers of an earlier start that was cut short go first.
  const std::string aside = folder + "/.new";
  const std::string asideFile = aside + "/" + baseName(file);
  const std::string asideAux = fileNameToNative(auxiliaryFileName(nativeToFileName(asideFile)));
  const std::string aux = fileNameToNative(auxiliaryFileName(gbkPath));
  if (mkdir(aside.c_str(), 0700) != 0 && errno != EEXIST) return Status::CreateFailed;
  unlink(asideFile.c_str());
  unlink(asideAux.c_str());
  const int32_t status = createProgramDatabase(nativeToFileName(asideFile).c_str());
  if (status != 0) return status;
  if (!settle(asideFile) || !settle(asideAux)) return Status::CreateFailed;
  // The auxiliary file first: the main file's name is what says the
  // database is there.  An auxiliary file without its main file is a
  // leftover (nothing opens it), so it is replaced.
  if (rename(asideAux.c_str(), aux.c_str()) != 0 || rename(asideFile.c_str(), file.c_str()) != 0) {
    return Status::CreateFailed;
  }
  rmdir(aside.c_str());
  fsync(lock.fd());
  return 0;
}

}  // namespace sgb
