// The layer's own state: the loaded windows and the event loop.
#pragma once

#include <string>

namespace sgb {
class Window;
}

namespace sgb::toolkit {

void registerWindow(Window* window);
// Called by a window's destructor; destroying the last one ends the loop.
void unregisterWindow(Window* window);
// True while the window exists (it may be hidden, waiting for deletion).
bool isLoaded(const Window* window);

// The reporter of runtime errors: the box "错误" with the error icon and OK,
// no owner; the program's windows stay usable while it waits (their
// events are dropped).
void reportRuntimeErrorInBox(const std::string& boxText);

}  // namespace sgb::toolkit
