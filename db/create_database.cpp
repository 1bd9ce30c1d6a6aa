// Builds the file images in memory, creates each file exclusively so that
// nothing existing is ever overwritten, then writes the images through a
// CipherFile so that a protected database is enciphered exactly as the
// engine reads it.
#include "db/create_database.h"

#include <cstring>
#include <memory>

#include "db/cipher_file.h"
#include "db/database.h"
#include "db/file_system.h"
#include "db/status.h"
#include "value/text.h"

namespace sgb {

namespace {

// Creates an empty file that must not exist yet.  0, existsStatus, or the
// file error's status.
[[nodiscard]] int32_t createNew(const std::string& gbkPath, int32_t existsStatus) {
  std::unique_ptr<File> file;
  FileError e = fileSystem().create(gbkPath.c_str(), 0644, file);
  return e == FileError::Exists ? existsStatus : fileErrorStatus(e);
}

// Undoes a creation that could not be completed; a failure leaves nothing
// more to do.
void removeFile(const std::string& gbkPath) { (void)fileSystem().remove(gbkPath.c_str()); }

[[nodiscard]] int32_t writeImage(const std::string& gbkPath, const std::vector<uint8_t>& image,
                                 const char* gbkPassword) {
  std::unique_ptr<CipherFile> file;
  FileError e = CipherFile::open(gbkPath.c_str(), Access::ReadWrite, SharingMode::Exclusive, file);
  if (e == FileError::None) {
    file->setPassword(gbkPassword);
    e = file->write(0, image.data(), static_cast<int64_t>(image.size()));
  }
  return fileErrorStatus(e);
}

}  // namespace

// The open's own naming rules, for callers that hold std::string paths.
std::string completeDatabaseName(const std::string& name) {
  return std::string(completeDatabaseName(name.c_str()).view());
}

std::string auxiliaryFileName(const std::string& mainPath) {
  return std::string(auxiliaryFileName(mainPath.c_str()).view());
}

int32_t createDatabaseFiles(const char* gbkMainPath, const std::vector<NewField>& fields,
                            const char* gbkPassword) {
  if (gbkMainPath == nullptr || *gbkMainPath == 0) return Status::FileNotFound;
  if (fields.empty()) return Status::NoFields;

  // Validate every field before anything touches the disk.
  int64_t recordSize = 4;  // the serial
  bool hasChain = false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const NewField& f = fields[i];
    if (f.gbkName.empty() || f.gbkName.size() > std::size_t(FIELD_NAME_MAX) ||
        !isValidName(f.gbkName)) {
      return Status::InvalidFieldName;
    }
    if (!isValidFieldType(static_cast<int32_t>(f.type))) return Status::InvalidFieldType;
    if (f.type == FieldType::Text && f.size <= 0) return Status::InvalidFieldSize;
    for (std::size_t j = 0; j < i; ++j) {
      if (equalIgnoringAsciiCase(fields[j].gbkName, f.gbkName)) return Status::DuplicateFieldName;
    }
    recordSize += fieldWidth(f.type, f.size);
    if (recordSize > 0x7FFFFFFF) return Status::InvalidFieldSize;
    hasChain = hasChain || isChainField(f.type);
  }
  bool isProtected = gbkPassword != nullptr && *gbkPassword != 0;

  DatabaseHeader header;
  std::memcpy(header.magic, isProtected ? PROTECTED_MAGIC : PLAIN_MAGIC, 4);
  header.version = FORMAT_VERSION;
  header.recordCount = 0;
  header.nextSerial = 1;
  header.recordSize = static_cast<int32_t>(recordSize);
  if (isProtected) {
    std::string check = passwordCheckText(gbkPassword);
    std::memcpy(header.passwordCheck, check.data(), PASSWORD_CHECK_LENGTH);  // then a zero
  }

  const auto fieldCount = static_cast<int64_t>(fields.size());
  std::vector<uint8_t> image(static_cast<std::size_t>(dataStartFor(fieldCount)), 0);
  header.encode(image.data());
  putInt32(image.data() + FIELD_COUNT_POSITION, static_cast<int32_t>(fieldCount));
  int32_t offset = 4;
  for (int64_t i = 0; i < fieldCount; ++i) {
    const NewField& f = fields[static_cast<std::size_t>(i)];
    FieldDescriptor d;
    std::memcpy(d.name, f.gbkName.data(), f.gbkName.size());
    d.type = static_cast<int32_t>(f.type);
    d.offset = offset;
    d.size = f.type == FieldType::Text ? f.size : 0;
    d.encode(image.data() + FIELDS_POSITION + FIELD_DESCRIPTOR_SIZE * i);
    offset += d.width();
  }

  std::string mainPath = completeDatabaseName(std::string(gbkMainPath));
  std::string auxPath = auxiliaryFileName(mainPath);
  // Look for an existing auxiliary file first, so that a refusal leaves
  // nothing behind.
  FileInfo existing;
  if (hasChain && fileSystem().stat(auxPath.c_str(), existing) == FileError::None) {
    return Status::AuxCreateFailed;
  }

  int32_t status = createNew(mainPath, Status::CreateFailed);
  if (status != 0) return status;
  status = writeImage(mainPath, image, gbkPassword);
  if (status == 0 && hasChain) {
    status = createNew(auxPath, Status::AuxCreateFailed);
    if (status == 0) {
      std::vector<uint8_t> aux(static_cast<std::size_t>(AUX_BLOCK_SIZE), 0);
      AuxHeader auxHeader;
      std::memcpy(auxHeader.magic, AUX_MAGIC, 4);
      auxHeader.version = FORMAT_VERSION;
      auxHeader.blockCount = 1;
      auxHeader.freeBlockCount = 0;
      auxHeader.firstFreeBlock = 0;
      auxHeader.encode(aux.data());
      status = writeImage(auxPath, aux, gbkPassword);
      if (status != 0) removeFile(auxPath);
    }
  }
  if (status != 0) removeFile(mainPath);
  return status;
}

}  // namespace sgb
