#include "db/database.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "db/journal.h"
#include "db/locks.h"
#include "db/record_io.h"
#include "db/status.h"
#include "db/transaction.h"
#include "value/text.h"

namespace sgb {

namespace {

constexpr int PASSWORD_ATTEMPTS = 3;
// blockCount in the auxiliary header.
constexpr int64_t AUX_BLOCK_COUNT_POSITION = 16;

PasswordPrompt* passwordPrompt = nullptr;

bool isTrailByte(uint8_t b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

bool isAsciiDigit(uint8_t b) { return b >= '0' && b <= '9'; }
bool isAsciiLetter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

bool isAllowedAliasPair(unsigned code) {
  const uint8_t lead = static_cast<uint8_t>(code >> 8);
  if ((lead >= 0x81 && lead <= 0xA0) || lead >= 0xAA) return true;
  return (code >= 0xA3B0 && code <= 0xA3B9) ||  // full-width digits
         (code >= 0xA3C1 && code <= 0xA3DA) ||  // full-width capitals
         (code >= 0xA3E1 && code <= 0xA3FA) ||  // full-width small letters
         (code >= 0xA4A1 && code <= 0xA4F3) ||  // hiragana
         (code >= 0xA5A1 && code <= 0xA5F6) ||  // katakana
         code == 0xA960;                        // the prolonged sound mark
}

}  // namespace

// Letters, digits, "_" and the double-byte characters above; the first
// character is no digit of either width.
bool isValidName(std::string_view alias) {
  for (size_t i = 0; i < alias.size();) {
    const bool first = i == 0;
    const uint8_t b = static_cast<uint8_t>(alias[i]);
    if (b < 0x80) {
      if (isAsciiDigit(b)) {
        if (first) return false;
      } else if (!isAsciiLetter(b) && b != '_') {
        return false;
      }
      ++i;
      continue;
    }
    if (!isGbkLeadByte(b) || i + 1 >= alias.size()) return false;
    const uint8_t t = static_cast<uint8_t>(alias[i + 1]);
    if (!isTrailByte(t)) return false;
    const unsigned code = (unsigned{b} << 8) | t;
    if (!isAllowedAliasPair(code)) return false;
    if (first && code >= 0xA3B0 && code <= 0xA3B9) return false;
    i += 2;
  }
  return true;
}

namespace {

// Where the last path component begins.
size_t lastComponentStart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The position of the last "." of the last component, npos when none.
// ("/" and "." never occur as the second byte of a GBK character.)
size_t extensionDot(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < lastComponentStart(path)) return std::string_view::npos;
  return dot;
}

Text baseNameOf(std::string_view path) {
  size_t start = lastComponentStart(path);
  size_t dot = extensionDot(path);
  size_t end = dot == std::string_view::npos ? path.size() : dot;
  return Text(path.substr(start, end - start));
}

// Opens a file, retrying a sharing or lock violation under the same rule as
// a refused lock.
[[nodiscard]] FileError openWithRetry(const char* path, Access access, SharingMode mode,
                        std::unique_ptr<CipherFile>& out) {
  LockRetry retry;
  for (;;) {
    FileError error = CipherFile::open(path, access, mode, out);
    if (error == FileError::None || !retry.again(error)) return error;
  }
}

// The headers are read and repaired with these statuses: a file error ends
// the open with -21, a read that only comes back short with the status of
// the check it belongs to.
[[nodiscard]] int32_t writeInt32At(CipherFile& file, int64_t pos, int32_t value) {
  uint8_t bytes[4];
  putInt32(bytes, value);
  if (writeAll(file, pos, bytes, 4) != 0) return Status::OpenFailed;
  return 0;
}

bool passwordMatches(const CipherFile& file, const DatabaseHeader& header) {
  if (!file.hasPassword()) return false;
  std::string_view check = file.checkText();
  if (check.size() != static_cast<size_t>(PASSWORD_CHECK_LENGTH)) return false;
  return equalIgnoringAsciiCase(check, std::string_view(header.passwordCheck, PASSWORD_CHECK_LENGTH));
}

// Everything an open holds until it either hands the files to a new
// DatabaseFile or fails: a failed open closes every file it opened, giving
// up a whole-file lock that is still held first.
struct OpenState {
  std::unique_ptr<CipherFile> file;
  std::unique_ptr<CipherFile> auxFile;
  bool fileLocked = false;
  bool auxLocked = false;
  Text entered;  // a password typed at the prompt

