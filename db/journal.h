// The rollback journal of a database: a file beside the main file, named
// after it with "-journal" appended ("sgb.edb-journal").  While it exists
// and is valid, the database files may hold a change that was not finished;
// rolling the journal back gives both files exactly their bytes from before
// that change.
//
// Layout (little-endian):
//   header, 40 bytes: "SGBJRNL1" | nonce u32 | 0 u32 | main file's old
//     length i64 | auxiliary file's old length i64 (-1: none) | CRC u32 of
//     bytes 0..31 | 0 u32
//   records, each: file i32 (0 main, 1 auxiliary) | position i64 |
//     length i32 (1 .. 1 MiB) | the bytes as they lay on disk (enciphered
//     in a protected database: the journal never holds plaintext) | CRC u32
//     of the record's bytes before it, seeded with the nonce.
// Only a range's first old bytes are saved.  A header that does not check
// makes the whole journal invalid; records are valid up to the first that
// does not check (a record torn by a crash, or bytes of an older file that
// the nonce tells apart).  A writer syncs the journal before it overwrites
// any byte that a record saves, so an invalid record never guarded a change.
//
// Rolling back: the valid records are written back last to first, each
// file is cut to its old length (what was appended goes), both files are
// synced, then the journal is removed and its directory synced.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/file_stage.h"
#include "db/file_system.h"
#include "value/value.h"

namespace sgb {

inline constexpr int32_t JOURNAL_MAIN = 0;
inline constexpr int32_t JOURNAL_AUX = 1;

// FILE + "-journal" for a main file's full path.
Text journalPathOf(const char* mainFullPath);
// True when something is there by the journal's name.
bool journalExists(const char* path);
// Removes the journal and syncs its directory: the commit of a change.
FileError removeJournal(const char* path);

class JournalWriter {
 public:
  // Creates the journal (no file may exist by its name) with the given
  // permission bits and writes its header.
  static FileError create(const char* path, uint32_t permissions, int64_t mainOldLength,
                          int64_t auxOldLength, std::unique_ptr<JournalWriter>& out);
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Appends the bytes of range as they lie in `from` now.
  FileError save(int32_t fileId, File& from, ByteRange range);
  // Puts everything appended on disk: the journal's data, and its name in
  // the directory the first time.
  FileError sync();
  // Closes and removes the journal, then syncs its directory.
  FileError remove();
  // Closes and removes the journal without syncing (it never guarded a
  // change).
  void discard();
  const Text& path() const { return path_; }

 private:
  JournalWriter() = default;
  FileError flush();

  Text path_;
  std::unique_ptr<File> file_;
  uint32_t nonce_ = 0;
  int64_t end_ = 0;  // bytes written to the file
  std::vector<uint8_t> pending_;
  bool directorySynced_ = false;
};

// Rolls back the journal at path, if there is one, onto the raw files (aux
// may be null when the database has no auxiliary file).  An invalid journal
// is removed without touching the files.  rolledBack tells whether a valid
// journal was applied.  On failure the journal stays for a later attempt.
FileError rollbackJournal(const char* path, File& main, File* aux,
                          bool& rolledBack);

}  // namespace sgb
