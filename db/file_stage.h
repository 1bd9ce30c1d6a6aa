// The changes that one transaction makes to one file, held in memory until
// the transaction commits.  A CipherFile with a stage set reads through it
// (the file's bytes with the staged ones laid over them) and writes into
// it, so the engine's operations run unchanged while nothing reaches the
// disk.  The bytes kept are raw (enciphered, as they will lie on disk).
//
// Ranges that the journal already holds (allowDirect) are written straight
// to the file, as long as nothing else of the file is staged: the purge's
// compaction moves most of the file and is not kept in memory.  After
// appendDirect, what lies beyond the old length is written straight to the
// file too.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "db/file_system.h"

namespace sgb {

struct ByteRange {
  int64_t start = 0;
  int64_t end = 0;  // exclusive
};

class FileStage {
 public:
  // oldLength: the file's length when the transaction began.
  FileStage(File& file, int64_t oldLength);

  FileError read(int64_t pos, void* buffer, int64_t n, int64_t& got);
  FileError write(int64_t pos, const void* buffer, int64_t n);
  int64_t length() const { return length_; }
  FileError setLength(int64_t n);

  int64_t oldLength() const { return oldLength_; }
  // True when the commit has something to write (staged or written direct).
  bool changed() const;
  // The ranges below oldLength whose bytes on disk applying the stage
  // changes, in order and disjoint.  Their old bytes go to the journal first.
  std::vector<ByteRange> rangesToSave() const;
  // Writes the staged changes to the file: the cut, the staged bytes, the
  // final length.  Then nothing is staged any more.
  FileError apply();
  // Writes within [start, end) may go straight to the file from now on: the
  // journal holds those ranges' old bytes and is on disk.
  void allowDirect(ByteRange range);
  bool wroteDirect() const { return wroteDirect_; }
  // Inside a batch of adds, the bytes at and after the old length belong to
  // the batch alone until its commit: they lie beyond every count the files
  // hold, and no other process can add (the batch holds the count lock), so
  // none reaches them and their record and block locks guard nothing.
  void setPrivateAppends() { privateAppends_ = true; }
  bool isPrivate(int64_t pos) const { return privateAppends_ && pos >= oldLength_; }
  // The lock at position is held for the whole change (a batch holds the
  // auxiliary header's from begin to end, so that nobody changes the header
  // on disk while its staged copy waits for the commit): guards of that
  // lock within the change take and release nothing.
  void holdThroughout(int64_t position) { heldThroughout_ = position; }
  bool heldThroughout(int64_t position) const { return heldThroughout_ == position; }
  // From now on small reads made before any write keep the bytes they
  // fetched from disk.  Only for a file whose bytes read that way nobody
  // else may write until the commit: the main file, whose counters only a
  // holder of the count lock changes.
  void keepOriginals() { keepOriginals_ = true; }
  // The bytes on disk of range, when such a read fetched them: true and out
  // set.
  bool original(ByteRange range, std::vector<uint8_t>& out) const;
  // Calls f(start, bytes) for every staged piece, in order.
  template <typename F>
  void forEachPiece(F f) const {
    for (const auto& [start, bytes] : pieces_) f(start, bytes);
  }
  // True when the change cuts the file below its old length.
  bool cuts() const { return cut_ < oldLength_; }
  // Bytes held in memory now.
  int64_t stagedBytes() const;
  // From now on bytes at and after the old length go straight to the file
  // (the staged ones first): a journal that holds the old length is on disk,
  // so a rollback cuts them away.  A long batch of adds is not kept in
  // memory.  Bytes below the old length stay staged until the commit.
  FileError appendDirect();

 private:
  bool nothingStaged() const;
  bool coveredByDirect(int64_t start, int64_t end) const;

  File& file_;
  const int64_t oldLength_;
  int64_t physical_;  // the file's length on disk
  int64_t cut_;       // bytes at and after this on disk count as gone
  int64_t length_;    // the file's length as the transaction sees it
  std::map<int64_t, std::vector<uint8_t>> pieces_;  // start -> bytes, disjoint
  std::map<int64_t, std::vector<uint8_t>> originals_;  // start -> bytes on disk
  std::vector<ByteRange> direct_;
  bool wroteDirect_ = false;
  bool appendDirect_ = false;
  bool privateAppends_ = false;
  bool keepOriginals_ = false;
  int64_t heldThroughout_ = -2;  // no position
  // Appends made straight to the file are gathered here and written in
  // large pieces; they count as on the file (physical_ includes them).
  int64_t tailStart_ = 0;
  std::vector<uint8_t> tail_;
  FileError flushTail();
};

}  // namespace sgb