  // The open has failed (or handed the files on): a release that fails
  // changes nothing, since closing the file drops its locks too.
  ~OpenState() {
    if (auxFile) {
      if (auxLocked) (void)lockRegion(*auxFile, WHOLE_FILE, false);
      auxFile->close();
    }
    if (file) {
      if (fileLocked) (void)lockRegion(*file, WHOLE_FILE, false);
      file->close();
    }
    entered.wipe();
  }
};

// Check 3: the password.  The header is read again after each password
// typed at the prompt, since the file now deciphers under that password.
[[nodiscard]] int32_t checkPassword(OpenState& state, DatabaseHeader& header, const char* password,
                      bool prompting) {
  CipherFile& file = *state.file;
  if (header.isPlain()) return password != nullptr && password[0] != 0 ? Status::BadPassword : 0;

  const int attempts = prompting ? PASSWORD_ATTEMPTS : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (prompting) {
      if (passwordPrompt == nullptr) return Status::BadPassword;
      char line[128] = "";
      if (attempt > 0) {
        std::snprintf(line, sizeof line, "密码错误，您还有 %d 次重新输入的机会。",
                      PASSWORD_ATTEMPTS - attempt);
      }
      state.entered.wipe();
      if (!passwordPrompt->ask(line, state.entered)) return Status::BadPassword;
      file.setPassword(state.entered.get());
      uint8_t bytes[HEADER_SIZE];
      if (int32_t status =
              readExact(file, 0, bytes, HEADER_SIZE, Status::NotADatabase, Status::OpenFailed)) {
        return status;
      }
      header = DatabaseHeader::decode(bytes);
    }
    if (passwordMatches(file, header)) return 0;
  }
  return Status::BadPassword;
}

// Checks 4 to 8: the header's numbers, the field table, and the size of the
// record area, repaired (and cut) when the open may write.
[[nodiscard]] int32_t checkMainFile(CipherFile& file, bool readOnly, DatabaseFile& db) {
  DatabaseHeader& header = db.header;
  if (header.recordSize <= 0 || header.recordCount < 0 || header.nextSerial < 1) {
    return Status::NotADatabase;
  }
  if (header.version > FORMAT_VERSION) return Status::VersionTooHigh;

  uint8_t countBytes[4];
  if (int32_t status = readExact(file, FIELD_COUNT_POSITION, countBytes, 4, Status::NotADatabase,
                                 Status::OpenFailed)) {
    return status;
  }
  const int32_t fieldCount = getInt32(countBytes);
  if (fieldCount <= 0) return Status::NotADatabase;
  int64_t length = 0;
  if (file.length(length) != FileError::None) return Status::OpenFailed;
  // 64 bits hold 116 + 72 * any int32; a count whose descriptors the file
  // cannot hold is refused before anything is allocated for it.
  const int64_t dataStart = dataStartFor(fieldCount);
  if (dataStart > length) return Status::NotADatabase;
  std::string table(static_cast<size_t>(dataStart - FIELDS_POSITION), '\0');
  if (int32_t status =
          readExact(file, FIELDS_POSITION, table.data(), static_cast<int64_t>(table.size()),
                    Status::NotADatabase, Status::OpenFailed)) {
    return status;
  }

  const int64_t wholeRecords = (length - dataStart) / header.recordSize;
  if (wholeRecords < header.recordCount) {
    if (readOnly) return Status::BadFileSize;
    header.recordCount = static_cast<int32_t>(wholeRecords);
    if (int32_t status = writeInt32At(file, COUNT_POSITION, header.recordCount)) return status;
  }
  if (!readOnly) {
    const int64_t end = dataStart + int64_t{header.recordCount} * header.recordSize;
    if (end < length && file.setLength(end) != FileError::None) return Status::OpenFailed;
  }

  db.fields.resize(static_cast<size_t>(fieldCount));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(table.data());
  for (int32_t i = 0; i < fieldCount; ++i) {
    db.fields[i] = FieldDescriptor::decode(bytes + int64_t{i} * FIELD_DESCRIPTOR_SIZE);
    if (!db.fields[i].isValid()) return Status::NotADatabase;
  }
  db.fieldCount = fieldCount;
  db.dataStart = dataStart;
  return 0;
}

// Checks 10 to 12 on the auxiliary file, whose whole-file lock is held.
[[nodiscard]] int32_t checkAuxFile(CipherFile& aux, bool readOnly, int32_t version) {
  uint8_t bytes[AUX_HEADER_SIZE];
  if (int32_t status =
          readExact(aux, 0, bytes, AUX_HEADER_SIZE, Status::AuxReadFailed, Status::OpenFailed)) {
    return status;
  }
  AuxHeader header = AuxHeader::decode(bytes);
  if (!auxHeaderIsValid(header)) return Status::AuxReadFailed;
  if (header.version != version) return Status::AuxVersionMismatch;

  int64_t length = 0;
  if (aux.length(length) != FileError::None) return Status::OpenFailed;
  const int64_t wholeBlocks = length / AUX_BLOCK_SIZE;
  if (wholeBlocks < header.blockCount) {
    if (readOnly) return Status::NotAnAuxFile;
    // A count cut below the free list's bounds would leave a header that no
    // later open accepts and that points blocks past the end: refuse instead.
    if (wholeBlocks < 1 || header.freeBlockCount >= wholeBlocks ||
        header.firstFreeBlock >= wholeBlocks) {
      return Status::NotAnAuxFile;
    }
    const int32_t blockCount = static_cast<int32_t>(wholeBlocks);
    if (int32_t status = writeInt32At(aux, AUX_BLOCK_COUNT_POSITION, blockCount)) return status;
  }
  return 0;
}

// A journal beside the database is the record of a change that a writer
// which died left half made (a live writer holds locks that the open's
// whole-file lock excludes, or in a deny-read mode could not have the file
// open at all): it is rolled back before anything is read.  The rollback
// writes through handles of its own, opened for writing, so that a
// read-only open can recover too; the auxiliary file's whole-file lock is
// held meanwhile.
[[nodiscard]] int32_t recoverAtOpen(OpenState& state, const Text& fullPath, const Text& journalPath,
                      bool readOnly, SharingMode mode) {
  // An empty journal (the last change committed) stays for the next change.
  JournalState journal = JournalState::Missing;
  if (inspectJournal(journalPath.c_str(), journal) != FileError::None) return Status::OpenFailed;
  if (journal != JournalState::Valid) return 0;
  FileSystem& fs = fileSystem();
  std::unique_ptr<File> ownMain;
  File* main = nullptr;
  if (readOnly) {
    if (fs.open(fullPath.c_str(), Access::ReadWrite, SharingMode::Shared, ownMain) !=
        FileError::None) {
      return Status::OpenFailed;
    }
    main = ownMain.get();
  } else {
    main = &state.file->platform();
  }
  std::unique_ptr<File> aux;
  Text auxPath = auxiliaryFileName(fullPath.c_str());
  FileInfo info;
  if (fs.stat(auxPath.c_str(), info) == FileError::None) {
    const SharingMode auxMode = readOnly ? SharingMode::Shared : mode;
    if (fs.open(auxPath.c_str(), Access::ReadWrite, auxMode, aux) != FileError::None) {
      return Status::OpenFailed;
    }
    FileError locked = aux->lock(WHOLE_FILE, true);
    if (locked != FileError::None && locked != FileError::NotSupported) {
      return fileErrorStatus(locked) != 0 ? fileErrorStatus(locked) : Status::OpenFailed;
    }
  }
  bool rolledBack = false;
  if (rollbackJournal(journalPath.c_str(), *main, aux.get(), rolledBack) != FileError::None) {
    return Status::OpenFailed;
  }
  return 0;  // closing aux gives up its lock
}

bool hasChainField(const DatabaseFile& db) {
  for (const FieldDescriptor& field : db.fields) {
    if (isChainField(field.fieldType())) return true;
  }
  return false;
}

[[nodiscard]] int32_t openInto(OpenState& state, const char* fileName, const char* alias, bool readOnly,
                 int32_t sharingModeValue, const char* password, DatabaseFile& db) {
  if (textLength(fileName) == 0) return Status::FileNotFound;

  Text completed = completeDatabaseName(fileName);
  Text fullPath = absolutePath(completed.c_str());
  OpenDatabaseTable& table = openDatabaseTable();
  for (const auto& open : table.databases) {
    if (equalIgnoringAsciiCase(open->fullPath.view(), fullPath.view())) return Status::AlreadyOpen;
  }
  if (textLength(alias) > 0 && !isValidName(alias)) return Status::InvalidAlias;

  const bool prompting = password != nullptr && std::strcmp(password, "?") == 0;
  if (prompting) password = nullptr;

  const SharingMode mode = sharingModeFromInt(sharingModeValue);
  const Access access = readOnly ? Access::ReadOnly : Access::ReadWrite;
  if (FileError error = openWithRetry(fullPath.c_str(), access, mode, state.file);
      error != FileError::None) {
    return fileStatusOr(error, Status::UnknownError);
  }
  state.file->setPassword(password);

  // Other processes must not see the header half repaired.  The deny-read
  // modes keep every other reader out already and take no main-file lock.
  if (mode == SharingMode::Shared || mode == SharingMode::DenyWrite) {
    if (int32_t status = lockRegion(*state.file, WHOLE_FILE, true)) return status;
    state.fileLocked = true;
  }

  Text journalPath = journalPathOf(fullPath.c_str());
  if (int32_t status = recoverAtOpen(state, fullPath, journalPath, readOnly, mode)) return status;

  uint8_t headerBytes[HEADER_SIZE];
  if (int32_t status = readExact(*state.file, 0, headerBytes, HEADER_SIZE, Status::NotADatabase,
                                 Status::OpenFailed)) {
    return status;
  }
  db.header = DatabaseHeader::decode(headerBytes);
  if (!db.header.isPlain() && !db.header.isProtected()) return Status::NotADatabase;
  if (int32_t status = checkPassword(state, db.header, password, prompting)) return status;
  if (int32_t status = checkMainFile(*state.file, readOnly, db)) return status;

  if (hasChainField(db)) {
    Text auxPath = auxiliaryFileName(fullPath.c_str());
    if (openWithRetry(auxPath.c_str(), access, mode, state.auxFile) != FileError::None) {
      return Status::AuxReadFailed;
    }
    // The password the main file deciphers with, typed or given.
    state.auxFile->setPassword(prompting ? state.entered.get() : password);
    if (int32_t status = lockRegion(*state.auxFile, WHOLE_FILE, true)) return status;
    state.auxLocked = true;
    if (int32_t status = checkAuxFile(*state.auxFile, readOnly, db.header.version)) return status;
    if (int32_t status = lockRegion(*state.auxFile, WHOLE_FILE, false)) return status;
    state.auxLocked = false;
  }

  if (state.fileLocked) {
    if (int32_t status = lockRegion(*state.file, WHOLE_FILE, false)) return status;
    state.fileLocked = false;
  }

  db.file = std::move(state.file);
  db.auxFile = std::move(state.auxFile);
  db.fullPath = std::move(fullPath);
  db.journalPath = std::move(journalPath);
  db.baseName = baseNameOf(db.fullPath.view());
  db.alias = copyText(alias);
  db.cursor = 0;
  db.exclusiveDepth = (mode == SharingMode::DenyRead || mode == SharingMode::Exclusive) ? 1 : 0;
  db.sharingMode = mode;
  db.readOnly = readOnly;
  return 0;
}

}  // namespace

