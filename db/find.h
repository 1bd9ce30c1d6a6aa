// Conditional find: the first record, from the cursor on, for which a
// routine of the caller holds.
#pragma once

#include "value/value.h"

namespace sgb {

// condition: TypeCode::Condition (a routine and its context) or
// TypeCode::Logical (a fixed result).  Sets DbStatus; true when a record was
// found, and the cursor is then on it; otherwise the cursor is unchanged.
[[nodiscard]] bool findRecord(const Value& condition);
// A non-logical result is a runtime error.
[[nodiscard]] bool evaluateCondition(const Value& condition);

}  // namespace sgb
