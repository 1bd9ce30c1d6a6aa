// Task-modal message boxes: no window of the program takes input while one
// is shown.  A box belongs to the program's window when one is shown, so
// that it always stays above it.
#pragma once

#include <cstdint>
#include <functional>

#include "value/value.h"

namespace sgb {

// Flags: the low nibble chooses the buttons, 0x10..0x40 the icon.
inline constexpr int32_t MB_OK = 0x0;
inline constexpr int32_t MB_OKCANCEL = 0x1;
inline constexpr int32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr int32_t MB_YESNOCANCEL = 0x3;
inline constexpr int32_t MB_YESNO = 0x4;
inline constexpr int32_t MB_RETRYCANCEL = 0x5;
inline constexpr int32_t MB_ICONERROR = 0x10;
inline constexpr int32_t MB_ICONQUESTION = 0x20;
inline constexpr int32_t MB_ICONWARNING = 0x30;
inline constexpr int32_t MB_ICONINFORMATION = 0x40;

// Results: the button that closed the box.
inline constexpr int32_t BUTTON_OK = 0;
inline constexpr int32_t BUTTON_CANCEL = 1;
inline constexpr int32_t BUTTON_ABORT = 2;
inline constexpr int32_t BUTTON_RETRY = 3;
inline constexpr int32_t BUTTON_IGNORE = 4;
inline constexpr int32_t BUTTON_YES = 5;
inline constexpr int32_t BUTTON_NO = 6;

// Shows the message: a Text as it stands (null: the empty text), any other
// value as its display text.  title null: "信息：".  Flags 0 give one OK
// button and no icon.  Returns the button code.  Closing the box without a
// button gives Cancel when it has one, else the only button's code.
int32_t showMessage(const Value& message, int32_t flags = 0, const char* title = nullptr);
// The same for a GBK text.
int32_t showMessage(const char* gbkText, int32_t flags = 0, const char* title = nullptr);

// For tests: while a hook is set, showMessage (and the runtime error report,
// flags MB_ICONERROR, title "错误") call it with the box's text, flags and
// title instead of showing a box, and return what it returns.  An empty
// function removes the hook.
using MessageBoxHook = std::function<int32_t(const Text& text, int32_t flags, const Text& title)>;
void setMessageBoxHook(MessageBoxHook hook);

}  // namespace sgb
