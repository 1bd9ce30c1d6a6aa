// One change to a database's two files that reaches the disk whole or not
// at all: every add, delete and purge, and a batch of adds, runs in one.
//
// While a transaction is open, the database's CipherFiles write into
// FileStages in memory; reads see the staged bytes.  commit():
//   1. the journal (FILE-journal) gets the old bytes of every range below
//      each file's old length that the commit overwrites or cuts, and both
//      old lengths; it is synced (and its directory, when it was created);
//   2. the staged bytes are written to the files, which are then synced;
//   3. the journal's header is cleared and synced: that is the commit.
//      A change made whole in memory records its new state in the journal
//      too (journal.h): it stands once step 2 is done, and the clearing is
//      not synced.
// A crash before 3 leaves a journal that the next open (or the next writer)
// rolls back; a crash before 1 is complete leaves an invalid journal and
// files that were never touched.  A failure at any step rolls back at once,
// so a failed command leaves both files byte for byte as they were.
//
// Every journaled change is made while its writer holds the count lock
// (byte 16) or the exclusive section that covers it, and the journal exists
// only inside that hold: so one journal name serves the database, two
// writers never share it, and a journal found by a writer that holds the
// count lock (or by an open that holds the whole-file lock) belongs to a
// writer that died.  REQUIRES: the caller holds the count lock or the
// exclusive section from before the transaction until it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "db/file_stage.h"
#include "db/journal.h"

namespace sgb {

struct DatabaseFile;

class Transaction {
 public:
  // Starts staging the writes of db's files.  status() says whether it could.
  explicit Transaction(DatabaseFile& db);
  ~Transaction();  // rolls back what was not committed
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  int32_t status() const { return status_; }
  // Saves the main file's bytes of the ranges in the journal now and syncs
  // it; afterwards writes within them go straight to the file (a purge
  // moves most of the file without holding it in memory).  REQUIRES:
  // nothing of the main file staged yet.
  int32_t journalAhead(const std::vector<ByteRange>& ranges);
  // Makes the staged change durable; on failure both files are as before.
  int32_t commit();
  // Drops the staged change and undoes whatever reached the files.
  void rollback();
  // Inside a long batch: once more than a few MiB are staged, the journal
  // with both files' old lengths is synced and what lies beyond them is
  // written straight to the files from then on, so memory stays bounded.
  int32_t boundMemory();
  void setStageLimit(int64_t bytes) { stageLimit_ = bytes; }
  // For a batch of adds: what it appends needs no record or block locks
  // (FileStage::setPrivateAppends says why).
  void setPrivateAppends();
  // Marks the change as one that may not be committed (a step of it
  // failed); the first status is kept.
  void spoil(int32_t status) {
    if (spoilt_ == 0) spoilt_ = status;
  }
  int32_t spoilt() const { return spoilt_; }

 private:
  int32_t startJournal();
  JournalFile& journal();
  int32_t restoreFromJournal();
  void detach();
  bool wroteDirect() const;

  DatabaseFile& db_;
  int32_t status_ = 0;
  int32_t spoilt_ = 0;
  bool open_ = false;
  std::unique_ptr<FileStage> mainStage_;
  std::unique_ptr<FileStage> auxStage_;
  std::vector<ByteRange> journaledAhead_;
  bool appendingDirect_ = false;
  int64_t stageLimit_ = int64_t{8} << 20;
};

// For a writer holding the count lock or the exclusive section: rolls back
// a journal that a writer which died left behind, under the exclusive
// section and the auxiliary file's whole-file lock.  0 when there is none.
int32_t recoverAbandonedJournal(DatabaseFile& db);

// Ends one change: made alone, `own` holds its transaction; inside a batch,
// `own` is empty and the change joined db.transaction.  A change that
// succeeded is committed alone or left to the batch; one that failed is
// rolled back alone or spoils the batch.  Returns the change's final status.
[[nodiscard]] int32_t finishChange(DatabaseFile& db, std::optional<Transaction>& own,
                                   int32_t status);

}  // namespace sgb
