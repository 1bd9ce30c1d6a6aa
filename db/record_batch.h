// An atomic batch of adds: every record that addRecord adds to the current
// database between begin() and commit() reaches both files together, or
// none does.
//
//   RecordBatch batch;
//   if (!batch.begin()) ...                  // DbStatus says why
//   for (each row) {
//     if (!addRecord(values)) { ...; batch.rollback(); ... }  // nothing kept
//   }
//   if (!batch.commit()) ...                 // DbStatus says why; files as before
//
// While the batch is open it holds the database's count lock, so other
// processes' adds, finds and purges wait or fail as they do during one add.
// The adds are staged in memory until they pass stageLimit bytes; then the
// journal with both files' old lengths is synced and the appended records
// and blocks go straight to the files (a rollback, or the next open after a
// crash, cuts them away), while the few bytes the adds change below the old
// lengths (counters, headers, reused free blocks) stay staged until commit.
// So memory stays bounded, and the commit is one rollback journal and one
// sync per file, whatever the number of rows.  The bytes the batch leaves
// are exactly those that the same adds made one by one would leave.
//
// After an addRecord failed inside the batch, the batch is spoilt: commit
// rolls everything back and returns false with that add's status.  A batch
// that is neither committed nor rolled back is rolled back when it is
// destroyed; a rollback puts the cursor back where begin() found it.
// deleteRecord inside a batch joins it too; purgeDeletedRecords is refused
// (-1) until the batch ends.  REQUIRES: the current database stays open and current until
// the batch ends; one batch per database at a time.
#pragma once

#include <cstdint>
#include <memory>

namespace sgb {

class Transaction;
struct DatabaseFile;

class RecordBatch {
 public:
  static constexpr int64_t DEFAULT_STAGE_LIMIT = int64_t{8} << 20;
  explicit RecordBatch(int64_t stageLimit = DEFAULT_STAGE_LIMIT);
  ~RecordBatch();
  RecordBatch(const RecordBatch&) = delete;
  RecordBatch& operator=(const RecordBatch&) = delete;

  // Starts the batch on the current database.  Sets DbStatus: -67 without a
  // current database, the lock's status when the count lock is refused, -1
  // when a batch is already open on it.  True when it is 0.
  bool begin();
  // Makes every add of the batch durable.  Sets DbStatus; on failure both
  // files are as they were before begin().  True when it is 0.
  bool commit();
  // Drops every add of the batch; the files stay as they were.  Leaves
  // DbStatus alone.
  void rollback();
  bool active() const { return db_ != nullptr; }

 private:
  void end();
  int64_t stageLimit_;
  bool auxHeaderHeld_ = false;
  DatabaseFile* db_ = nullptr;
  int32_t cursor_ = 0;
  std::unique_ptr<Transaction> transaction_;
};

}  // namespace sgb
