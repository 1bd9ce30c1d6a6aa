#include "db/record_batch.h"

#include "db/database.h"
#include "db/locks.h"
#include "db/record_io.h"
#include "db/status.h"
#include "db/transaction.h"

namespace sgb {

namespace {
constexpr int32_t UNKNOWN = -1;
}  // namespace

RecordBatch::RecordBatch() = default;

RecordBatch::~RecordBatch() { rollback(); }

bool RecordBatch::begin() {
  DatabaseFile* db = commandDatabase();
  if (db == nullptr) return false;
  if (db_ != nullptr || db->transaction != nullptr) {
    setDbStatus(UNKNOWN);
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
  status = recoverAbandonedJournal(*db);
  if (status == 0) {
    transaction_ = std::make_unique<Transaction>(*db);
    status = transaction_->status();
  }
  if (status != 0) end();
  setDbStatus(status);
  return status == 0;
}

bool RecordBatch::commit() {
  if (db_ == nullptr) {
    setDbStatus(UNKNOWN);
    return false;
  }
  int32_t status = transaction_->spoilt();
  if (status == 0) {
    status = transaction_->commit();
  } else {
    transaction_->rollback();
  }
  end();
  setDbStatus(status);
  return status == 0;
}

void RecordBatch::rollback() {
  if (db_ == nullptr) return;
  if (transaction_) transaction_->rollback();
  end();
}

void RecordBatch::end() {
  transaction_.reset();
  if (db_ != nullptr && hasMainFile(*db_)) unlockPosition(*db_, COUNT_LOCK);
  db_ = nullptr;
}

}  // namespace sgb