// The journal of the last change stays between changes; the close removes
// it when it is empty and no other process is within a change (the count
// lock can be had at once), so that no file is left beside the database.
// Best effort: one left behind is harmless, and the next close tries again.
// Its removal need not be durable: an empty journal that comes back after a
// power loss undoes nothing.
static void removeIdleJournal(DatabaseFile& db) {
  if (db.journal) db.journal->close();
  if (db.readOnly || !db.file || !db.file->isOpen() || db.journalPath.empty()) return;
  File& main = db.file->platform();
  const FileError locked = main.lock(COUNT_LOCK, true);  // one attempt: a close never waits
  if (locked != FileError::None && locked != FileError::NotSupported) return;
  JournalState state = JournalState::Missing;
  if (inspectJournal(db.journalPath.c_str(), state) == FileError::None &&
      state == JournalState::Empty) {
    (void)fileSystem().remove(db.journalPath.c_str());  // best effort, as said above
  }
  if (locked == FileError::None) (void)main.lock(COUNT_LOCK, false);  // the close drops it anyway
}

DatabaseFile::DatabaseFile() = default;

DatabaseFile::~DatabaseFile() {
  // A batch still open is dropped: nothing of it reached the files.
  if (transaction != nullptr) transaction->rollback();
  // The journal file is left: a destructor may run at the program's exit,
  // after the conversions its name needs are gone; closeDatabase removes it.
}

