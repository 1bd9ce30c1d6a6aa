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
//   last, for a change made whole in memory, a record of file 2 (position
//     0) that says what the change leaves: main file's new length i64 |
//     auxiliary file's new length i64 | ranges i32 | per range: file i32 |
//     position i64 | length i32 | CRC u32 of the ranges' new bytes in order,
//     seeded with the nonce.
// Only a range's first old bytes are saved.  A header that does not check
// makes the whole journal invalid; records are valid up to the first that
// does not check (a record torn by a crash, or bytes of an older file that
// the nonce tells apart).  A writer syncs the journal before it overwrites
// any byte that a record saves, so an invalid record never guarded a change.
//
// The commit of a change clears the header to zeros (the file stays for
// the next change): a header that does not check means nothing to undo.
// A change that recorded its new state is committed once both files are
// synced: its journal is cleared without a sync of its own, and a journal
// found valid whose new state the files hold in full (a power loss took
// only the clearing) is cleared instead of rolled back.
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
inline constexpr int32_t JOURNAL_NEW_STATE = 2;

// What a change leaves on disk once it is done: both files' new lengths
// (-1: no auxiliary file) and the ranges it writes, with their new bytes.
struct NewState {
  int64_t length[2] = {-1, -1};
  struct Range {
    int32_t file = 0;
    int64_t position = 0;
    const uint8_t* bytes = nullptr;
    int64_t size = 0;
  };
  std::vector<Range> ranges;
};

// FILE + "-journal" for a main file's full path.
Text journalPathOf(const char* mainFullPath);

// What lies by a journal's name.
enum class JournalState {
  Missing,  // no file
  Empty,    // a file without a change to undo: cleared by a commit, or
            // never completely written
  Valid,    // a change to undo: its writer died before the commit
};

// Looks at the journal at path without changing anything.
FileError inspectJournal(const char* path, JournalState& state);

// The journal file of one open database, kept open from one change to the
// next: creating and removing a file and syncing its directory for every
// change cost more than the change itself.  A change starts a journal
// (a header with a fresh nonce, then the saved ranges), syncs it before it
// writes in place, and commits by clearing the header and syncing again.
//
// Other processes may remove the name meanwhile (a close removes an empty
// journal, an open's rollback removes a valid one); so every start looks the
// name up again and reopens it when it no longer names the file kept open.
// REQUIRES: every call is made while the caller holds the count lock (byte
// 16) or the exclusive section, from inspect() to the clear or discard.
class JournalFile {
 public:
  // journalPath: FILE-journal; mainPath: the database file, whose permission
  // bits a new journal gets.
  JournalFile(Text journalPath, Text mainPath);
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // What lies by the name now: a Valid journal must be rolled back before
  // the database is changed again.  The next start() under the same hold
  // of the lock relies on what it found.
  FileError inspect(JournalState& state);
  // Starts the journal of a change with both files' old lengths (-1: no
  // auxiliary file); creates the file when there is none.
  FileError start(int64_t mainOldLength, int64_t auxOldLength);
  bool started() const { return started_; }
  // Appends the bytes of range as they lie in `from` now.
  FileError save(int32_t fileId, File& from, ByteRange range);
  // Appends the record of what the change leaves (see above).
  FileError saveNewState(const NewState& state);
  // Appends n bytes known to lie at pos of the file now.
  FileError saveBytes(int32_t fileId, int64_t pos, const uint8_t* bytes, int64_t n);
  // Puts everything appended on disk: the journal's data, and its name in
  // the directory when it was created.
  FileError sync();
  // The commit of a change: clears the header (a large journal is cut to
  // nothing instead) and syncs it (sync = false: a change whose new state
  // the journal holds, see above).  written tells whether the clearing write
  // was made: when only its sync failed, the change stands.
  FileError clear(bool& written, bool sync = true);
  // Ends a started journal that never guarded a change: its header is
  // cleared without a sync.
  void discard();
  // Closes the file kept open.
  void close();
  const Text& path() const { return path_; }

 private:
  FileError attach();
  FileError flush();

  Text path_;
  Text mainPath_;
  std::unique_ptr<File> file_;
  FileInfo identity_;
  bool nameDurable_ = false;
  bool inspected_ = false;  // inspect() found the name naming file_, under this hold
  bool started_ = false;
  uint32_t nonce_ = 0;
  int64_t end_ = 0;  // bytes of this journal written to the file
  std::vector<uint8_t> pending_;
  std::vector<uint8_t> readBuffer_;
};

// Rolls back the journal at path, if there is one, onto the raw files (aux
// may be null when the database has no auxiliary file).  An invalid journal
// is removed without touching the files.  rolledBack tells whether a valid
// journal was applied.  On failure the journal stays for a later attempt.
// A journal whose change recorded its new state, found over files that
// hold that state in full, is only cleared (the change was done; only its
// clearing was lost) unless `always` says to undo it anyway: the writer's
// own undo of a change that failed.
FileError rollbackJournal(const char* path, File& main, File* aux,
                          bool& rolledBack, bool always = false);

}  // namespace sgb
