/*
 * Holds one transaction's changes to one file as a map of disjoint staged pieces laid over the
 * file's own bytes, with three lengths: physical_ (on disk), cut_ (on-disk bytes from here on read
 * as zeros) and length_ (what the transaction sees). read takes the file's bytes up to the cut,
 * zeros after it, and the pieces over both. write grows or merges pieces, goes straight to disk
 * when nothing is staged and allowDirect ranges cover the bytes, or, after appendDirect, gathers
 * bytes at and past the old length in the tail buffer. rangesToSave must be called before apply,
 * because apply empties the pieces and makes all three lengths equal. The tail is flushed before
 * any read, write, length change or apply that reaches its bytes.
 */
#include "db/file_stage.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace sgb {

namespace {
// The gathered tail of direct appends is written out once it reaches 1 MiB.
constexpr size_t TAIL_BYTES = size_t{1} << 20;
// At most ORIGINALS reads, each of at most ORIGINAL_BYTES, keep their bytes for original().
constexpr int64_t ORIGINAL_BYTES = 64;  // reads this small keep their bytes
constexpr size_t ORIGINALS = 8;
}  // namespace

FileStage::FileStage(File& file, int64_t oldLength)
    : file_(file), oldLength_(oldLength), physical_(oldLength), cut_(oldLength), length_(oldLength) {}

bool FileStage::nothingStaged() const {
  // No piece, no pending length change and no cut: the file on disk is exactly what the
  // transaction sees.
  return pieces_.empty() && length_ == physical_ && cut_ == physical_;
}

bool FileStage::changed() const { return wroteDirect_ || !nothingStaged(); }

// Walks from start, jumping to the end of any direct range that contains p; a gap fails. Example:
// direct {0,10},{10,30}, range [5,25): p=5 → 10 → 30 ≥ 25, true. A range that lies wholly at or
// past the old length passes only if some direct range exists.
bool FileStage::coveredByDirect(int64_t start, int64_t end) const {
  // Only the part below the old length needs old bytes in the journal; the
  // rest is cut away by a rollback.
  end = std::min(end, oldLength_);
  for (int64_t p = start; p < end;) {
    auto it = std::find_if(direct_.begin(), direct_.end(),
                           [p](const ByteRange& r) { return r.start <= p && p < r.end; });
    if (it == direct_.end()) return false;
    p = it->end;
  }
  return !direct_.empty();
}

void FileStage::allowDirect(ByteRange range) {
  if (range.start < range.end) direct_.push_back(range);
}

FileError FileStage::read(int64_t pos, void* buffer, int64_t n, int64_t& got) {
  got = 0;
  if (pos < 0) return FileError::Seek;
  if (n < 0) return FileError::Generic;
  auto* out = static_cast<uint8_t*>(buffer);
  // Reads are clipped at the staged length; a read that starts at or past it gives got 0 and no
  // error.
  const int64_t end = std::min(pos + n, length_);
  if (pos >= end) return FileError::None;
  // Tail bytes are neither staged nor yet on disk, so the file read below would miss them.
  if (!tail_.empty() && end > tailStart_) {
    if (FileError e = flushTail(); e != FileError::None) return e;
  }
  // Most reads of a change fall inside one staged piece (the counters, the
  // auxiliary header): no need to ask the file.
  if (auto it = pieces_.upper_bound(pos); it != pieces_.begin()) {
    --it;
    if (it->first + static_cast<int64_t>(it->second.size()) >= end) {
      std::memcpy(out, it->second.data() + (pos - it->first), static_cast<size_t>(end - pos));
      got = end - pos;
      return FileError::None;
    }
  }
  // The file's own bytes up to the cut, zeros after it, then the staged
  // bytes over both.
  const int64_t fromFile = std::max<int64_t>(0, std::min(end, cut_) - pos);
  int64_t read = 0;
  if (fromFile > 0) {
    FileError e = file_.readAt(pos, out, fromFile, read);
    if (e != FileError::None) return e;
    // A change reads its counters before it changes them: their bytes on
    // disk are kept for the journal, which then need not read them again.
    if (keepOriginals_ && read <= ORIGINAL_BYTES && pos + read <= oldLength_ && originals_.size() < ORIGINALS &&
        pieces_.empty() && !wroteDirect_) {
      originals_.emplace(pos, std::vector<uint8_t>(out, out + read));
    }
  }
  // Zeros cover both a short read from the file and everything past the cut.
  std::memset(out + read, 0, static_cast<size_t>(end - pos - read));
  auto it = pieces_.upper_bound(pos);
  // The piece before pos may still overlap it, so the scan starts there.
  if (it != pieces_.begin()) --it;
  for (; it != pieces_.end() && it->first < end; ++it) {
    const int64_t a = std::max(pos, it->first);
    const int64_t b = std::min(end, it->first + static_cast<int64_t>(it->second.size()));
    if (a < b) std::memcpy(out + (a - pos), it->second.data() + (a - it->first), static_cast<size_t>(b - a));
  }
  got = end - pos;
  return FileError::None;
}

