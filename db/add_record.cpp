// Appending a record: chains first, then the record, then the counters, so
// that nothing is counted before it is complete.

#include "db/add_record.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "db/chain.h"
#include "db/database.h"
#include "db/locks.h"
#include "db/record_io.h"
#include "db/status.h"

namespace sgb {

namespace {

bool acceptable(TypeCode given, TypeCode expected) {
  if (!isBasicType(given)) return false;
  return given == expected || (isNumericType(given) && isNumericType(expected));
}

// The bytes of a chain value: a memo's text without its terminator, a byte
// set's bytes.
void chainData(const Value& value, const uint8_t*& data, int64_t& length) {
  data = nullptr;
  length = 0;
  if (value.type() == TypeCode::Text) {
    const char* text = value.textData();
    if (text != nullptr) {
      data = reinterpret_cast<const uint8_t*>(text);
      length = static_cast<int64_t>(std::strlen(text));
    }
  } else if (value.type() == TypeCode::Bytes) {
    data = bytesBlockData(value.bytesBlock());
    length = bytesBlockLength(value.bytesBlock());
  }
}

// The blocks an add needs for its chains must exist or fit below 2 GiB:
// checked before anything is written, so that such an add changes nothing.
// (Other adders wait for the count lock that the caller holds.)
[[nodiscard]] int32_t checkAuxiliaryRoom(DatabaseFile& db, std::span<const Value> values, size_t used) {
  int64_t needed = 0;
  for (size_t i = 0; i < used; ++i) {
    if (values[i].type() == TypeCode::None || !isChainField(db.fields[i].fieldType())) continue;
    const uint8_t* data;
    int64_t length;
    chainData(values[i], data, length);
    needed += (length + AUX_DATA_SIZE - 1) / AUX_DATA_SIZE;
  }
  if (needed == 0 || !db.auxFile) return 0;
  AuxHeader header;
  int32_t status = readAuxHeader(*db.auxFile, header);
  if (status != 0) return status;
  const int64_t room = int64_t{header.freeBlockCount} + (MAX_BLOCK_COUNT - header.blockCount);
  return needed > room ? Status::DiskFull : 0;
}

// After a failed record or counter write: while the stored count still
// leaves record n out, the bytes written for it are cut away again, so that
// the file ends after its last record.  (Its chains stay allocated.)
void dropUncountedRecord(DatabaseFile& db, int32_t n) {
  uint8_t bytes[4];
  int64_t length = 0;
  if (readExact(*db.file, COUNT_POSITION, bytes, 4, Status::RecordCountFailed) != 0 ||
      getInt32(bytes) != n || fileLength(*db.file, length) != 0 || length <= db.recordPosition(n)) {
    return;
  }
  // Best effort: bytes past the counted records are never read.
  (void)db.file->setLength(db.recordPosition(n));
}

}  // namespace

bool addRecord(std::span<const Value> values) {
  DatabaseFile* db = commandDatabase();
  if (db == nullptr) return false;
  const size_t used = std::min(values.size(), static_cast<size_t>(db->fieldCount));
  // A record too small for its serial (a damaged record size) cannot be
  // written.
  if (db->recordSize() < 4) {
    setDbStatus(Status::WriteRecordFailed);
    return false;
  }
  for (size_t i = 0; i < used; ++i) {
    if (values[i].type() == TypeCode::None) continue;
    const FieldDescriptor& field = db->fields[i];
    if (!acceptable(values[i].type(), typeCodeOf(field.fieldType()))) {
      setDbStatus(Status::ValueTypeMismatch);
      return false;
    }
    // A descriptor reaching past the record (a damaged file) cannot be
    // written without writing outside the record.
    if (field.offset < 0 || int64_t{field.offset} + field.width() > db->recordSize()) {
      setDbStatus(Status::WriteRecordFailed);
      return false;
    }
  }

  PositionLock countLock(*db, COUNT_LOCK);
  if (countLock.status() != 0) {
    setDbStatus(countLock.status());
    return false;
  }
  uint8_t counters[8];
  int32_t status = readExact(*db->file, COUNT_POSITION, counters, 8, Status::RecordCountFailed);
  if (status != 0) {
    setDbStatus(status);
    return false;
  }
  const int32_t n = std::max(getInt32(counters), 0);
  const int32_t serial = std::max(getInt32(counters + 4), 1);

  // The format's positions and locks are 32-bit: the main file stays below
  // 2 GiB, and so does the auxiliary file.
  if (db->recordPosition(int64_t{n} + 1) > MAX_FILE_SIZE) {
    setDbStatus(Status::DiskFull);
    return false;
  }
  status = checkAuxiliaryRoom(*db, values, used);
  if (status != 0) {
    setDbStatus(status);
    return false;
  }

  RecordLockGuard recordLock;
  status = recordLock.take(*db, n);
  if (status != 0) {
    setDbStatus(status);
    return false;
  }

  std::vector<uint8_t> image(static_cast<size_t>(db->recordSize()), 0);
  int32_t chainStatus = 0;  // the first failing chain's
  for (size_t i = 0; i < used; ++i) {
    const Value& value = values[i];
    if (value.type() == TypeCode::None) continue;
    const FieldDescriptor& field = db->fields[i];
    const FieldType type = field.fieldType();
    const TypeCode expected = typeCodeOf(type);
    uint8_t* target = image.data() + field.offset;
    const size_t width = static_cast<size_t>(field.width());

    if (isChainField(type)) {
      const uint8_t* data;
      int64_t length;
      chainData(value, data, length);
      int32_t first = 0;
      int32_t s = writeChain(db->auxFile.get(), data, length, first);
      if (s != 0 && chainStatus == 0) chainStatus = s;
      putInt32(target, first);
    } else if (type == FieldType::Logical) {
      target[0] = value.asLogical() ? 1 : 0;
    } else if (value.type() != expected) {
      uint8_t converted[8] = {};
      int32_t convertedSize = convertNumber(value.type(), value.payload(), expected, converted);
      std::memcpy(target, converted,
                  std::min(width, static_cast<size_t>(std::max(convertedSize, 0))));
    } else {
      ValueBytes bytes = valueBytes(value);
      if (bytes.present && bytes.data != nullptr && bytes.size > 0) {
        std::memcpy(target, bytes.data, std::min(width, static_cast<size_t>(bytes.size)));
      }
    }
  }

  putInt32(image.data(), serial);
  status = writeAll(*db->file, db->recordPosition(n), image.data(),
                    static_cast<int64_t>(image.size()));
  if (status == 0) {
    putInt32(counters, n + 1);
    putInt32(counters + 4, static_cast<int32_t>(static_cast<uint32_t>(serial) + 1u));
    status = writeAll(*db->file, COUNT_POSITION, counters, 8);
  }
  if (status == 0) {
    db->cursor = n;
    status = chainStatus;
  } else {
    dropUncountedRecord(*db, n);
  }
  setDbStatus(status);
  return status == 0;
}

}  // namespace sgb
