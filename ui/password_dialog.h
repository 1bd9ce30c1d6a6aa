// The password prompt: caption "密码输入", a key icon, the label
// "请输入数据库访问密码：", the caller's message line, a masked entry and the
// buttons "确认(&O)" (default) and "取消(&C)".  Modal, centred on the screen.
#pragma once

#include "value/value.h"

namespace sgb {

// Shows the prompt and waits.  Returns true with the typed text (GBK; null
// when nothing was typed) in entered when the user confirmed, false when
// cancelled (entered left null).  The dialog's own copy of the text is
// overwritten before it is freed; the caller wipes entered after use
// (Text::wipe).
[[nodiscard]] bool showPasswordDialog(const char* messageLine, Text& entered);

// For tests: while set, showPasswordDialog calls the hook instead of showing
// the dialog.  Null removes it.
using PasswordDialogHook = bool (*)(const char* messageLine, Text& entered);
void setPasswordDialogHook(PasswordDialogHook hook);

}  // namespace sgb
