// DbStatus: the status of the last database command, per thread, and the
// engine's table of status messages.
#pragma once

#include <cstdint>

namespace sgb {

// 0 when the thread first asks.
int32_t dbStatus();
void setDbStatus(int32_t status);

// The message of a status code (GBK); "未知错误" for a code without a row,
// "" for 0.  The text is a literal: the caller does not free it.
const char* statusMessage(int32_t code);

}  // namespace sgb
