#include "db/transaction.h"

#include <algorithm>
#include <cassert>

#include "db/database.h"
#include "db/locks.h"
#include "db/platform_file.h"
#include "db/record_io.h"
#include "db/status.h"

namespace sgb {

namespace {

// The parts of range that none of done covers.
std::vector<ByteRange> minus(ByteRange range, const std::vector<ByteRange>& done) {
  std::vector<ByteRange> left{range};
  for (const ByteRange& d : done) {
    std::vector<ByteRange> next;
    for (const ByteRange& r : left) {
      if (d.end <= r.start || d.start >= r.end) {
        next.push_back(r);
        continue;
      }
      if (r.start < d.start) next.push_back({r.start, d.start});
      if (d.end < r.end) next.push_back({d.end, r.end});
    }
    left = std::move(next);
  }
  return left;
}

int32_t statusOf(FileError error) { return fileStatusOr(error, Status::UnknownError); }

// The database's journal file, made on first use.
JournalFile& journalOf(DatabaseFile& db) {
  if (!db.journal) db.journal = std::make_unique<JournalFile>(db.journalPath, db.fullPath);
  return *db.journal;
}


}  // namespace

Transaction::Transaction(DatabaseFile& db) : db_(db) {
  if (db.transaction != nullptr) {  // one at a time: the caller joins it instead
    status_ = Status::UnknownError;
    return;
  }
  int64_t mainLength = 0;
  status_ = statusOf(db.file->platform().length(mainLength));
  int64_t auxLength = 0;
  if (status_ == 0 && db.auxFile) status_ = statusOf(db.auxFile->platform().length(auxLength));
  if (status_ != 0) return;
  mainStage_ = std::make_unique<FileStage>(db.file->platform(), mainLength);
  mainStage_->keepOriginals();
  db.file->setStage(mainStage_.get());
  if (db.auxFile) {
    auxStage_ = std::make_unique<FileStage>(db.auxFile->platform(), auxLength);
    db.auxFile->setStage(auxStage_.get());
  }
  db.transaction = this;
  open_ = true;
}

Transaction::~Transaction() {
  if (open_) rollback();
}

void Transaction::detach() {
  if (db_.file) db_.file->setStage(nullptr);
  if (db_.auxFile) db_.auxFile->setStage(nullptr);
  db_.transaction = nullptr;
  open_ = false;
}

JournalFile& Transaction::journal() { return journalOf(db_); }

int32_t Transaction::startJournal() {
  if (journal().started()) return 0;
  return statusOf(journal().start(mainStage_->oldLength(), auxStage_ ? auxStage_->oldLength() : -1));
}

int32_t Transaction::journalAhead(const std::vector<ByteRange>& ranges) {
  assert(open_);
  // A file opened for reading gets no journal: its writes would fail.
  if (db_.readOnly) return statusOf(FileError::InvalidHandle);
  int32_t s = startJournal();
  for (ByteRange range : ranges) {
    range.end = std::min(range.end, mainStage_->oldLength());
    for (const ByteRange& r : minus(range, journaledAhead_)) {
      if (s == 0) s = statusOf(journal().save(JOURNAL_MAIN, db_.file->platform(), r));
    }
  }
  if (s == 0) s = statusOf(journal().sync());
  if (s != 0) return s;
  for (const ByteRange& range : ranges) {
    journaledAhead_.push_back(range);
    mainStage_->allowDirect(range);
  }
  return 0;
}

void Transaction::setPrivateAppends() {
  if (mainStage_) mainStage_->setPrivateAppends();
  if (auxStage_) auxStage_->setPrivateAppends();
}

bool Transaction::wroteDirect() const {
  return (mainStage_ && mainStage_->wroteDirect()) || (auxStage_ && auxStage_->wroteDirect());
}

int32_t Transaction::boundMemory() {
  assert(open_);
  if (appendingDirect_ || db_.readOnly) return 0;
  const int64_t staged = mainStage_->stagedBytes() + (auxStage_ ? auxStage_->stagedBytes() : 0);
  if (staged < stageLimit_) return 0;
  appendingDirect_ = true;
  // The journal's header, with the old lengths, reaches the disk before
  // any byte beyond them: a crash from here on leaves a journal that cuts
  // them away.
  int32_t s = startJournal();
  if (s == 0) s = statusOf(journal().sync());
  if (s == 0) s = statusOf(mainStage_->appendDirect());
  if (s == 0 && auxStage_) s = statusOf(auxStage_->appendDirect());
  return s;
}

int32_t Transaction::restoreFromJournal() {
  journal().close();
  bool rolledBack = false;
  return statusOf(rollbackJournal(db_.journalPath.c_str(), db_.file->platform(),
                                  db_.auxFile ? &db_.auxFile->platform() : nullptr, rolledBack, true));
}

int32_t Transaction::commit() {
  assert(open_);
  FileStage* stages[2] = {mainStage_.get(), auxStage_.get()};
  File* files[2] = {&db_.file->platform(), db_.auxFile ? &db_.auxFile->platform() : nullptr};
  bool changed = false;
  for (FileStage* stage : stages) changed = changed || (stage && stage->changed());
  if (!changed) {
    detach();
    journal().discard();
    return 0;
  }
  if (db_.readOnly) {  // what writing to a file opened for reading gives
    rollback();
    return statusOf(FileError::InvalidHandle);
  }

  // 1. The old bytes, then the journal on disk.  Until it is, the files are
  // untouched (apart from ranges journaled ahead, whose record is synced).
  std::vector<uint8_t> known;
  int32_t s = startJournal();
  for (int i = 0; i < 2 && s == 0; ++i) {
    if (stages[i] == nullptr) continue;
    for (const ByteRange& range : stages[i]->rangesToSave()) {
      const std::vector<ByteRange> left =
          i == JOURNAL_MAIN ? minus(range, journaledAhead_) : std::vector<ByteRange>{range};
      for (const ByteRange& r : left) {
        if (s != 0) break;
        s = stages[i]->original(r, known)
                ? statusOf(journal().saveBytes(i, r.start, known.data(), r.end - r.start))
                : statusOf(journal().save(i, *files[i], r));
      }
    }
  }
  // A change made whole in memory also records what it leaves: once both
  // files are synced it stands, and its journal's clearing need not wait
  // for the disk (a journal found valid over files that hold the new state
  // is cleared, not rolled back).
  bool newStateRecorded = false;
  if (s == 0 && journaledAhead_.empty() && !wroteDirect() && !mainStage_->cuts() &&
      !(auxStage_ && auxStage_->cuts())) {
    NewState state;
    for (int i = 0; i < 2; ++i) {
      if (stages[i] == nullptr || !stages[i]->changed()) continue;
      state.length[i] = stages[i]->length();
      stages[i]->forEachPiece([&state, i](int64_t start, const std::vector<uint8_t>& bytes) {
        state.ranges.push_back({i, start, bytes.data(), static_cast<int64_t>(bytes.size())});
      });
    }
    newStateRecorded = journal().saveNewState(state) == FileError::None;
  }
  if (s == 0) s = statusOf(journal().sync());
  // 2. The change in place, synced.
  const bool touched = s == 0 || wroteDirect();
  for (int i = 0; i < 2 && s == 0; ++i) {
    if (stages[i] != nullptr && stages[i]->changed()) s = statusOf(stages[i]->apply());
  }
  for (int i = 0; i < 2 && s == 0; ++i) {
    if (stages[i] != nullptr && stages[i]->changed()) s = statusOf(files[i]->sync());
  }
  detach();
  if (s != 0) {
    // Whatever reached the files goes back; when even that fails the
    // journal stays, and the next writer or open rolls it back.
    if (touched) {
      restoreFromJournal();
    } else {
      journal().discard();
    }
    return s;
  }
  // 3. The commit.  A journal that cannot be cleared is rolled back
  // instead: the command then fails with the files as before.  Once the
  // clearing write is made, the change stands; if it cannot be synced the
  // failure is reported.
  bool cleared = false;
  s = statusOf(journal().clear(cleared, !newStateRecorded));
  if (s != 0 && !cleared) restoreFromJournal();
  return s;
}

void Transaction::rollback() {
  if (!open_) return;
  const bool wrote = wroteDirect();
  detach();
  if (wrote) {
    restoreFromJournal();
  } else {
    journal().discard();
  }
}

int32_t recoverAbandonedJournal(DatabaseFile& db) {
  if (db.transaction != nullptr) return 0;
  JournalState state = JournalState::Missing;
  if (int32_t s = statusOf(journalOf(db).inspect(state))) return s;
  if (state != JournalState::Valid) return 0;
  db.journal->close();
  ExclusiveSection section(db);
  if (section.status() != 0) return section.status();
  std::unique_ptr<RegionLock> auxLock;
  if (db.auxFile) {
    auxLock = std::make_unique<RegionLock>(*db.auxFile, WHOLE_FILE);
    if (auxLock->status() != 0) return auxLock->status();
  }
  bool rolledBack = false;
  return statusOf(rollbackJournal(db.journalPath.c_str(), db.file->platform(),
                                  db.auxFile ? &db.auxFile->platform() : nullptr, rolledBack));
}

int32_t finishChange(DatabaseFile& db, std::optional<Transaction>& own, int32_t status) {
  if (own) {
    if (status == 0) return own->commit();
    own->rollback();
  } else {
    if (status == 0) status = db.transaction->boundMemory();
    if (status != 0) db.transaction->spoil(status);
  }
  return status;
}

}  // namespace sgb
