/*
 * Gives the database's three fields to createDatabaseFiles, with the shared password, which makes
 * the files.
 */
#include "app/program_database.h"

#include <vector>

#include "db/create_database.h"

namespace sgb {

int32_t createProgramDatabase(const char* gbkPath) {
  const std::vector<NewField> fields = {
      {"文件名", FieldType::Text, 256}, {"备注", FieldType::Memo, 0}, {"地址", FieldType::Memo, 0}};
  return createDatabaseFiles(gbkPath, fields, DATABASE_PASSWORD);
}

}  // namespace sgb
