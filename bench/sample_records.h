// Records of the shape the program stores, for the benchmarks: a file name
// of 21 to 30 bytes (a word, a date from 2015 on and a number), a remark of
// 30 to 340 bytes (one in eight of 501 to 940 bytes, so two blocks) and an
// address of 19 to 77 bytes, GBK, made from a fixed seed.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "app/program_database.h"

namespace sgb::bench {

struct Sample {
  std::string name;
  std::string remark;
  std::string address;
};

inline constexpr const char* PASSWORD = DATABASE_PASSWORD;
// No file name begins with this, but about one in twelve shares its first
// eight bytes.
inline constexpr const char* NO_MATCH_PREFIX = "项目报告_1999-";

std::vector<Sample> makeSamples(int n);

// Makes path an empty database of the program's own (createProgramDatabase),
// removing what lay there before (both files and a journal).  Ends the
// program with a message when it cannot.
void createSampleDatabase(const std::string& path);

// Registers begins(text, prefix) with a SQLite connection: the same byte
// test as the program's search condition.
void addBeginsFunction(sqlite3* db);

}  // namespace sgb::bench
