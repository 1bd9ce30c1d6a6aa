// The busy cursor over the program's windows while a handler works longer
// than a moment.  The handler runs on the window thread, so no timer can
// fire meanwhile: it holds a BusyCursor and calls stillBusy() as it goes
// (cheap: one clock read).  Once BUSY_AFTER_MS have passed the cursor turns
// busy at once, without handling any event; it comes back when the guard
// is gone.  A handler that ends sooner never changes the cursor.
#pragma once

#include <cstdint>

namespace sgb {

inline constexpr int64_t BUSY_AFTER_MS = 150;

class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

  void stillBusy();
  bool shown() const { return shown_; }

 private:
  int64_t startMs_;
  bool shown_ = false;
};

}  // namespace sgb
