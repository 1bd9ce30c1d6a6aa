// The record cursor and field reads.  Nothing is cached between commands:
// every count comes from byte 16 under the count lock, every field from the
// file under its record's lock (or from the record image of a running find).

#include "db/cursor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "db/chain.h"
#include "db/locks.h"
#include "db/record_io.h"
#include "db/status.h"
#include "value/runtime_error.h"
#include "value/text.h"

namespace sgb {

namespace {

constexpr int32_t COUNT_WAIT_MS = 2000;
constexpr int64_t LARGE_FIELD = 1 << 20;

}  // namespace

const FieldDescriptor& fieldNamedBy(const DatabaseFile& db, const Value& field) {
  int64_t index = -1;
  switch (field.type()) {
    case TypeCode::Text: {
      std::string_view name(field.textData() ? field.textData() : "");
      for (int32_t i = 0; i < db.fieldCount; ++i) {
        if (equalIgnoringAsciiCase(db.fields[static_cast<size_t>(i)].nameView(), name)) {
          index = i;
          break;
        }
      }
      break;
    }
    case TypeCode::Int: index = int64_t{field.asInt()} - 1; break;
    case TypeCode::Byte: index = int64_t{field.asByte()} - 1; break;
    case TypeCode::Short: index = int64_t{field.asShort()} - 1; break;
    case TypeCode::Int64: {
      int64_t n = field.asInt64();
      index = n == INT64_MIN ? -1 : n - 1;
      break;
    }
    case TypeCode::Float: {
      int64_t n = truncateToInt64(static_cast<double>(field.asFloat()));
      index = n == INT64_MIN ? -1 : n - 1;
      break;
    }
    case TypeCode::Double: {
      int64_t n = truncateToInt64(field.asDouble());
      index = n == INT64_MIN ? -1 : n - 1;
      break;
    }
    default: raiseRuntimeError(11);
  }
  if (index < 0 || index >= db.fieldCount) raiseRuntimeErrorText("指定字段不存在");
  return db.fields[static_cast<size_t>(index)];
}

void finishFieldBytes(FieldType type, std::vector<uint8_t>& bytes) {
  if (type == FieldType::Text || type == FieldType::Memo) {
    const void* zero = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size());
    if (zero != nullptr) {
      bytes.resize(static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes.data()));
    }
  } else if (type == FieldType::DateTime && bytes.size() == 8) {
    double days;
    std::memcpy(&days, bytes.data(), 8);
    if (std::isnan(days) || days < DATE_TIME_MIN) {
      days = DATE_TIME_MIN;
    } else if (days > DATE_TIME_MAX) {
      days = DATE_TIME_MAX;
    }
    std::memcpy(bytes.data(), &days, 8);
  }
}

Value fieldValue(const FieldDescriptor& field, int32_t status, std::vector<uint8_t>& bytes) {
  Value value = Value::ofType(typeCodeOf(field.fieldType()));
  if (status == 0) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX));
    const uint8_t none = 0;  // the load reads nothing of it
    loadStoredValue(value, bytes.empty() ? &none : bytes.data(), n);
  }
  return value;
}

Value fieldValueFromImage(const FieldDescriptor& field, const uint8_t* record) {
  // A text field becomes its value straight from the image (the text load
  // stops at the first zero, as finishFieldBytes would), without a copy in
  // between.
  if (field.fieldType() == FieldType::Text) {
    Value value = Value::ofType(TypeCode::Text);
    loadStoredValue(value, record + field.offset, field.size);
    return value;
  }
  std::vector<uint8_t> bytes(record + field.offset, record + field.offset + field.width());
  finishFieldBytes(field.fieldType(), bytes);
  return fieldValue(field, 0, bytes);
}

int32_t readRecordCount(DatabaseFile& db, int32_t& count) {
  count = 0;
  if (!hasMainFile(db)) return Status::NoOpenDatabase;
  // The count read alone waits for the count lock (another process's add or
  // purge is short).
  const int32_t savedWait = lockWaitTimeout;
  if (lockWaitTimeout <= COUNT_WAIT_MS) lockWaitTimeout = COUNT_WAIT_MS;
  PositionLock countLock(db, COUNT_LOCK, true);  // shared: a reader
  lockWaitTimeout = savedWait;
  if (countLock.status() != 0) return countLock.status();

  uint8_t bytes[8];
  int32_t status = readExact(*db.file, COUNT_POSITION, bytes, 8, Status::RecordCountFailed);
  if (status != 0) return status;
  count = std::max(getInt32(bytes), 0);
  return 0;
}

