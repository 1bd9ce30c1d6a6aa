/*
 * Builds and runs the modal password prompt with Qt, unless a test hook is set, which then answers
 * instead. Layout is given in dialog units that DialogUnits turns into pixels from the 9-point
 * program font, so the controls scale with that font. After exec returns, the text is copied out
 * as GBK only on confirm, and the temporary copies are overwritten.
 */
#include "ui/password_dialog.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <string.h>

#include "ui/widgets.h"

namespace sgb {

namespace {

// Null means the real dialog is shown; setPasswordDialogHook is its only writer.
PasswordDialogHook dialogHook = nullptr;

// Dialog units: x in quarters of the font's average character width, y in
// eighths of its height.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    QFontMetrics m(font);
    const int w = m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // w/26 is twice the average width over the 52 letters, so (w/26 + 1)/2 rounds it half up; for
    // example, w = 312 gives (12 + 1)/2 = 6.
    avgWidth_ = (w / 26 + 1) / 2;
    height_ = m.height();
  }
  // Integer conversions truncate; with avgWidth_ 6, x(222) = 222*6/4 = 333 pixels.
  int x(int du) const { return du * avgWidth_ / 4; }
  int y(int du) const { return du * height_ / 8; }
  QRect rect(int left, int top, int width, int height) const {
    return QRect(x(left), y(top), x(width), y(height));
  }

 private:
  int avgWidth_ = 6;
  int height_ = 12;
};

// The program's font (initToolkit chose its family) at 9 points.
QFont dialogFont() {
  QFont font = QGuiApplication::font();
  font.setPointSize(9);
  return font;
}

}  // namespace

bool showPasswordDialog(const char* messageLine, Text& entered) {
  // Reset first, so a cancel leaves entered null and the hook receives an emptied Text.
  entered = Text();
  if (dialogHook != nullptr) return dialogHook(messageLine, entered);

  QDialog dialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint |
                              Qt::MSWindowsFixedSizeDialogHint);
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setWindowTitle(QStringLiteral(u"密码输入"));
  const QFont font = dialogFont();
  dialog.setFont(font);
  const DialogUnits du(font);

  auto* icon = new QLabel(&dialog);
  icon->setPixmap(keyPixmap());
  icon->setGeometry(du.x(10), du.y(10), 32, 32);
  auto* label = new QLabel(QStringLiteral(u"请输入数据库访问密码："), &dialog);
  label->setGeometry(du.rect(40, 10, 172, 10));
  auto* message = new QLabel(toQString(messageLine == nullptr ? "" : messageLine), &dialog);
  message->setTextFormat(Qt::PlainText);
  message->setGeometry(du.rect(40, 22, 172, 10));
  auto* edit = new QLineEdit(&dialog);
  edit->setEchoMode(QLineEdit::Password);
  edit->setMaxLength(32767);
  edit->setGeometry(du.rect(40, 36, 172, 12));
  auto* ok = new QPushButton(QStringLiteral(u"确认(&O)"), &dialog);
  ok->setGeometry(du.rect(106, 58, 50, 14));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral(u"取消(&C)"), &dialog);
  cancel->setGeometry(du.rect(162, 58, 50, 14));
  // Cancel never becomes the default, so Enter goes to OK.
  cancel->setAutoDefault(false);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

  dialog.setFixedSize(du.x(222), du.y(80));
  // Centred only when a primary screen exists; otherwise Qt's own placement stands.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect screen = s->geometry();
    dialog.move(screen.x() + (screen.width() - dialog.width()) / 2,
                screen.y() + (screen.height() - dialog.height()) / 2);
  }
  edit->setFocus();
  // exec runs its own event loop; closing the window counts as rejected.
  const bool confirmed = dialog.exec() == QDialog::Accepted;

  // The typed text lives in as few places as possible and is overwritten in
  // each before it is released.
  QString typed = edit->text();
  edit->clear();
  // A confirmed but empty entry leaves entered null.
  if (confirmed && !typed.isEmpty()) {
    std::string gbk = fromQString(typed);
    entered = Text(gbk);
    // The GBK bytes are overwritten before the string frees its buffer at the end of the block.
    explicit_bzero(gbk.data(), gbk.size());
  }
  typed.fill(QChar(u' '));
  return confirmed;
}

void setPasswordDialogHook(PasswordDialogHook hook) { dialogHook = hook; }

}  // namespace sgb
