// Appending records.
#pragma once

#include <cstdint>
#include <span>

#include "db/cipher_file.h"
#include "value/value.h"

namespace sgb {

// Appends one record built from the values (value i to field i; omitted
// values and missing fields keep zero bytes) to the current database and
// moves the cursor onto it.  Sets DbStatus; true when it is 0.
[[nodiscard]] bool addRecord(std::span<const Value> values);

// Stores data as a new chain of the auxiliary file.  first is 0 for length 0
// or when nothing could be allocated.  Returns a status code.
[[nodiscard]] int32_t writeChain(CipherFile* aux, const uint8_t* data, int64_t length, int32_t& first);

}  // namespace sgb