int32_t DatabaseFile::releaseAllLocks() {
  if (!hasMainFile(*this)) return Status::NoOpenDatabase;
  if (exclusiveDepth > 0) return 0;
  bool wholeFile = false;
  for (const HeldLock& h : heldLocks) wholeFile = wholeFile || h.position == WHOLE_FILE;
  // Failures are ignored: the entries go either way.
  if (wholeFile) {
    (void)lockRegion(*file, WHOLE_FILE, false);
  } else {
    for (const HeldLock& h : heldLocks) (void)lockRegion(*file, h.position, false);
  }
  heldLocks.clear();
  return 0;
}

OpenDatabaseTable& openDatabaseTable() {
  static OpenDatabaseTable table;
  return table;
}

DatabaseFile* currentDatabase() {
  OpenDatabaseTable& table = openDatabaseTable();
  if (table.current < 0 || table.current >= static_cast<int32_t>(table.databases.size())) {
    return nullptr;
  }
  return table.databases[table.current].get();
}

void setPasswordPrompt(PasswordPrompt* prompt) { passwordPrompt = prompt; }

int32_t openDatabase(const char* fileName, const char* alias, bool readOnly, int32_t sharingMode,
                     const char* password) {
  setDbStatus(0);
  auto db = std::make_unique<DatabaseFile>();
  int32_t status;
  {
    OpenState state;
    status = openInto(state, fileName, alias, readOnly, sharingMode, password, *db);
  }
  if (status == 0) {
    OpenDatabaseTable& table = openDatabaseTable();
    table.databases.push_back(std::move(db));
    table.current = static_cast<int32_t>(table.databases.size()) - 1;
  }
  setDbStatus(status);
  return status;
}

