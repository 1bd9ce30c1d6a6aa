#include "ui/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <utility>
#include <vector>

#include "ui/toolkit.h"
#include "ui/widgets.h"
#include "value/runtime_error.h"

namespace sgb {

namespace {

MessageBoxHook& hook() {
  static MessageBoxHook h;
  return h;
}

struct ButtonChoice {
  QMessageBox::StandardButton button;
  int32_t code;
};

std::vector<ButtonChoice> buttonsFor(int32_t flags) {
  switch (flags & 0xF) {
    case MB_OKCANCEL:
      return {{QMessageBox::Ok, BUTTON_OK}, {QMessageBox::Cancel, BUTTON_CANCEL}};
    case MB_ABORTRETRYIGNORE:
      return {{QMessageBox::Abort, BUTTON_ABORT},
              {QMessageBox::Retry, BUTTON_RETRY},
              {QMessageBox::Ignore, BUTTON_IGNORE}};
    case MB_YESNOCANCEL:
      return {{QMessageBox::Yes, BUTTON_YES}, {QMessageBox::No, BUTTON_NO},
              {QMessageBox::Cancel, BUTTON_CANCEL}};
    case MB_YESNO:
      return {{QMessageBox::Yes, BUTTON_YES}, {QMessageBox::No, BUTTON_NO}};
    case MB_RETRYCANCEL:
      return {{QMessageBox::Retry, BUTTON_RETRY}, {QMessageBox::Cancel, BUTTON_CANCEL}};
    default:
      return {{QMessageBox::Ok, BUTTON_OK}};
  }
}

QMessageBox::Icon iconFor(int32_t flags) {
  switch (flags & 0xF0) {
    case MB_ICONERROR:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONWARNING:
      return QMessageBox::Warning;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// The captions of the system's own boxes on a Chinese desktop.
const char16_t* buttonCaption(int32_t code) {
  switch (code) {
    case BUTTON_CANCEL:
      return u"取消";
    case BUTTON_ABORT:
      return u"中止(&A)";
    case BUTTON_RETRY:
      return u"重试(&R)";
    case BUTTON_IGNORE:
      return u"忽略(&I)";
    case BUTTON_YES:
      return u"是(&Y)";
    case BUTTON_NO:
      return u"否(&N)";
    default:
      return u"确定";
  }
}

// Box texts break lines with CR LF; Qt breaks at LF alone.
QString displayText(std::string_view gbk) {
  QString s = toQString(gbk);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

// Builds the box.  Its owner (toolkit::ownerWindow) keeps it above the
// program's window: a click on the window cannot bury it.
void prepare(QMessageBox& box, const Text& text, int32_t flags, const Text& title,
             std::vector<std::pair<QAbstractButton*, int32_t>>& buttons) {
  box.setIcon(iconFor(flags));
  box.setWindowTitle(displayText(title.view()));
  box.setTextFormat(Qt::PlainText);
  box.setText(displayText(text.view()));
  const std::vector<ButtonChoice> choices = buttonsFor(flags);
  for (const ButtonChoice& c : choices) {
    QPushButton* button = box.addButton(c.button);
    button->setText(QString::fromUtf16(buttonCaption(c.code)));
    buttons.emplace_back(button, c.code);
  }
  // 0x100, 0x200, 0x300: the second, third or fourth button is the default.
  size_t defaultIndex = static_cast<size_t>((flags >> 8) & 0xF);
  if (defaultIndex >= buttons.size()) defaultIndex = 0;
  box.setDefaultButton(static_cast<QPushButton*>(buttons[defaultIndex].first));
}

int32_t resultOf(const QMessageBox& box, const std::vector<std::pair<QAbstractButton*, int32_t>>& buttons) {
  for (const auto& [button, code] : buttons) {
    if (box.clickedButton() == button) return code;
  }
  // Closed without a button: Cancel when the box has one, else its only button.
  for (const auto& b : buttons) {
    if (b.second == BUTTON_CANCEL) return BUTTON_CANCEL;
  }
  return buttons.front().second;
}

int32_t show(const Text& text, int32_t flags, const char* title) {
  const Text boxTitle(title == nullptr ? std::string_view("信息：") : std::string_view(title));
  if (hook()) return hook()(text, flags, boxTitle);
  QMessageBox box(toolkit::ownerWindow());
  std::vector<std::pair<QAbstractButton*, int32_t>> buttons;
  prepare(box, text, flags, boxTitle, buttons);
  // Task-modal: no window of the program takes input while it is shown.
  box.setWindowModality(Qt::ApplicationModal);
  if (flags & 0x1000) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
  return resultOf(box, buttons);
}

}  // namespace

int32_t showMessage(const Value& message, int32_t flags, const char* title) {
  Text text = message.type() == TypeCode::Text ? copyText(message.textData()) : valueToDisplayText(message);
  return show(text, flags, title);
}

int32_t showMessage(const char* gbkText, int32_t flags, const char* title) {
  return show(copyText(gbkText), flags, title);
}

void setMessageBoxHook(MessageBoxHook h) { hook() = std::move(h); }

namespace toolkit {

void reportRuntimeErrorInBox(const std::string& boxText) {
  Text text(boxText);
  Text title(std::string_view("错误"));
  if (hook()) {
    hook()(text, MB_ICONERROR, title);
    return;
  }
  if (QApplication::instance() == nullptr) {
    printRuntimeErrorBox(boxText);
    return;
  }
  QMessageBox box(toolkit::ownerWindow());
  std::vector<std::pair<QAbstractButton*, int32_t>> buttons;
  prepare(box, text, MB_ICONERROR, title, buttons);
  // Owned and modal: the box stays above the window, whose events are
  // dropped anyway while the report lasts, and the window cannot look
  // usable while it ignores every click.
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace toolkit

}  // namespace sgb
