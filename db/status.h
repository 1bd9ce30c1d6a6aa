// Status codes, DbStatus (the status of the last database command, per
// thread) and the engine's table of status messages.
//
// A status is an int32: 0 success, negative an error.  Every code has its
// name here; the names convert to int32 implicitly, so DbStatus, the
// engine's status results and stored reports keep their int32 type and
// their numbers (callers print and compare the numbers).
#pragma once

#include <cstdint>

namespace sgb {

namespace status_codes {

// The numbers are the engine's vocabulary shared with callers: never change
// one.  -77 has no code.
enum Status : int32_t {
  Ok = 0,
  UnknownError = -1,
  CreateFailed = -2,
  FileNotFound = -3,
  InvalidPath = -4,
  TooManyOpenFiles = -5,
  AccessDenied = -6,
  InvalidFileHandle = -7,
  RemoveCurrentDirectory = -8,
  TooManyDirectories = -9,
  SeekFailed = -10,
  HardwareFault = -11,
  SharingViolation = -12,
  LockViolation = -13,
  DiskFull = -14,
  EndOfFile = -15,
  NoFields = -16,
  InvalidFieldType = -17,
  InvalidFieldName = -18,
  InvalidFieldSize = -19,
  DuplicateFieldName = -20,
  OpenFailed = -21,
  NotADatabase = -22,
  VersionTooHigh = -23,
  InvalidAlias = -24,
  BeforeFirstRecord = -25,
  AfterLastRecord = -26,
  NoOpenDatabase = -27,
  LockFailed = -28,
  UnlockFailed = -29,
  IndexOpenFailed = -30,
  NotAnIndexFile = -31,
  IndexVersionMismatch = -32,
  IndexAlreadyOpen = -33,
  TooManyIndexes = -34,
  AuxReadFailed = -35,
  AuxVersionMismatch = -36,
  NotAnAuxFile = -37,
  AlreadyOpen = -38,
  TooManyIndexFields = -39,
  FieldNotFound = -40,
  IndexCreateFailed = -41,
  IndexFieldIsChain = -42,
  IndexFieldMissing = -43,
  NoSuchRecord = -44,
  AllocationFailed = -45,
  FieldReadFailed = -46,
  FieldWriteFailed = -47,
  BadFileSize = -48,
  BadIndexFileSize = -49,
  AuxCreateFailed = -50,
  IndexInsertFailed = -51,
  IndexAccessFailed = -52,
  IndexFieldSizeMismatch = -53,
  IndexFieldTypeMismatch = -54,
  OutOfMemory = -55,
  IndexFieldTooLarge = -56,
  LastIndexEntry = -57,
  IndexEntryNotFound = -58,
  AuxAccessFailed = -59,
  NoCurrentRecord = -60,
  NoSuchField = -61,
  ReadRecordFailed = -62,
  WriteRecordFailed = -63,
  IndexUpdateFailed = -64,
  RecordCountFailed = -65,
  DatabaseNotOpen = -66,
  NoCurrentDatabase = -67,
  IndexNotFound = -68,
  NoCurrentIndex = -69,
  FieldTypeError = -70,
  NoFieldOrWrongType = -71,
  ValueTypeMismatch = -72,
  KeyCountMismatch = -73,
  NotExclusive = -74,
  ExpressionFailed = -75,
  ExpressionTypeError = -76,
  BadPassword = -78,
  PasswordChangeFailed = -79,
  InvalidPasswordText = -80,
};

}  // namespace status_codes

// Written Status::Name; the names stay out of the enclosing namespace.
using status_codes::Status;

// 0 when the thread first asks.
[[nodiscard]] int32_t dbStatus();
void setDbStatus(int32_t status);

// The message of a status code (GBK); "未知错误" for a code without a row,
// "" for 0.  The text is a literal: the caller does not free it.
[[nodiscard]] const char* statusMessage(int32_t code);

}  // namespace sgb
