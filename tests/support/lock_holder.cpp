#include "tests/support/lock_holder.h"

#include <unistd.h>

#include <memory>

#include "db/cipher_file.h"
#include "db/locks.h"

namespace sgb::test {

LockHolder::LockHolder(const std::string& gbkPath, int64_t position, int releaseAfterMs)
    : child_([gbkPath, position, releaseAfterMs](ChildChannel& parent) {
        std::unique_ptr<CipherFile> file;
        if (CipherFile::open(gbkPath.c_str(), Access::ReadWrite, SharingMode::Shared, file) !=
                FileError::None ||
            lockRegion(*file, position, true) != 0) {
          return 1;  // the parent's first await sees the end: not locked
        }
        parent.signal();
        if (releaseAfterMs >= 0) {
          usleep(static_cast<useconds_t>(releaseAfterMs) * 1000);
          (void)lockRegion(*file, position, false);  // the parent's locking tells
        }
        // Each message asks for the release; each answer says it is done.
        while (parent.await()) {
          (void)lockRegion(*file, position, false);  // the parent's locking tells
          parent.signal();
        }
        return 0;
      }) {
  locked_ = child_.await();
}

void LockHolder::release() {
  child_.signal();
  child_.await();
}

}  // namespace sgb::test
