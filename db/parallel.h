// A few worker threads for work that splits into independent pieces (the
// keystreams of many 4096-byte blocks).  The pool starts on first use with
// one thread fewer than the machine has; the caller works beside them.
#pragma once

#include <cstdint>
#include <functional>

namespace sgb {

// Runs task(i) for every i in [0, count) on the calling thread and the
// workers, and returns when every call has returned.  Tasks touch only what
// their index gives them; they must not call parallelFor.  Calls from
// several threads take turns.  Safe after fork: a child process starts a
// pool of its own.
void parallelFor(int64_t count, const std::function<void(int64_t)>& task);

// The number of worker threads beside the caller (0 on a single core).
int parallelWorkers();

}  // namespace sgb
