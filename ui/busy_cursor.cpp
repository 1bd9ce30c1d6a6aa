#include "ui/busy_cursor.h"

#include <QCursor>
#include <QGuiApplication>

#include <time.h>

namespace sgb {

namespace {

int64_t nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

BusyCursor::BusyCursor() : startMs_(nowMs()) {}

BusyCursor::~BusyCursor() {
  if (shown_) QGuiApplication::restoreOverrideCursor();
}

void BusyCursor::stillBusy() {
  if (shown_ || nowMs() - startMs_ < BUSY_AFTER_MS) return;
  if (qGuiApp == nullptr) return;
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  // The event loop is not running: hand the change to the window system
  // now, without delivering any event to the program.
  QGuiApplication::sync();
  shown_ = true;
}

}  // namespace sgb