int32_t readFieldBytes(DatabaseFile& db, const FieldDescriptor& field, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (!hasMainFile(db)) return Status::NoOpenDatabase;
  const FieldType type = field.fieldType();
  const int64_t width = field.width();
  // A field must lie inside the record; a damaged descriptor never makes a
  // read reach past it (nor an allocation of its declared size).
  if (width <= 0 || field.offset < 0 || field.offset + width > db.recordSize()) {
    return Status::FieldReadFailed;
  }

  RecordLockGuard recordLock;
  if (db.conditionRecord != nullptr) {
    const uint8_t* start = db.conditionRecord + field.offset;
    bytes.assign(start, start + width);
  } else {
    if (db.cursor < 0) return Status::NoCurrentRecord;
    int32_t status = recordLock.take(db, db.cursor);
    if (status != 0) return status;
    const int64_t position = db.recordPosition(db.cursor) + field.offset;
    // The read itself tells where the file ends: nothing at all comes back
    // exactly when the position is not below the file's length (the
    // after-the-last position), and a part of the field when the file ends
    // inside it.  That saves a length query on every field read.  Only a
    // field wider than any the format makes sense of (a damaged size) asks
    // for the length first, so that its buffer never exceeds the file.
    if (width > LARGE_FIELD) {
      int64_t length = 0;
      status = fileLength(*db.file, length);
      if (status != 0) return status;
      if (position >= length) return Status::SeekFailed;
      if (position + width > length) return Status::FieldReadFailed;
    }
    bytes.resize(static_cast<size_t>(width));
    int64_t got = 0;
    const FileError error = db.file->read(position, bytes.data(), width, got);
    if (error != FileError::None || got < width) {
      bytes.clear();
      return error == FileError::None && got == 0 ? Status::SeekFailed : Status::FieldReadFailed;
    }
  }

  if (isChainField(type)) {
    const int32_t first = getInt32(bytes.data());
    if (!db.auxFile) {
      bytes.clear();
      return Status::FieldReadFailed;
    }
    int32_t status = readChain(db.auxFile.get(), first, bytes);
    if (status != 0) return status;
  }
  finishFieldBytes(type, bytes);
  return 0;
}

void goToFirstRecord() {
  DatabaseFile* db = commandDatabase();
  if (db == nullptr) return;
  db->cursor = 0;
}

bool goToLastRecord() {
  DatabaseFile* db = commandDatabase();
  if (db == nullptr) return false;
  int32_t count = 0;
  int32_t status = readRecordCount(*db, count);
  if (status == 0) db->cursor = count > 0 ? count - 1 : 0;
  setDbStatus(status);
  return status == 0;
}

bool goToRecord(int32_t recordNumber) {
  DatabaseFile* db = commandDatabase();
  if (db == nullptr) return false;
  int32_t count = 0;
  int32_t status = readRecordCount(*db, count);
  if (status == 0) {
    int64_t target = int64_t{recordNumber} - 1;
    target = std::min<int64_t>(target, int64_t{count} - 1);
    target = std::max<int64_t>(target, 0);
    db->cursor = static_cast<int32_t>(target);
  }
  setDbStatus(status);
  return status == 0;
}

bool skipRecords(int32_t k) {
  DatabaseFile* db = commandDatabase();
  if (db == nullptr) return false;
  if (k == 0) return true;
  int32_t count = 0;
  int32_t status = readRecordCount(*db, count);
  if (status == 0) {
    if (k > 0 && (count == 0 || db->cursor >= count)) {
      status = Status::AfterLastRecord;
    } else if (k < 0 && (count == 0 || db->cursor < 0)) {
      status = Status::BeforeFirstRecord;
    } else {
      int64_t target = std::min<int64_t>(count, int64_t{db->cursor} + k);
      db->cursor = static_cast<int32_t>(std::max<int64_t>(target, -1));
    }
  }
  setDbStatus(status);
  return status == 0;
}

Value readField(const Value& field) {
  setDbStatus(0);
  DatabaseFile* db = currentDatabase();
  if (db == nullptr) raiseRuntimeErrorText("未指定当前数据库或者指定数据库未打开");
  const FieldDescriptor& descriptor = fieldNamedBy(*db, field);

  // A find's condition reads the record under test from memory, once per
  // record.
  if (db->conditionRecord != nullptr && descriptor.fieldType() == FieldType::Text &&
      descriptor.offset >= 0 && descriptor.size > 0 &&
      int64_t{descriptor.offset} + descriptor.size <= db->recordSize()) {
    return fieldValueFromImage(descriptor, db->conditionRecord);
  }

  std::vector<uint8_t> bytes;
  const int32_t status = readFieldBytes(*db, descriptor, bytes);
  Value value = fieldValue(descriptor, status, bytes);
  setDbStatus(status);
  return value;
}

Value readField(int32_t fieldNumber) { return readField(Value::intValue(fieldNumber)); }

}  // namespace sgb
