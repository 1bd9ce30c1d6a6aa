// The keystream itself, with its cache, is db/keystream; this file moves
// bytes between the caller and the platform file through it.
#include "db/cipher_file.h"

#include <cassert>
#include <cstring>
#include <string>
#include <vector>

#include "db/file_stage.h"
#include "db/keystream.h"

namespace sgb {

// file is null until open succeeds; stage, when set, belongs to the caller.
struct CipherFile::Impl {
  std::unique_ptr<File> file;
  Text path;
  std::unique_ptr<Keystream> keystream;  // null: no encipherment
  // This buffer is reused across writes so that small writes do not reallocate each time.
  std::vector<uint8_t> scratch;  // enciphered copy of the bytes being written
  FileStage* stage = nullptr;
};

CipherFile::CipherFile() : impl_(std::make_unique<Impl>()) {}

CipherFile::~CipherFile() = default;

// The CipherFile is built only after the platform open succeeds, and it starts without a
// keystream.
FileError CipherFile::open(const char* gbkPath, Access access, SharingMode mode,
                           std::unique_ptr<CipherFile>& out) {
  std::unique_ptr<File> file;
  FileError e = fileSystem().open(gbkPath, access, mode, file);
  if (e != FileError::None) return e;
  std::unique_ptr<CipherFile> cf(new CipherFile());
  cf->impl_->file = std::move(file);
  cf->impl_->path = absolutePath(gbkPath);
  out = std::move(cf);
  return FileError::None;
}

void CipherFile::setPassword(const char* gbkPassword) {
  // The old keystream is dropped first, so a null or empty password leaves the file unenciphered.
  impl_->keystream.reset();
  if (gbkPassword == nullptr || *gbkPassword == 0) return;
  impl_->keystream = std::make_unique<Keystream>(gbkPassword);
}

bool CipherFile::hasPassword() const { return impl_->keystream != nullptr; }

const std::string& CipherFile::checkText() const {
  static const std::string none;
  return impl_->keystream ? impl_->keystream->checkText() : none;
}

void CipherFile::applyKeystream(int64_t pos, uint8_t* bytes, int64_t n) {
  if (impl_->keystream && n > 0) impl_->keystream->apply(pos, bytes, n);
}

// The keystream is applied to exactly the got bytes, even when e is an error, so a partial read
// still comes back deciphered. Staged bytes are enciphered like those on disk, so they are
// deciphered the same way.
FileError CipherFile::read(int64_t pos, void* buffer, int64_t n, int64_t& got) {
  got = 0;
  if (!impl_->file) return FileError::InvalidHandle;
  FileError e = impl_->stage ? impl_->stage->read(pos, buffer, n, got)
                             : impl_->file->readAt(pos, buffer, n, got);
  applyKeystream(pos, static_cast<uint8_t*>(buffer), got);
  return e;
}

FileError CipherFile::write(int64_t pos, const void* buffer, int64_t n) {
  if (!impl_->file) return FileError::InvalidHandle;
  auto writeRaw = [this](int64_t p, const void* bytes, int64_t count) {
    return impl_->stage ? impl_->stage->write(p, bytes, count)
                        : impl_->file->writeAt(p, bytes, count);
  };
  // Writes that are unenciphered, empty or at a negative position pass straight through. The
  // caller's buffer is never changed in either path, because the enciphered copy goes to scratch.
  if (!impl_->keystream || n <= 0 || pos < 0) return writeRaw(pos, buffer, n);
  auto& scratch = impl_->scratch;
  scratch.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + n);
  applyKeystream(pos, scratch.data(), n);
  FileError e = writeRaw(pos, scratch.data(), n);
  // Large writes (a purge's chunk) should not pin their buffer for the
  // file's whole life.
  if (scratch.capacity() > (std::size_t(1) << 20)) std::vector<uint8_t>().swap(scratch);
  return e;
}

FileError CipherFile::length(int64_t& out) {
  out = 0;
  if (!impl_->file) return FileError::InvalidHandle;
  if (impl_->stage) {
    out = impl_->stage->length();
    return FileError::None;
  }
  return impl_->file->length(out);
}

FileError CipherFile::setLength(int64_t n) {
  if (!impl_->file) return FileError::InvalidHandle;
  if (impl_->stage) return impl_->stage->setLength(n);
  return impl_->file->setLength(n);
}

FileError CipherFile::sync() {
  if (!impl_->file) return FileError::InvalidHandle;
  return impl_->file->sync();
}

void CipherFile::setStage(FileStage* stage) { impl_->stage = stage; }

FileStage* CipherFile::stage() const { return impl_->stage; }

File& CipherFile::platform() {
  assert(impl_->file);
  return *impl_->file;
}

// Locks skip both the stage and the cipher and go straight to the platform file.
FileError CipherFile::lock(int64_t pos, bool take) {
  if (!impl_->file) return FileError::InvalidHandle;
  return impl_->file->lock(pos, take);
}

FileError CipherFile::lockRange(int64_t start, int64_t length, bool take) {
  if (!impl_->file) return FileError::InvalidHandle;
  return impl_->file->lockRange(start, length, take);
}

FileError CipherFile::lockRangeShared(int64_t start, int64_t length, bool take) {
  if (!impl_->file) return FileError::InvalidHandle;
  return impl_->file->lockRangeShared(start, length, take);
}

void CipherFile::close() {
  if (impl_->file) impl_->file->close();
}

bool CipherFile::isOpen() const { return impl_->file && impl_->file->isOpen(); }

Access CipherFile::access() const {
  return impl_->file ? impl_->file->access() : Access::ReadOnly;
}

const Text& CipherFile::fullPath() const { return impl_->path; }

}  // namespace sgb