bool FileStage::original(ByteRange range, std::vector<uint8_t>& out) const {
  for (const auto& [start, bytes] : originals_) {
    // Only one kept read that holds the whole range answers; ranges spread over two reads are not
    // joined.
    if (start <= range.start && range.end <= start + static_cast<int64_t>(bytes.size())) {
      out.assign(bytes.begin() + (range.start - start), bytes.begin() + (range.end - start));
      return true;
    }
  }
  return false;
}

int64_t FileStage::stagedBytes() const {
  int64_t n = 0;
  for (const auto& piece : pieces_) n += static_cast<int64_t>(piece.second.size());
  return n;
}

FileError FileStage::appendDirect() {
  if (appendDirect_) return FileError::None;
  // The staged bytes beyond the old length go first; pieces are cut at it,
  // so that none lies beyond it from now on.
  if (cut_ == physical_) {
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> beyond;
    for (auto it = pieces_.begin(); it != pieces_.end();) {
      const int64_t start = it->first;
      const int64_t end = start + static_cast<int64_t>(it->second.size());
      if (end <= oldLength_) {
        ++it;
        continue;
      }
      const int64_t from = std::max(start, oldLength_);
      beyond.emplace_back(from, std::vector<uint8_t>(it->second.begin() + (from - start), it->second.end()));
      if (start < oldLength_) {
        it->second.resize(static_cast<size_t>(oldLength_ - start));
        ++it;
      } else {
        it = pieces_.erase(it);
      }
    }
    // Set before the writes below so that they take the direct append path.
    appendDirect_ = true;
    for (const auto& [start, bytes] : beyond) {
      if (FileError e = write(start, bytes.data(), static_cast<int64_t>(bytes.size())); e != FileError::None) {
        return e;
      }
    }
  }
  return FileError::None;
}

FileError FileStage::write(int64_t pos, const void* buffer, int64_t n) {
  if (pos < 0) return FileError::Seek;
  if (n < 0) return FileError::Generic;
  if (n == 0) return FileError::None;
  const auto* in = static_cast<const uint8_t*>(buffer);
  // Example: oldLength 100, pos 95, n 10: the recursive call stages [95,100) (its end is not past
  // 100, so it does not come back here), and [100,105) joins the tail.
  if (appendDirect_ && cut_ == physical_ && pos + n > oldLength_) {
    if (pos < oldLength_) {  // the part below stays staged
      const int64_t below = oldLength_ - pos;
      if (FileError e = write(pos, in, below); e != FileError::None) return e;
      pos += below;
      in += below;
      n -= below;
    }
    // The tail holds one contiguous run; an append elsewhere writes the old run out first.
    if (!tail_.empty() && pos != tailStart_ + static_cast<int64_t>(tail_.size())) {
      if (FileError e = flushTail(); e != FileError::None) return e;
    }
    if (tail_.empty()) tailStart_ = pos;
    tail_.insert(tail_.end(), in, in + n);
    wroteDirect_ = true;
    physical_ = cut_ = std::max(physical_, pos + n);
    length_ = std::max(length_, pos + n);
    return tail_.size() >= TAIL_BYTES ? flushTail() : FileError::None;
  }
  // The tail is written out first so that its older bytes cannot reach the disk after this newer
  // write.
  if (!tail_.empty() && pos + n > tailStart_) {
    if (FileError e = flushTail(); e != FileError::None) return e;
  }
  // Direct writes only while nothing is staged, so that no piece is laid over the bytes written.
  if (nothingStaged() && coveredByDirect(pos, pos + n)) {
    FileError e = file_.writeAt(pos, in, n);
    if (e != FileError::None) return e;
    wroteDirect_ = true;
    physical_ = cut_ = length_ = std::max(physical_, pos + n);
    return FileError::None;
  }
  // Merge with every piece that overlaps or touches [pos, pos + n).  The
  // common case, a write inside or right after one piece (a batch appends
  // record after record), grows that piece in place.
  {
    auto it = pieces_.upper_bound(pos);
    if (it != pieces_.begin()) {
      auto before = std::prev(it);
      std::vector<uint8_t>& bytes = before->second;
      const int64_t beforeEnd = before->first + static_cast<int64_t>(bytes.size());
      // Fast path: the piece before pos reaches pos and the next piece starts after pos + n. A
      // next piece that starts exactly at pos + n goes to the general merge below.
      if (beforeEnd >= pos && (it == pieces_.end() || it->first > pos + n)) {
        if (pos + n > beforeEnd) bytes.resize(static_cast<size_t>(pos + n - before->first));
        std::memcpy(bytes.data() + (pos - before->first), in, static_cast<size_t>(n));
        length_ = std::max(length_, pos + n);
        return FileError::None;
      }
    }
  }
  // General merge. Example: pieces [0,10) and [12,20), write [8,14): first is [0,10), the loop
  // also takes [12,20), and one piece [0,20) replaces both.
  int64_t start = pos;
  int64_t end = pos + n;
  auto first = pieces_.upper_bound(pos);
  if (first != pieces_.begin()) {
    auto before = std::prev(first);
    if (before->first + static_cast<int64_t>(before->second.size()) >= pos) first = before;
  }
  auto last = first;
  while (last != pieces_.end() && last->first <= end) {
    start = std::min(start, last->first);
    end = std::max(end, last->first + static_cast<int64_t>(last->second.size()));
    ++last;
  }
  std::vector<uint8_t> merged(static_cast<size_t>(end - start));
  for (auto it = first; it != last; ++it) {
    std::memcpy(merged.data() + (it->first - start), it->second.data(), it->second.size());
  }
  // The new bytes are copied last, so they win over the staged ones.
  std::memcpy(merged.data() + (pos - start), in, static_cast<size_t>(n));
  pieces_.erase(first, last);
  pieces_.emplace(start, std::move(merged));
  length_ = std::max(length_, pos + n);
  return FileError::None;
}

