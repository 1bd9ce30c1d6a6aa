#include "db/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "db/platform_file.h"
#include "value/encoding.h"

namespace sgb {

namespace {

int32_t errnoStatus(int e) {
  int32_t status = fileErrorStatus(fileErrorFromErrno(e));
  return status != 0 ? status : -1;
}

// Holds a descriptor and closes it on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int32_t copyBytes(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoStatus(errno);
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errnoStatus(errno);
      done += w;
    }
  }
}

}  // namespace

bool fileExists(const char* gbkPath) {
  struct stat st;
  return ::lstat(gbkToUtf8(gbkPath).c_str(), &st) == 0;
}

int32_t copyToNewFile(const char* gbkSource, const char* gbkTarget, bool& existed) {
  existed = false;
  const std::string source = gbkToUtf8(gbkSource), target = gbkToUtf8(gbkTarget);
  Fd in;
  in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) return errnoStatus(errno);
  struct stat st;
  if (::fstat(in.fd, &st) != 0) return errnoStatus(errno);
  const mode_t mode = st.st_mode & 07777;
  Fd out;
  // Created without any permission for others, then given exactly the
  // original's bits (the umask would otherwise change them).
  out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out.fd < 0) {
    existed = errno == EEXIST;
    return errnoStatus(errno);
  }
  int32_t status = copyBytes(in.fd, out.fd);
  if (status == 0 && ::fchmod(out.fd, mode) != 0) status = errnoStatus(errno);
  if (status == 0 && ::fsync(out.fd) != 0) status = errnoStatus(errno);
  if (status == 0) {
    Fd dir;
    dir.fd = ::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0 || ::fsync(dir.fd) != 0) status = errnoStatus(errno);
  }
  if (status != 0) ::unlink(target.c_str());
  return status;
}

}  // namespace sgb