int32_t findDatabase(const char* name) {
  if (textLength(name) == 0) return -1;
  std::string_view wanted(name);
  const auto& databases = openDatabaseTable().databases;
  const int32_t count = static_cast<int32_t>(databases.size());
  for (int32_t i = count - 1; i >= 0; --i) {
    const Text& alias = databases[i]->alias;
    if (!alias.empty() && equalIgnoringAsciiCase(alias.view(), wanted)) return i;
  }
  for (int32_t i = count - 1; i >= 0; --i) {
    if (equalIgnoringAsciiCase(databases[i]->baseName.view(), wanted)) return i;
  }
  for (int32_t i = count - 1; i >= 0; --i) {
    if (equalIgnoringAsciiCase(databases[i]->fullPath.view(), wanted)) return i;
  }
  return -1;
}

void closeDatabase(const char* name) {
  OpenDatabaseTable& table = openDatabaseTable();
  const int32_t index = textLength(name) == 0 ? table.current : findDatabase(name);
  if (index >= 0 && index < static_cast<int32_t>(table.databases.size())) {
    DatabaseFile& db = *table.databases[index];
    // A batch still open goes back while its locks are held.
    if (db.transaction != nullptr) db.transaction->rollback();
    (void)db.releaseAllLocks();  // closing cannot fail; the close drops the locks
    removeIdleJournal(db);
    if (db.auxFile) db.auxFile->close();
    if (db.file) db.file->close();
    table.databases.erase(table.databases.begin() + index);
    if (index == table.current) {
      table.current = -1;
    } else if (index < table.current) {
      --table.current;
    }
  }
  setDbStatus(0);
}

Text completeDatabaseName(const char* fileName) {
  std::string name(fileName ? fileName : "");
  std::string_view last = std::string_view(name).substr(lastComponentStart(name));
  if (last.find('.') == std::string_view::npos) {
    name += ".EDB";
  } else if (last.back() == '.') {
    name += "EDB";
  }
  return Text(name);
}

Text auxiliaryFileName(const char* mainPath) {
  std::string path(mainPath ? mainPath : "");
  size_t dot = extensionDot(path);
  if (dot != std::string::npos) path.erase(dot);
  path += ".EDT";
  return Text(path);
}

}  // namespace sgb
