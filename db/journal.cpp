#include "db/journal.h"

#include <algorithm>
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

const std::array<uint32_t, 256>& crcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

uint32_t crc(uint32_t seed, const uint8_t* p, size_t n) {
  const auto& table = crcTable();
  uint32_t c = ~seed;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t newNonce() {
  static std::random_device device;
  static uint32_t counter = 0;
  return device() ^ (++counter * 0x9E3779B9u);
}

void putInt64At(std::vector<uint8_t>& v, size_t at, int64_t x) { putInt64(v.data() + at, x); }

FileError readAll(File& f, int64_t pos, uint8_t* buffer, int64_t n, bool& whole) {
  int64_t got = 0;
  FileError e = f.readAt(pos, buffer, n, got);
  whole = got == n;
  return e;
}

FileError syncDirectoryOf(const char* path) {
  return fileSystem().syncDirectory(parentDirectory(path).c_str());
}

}  // namespace

bool journalExists(const char* path) {
  FileInfo info;
  return fileSystem().stat(path, info) == FileError::None;
}

FileError removeJournal(const char* path) {
  if (FileError e = fileSystem().remove(path); e != FileError::None) return e;
  return syncDirectoryOf(path);
}

Text journalPathOf(const char* mainFullPath) {
  std::string path(mainFullPath ? mainFullPath : "");
  path += "-journal";
  return Text(path);
}

FileError JournalWriter::create(const char* path, uint32_t permissions, int64_t mainOldLength,
                                int64_t auxOldLength, std::unique_ptr<JournalWriter>& out) {
  std::unique_ptr<JournalWriter> writer(new JournalWriter());
  writer->path_ = Text(std::string_view(path));
  FileError e = fileSystem().create(path, permissions, writer->file_);
  if (e != FileError::None) return e;
  writer->nonce_ = newNonce();
  std::vector<uint8_t>& h = writer->pending_;
  h.assign(static_cast<size_t>(HEADER_BYTES), 0);
  std::memcpy(h.data(), MAGIC, 8);
  putInt32(h.data() + 8, static_cast<int32_t>(writer->nonce_));
  putInt64At(h, 16, mainOldLength);
  putInt64At(h, 24, auxOldLength);
  putInt32(h.data() + 32, static_cast<int32_t>(crc(0, h.data(), 32)));
  out = std::move(writer);
  return FileError::None;
}

JournalWriter::~JournalWriter() = default;

FileError JournalWriter::flush() {
  if (pending_.empty()) return FileError::None;
  FileError e = file_->writeAt(end_, pending_.data(), static_cast<int64_t>(pending_.size()));
  if (e != FileError::None) return e;
  end_ += static_cast<int64_t>(pending_.size());
  pending_.clear();
  return FileError::None;
}

FileError JournalWriter::save(int32_t fileId, File& from, ByteRange range) {
  for (int64_t p = range.start; p < range.end;) {
    const int64_t n = std::min(range.end - p, RECORD_MAX);
    const size_t at = pending_.size();
    pending_.resize(at + static_cast<size_t>(RECORD_HEAD_BYTES + n + 4));
    uint8_t* r = pending_.data() + at;
    putInt32(r, fileId);
    putInt64(r + 4, p);
    putInt32(r + 12, static_cast<int32_t>(n));
    bool whole = false;
    FileError e = readAll(from, p, r + RECORD_HEAD_BYTES, n, whole);
    if (e != FileError::None) return e;
    // The range lies inside the file's old length: a short read means
    // someone cut the file under the writer's locks.
    if (!whole) return FileError::Generic;
    putInt32(r + RECORD_HEAD_BYTES + n,
             static_cast<int32_t>(crc(nonce_, r, static_cast<size_t>(RECORD_HEAD_BYTES + n))));
    p += n;
    if (pending_.size() >= FLUSH_AT) {
      if (FileError f = flush(); f != FileError::None) return f;
    }
  }
  return FileError::None;
}

FileError JournalWriter::sync() {
  if (FileError e = flush(); e != FileError::None) return e;
  if (FileError e = file_->sync(); e != FileError::None) return e;
  if (!directorySynced_) {
    if (FileError e = syncDirectoryOf(path_.c_str()); e != FileError::None) return e;
    directorySynced_ = true;
  }
  return FileError::None;
}

FileError JournalWriter::remove() {
  file_.reset();
  return removeJournal(path_.c_str());
}

void JournalWriter::discard() {
  file_.reset();
  (void)fileSystem().remove(path_.c_str());
}

FileError rollbackJournal(const char* path, File& main, File* aux,
                          bool& rolledBack) {
  rolledBack = false;
  std::unique_ptr<File> journal;
  FileError e = fileSystem().open(path, Access::ReadWrite, SharingMode::Shared, journal);
  if (e == FileError::NotFound) return FileError::None;
  if (e != FileError::None) return e;

  uint8_t header[HEADER_BYTES];
  bool whole = false;
  if (FileError r = readAll(*journal, 0, header, HEADER_BYTES, whole); r != FileError::None) return r;
  const bool valid = whole && std::memcmp(header, MAGIC, 8) == 0 &&
                     static_cast<uint32_t>(getInt32(header + 32)) == crc(0, header, 32);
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
    for (int64_t at = HEADER_BYTES;;) {
      uint8_t head[RECORD_HEAD_BYTES];
      if (FileError r = readAll(*journal, at, head, RECORD_HEAD_BYTES, whole); r != FileError::None) {
        return r;
      }
      if (!whole) break;
      const int32_t file = getInt32(head);
      const int64_t position = getInt64(head + 4);
      const int64_t length = getInt32(head + 12);
      if ((file != JOURNAL_MAIN && file != JOURNAL_AUX) || position < 0 || length <= 0 ||
          length > RECORD_MAX) {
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
      saved.push_back({file, position, at + RECORD_HEAD_BYTES, length});
      at += RECORD_HEAD_BYTES + length + 4;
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
  return removeJournal(path);
}

}  // namespace sgb
