/*
 * Describes the main window once, as data for the window layer to build from. A helper fills the
 * fields that every control shares. Each control then gets what only it needs, such as a link
 * target, the list's columns and row menu, or a click handler from record_commands, and is pushed
 * in stacking order. The finished definition also names the tab order, the first focus and the
 * window's created and close-request handlers. mainWindowDefinition hands out the one copy it
 * keeps.
 */
#include "app/main_window.h"

#include "app/record_commands.h"

namespace sgb {

namespace {

// Sets only the fields that every control shares; target, handlers, columns and visibility keep
// their defaults unless the caller sets them afterwards.
ControlDefinition control(const char* name, const char* formName, ControlKind kind,
                          const char* parent, int left, int top, int width, int height,
                          const char* text, bool tabStop) {
  ControlDefinition c;
  c.name = name;
  c.formName = formName;
  c.kind = kind;
  c.parent = parent;
  c.left = left;
  c.top = top;
  c.width = width;
  c.height = height;
  c.text = text;
  c.tabStop = tabStop;
  return c;
}

WindowDefinition buildMainWindow() {
  using K = ControlKind;
  WindowDefinition d;
  // 59 spaces between the name and the version: the title reads as two
  // parts on the designed title bar.
  d.title = std::string("拾光簿——我的记忆专家") + std::string(59, ' ') + "1.0测试版本";
  d.outerWidth = MAIN_WINDOW_WIDTH;
  d.outerHeight = DESIGNED_HEIGHT;
  d.escCloses = true;

  // Top -16 puts it partly above the client area, and being hidden and disabled it is neither seen
  // nor reachable; it only carries the home page as its target.
  auto browser = control(HOME_PAGE_BROWSER, "超文本浏览框1", K::HtmlViewer, "", 368, -16, 56, 24, "", false);
  browser.target = HOME_PAGE_ADDRESS;
  browser.visible = false;
  browser.enabled = false;
  d.controls.push_back(browser);

  auto link = control(HOME_PAGE_LINK, "超级链接框1", K::HyperLinker, "", 8, 375, 288, 14,
                      HOME_PAGE_ADDRESS " 个人网站，欢迎你的光临！！", false);
  link.target = HOME_PAGE_ADDRESS;
  d.controls.push_back(link);

  auto del = control(DELETE_BUTTON, "按钮5", K::Button, "", 392, 371, 104, 24, "删除当前选中记录", true);
  del.clicked = onDeleteClicked;
  d.controls.push_back(del);

  auto list = control(RESULT_LIST, "超级列表框1", K::ListView, "", 0, 208, 504, 160, "", true);
  // The widths 105 + 100 + 295 = 500 fit inside the list's width of 504.
  list.columns = {{"文件名", 105}, {"备注", 100}, {"地址", 295}};
  list.rowFocused = onResultRowFocused;
  list.rowMenu = {{"复制文件名", onCopyFileName}, {"复制地址", onCopyAddress}, {"打开所在文件夹", onOpenFolder}};
  d.controls.push_back(list);

  auto search = control(SEARCH_BUTTON, "按钮4", K::Button, "", 416, 184, 80, 24, "确认", true);
  search.clicked = onSearchClicked;
  d.controls.push_back(search);

  auto close = control(CLOSE_BUTTON, "按钮3", K::Button, "", 8, 152, 80, 24, "关闭", true);
  close.clicked = onCloseClicked;
  d.controls.push_back(close);

  d.controls.push_back(control(ADDRESS_EDIT, "编辑框3", K::EditBox, ENTRY_GROUP, 51, 112, 440, 24, "", true));
  d.controls.push_back(control(REMARK_EDIT, "编辑框2", K::EditBox, ENTRY_GROUP, 51, 70, 363, 24, "", true));
  d.controls.push_back(control(FILE_NAME_EDIT, "编辑框1", K::EditBox, ENTRY_GROUP, 51, 25, 363, 24, "", true));
  d.controls.push_back(control("标签3", "标签3", K::Label, ENTRY_GROUP, 8, 69, 35, 25, "备注：", false));
  d.controls.push_back(control("标签2", "标签2", K::Label, ENTRY_GROUP, 8, 116, 35, 20, "地址：", false));
  d.controls.push_back(control("标签1", "标签1", K::Label, ENTRY_GROUP, 6, 17, 42, 32, "文件名：", false));

  auto add = control(ADD_BUTTON, "按钮1", K::Button, ENTRY_GROUP, 420, 10, 73, 97, "确认添加", true);
  add.clicked = onAddClicked;
  d.controls.push_back(add);

  // Pushed after its own edits, labels and button: earlier controls stack on top, so the group box
  // lies beneath them.
  d.controls.push_back(control(ENTRY_GROUP, "分组框2", K::GroupBox, "", 4, -1, 499, 145, "", false));
  d.controls.push_back(control("标签4", "标签4", K::Label, "", 7, 178, 97, 30, "欲搜索的关键字：", false));
  d.controls.push_back(control(KEYWORD_EDIT, "编辑框4", K::EditBox, "", 104, 183, 304, 24, "", true));

  auto more = control(MORE_BUTTON, "按钮2", K::Button, "", 416, 152, 80, 24, ">>>更多功能", true);
  more.clicked = onMoreClicked;
  d.controls.push_back(more);

  // The tab order is a list of its own, independent of the stacking order of the controls.
  d.tabOrder = {MORE_BUTTON,  KEYWORD_EDIT, ADD_BUTTON,    FILE_NAME_EDIT, REMARK_EDIT,
                ADDRESS_EDIT, CLOSE_BUTTON, SEARCH_BUTTON, RESULT_LIST,    DELETE_BUTTON};
  d.firstFocus = MORE_BUTTON;
  d.created = onWindowCreated;
  d.closeRequested = onCloseRequested;
  return d;
}

}  // namespace

const WindowDefinition& mainWindowDefinition() {
  // A function-local static: built on the first call (C++ makes that initialisation thread-safe)
  // and shared by every later caller.
  static const WindowDefinition definition = buildMainWindow();
  return definition;
}

}  // namespace sgb
