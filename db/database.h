// The table of open databases, its current database, and opening and
// closing a database file.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "db/cipher_file.h"
#include "db/format.h"
#include "db/platform_file.h"
#include "value/value.h"

namespace sgb {

class Transaction;
class JournalFile;

struct HeldLock {
  int32_t position = 0;  // WHOLE_FILE is -1
  int32_t extraCount = 0;
};

struct ExclusiveRange {
  bool locked = false;
  int64_t start = 0;
  int64_t end = 0;  // exclusive
};

// One open database, owned by the OpenDatabaseTable.
struct DatabaseFile {
  std::vector<ExclusiveRange> exclusiveRanges;
  std::unique_ptr<CipherFile> file;
  int32_t exclusiveDepth = 0;
  Text fullPath;
  Text baseName;
  Text alias;
  std::vector<HeldLock> heldLocks;
  DatabaseHeader header;
  int32_t fieldCount = 0;
  std::vector<FieldDescriptor> fields;
  int64_t dataStart = 0;
  int32_t cursor = 0;
  std::unique_ptr<CipherFile> auxFile;  // present exactly with a chain field
  // The record under test during a conditional find, else null.
  const uint8_t* conditionRecord = nullptr;
  SharingMode sharingMode = SharingMode::Shared;
  bool readOnly = false;
  // The rollback journal's name (fullPath + "-journal"), the journal file
  // kept open between changes (made by the first change), and the
  // transaction whose writes the files are staging now, else null.
  Text journalPath;
  std::unique_ptr<JournalFile> journal;
  Transaction* transaction = nullptr;

  DatabaseFile();
  ~DatabaseFile();  // rolls back a transaction still open
  DatabaseFile(const DatabaseFile&) = delete;
  DatabaseFile& operator=(const DatabaseFile&) = delete;

  int64_t recordSize() const { return header.recordSize; }
  int64_t recordPosition(int64_t r) const { return dataStart + r * recordSize(); }
  // Gives up every lock in heldLocks.  -27 without an open main file; 0 and
  // nothing done while exclusiveDepth > 0.
  [[nodiscard]] int32_t releaseAllLocks();
};

// True when the database has an open main file.
inline bool hasMainFile(const DatabaseFile& db) { return db.file && db.file->isOpen(); }

struct OpenDatabaseTable {
  std::vector<std::unique_ptr<DatabaseFile>> databases;
  int32_t current = -1;
};

// The process's table.
OpenDatabaseTable& openDatabaseTable();
// The current database, or null when current is -1.
[[nodiscard]] DatabaseFile* currentDatabase();

// How the engine asks for a password (the password dialog of the window
// layer, a terminal prompt in sgbdb, scripted answers in tests).
class PasswordPrompt {
 public:
  virtual ~PasswordPrompt() = default;
  // Shows the prompt.  messageLine is empty on the first attempt, else the
  // retry line (GBK).  Returns false for Cancel; on OK entered holds the text.
  // The prompt overwrites its own copy of the text before releasing it.
  [[nodiscard]] virtual bool ask(const char* messageLine, Text& entered) = 0;
};
// Not owned; null means no prompt can be shown (prompting then fails -78).
void setPasswordPrompt(PasswordPrompt* prompt);

// Opens a database and makes it current.  Sets DbStatus and returns it.
// alias, password: null or empty for none.  sharingMode: 1 to 4, others 4.
[[nodiscard]] int32_t openDatabase(const char* fileName, const char* alias = nullptr, bool readOnly = false,
                     int32_t sharingMode = 1, const char* password = nullptr);
// The open command: true when the database was opened.
[[nodiscard]] inline bool openCommand(const char* fileName, const char* password) {
  return openDatabase(fileName, nullptr, false, 1, password) == 0;
}
// Closes the named database, or the current one for a null or empty name.
// Never fails; DbStatus is 0 afterwards.
void closeDatabase(const char* name = nullptr);
// Index into databases, -1 when no open database answers to the name.
[[nodiscard]] int32_t findDatabase(const char* name);

// The rule of aliases and of the field names of a new database (GBK): ASCII
// letters, digits and "_", full-width digits and letters, hiragana,
// katakana, the prolonged sound mark and every double-byte character whose
// first byte lies in 81..A0 or AA..FF (the Chinese characters); the first
// character is no digit of either width.  The empty text passes.
bool isValidName(std::string_view gbk);

// The main file name completed with "." and "EDB", as the open completes it
// (also used by tools that name the same files).
Text completeDatabaseName(const char* fileName);
// The auxiliary file name for a main file path: extension replaced by "EDT".
Text auxiliaryFileName(const char* mainPath);

}  // namespace sgb
