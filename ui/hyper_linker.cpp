/*
 * Opens an address with the desktop's URL handler or, failing that, with the command the desktop
 * registers for HTML documents, and draws a clickable text link that uses it. The link keeps two
 * flags: hovered, set between enter and leave events, and visited, set once an open succeeds.
 * paintEvent picks the colour from them, and a left press tries to open the target.
 */
#include <QDesktopServices>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "ui/widgets.h"

namespace sgb {

namespace {

const QColor NORMAL_COLOUR(0, 0, 255);
const QColor HOVER_COLOUR(49, 106, 197);
const QColor VISITED_COLOUR(128, 0, 0);

// The desktop's program for HTML documents (the handler of ".htm" files):
// xdg-mime names its .desktop file, whose Exec line gives the command.
QStringList htmlHandlerCommand() {
  QProcess query;
  query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                           QStringLiteral("text/html")});
  // Waits up to 3000 ms; a timeout or a non-zero exit gives the empty list, which openAddress
  // takes as failure.
  if (!query.waitForFinished(3000) || query.exitCode() != 0) return {};
  const QString desktopName = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
  if (desktopName.isEmpty()) return {};
  const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopName);
  if (path.isEmpty()) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  // Only Exec lines inside the [Desktop Entry] group count; any other group header switches this
  // off again.
  bool inEntry = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith(u'[')) {
      inEntry = line == QStringLiteral("[Desktop Entry]");
      continue;
    }
    if (inEntry && line.startsWith(QStringLiteral("Exec="))) {
      // mid(5) skips the five characters of "Exec="; for example "browser --new %u" splits into
      // three words, and the filter below leaves ["browser", "--new"].
      QStringList parts = QProcess::splitCommand(line.mid(5));
      // Field codes (%u, %F ...) stand for the arguments; the address is
      // passed separately.
      parts.removeIf([](const QString& p) { return p.size() == 2 && p[0] == u'%'; });
      return parts;
    }
  }
  return {};
}

}  // namespace

bool openAddress(const QString& address) {
  if (address.isEmpty()) return false;
  // The desktop's handler is tried first; the HTML command is only the fallback when it cannot
  // open the address.
  if (QDesktopServices::openUrl(QUrl::fromUserInput(address))) return true;
  QStringList command = htmlHandlerCommand();
  if (command.isEmpty()) return false;
  // The first word is the program; the others stay its arguments, with the address appended last,
  // e.g. ["--new", address].
  const QString program = command.takeFirst();
  command << address;
  return QProcess::startDetached(program, command);
}

HyperLinkerWidget::HyperLinkerWidget(QWidget* parent, const QString& caption, const QString& target)
    : QWidget(parent), caption_(caption), target_(target) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover, true);
}

QColor HyperLinkerWidget::textColor() const {
  // Hover outranks visited, so a visited link still shows the hover colour under the pointer.
  if (hovered_) return HOVER_COLOUR;
  return visited_ ? VISITED_COLOUR : NORMAL_COLOUR;
}

void HyperLinkerWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(textColor());
  painter.setFont(font());
  // One line, centred both ways; the target stands in for an empty caption.
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, caption_.isEmpty() ? target_ : caption_);
}

void HyperLinkerWidget::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  // Repaints so the colour follows the new hover state.
  update();
  QWidget::enterEvent(e);
}

void HyperLinkerWidget::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(e);
}

void HyperLinkerWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(e);
    return;
  }
  // A failed attempt changes nothing and reports nothing.
  if (openAddress(target_)) {
    visited_ = true;
    update();
  }
}

}  // namespace sgb