FileError FileStage::flushTail() {
  if (tail_.empty()) return FileError::None;
  FileError e = file_.writeAt(tailStart_, tail_.data(), static_cast<int64_t>(tail_.size()));
  tail_.clear();
  return e;
}

FileError FileStage::setLength(int64_t n) {
  if (n < 0) return FileError::Seek;
  if (FileError e = flushTail(); e != FileError::None) return e;
  // Past both the old length and the disk, growing only raises length_; reads give zeros past cut_
  // and apply sets the length on disk.
  if (appendDirect_ && cut_ == physical_ && n >= oldLength_ && n >= physical_) {
    // Growing beyond what lies on disk: zeros, as the staged length gives.
    length_ = n;
    return FileError::None;
  }
  if (nothingStaged() && coveredByDirect(std::min(n, length_), std::max(n, length_))) {
    FileError e = file_.setLength(n);
    if (e != FileError::None) return e;
    wroteDirect_ = true;
    physical_ = cut_ = length_ = n;
    return FileError::None;
  }
  // Shrinking drops the pieces that start at or past n, trims the last one, and lowers cut_ so
  // that file bytes past n read as zeros if the file grows again.
  if (n < length_) {
    // Staged bytes past the new end go; so do the file's.
    for (auto it = pieces_.lower_bound(n); it != pieces_.end();) it = pieces_.erase(it);
    if (!pieces_.empty()) {
      auto last = std::prev(pieces_.end());
      const int64_t lastEnd = last->first + static_cast<int64_t>(last->second.size());
      if (lastEnd > n) last->second.resize(static_cast<size_t>(n - last->first));
    }
    cut_ = std::min(cut_, n);
  }
  length_ = n;
  return FileError::None;
}

std::vector<ByteRange> FileStage::rangesToSave() const {
  std::vector<ByteRange> ranges;
  auto add = [&ranges](int64_t a, int64_t b) {
    if (a >= b) return;
    if (!ranges.empty() && ranges.back().end >= a) {
      ranges.back().end = std::max(ranges.back().end, b);
    } else {
      ranges.push_back({a, b});
    }
  };
  // Only bytes that existed at the start and still lie on disk need their old bytes saved.
  const int64_t limit = std::min(oldLength_, physical_);
  for (const auto& [start, bytes] : pieces_) {
    // Pieces at or past the cut are covered by the cut's own range added below.
    if (start >= cut_) break;
    add(start, std::min({start + static_cast<int64_t>(bytes.size()), limit, cut_}));
  }
  add(cut_, limit);
  return ranges;
}

FileError FileStage::apply() {
  if (FileError e = flushTail(); e != FileError::None) return e;
  // Cuts first, then writes the pieces over what is left, then sets the final length, which also
  // yields the zeros of a growth.
  if (cut_ < physical_) {
    if (FileError e = file_.setLength(cut_); e != FileError::None) return e;
    physical_ = cut_;
  }
  for (const auto& [start, bytes] : pieces_) {
    FileError e = file_.writeAt(start, bytes.data(), static_cast<int64_t>(bytes.size()));
    if (e != FileError::None) return e;
    physical_ = std::max(physical_, start + static_cast<int64_t>(bytes.size()));
  }
  if (physical_ != length_) {
    if (FileError e = file_.setLength(length_); e != FileError::None) return e;
  }
  pieces_.clear();
  physical_ = cut_ = length_;
  wroteDirect_ = true;
  return FileError::None;
}

}  // namespace sgb
