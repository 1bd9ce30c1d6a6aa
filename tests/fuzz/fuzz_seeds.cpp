// Writes the seed corpus of the fuzz target into a directory: a few small
// valid databases, plain and protected, with memos and byte sets, with
// records marked deleted and blocks on the free list, each in the target's
// input form (main file length, main file, auxiliary file).
//
//   fuzz_seeds DIR

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/add_record.h"
#include "db/create_database.h"
#include "db/cursor.h"
#include "db/database.h"
#include "db/delete_purge.h"
#include "tests/fuzz/fuzz_input.h"
#include "value/value.h"

namespace {

using namespace sgb;

// Reads the whole file as raw bytes, so the enciphered and binary contents pass into the seed
// unchanged.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Seed {
  const char* name;
  std::vector<NewField> fields;
  bool password;
  int records;
  // Each record whose zero-based add index i has i % everyDeleted == 1 is deleted, so 3 over 6
  // records deletes records 2 and 5, and 2 over 5 deletes records 2 and 4.
  int everyDeleted;  // 0: none
  bool purge;
};

// Builds one value per field in field order for record i (1-based), varying lengths with i so
// seeds get chains of differing block counts.
std::vector<Value> valuesFor(const std::vector<NewField>& fields, int i) {
  std::vector<Value> v;
  for (const NewField& f : fields) {
    switch (f.type) {
      case FieldType::Text:
        v.push_back(Value::textCopy("name" + std::to_string(i)));
        break;
      case FieldType::Memo:
        // Memo lengths run from 1 to 1200 bytes: i = 1 gives 374, i = 2 gives 747, i = 3 gives
        // 1120, i = 4 gives 294.
        v.push_back(Value::textCopy(std::string(static_cast<size_t>(1 + (i * 373) % 1200), 'a' + i % 26)));
        break;
      case FieldType::Bytes: {
        // Byte-set lengths run from 0 to 699, for example i = 1 gives 97 and i = 7 gives 679, each
        // byte holding i.
        std::string b(static_cast<size_t>(i * 97 % 700), static_cast<char>(i));
        v.push_back(Value::bytes(reinterpret_cast<const uint8_t*>(b.data()), static_cast<int32_t>(b.size())));
        break;
      }
      case FieldType::Int:
        v.push_back(Value::intValue(i * 1000 - 7));
        break;
      case FieldType::Double:
        v.push_back(Value::doubleValue(i / 3.0));
        break;
      case FieldType::DateTime:
        v.push_back(Value::dateTime(40000.5 + i));
        break;
      case FieldType::Logical:
        v.push_back(Value::logical(i % 2 == 1));
        break;
      // Every other field type, which in these seeds is only the Byte field "b", takes i as a
      // byte.
      default:
        v.push_back(Value::byteValue(static_cast<uint8_t>(i)));
        break;
    }
  }
  return v;
}

}  // namespace

// Exits 2 on wrong usage and 1 on the first failing step, so a partial corpus is never reported as
// success.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string work = out + "/.work";
  std::string mk = "mkdir -p '" + work + "'";
  if (std::system(mk.c_str()) != 0) return 1;

  const std::vector<NewField> app = {
      {"name", FieldType::Text, 256}, {"remark", FieldType::Memo, 0}, {"place", FieldType::Memo, 0}};
  const std::vector<NewField> mixed = {{"t", FieldType::Text, 12},    {"i", FieldType::Int, 0},
                                        {"d", FieldType::Double, 0},   {"when", FieldType::DateTime, 0},
                                        {"ok", FieldType::Logical, 0}, {"blob", FieldType::Bytes, 0},
                                        {"b", FieldType::Byte, 0}};
  const std::vector<NewField> plainOnly = {{"a", FieldType::Text, 8}, {"n", FieldType::Int, 0}};
  // The "purged" seeds leave blocks of the deleted records on the free list; "empty-protected"
  // adds no record at all.
  const std::vector<Seed> seeds = {
      {"app-protected", app, true, 4, 3, false},
      {"app-protected-purged", app, true, 6, 2, true},
      {"app-plain-deleted", app, false, 5, 2, false},
      {"mixed-plain", mixed, false, 5, 0, false},
      {"mixed-protected-purged", mixed, true, 6, 3, true},
      {"no-aux-plain", plainOnly, false, 3, 2, false},
      {"empty-protected", app, true, 0, 0, false},
  };
  for (const Seed& seed : seeds) {
    std::string path = work + "/" + seed.name + ".EDB";
    // Removing both files first means the create starts from nothing even when a previous run left
    // its files in the work directory.
    unlink(path.c_str());
    unlink(auxiliaryFileName(path).c_str());
    const char* password = seed.password ? fuzz::FUZZ_PASSWORD : nullptr;
    if (createDatabaseFiles(path.c_str(), seed.fields, password) != 0) return 1;
    if (openDatabase(path.c_str(), nullptr, false, 1, password) != 0) return 1;
    for (int i = 0; i < seed.records; ++i) {
      std::vector<Value> v = valuesFor(seed.fields, i + 1);
      if (!addRecord(v)) return 1;
      // The deletion runs right after the add, before the next record is added.
      if (seed.everyDeleted > 0 && i % seed.everyDeleted == 1 && !deleteRecord()) return 1;
    }
    if (seed.purge && !purgeDeletedRecords()) return 1;
    closeDatabase();
    std::string aux = slurp(auxiliaryFileName(path));
    // The seed file has no extension and holds the target's input form, four little-endian length
    // bytes, the main file, then the auxiliary file.
    std::ofstream(out + "/" + seed.name, std::ios::binary) << fuzz::joinFiles(slurp(path), aux);
  }
  std::string rm = "rm -rf '" + work + "'";
  // The work directory is removed; failing to remove it makes the run fail.
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
