// The layer's own state: the loaded windows and the event loop.
#pragma once

#include <string>

class QWidget;

namespace sgb {
class Window;
}

namespace sgb::toolkit {

void registerWindow(Window* window);
// Called by a window's destructor; destroying the last one ends the loop.
void unregisterWindow(Window* window);
// True while the window exists (it may be hidden, waiting for deletion).
bool isLoaded(const Window* window);

// The window that message boxes belong to: the active window of the
// program, else a shown one; null while none is shown (start-up).
QWidget* ownerWindow();

// The reporter of runtime errors: the box "错误" with the error icon and OK,
// owned by the program's window and modal, so that it stays above the
// window and nothing else takes input while it waits.
void reportRuntimeErrorInBox(const std::string& boxText);

}  // namespace sgb::toolkit
