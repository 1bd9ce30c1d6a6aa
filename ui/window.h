// The window layer: windows built from definitions stated as data, their
// controls, events and properties, and the end of the program.
//
// Everything here runs on the window thread.  Texts cross this border as GBK
// (the system's Text); the layer converts them for display and input.
// Window and Control are opaque handles owned by the layer: a Window* stays
// valid until the window is destroyed (a granted close request or
// endProgram), a Control* as long as its window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace sgb {

enum class ControlKind {
  Button,       // push button; clicked on a mouse click or the space bar, never Enter
  EditBox,      // single-line entry, no length limit, no masking
  Label,        // static text
  GroupBox,     // frame without caption; the parent of the controls placed in it
  ListView,     // report list (ui/list_view.h); rowFocused
  HyperLinker,  // clickable text that opens its target address
  HtmlViewer,   // loads its page address in the background; shows nothing
};

// A handler takes no arguments.
using EventHandler = void (*)();
// The close-request handler: false refuses the close; true or no result
// (nullopt) lets the window be destroyed.
using CloseRequestHandler = std::optional<bool> (*)();

// An entry of a ListView's right-click menu: the caption (GBK) and what it
// does with the row that was clicked.
using RowActionHandler = void (*)(int32_t row);
struct RowMenuItem {
  std::string caption;
  RowActionHandler action = nullptr;
};

struct ColumnDefinition {
  std::string title;  // GBK
  int width = 0;      // pixels
};

struct ControlDefinition {
  std::string name;      // the name findControl looks up (GBK)
  std::string formName;  // its name in the window template (GBK)
  ControlKind kind = ControlKind::Label;
  std::string parent;    // empty: the window; else the name of a GroupBox of the window
  int left = 0;          // rectangle relative to the parent's client area
  int top = 0;
  int width = 0;
  int height = 0;
  std::string text;      // caption or content (GBK)
  std::string target;    // HyperLinker target, HtmlViewer page address
  std::vector<ColumnDefinition> columns;  // ListView
  bool visible = true;
  bool enabled = true;
  bool tabStop = false;
  EventHandler clicked = nullptr;     // Button
  EventHandler rowFocused = nullptr;  // ListView
  // ListView: a right click on a row opens this menu (when not empty); it
  // changes neither the selection nor the focused row.
  std::vector<RowMenuItem> rowMenu;
};

struct WindowDefinition {
  std::string title;     // GBK
  int outerWidth = 0;    // frame and title bar included
  int outerHeight = 0;
  bool escCloses = true;                   // Esc raises closeRequested
  std::vector<ControlDefinition> controls;  // definition order = stacking order, first on top
  std::vector<std::string> tabOrder;        // control names: the Tab cycle
  std::string firstFocus;                   // control that takes the focus when shown
  EventHandler created = nullptr;           // after the controls exist, before the first show
  CloseRequestHandler closeRequested = nullptr;
};

class Window;   // opaque
class Control;  // opaque

// Start-up, before any window: fixes the run directory (and makes it the
// current directory), creates the application object (when no display can
// be reached: the runtime error "载入启动窗口失败" on stderr, exit code 255),
// sets the program icon, loads Qt's own texts in Simplified Chinese,
// installs the runtime error reporter (a box titled "错误") and the program
// clean-up that endProgram and runtime errors run.  argc and argv
// must outlive the layer (main's own).  Returns false when the run
// directory cannot be entered.
[[nodiscard]] bool initToolkit(int& argc, char** argv);

// Builds the window hidden, centred for its outer size on the screen,
// creates the controls, raises created, then shows and activates the window
// with the focus on firstFocus.  Returns null when the window cannot be
// created; for the program's first window that is the runtime error
// "载入启动窗口失败" instead.  When the created handler ends the program,
// nothing is ever shown (the process ends inside the handler).
Window* loadWindow(const WindowDefinition& definition);

// The window whose created handler is running, else null: that handler
// needs its window before loadWindow has returned it.
Window* windowBeingCreated();

// The named control of the window.  A null window or a name that no control
// has is the runtime error "指定窗口或窗口组件不存在或尚未载入".
Control* findControl(Window* window, std::string_view name);

// Delivers events until the last window has been destroyed; returns at once
// when no window exists.  The caller then ends the program (endProgram(0),
// or returns 0 from main after it).
void runEventLoop();

// Outer size (frame and title bar included); the top-left corner and the
// other dimension are kept.  Values are clamped to 0..32627.
void setOuterWidth(Window* window, int32_t width);
void setOuterHeight(Window* window, int32_t height);

// EditBox: a new copy of its text; null when the box is empty.
Text editText(Control* editBox);
// EditBox: replaces the whole text; null sets the empty text.
void setEditText(Control* editBox, const char* gbk);
// Gives the control the keyboard focus.
void setFocus(Control* control);

// Puts the text (GBK) on the desktop's clipboard.
void setClipboardText(const char* gbk);
// Shows the folder (a GBK file name) in the desktop's file manager.  False
// when no file manager could be asked.
bool openFolder(const char* gbkPath);

// Destroys every window without raising closeRequested, shuts the layer
// down and ends the process with the code (-1 arrives as 255).
[[noreturn]] void endProgram(int32_t code);

// ---------------------------------------------------------------------------
// For tests: state that the application never reads.

struct WindowGeometry {
  int left = 0;    // outer top-left corner
  int top = 0;
  int width = 0;   // outer size
  int height = 0;
};
WindowGeometry windowOuterGeometry(Window* window);
bool isWindowShown(Window* window);
// Windows that exist (loaded and not yet destroyed).
int32_t loadedWindowCount();
// The name of the control that has the keyboard focus; empty when none.
std::string focusedControlName();

}  // namespace sgb
