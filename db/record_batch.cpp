#include "db/record_batch.h"

#include "db/cipher_file.h"
#include "db/database.h"
#include "db/file_stage.h"
#include "db/locks.h"
#include "db/record_io.h"
#include "db/status.h"
#include "db/transaction.h"

namespace sgb {

namespace {

// A database closed under an open batch is gone: closing rolled the batch's
// transaction back already.
bool stillOpen(const DatabaseFile* db) {
  for (const auto& open : openDatabaseTable().databases) {
    if (open.get() == db) return true;
  }
  return false;
}
}  // namespace

RecordBatch::RecordBatch(int64_t stageLimit) : stageLimit_(stageLimit) {}

RecordBatch::~RecordBatch() { rollback(); }

bool RecordBatch::begin() {
  DatabaseFile* db = commandDatabase();
  if (db == nullptr) return false;
  if (db_ != nullptr || db->transaction != nullptr) {
    setDbStatus(Status::UnknownError);
    return false;
  }
  // The count lock for the whole batch: the transaction's journal may only
  // exist under it (see transaction.h).
  int32_t status = lockPosition(*db, COUNT_LOCK);
  if (status != 0) {
    setDbStatus(status);
    return false;
  }
  db_ = db;
  cursor_ = db->cursor;
  status = recoverAbandonedJournal(*db);
  if (status == 0) {
    transaction_ = std::make_unique<Transaction>(*db);
    transaction_->setStageLimit(stageLimit_);
    transaction_->setPrivateAppends();
    status = transaction_->status();
  }
  // The auxiliary header's lock for the whole batch too: its staged copy
  // is written at the commit, and a chain freed meanwhile by a process that
  // does not take the count lock would otherwise be lost.
  if (status == 0 && db->auxFile) {
    status = lockRegion(*db->auxFile, AUX_HEADER_LOCK, true);
    if (status == 0) {
      auxHeaderHeld_ = true;
      db->auxFile->stage()->holdThroughout(AUX_HEADER_LOCK);
    }
  }
  if (status != 0) end();
  setDbStatus(status);
  return status == 0;
}

bool RecordBatch::commit() {
  if (db_ == nullptr || !stillOpen(db_)) {
    rollback();
    setDbStatus(Status::UnknownError);
    return false;
  }
  int32_t status = transaction_->spoilt();
  if (status == 0) {
    status = transaction_->commit();
  } else {
    transaction_->rollback();
  }
  if (status != 0) db_->cursor = cursor_;
  end();
  setDbStatus(status);
  return status == 0;
}

void RecordBatch::rollback() {
  if (db_ == nullptr) return;
  if (!stillOpen(db_)) {
    transaction_.reset();  // the close rolled it back: it touches nothing now
    db_ = nullptr;
    return;
  }
  if (transaction_) transaction_->rollback();
  db_->cursor = cursor_;
  end();
}

void RecordBatch::end() {
  transaction_.reset();
  // A release that fails leaves nothing to do: the lock goes with the file.
  if (auxHeaderHeld_ && db_ != nullptr && db_->auxFile && db_->auxFile->isOpen()) {
    (void)lockRegion(*db_->auxFile, AUX_HEADER_LOCK, false);
  }
  auxHeaderHeld_ = false;
  // A release that fails leaves nothing to do: the lock goes with the file.
  if (db_ != nullptr && hasMainFile(*db_)) (void)unlockPosition(*db_, COUNT_LOCK);
  db_ = nullptr;
}

}  // namespace sgb
