// Appending a record: chains first, then the record, then the counters, so
// that nothing is counted before it is complete.  All of it is staged in one
// transaction (alone, or the open batch's) and reaches the files at its
// commit: the journal first, then the writes, each file synced, then the
// journal removed.  A crash leaves the database as before the add (the
// next open rolls the journal back) or with the record whole; a failure at
// any step, a refused chain included, leaves both files as they were.

#include "db/add_record.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "db/chain.h"
#include "db/database.h"
#include "db/locks.h"
#include "db/record_io.h"
#include "db/status.h"
#include "db/transaction.h"

namespace sgb {

namespace {

// The serial that nextSerial can never move past: a record given it would
// leave nextSerial wrapped negative, which no open accepts.
constexpr int32_t LAST_SERIAL = std::numeric_limits<int32_t>::max();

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

}  // namespace

bool addRecord(std::span<const Value> values) {
  DatabaseFile* db = commandDatabase();
  if (db == nullptr) return false;
  // Inside a batch every failed add spoils the batch, whatever the step.
  auto fail = [db](int32_t status) {
    if (db->transaction != nullptr) db->transaction->spoil(status);
    setDbStatus(status);
    return false;
  };
  const size_t used = std::min(values.size(), static_cast<size_t>(db->fieldCount));
  // A record too small for its serial (a damaged record size) cannot be
  // written.
  if (db->recordSize() < 4) {
    return fail(Status::WriteRecordFailed);
  }
  for (size_t i = 0; i < used; ++i) {
    if (values[i].type() == TypeCode::None) continue;
    const FieldDescriptor& field = db->fields[i];
    if (!acceptable(values[i].type(), typeCodeOf(field.fieldType()))) {
      return fail(Status::ValueTypeMismatch);
    }
    // A descriptor reaching past the record (a damaged file) cannot be
    // written without writing outside the record.
    if (field.offset < 0 || int64_t{field.offset} + field.width() > db->recordSize()) {
      return fail(Status::WriteRecordFailed);
    }
  }

  PositionLock countLock(*db, COUNT_LOCK);
  if (countLock.status() != 0) {
    return fail(countLock.status());
  }
  // A change that a writer which died left half made goes back first.
  int32_t status = recoverAbandonedJournal(*db);
  if (status != 0) {
    return fail(status);
  }
  uint8_t counters[8];
  status = readExact(*db->file, COUNT_POSITION, counters, 8, Status::RecordCountFailed);
  if (status != 0) {
    return fail(status);
  }
  const int32_t n = std::max(getInt32(counters), 0);
  const int32_t serial = std::max(getInt32(counters + 4), 1);
  if (serial == LAST_SERIAL) {
    return fail(Status::WriteRecordFailed);
  }

  // The format's positions and locks are 32-bit: the main file stays below
  // 2 GiB, and so does the auxiliary file.
  if (db->recordPosition(int64_t{n} + 1) > MAX_FILE_SIZE) {
    return fail(Status::DiskFull);
  }
  status = checkAuxiliaryRoom(*db, values, used);
  if (status != 0) {
    return fail(status);
  }

  RecordLockGuard recordLock;
  if (!privateToChange(*db->file, db->recordPosition(n))) status = recordLock.take(*db, n);
  if (status != 0) {
    return fail(status);
  }

  // Alone, the add is its own transaction; inside a batch it joins the
  // batch's, which commits all adds together.
  std::optional<Transaction> own;
  Transaction* transaction = db->transaction;
  if (transaction == nullptr) {
    own.emplace(*db);
    if (own->status() != 0) {
      return fail(own->status());
    }
    transaction = &*own;
  }

  std::vector<uint8_t> image(static_cast<size_t>(db->recordSize()), 0);
  for (size_t i = 0; i < used && status == 0; ++i) {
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
      status = writeChain(db->auxFile.get(), data, length, first);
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

  if (status == 0) {
    putInt32(image.data(), serial);
    status = writeAll(*db->file, db->recordPosition(n), image.data(),
                      static_cast<int64_t>(image.size()));
  }
  if (status == 0) {
    putInt32(counters, n + 1);
    putInt32(counters + 4, serial + 1);
    status = writeAll(*db->file, COUNT_POSITION, counters, 8);
  }
  status = finishChange(*db, own, status);
  if (status == 0) db->cursor = n;
  setDbStatus(status);
  return status == 0;
}

}  // namespace sgb
