// An open database or auxiliary file with an optional password.  With a
// password every byte from position 4 on is deciphered on read and
// enciphered on write by its file position (RC4 keystream per 4096-byte
// block); positions 0 to 3 are never touched.
//
// The keystream depends only on the password and the position, so it is
// computed once per 4096-byte block and kept (db/keystream).  No database
// content is cached.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "db/platform_file.h"
#include "value/value.h"

namespace sgb {

class FileStage;

class CipherFile {
 public:
  // Opens an existing file through the current file system.  out is set
  // only on success.
  [[nodiscard]] static FileError open(const char* gbkPath, Access access, SharingMode mode,
                                      std::unique_ptr<CipherFile>& out);
  ~CipherFile();

  // Null or empty: no encipherment.  The file is not reread.
  void setPassword(const char* gbkPassword);
  bool hasPassword() const;
  // The password check text of the current password (32 chars), or empty.
  const std::string& checkText() const;

  [[nodiscard]] FileError read(int64_t pos, void* buffer, int64_t n, int64_t& got);
  [[nodiscard]] FileError write(int64_t pos, const void* buffer, int64_t n);
  [[nodiscard]] FileError length(int64_t& out);
  [[nodiscard]] FileError setLength(int64_t n);
  [[nodiscard]] FileError sync();  // data and length to the disk; never staged
  [[nodiscard]] FileError lock(int64_t pos, bool take);
  [[nodiscard]] FileError lockRange(int64_t start, int64_t length, bool take);
  [[nodiscard]] FileError lockRangeShared(int64_t start, int64_t length, bool take);
  void close();
  bool isOpen() const;
  Access access() const;
  // The absolute path (GBK) the file was opened by.
  const Text& fullPath() const;

  // Enciphers (or deciphers) n bytes in place as if they lay at pos.
  void applyKeystream(int64_t pos, uint8_t* bytes, int64_t n);

  // While a stage is set, read, write, length and setLength go through it
  // (the bytes it keeps are enciphered, as they would lie on disk) instead
  // of straight to the file.  Not owned; null ends staging.
  void setStage(FileStage* stage);
  FileStage* stage() const;
  // The file below the cipher, for the journal's raw bytes.
  File& platform();

 private:
  CipherFile();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sgb
