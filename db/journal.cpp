#include "db/journal.h"

#include <algorithm>
#include <cassert>
#include <array>
#include <cstring>
#include <random>
#include <string>

#include "db/format.h"
#include "db/platform_file.h"

namespace sgb {

namespace {

constexpr char MAGIC[8] = {'S', 'G', 'B', 'J', 'R', 'N', 'L', '1'};
constexpr int64_t HEADER_BYTES = 40;
constexpr int64_t RECORD_HEAD_BYTES = 16;
constexpr int64_t RECORD_MAX = int64_t{1} << 20;
constexpr size_t FLUSH_AT = size_t{1} << 20;
constexpr int64_t READ_CHUNK = int64_t{8} << 20;
// A journal bigger than this is cut at the commit rather than cleared.
constexpr int64_t SHRINK_ABOVE = int64_t{1} << 20;

// CRC-32 (the polynomial of zlib and Ethernet), eight bytes per step: a
// purge journals megabytes, and the byte-wise loop was most of its cost.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

const CrcTables& crcTables() {
  static const CrcTables tables = [] {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
  }();
  return tables;
}

uint32_t crc(uint32_t seed, const uint8_t* p, size_t n) {
  const CrcTables& t = crcTables();
  uint32_t c = ~seed;
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t lo = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                             uint32_t{p[3]} << 24);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t newNonce() {
  static std::random_device device;
  static uint32_t counter = 0;
  return device() ^ (++counter * 0x9E3779B9u);
}

FileError readAll(File& f, int64_t pos, uint8_t* buffer, int64_t n, bool& whole) {
  int64_t got = 0;
  FileError e = f.readAt(pos, buffer, n, got);
  whole = got == n;
  return e;
}

FileError syncDirectoryOf(const char* path) {
  return fileSystem().syncDirectory(parentDirectory(path).c_str());
}

// Removes a journal that is done with, durably.
FileError removeNamed(const char* path) {
  if (FileError e = fileSystem().remove(path); e != FileError::None) return e;
  return syncDirectoryOf(path);
}

}  // namespace

Text journalPathOf(const char* mainFullPath) {
  std::string path(mainFullPath ? mainFullPath : "");
  path += "-journal";
  return Text(path);
}

namespace {

bool headerIsValid(const uint8_t* header) {
  return std::memcmp(header, MAGIC, 8) == 0 &&
         static_cast<uint32_t>(getInt32(header + 32)) == crc(0, header, 32);
}

FileError stateOf(File& journal, JournalState& state) {
  uint8_t header[HEADER_BYTES];
  bool whole = false;
  if (FileError e = readAll(journal, 0, header, HEADER_BYTES, whole); e != FileError::None) return e;
  state = whole && headerIsValid(header) ? JournalState::Valid : JournalState::Empty;
  return FileError::None;
}

bool sameFile(const FileInfo& a, const FileInfo& b) {
  return (a.device != 0 || a.inode != 0) && a.device == b.device && a.inode == b.inode;
}

}  // namespace

FileError inspectJournal(const char* path, JournalState& state) {
  state = JournalState::Missing;
  std::unique_ptr<File> journal;
  FileError e = fileSystem().open(path, Access::ReadOnly, SharingMode::Shared, journal);
  if (e == FileError::NotFound) return FileError::None;
  if (e != FileError::None) return e;
  return stateOf(*journal, state);
}

JournalFile::JournalFile(Text journalPath, Text mainPath)
    : path_(std::move(journalPath)), mainPath_(std::move(mainPath)) {}

JournalFile::~JournalFile() = default;

void JournalFile::close() {
  inspected_ = false;
  file_.reset();
  started_ = false;
  pending_.clear();
}

FileError JournalFile::attach() {
  if (inspected_ && file_) return FileError::None;  // looked up under the same hold
  // The handle kept open is used again only while the name still names it:
  // a journal written to a removed file would guard nothing.
  FileInfo named;
  FileError e = fileSystem().stat(path_.c_str(), named);
  if (e == FileError::None && file_ && sameFile(named, identity_)) return FileError::None;
  file_.reset();
  if (e == FileError::None) {
    e = fileSystem().open(path_.c_str(), Access::ReadWrite, SharingMode::Shared, file_);
    // Its creator may have died before it synced the name: this writer
    // syncs it once before relying on it.
    nameDurable_ = false;
  } else if (e == FileError::NotFound) {
    // The journal holds the database's bytes: it gets the database file's
    // permissions (less the umask, never more).
    FileInfo main;
    if (FileError m = fileSystem().stat(mainPath_.c_str(), main); m != FileError::None) return m;
    e = fileSystem().create(path_.c_str(), main.permissions, file_);
    nameDurable_ = false;
  }
  if (e != FileError::None) {
    file_.reset();
    return e;
  }
  if (file_->describe(identity_) != FileError::None) identity_ = FileInfo{};
  return FileError::None;
}

FileError JournalFile::inspect(JournalState& state) {
  state = JournalState::Missing;
  inspected_ = false;
  FileInfo named;
  FileError e = fileSystem().stat(path_.c_str(), named);
  if (e == FileError::NotFound) {
    file_.reset();
    return FileError::None;
  }
  if (e != FileError::None) return e;
  if (!file_ || !sameFile(named, identity_)) {
    if (FileError a = attach(); a != FileError::None) return a;
  }
  if (FileError r = stateOf(*file_, state); r != FileError::None) return r;
  // The caller holds the count lock from here to its change: nobody can
  // remove or replace the name before start().
  inspected_ = state != JournalState::Valid;
  return FileError::None;
}

FileError JournalFile::start(int64_t mainOldLength, int64_t auxOldLength) {
  assert(!started_);
  FileError e = attach();
  inspected_ = false;
  if (e != FileError::None) return e;
  nonce_ = newNonce();
  end_ = 0;
  pending_.assign(static_cast<size_t>(HEADER_BYTES), 0);
  uint8_t* h = pending_.data();
  std::memcpy(h, MAGIC, 8);
  putInt32(h + 8, static_cast<int32_t>(nonce_));
  putInt64(h + 16, mainOldLength);
  putInt64(h + 24, auxOldLength);
  putInt32(h + 32, static_cast<int32_t>(crc(0, h, 32)));
  started_ = true;
  return FileError::None;
}

FileError JournalFile::flush() {
  if (pending_.empty()) return FileError::None;
  FileError e = file_->writeAt(end_, pending_.data(), static_cast<int64_t>(pending_.size()));
  if (e != FileError::None) return e;
  end_ += static_cast<int64_t>(pending_.size());
  pending_.clear();
  return FileError::None;
}

FileError JournalFile::save(int32_t fileId, File& from, ByteRange range) {
  assert(started_);
  // The old bytes are read a few MiB at a time (a purge saves most of the
  // file) and cut into records of at most RECORD_MAX.
  for (int64_t p = range.start; p < range.end;) {
    const int64_t chunk = std::min(range.end - p, READ_CHUNK);
    readBuffer_.resize(static_cast<size_t>(chunk));
    bool whole = false;
    FileError e = readAll(from, p, readBuffer_.data(), chunk, whole);
    if (e != FileError::None) return e;
    // The range lies inside the file's old length: a short read means
    // someone cut the file under the writer's locks.
    if (!whole) return FileError::Generic;
    if (FileError f = saveBytes(fileId, p, readBuffer_.data(), chunk); f != FileError::None) return f;
    p += chunk;
  }
  if (readBuffer_.capacity() > (size_t{64} << 10)) std::vector<uint8_t>().swap(readBuffer_);  // kept open for long
  return FileError::None;
}

FileError JournalFile::saveNewState(const NewState& state) {
  assert(started_);
  std::vector<uint8_t> r(static_cast<size_t>(RECORD_HEAD_BYTES + 20 + 16 * static_cast<int64_t>(state.ranges.size()) + 4 + 4));
  const int64_t payload = static_cast<int64_t>(r.size()) - RECORD_HEAD_BYTES - 4;
  if (payload > RECORD_MAX) return FileError::Generic;  // the caller syncs its clearing then
  putInt32(r.data(), JOURNAL_NEW_STATE);
  putInt64(r.data() + 4, 0);
  putInt32(r.data() + 12, static_cast<int32_t>(payload));
  uint8_t* p = r.data() + RECORD_HEAD_BYTES;
  putInt64(p, state.length[0]);
  putInt64(p + 8, state.length[1]);
  putInt32(p + 16, static_cast<int32_t>(state.ranges.size()));
  p += 20;
  uint32_t sum = nonce_;
  for (const NewState::Range& range : state.ranges) {
    putInt32(p, range.file);
    putInt64(p + 4, range.position);
    putInt32(p + 12, static_cast<int32_t>(range.size));
    p += 16;
    sum = crc(sum, range.bytes, static_cast<size_t>(range.size));
  }
  putInt32(p, static_cast<int32_t>(sum));
  putInt32(p + 4, static_cast<int32_t>(crc(nonce_, r.data(), static_cast<size_t>(RECORD_HEAD_BYTES + payload))));
  pending_.insert(pending_.end(), r.begin(), r.end());
  return FileError::None;
}

FileError JournalFile::saveBytes(int32_t fileId, int64_t pos, const uint8_t* bytes, int64_t n) {
  assert(started_);
  for (int64_t q = 0; q < n;) {
    const int64_t size = std::min(n - q, RECORD_MAX);
    const size_t at = pending_.size();
    pending_.resize(at + static_cast<size_t>(RECORD_HEAD_BYTES + size + 4));
    uint8_t* r = pending_.data() + at;
    putInt32(r, fileId);
    putInt64(r + 4, pos + q);
    putInt32(r + 12, static_cast<int32_t>(size));
    std::memcpy(r + RECORD_HEAD_BYTES, bytes + q, static_cast<size_t>(size));
    putInt32(r + RECORD_HEAD_BYTES + size,
             static_cast<int32_t>(crc(nonce_, r, static_cast<size_t>(RECORD_HEAD_BYTES + size))));
    q += size;
    if (pending_.size() >= FLUSH_AT) {
      if (FileError f = flush(); f != FileError::None) return f;
    }
  }
  return FileError::None;
}

FileError JournalFile::sync() {
  assert(started_);
  if (FileError e = flush(); e != FileError::None) return e;
  if (FileError e = file_->sync(); e != FileError::None) return e;
  if (!nameDurable_) {
    if (FileError e = syncDirectoryOf(path_.c_str()); e != FileError::None) return e;
    nameDurable_ = true;
  }
  return FileError::None;
}

FileError JournalFile::clear(bool& written, bool sync) {
  assert(started_);
  written = false;
  started_ = false;
  pending_.clear();
  FileError e = FileError::None;
  if (end_ > SHRINK_ABOVE) {
    e = file_->setLength(0);  // a purge's journal does not stay on disk
  } else {
    static constexpr uint8_t ZEROS[HEADER_BYTES] = {};
    e = file_->writeAt(0, ZEROS, HEADER_BYTES);
  }
  if (e != FileError::None) return e;
  written = true;
  end_ = 0;
  return sync ? file_->sync() : FileError::None;
}

void JournalFile::discard() {
  if (!started_) return;
  started_ = false;
  pending_.clear();
  if (end_ == 0) return;  // nothing of it reached the file
  end_ = 0;
  static constexpr uint8_t ZEROS[HEADER_BYTES] = {};
  // Best effort: a header left valid guarded nothing, and the next change
  // overwrites it; rolling it back would write the same bytes.
  (void)file_->writeAt(0, ZEROS, HEADER_BYTES);
}

namespace {

// Whether the files hold, length and bytes, the new state that a journal's
// record describes (payload empty: none was recorded).
FileError filesHoldNewState(const std::vector<uint8_t>& payload, uint32_t nonce, File* files[2],
                            bool& holds) {
  holds = false;
  if (payload.size() < 24) return FileError::None;
  const uint8_t* p = payload.data();
  const int64_t length[2] = {getInt64(p), getInt64(p + 8)};
  const int64_t count = getInt32(p + 16);
  if (count < 0 || static_cast<int64_t>(payload.size()) != 20 + 16 * count + 4) return FileError::None;
  for (int i = 0; i < 2; ++i) {
    if (length[i] < 0) continue;
    if (files[i] == nullptr) return FileError::None;
    int64_t now = 0;
    if (FileError e = files[i]->length(now); e != FileError::None) return e;
    if (now != length[i]) return FileError::None;
  }
  uint32_t sum = nonce;
  std::vector<uint8_t> bytes;
  for (int64_t k = 0; k < count; ++k) {
    const uint8_t* r = p + 20 + 16 * k;
    const int32_t file = getInt32(r);
    const int64_t position = getInt64(r + 4);
    const int64_t size = getInt32(r + 12);
    if (file < 0 || file > 1 || files[file] == nullptr || position < 0 || size <= 0) {
      return FileError::None;
    }
    bytes.resize(static_cast<size_t>(size));
    bool whole = false;
    if (FileError e = readAll(*files[file], position, bytes.data(), size, whole); e != FileError::None) {
      return e;
    }
    if (!whole) return FileError::None;
    sum = crc(sum, bytes.data(), bytes.size());
  }
  holds = static_cast<uint32_t>(getInt32(p + 20 + 16 * count)) == sum;
  return FileError::None;
}

}  // namespace

FileError rollbackJournal(const char* path, File& main, File* aux,
                          bool& rolledBack, bool always) {
  rolledBack = false;
  std::unique_ptr<File> journal;
  FileError e = fileSystem().open(path, Access::ReadWrite, SharingMode::Shared, journal);
  if (e == FileError::NotFound) return FileError::None;
  if (e != FileError::None) return e;

  uint8_t header[HEADER_BYTES];
  bool whole = false;
  if (FileError r = readAll(*journal, 0, header, HEADER_BYTES, whole); r != FileError::None) return r;
  const bool valid = whole && headerIsValid(header);
  if (valid) {
    const uint32_t nonce = static_cast<uint32_t>(getInt32(header + 8));
    const int64_t oldLength[2] = {getInt64(header + 16), getInt64(header + 24)};
    File* files[2] = {&main, aux};

    // The valid records: where each lies in the journal.
    struct Saved {
      int32_t file;
      int64_t position;
      int64_t at;  // of its bytes in the journal
      int64_t length;
    };
    std::vector<Saved> saved;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> newState;  // the payload of its record, if any
    for (int64_t at = HEADER_BYTES;;) {
      uint8_t head[RECORD_HEAD_BYTES];
      if (FileError r = readAll(*journal, at, head, RECORD_HEAD_BYTES, whole); r != FileError::None) {
        return r;
      }
      if (!whole) break;
      const int32_t file = getInt32(head);
      const int64_t position = getInt64(head + 4);
      const int64_t length = getInt32(head + 12);
      if ((file != JOURNAL_MAIN && file != JOURNAL_AUX && file != JOURNAL_NEW_STATE) ||
          position < 0 || length <= 0 || length > RECORD_MAX) {
        break;
      }
      buffer.resize(static_cast<size_t>(RECORD_HEAD_BYTES + length + 4));
      if (FileError r = readAll(*journal, at, buffer.data(), RECORD_HEAD_BYTES + length + 4, whole);
          r != FileError::None) {
        return r;
      }
      if (!whole) break;
      const uint32_t sum = static_cast<uint32_t>(getInt32(buffer.data() + RECORD_HEAD_BYTES + length));
      if (sum != crc(nonce, buffer.data(), static_cast<size_t>(RECORD_HEAD_BYTES + length))) break;
      if (file == JOURNAL_NEW_STATE) {
        newState.assign(buffer.begin() + RECORD_HEAD_BYTES, buffer.begin() + RECORD_HEAD_BYTES + length);
      } else {
        saved.push_back({file, position, at + RECORD_HEAD_BYTES, length});
      }
      at += RECORD_HEAD_BYTES + length + 4;
    }

    // The change may be whole on disk already, only its clearing lost:
    // then it stands.
    bool holds = false;
    if (!always) {
      if (FileError r = filesHoldNewState(newState, nonce, files, holds); r != FileError::None) return r;
    }
    if (holds) {
      journal.reset();
      return removeNamed(path);
    }

    for (const Saved& s : saved) {
      if (files[s.file] == nullptr) return FileError::Generic;  // no file to restore it to
    }
    // Last to first: where a range was saved twice, its oldest bytes win.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      buffer.resize(static_cast<size_t>(it->length));
      if (FileError r = readAll(*journal, it->at, buffer.data(), it->length, whole);
          r != FileError::None) {
        return r;
      }
      if (!whole) return FileError::Generic;
      if (FileError w = files[it->file]->writeAt(it->position, buffer.data(), it->length);
          w != FileError::None) {
        return w;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (files[i] == nullptr || oldLength[i] < 0) continue;
      int64_t now = 0;
      if (FileError r = files[i]->length(now); r != FileError::None) return r;
      if (now != oldLength[i]) {
        if (FileError r = files[i]->setLength(oldLength[i]); r != FileError::None) return r;
      }
    }
    for (File* f : files) {
      if (f == nullptr) continue;
      if (FileError r = f->sync(); r != FileError::None) return r;
    }
    rolledBack = true;
  }
  journal.reset();
  return removeNamed(path);
}

}  // namespace sgb
