// libFuzzer target over the two files of a database: open it (plain, or
// protected with a fixed password), read every field of every record, find
// with a condition that reads fields, run the structural check, mark a
// record deleted, add one, purge, close.  Nothing may crash, hang or trip a
// sanitizer, and no runtime error may end the process.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/add_record.h"
#include "db/check.h"
#include "db/cursor.h"
#include "db/database.h"
#include "db/delete_purge.h"
#include "db/find.h"
#include "db/locks.h"
#include "db/status.h"
#include "tests/fuzz/fuzz_input.h"
#include "value/runtime_error.h"
#include "value/value.h"

namespace {

using namespace sgb;

// The files of every run: one directory per process, overwritten each run.
// In memory (/dev/shm) where there is one: every change syncs its journal
// and files, which on a disk would take most of the run.
struct Files {
  std::string dir;
  std::string main;
  std::string aux;
  std::string journal;
  Files() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp)                ? tmp
                       : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                       : "/tmp";
    dir = base + "/sgb-fuzz-" + std::to_string(getpid());
    std::string mk = "mkdir -p '" + dir + "'";
    if (std::system(mk.c_str()) != 0) std::abort();
    main = dir + "/f.EDB";
    aux = dir + "/f.EDT";
    journal = main + "-journal";
  }
  ~Files() {
    unlink(main.c_str());
    unlink(aux.c_str());
    unlink(journal.c_str());
    rmdir(dir.c_str());
  }
};

void put(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

// A runtime error ends the process: for the fuzzer that is a finding.
void reportAsCrash(const std::string& text) {
  std::fprintf(stderr, "runtime error: %s\n", text.c_str());
  std::abort();
}

Value readEveryField(void* context) {
  auto* fields = static_cast<int32_t*>(context);
  for (int32_t f = 1; f <= *fields; ++f) {
    Value v = readField(f);
    (void)v;
  }
  return Value::logical(false);
}

// A value that the field accepts; chains of two blocks.
Value valueFor(FieldType type) {
  static const std::string long700(700, 'x');
  switch (type) {
    case FieldType::Text:
    case FieldType::Memo:
      return Value::textCopy(long700);
    case FieldType::Bytes:
      return Value::bytes(reinterpret_cast<const uint8_t*>(long700.data()), 600);
    case FieldType::Logical:
      return Value::logical(true);
    case FieldType::DateTime:
      return Value::dateTime(1.5);
    case FieldType::SubroutinePointer:
      return Value::subroutinePointer(1);
    default:
      return Value::intValue(7);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Files files;
  static bool once = [] {
    setRuntimeErrorReporter(&reportAsCrash);
    return true;
  }();
  (void)once;

  std::string mainBytes, auxBytes;
  fuzz::splitFiles(data, size, mainBytes, auxBytes);
  put(files.main, mainBytes);
  put(files.aux, auxBytes);
  unlink(files.journal.c_str());  // one that a failed rollback left is of an older input

  const bool protectedDb = mainBytes.compare(0, 4, "WCDB") == 0;
  if (openDatabase(files.main.c_str(), nullptr, false, 1,
                   protectedDb ? fuzz::FUZZ_PASSWORD : nullptr) != 0) {
    return 0;
  }
  DatabaseFile* db = currentDatabase();
  int32_t fields = db->fieldCount;

  int32_t count = 0;
  if (readRecordCount(*db, count) == 0) {
    goToFirstRecord();
    for (int32_t r = 0; r < count; ++r) {
      for (int32_t f = 1; f <= fields; ++f) {
        Value v = readField(f);
        (void)v;
      }
      if (!skipRecords(1)) break;
    }
  }
  goToFirstRecord();
  // Only crashes, hangs and leaks count here: every command may fail.
  (void)findRecord(Value::condition(&readEveryField, &fields));

  CheckReport report = checkDatabase(*db);
  (void)report;

  if (goToRecord(count > 1 ? count / 2 + 1 : 1)) (void)deleteRecord();
  // An add takes blocks from whatever free list the file claims to have.
  // A huge record size is valid and would only make each run write that
  // much: such records are left alone.
  if (db->recordSize() <= 65536) {
    std::vector<Value> values;
    for (const FieldDescriptor& field : db->fields) values.push_back(valueFor(field.fieldType()));
    (void)addRecord(values);
  }
  (void)purgeDeletedRecords();
  closeDatabase();
  return 0;
}
