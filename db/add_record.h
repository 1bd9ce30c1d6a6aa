// Appending records.
#pragma once

#include <cstdint>
#include <span>

#include "value/value.h"

namespace sgb {

// Appends one record built from the values (value i to field i; omitted
// values and missing fields keep zero bytes) to the current database and
// moves the cursor onto it.  Sets DbStatus; true when it is 0.
[[nodiscard]] bool addRecord(std::span<const Value> values);

}  // namespace sgb
