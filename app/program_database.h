// The program's database: the password every copy of the program opens it
// with, and the fields a new one is made with.
#pragma once

#include <cstdint>

namespace sgb {

inline constexpr const char* DATABASE_PASSWORD = "5846270";

// Makes an empty database with the fields 文件名 (text, 256 bytes), 备注
// (memo) and 地址 (memo), protected by DATABASE_PASSWORD.  Never overwrites
// (createDatabaseFiles).  0 or a status.
int32_t createProgramDatabase(const char* gbkPath);

}  // namespace sgb
