// The keystream of a protected file depends only on the password and the
// file position: byte p is byte 36 + p % 4096 of the RC4 stream keyed with
// the block key of block p / 4096, and that key is made from four bytes of
// the password's own stream M, the check text and the block number.  So the
// part of M already generated is kept and extended on demand, and whole
// 4096-byte block keystreams are kept in a bounded least-recently-used
// cache: a record-by-record scan pays one key scheduling per block, and
// nothing for a block already seen.
#include "db/cipher_file.h"

#include <cassert>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/file_stage.h"
#include "db/format.h"
#include "db/rc4.h"

namespace sgb {

namespace {

constexpr int64_t CIPHER_BLOCK = 4096;
constexpr int64_t PLAIN_PREFIX = 4;   // the magic is never enciphered
constexpr std::size_t DISCARDED = 36;  // stream bytes of a block key never used
constexpr std::size_t CACHE_BYTES = std::size_t(64) << 20;
constexpr std::size_t CACHE_BLOCKS = CACHE_BYTES / CIPHER_BLOCK;
constexpr std::size_t M_CHUNK = 4096;  // M grows by at least this many bytes

void xorInto(uint8_t* dst, const uint8_t* ks, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, dst + i, 8);
    std::memcpy(&b, ks + i, 8);
    a ^= b;
    std::memcpy(dst + i, &a, 8);
  }
  for (; i < n; ++i) dst[i] ^= ks[i];
}

}  // namespace

struct CipherFile::Impl {
  std::unique_ptr<File> file;
  Text path;
  std::string check;  // empty: no encipherment

  std::unique_ptr<Rc4> passwordStream;  // continues where m ends
  std::vector<uint8_t> m;

  struct Block {
    int64_t number;
    uint8_t bytes[CIPHER_BLOCK];
  };
  std::list<Block> lru;  // most recently used first
  std::unordered_map<int64_t, std::list<Block>::iterator> index;

  std::vector<uint8_t> scratch;  // enciphered copy of the bytes being written
  FileStage* stage = nullptr;

  void forgetKeystream() {
    passwordStream.reset();
    m.clear();
    m.shrink_to_fit();
    index.clear();
    lru.clear();
  }

  const uint8_t* salt(int64_t block) {
    std::size_t need = static_cast<std::size_t>(block) * 4 + 4;
    if (m.size() < need) {
      std::size_t old = m.size();
      std::size_t grow = need - old < M_CHUNK ? M_CHUNK : need - old;
      m.resize(old + grow);
      passwordStream->generate(m.data() + old, grow);
    }
    return m.data() + block * 4;
  }

  const uint8_t* keystream(int64_t block) {
    if (!lru.empty() && lru.front().number == block) return lru.front().bytes;
    auto found = index.find(block);
    if (found != index.end()) {
      lru.splice(lru.begin(), lru, found->second);
      return lru.front().bytes;
    }
    if (lru.size() >= CACHE_BLOCKS) {
      index.erase(lru.back().number);
      lru.splice(lru.begin(), lru, std::prev(lru.end()));  // reuse its memory
    } else {
      lru.emplace_front();
    }
    Block& entry = lru.front();
    entry.number = block;
    index[block] = lru.begin();

    uint8_t key[40];
    const uint8_t* s = salt(block);
    std::memcpy(key, s, 4);
    std::memcpy(key + 4, check.data(), PASSWORD_CHECK_LENGTH);
    putInt32(key + 36, getInt32(s) ^ static_cast<int32_t>(block));
    Rc4 rc4(key, sizeof key);
    rc4.skip(DISCARDED);
    rc4.generate(entry.bytes, CIPHER_BLOCK);
    return entry.bytes;
  }
};

CipherFile::CipherFile() : impl_(std::make_unique<Impl>()) {}

CipherFile::~CipherFile() = default;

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
  impl_->forgetKeystream();
  impl_->check.clear();
  if (gbkPassword == nullptr || *gbkPassword == 0) return;
  std::string_view password(gbkPassword);
  impl_->check = passwordCheckText(password);
  impl_->passwordStream = std::make_unique<Rc4>(reinterpret_cast<const uint8_t*>(password.data()),
                                                password.size());
}

bool CipherFile::hasPassword() const { return !impl_->check.empty(); }

const std::string& CipherFile::checkText() const { return impl_->check; }

void CipherFile::applyKeystream(int64_t pos, uint8_t* bytes, int64_t n) {
  if (impl_->check.empty() || n <= 0) return;
  assert(pos >= 0);
  int64_t end = pos + n;
  int64_t p = pos < PLAIN_PREFIX ? PLAIN_PREFIX : pos;
  while (p < end) {
    int64_t block = p / CIPHER_BLOCK;
    int64_t offset = p % CIPHER_BLOCK;
    int64_t take = CIPHER_BLOCK - offset;
    if (take > end - p) take = end - p;
    xorInto(bytes + (p - pos), impl_->keystream(block) + offset, static_cast<std::size_t>(take));
    p += take;
  }
}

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
  if (impl_->check.empty() || n <= 0 || pos < 0) return writeRaw(pos, buffer, n);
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

FileError CipherFile::lock(int64_t pos, bool take) {
  if (!impl_->file) return FileError::InvalidHandle;
  return impl_->file->lock(pos, take);
}

FileError CipherFile::lockRange(int64_t start, int64_t length, bool take) {
  if (!impl_->file) return FileError::InvalidHandle;
  return impl_->file->lockRange(start, length, take);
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
