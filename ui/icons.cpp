#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "ui/widgets.h"

namespace sgb {

namespace {

// A closed book: dark red cover, cream pages along the right and bottom,
// a light band on the spine.
QPixmap bookPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(250, 243, 222));
  p.drawRoundedRect(QRectF(8, 5, 20, 24), 2, 2);
  p.setPen(QPen(QColor(90, 20, 20), 1.2));
  p.setBrush(QColor(165, 35, 40));
  p.drawRoundedRect(QRectF(5, 3, 20, 24), 2, 2);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(120, 25, 30));
  p.drawRect(QRectF(5.6, 3.6, 3.4, 22.8));
  p.setBrush(QColor(235, 200, 90));
  p.drawRect(QRectF(12, 9, 10, 2.5));
  p.drawRect(QRectF(12, 13.5, 7, 1.5));
  return pixmap;
}

}  // namespace

QIcon programIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(bookPixmap(size));
  return icon;
}

QPixmap keyPixmap() {
  // A yellow key lying diagonally: a ring bow, a shaft and two bits.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor gold(245, 200, 40);
  const QPen outline(QColor(150, 110, 10), 1.2);
  p.translate(16, 16);
  p.rotate(-45);
  p.translate(-16, -16);
  QPainterPath key;
  key.addEllipse(QRectF(2, 9, 14, 14));
  key.addRect(QRectF(15, 14, 15, 4));
  key.addRect(QRectF(24, 18, 3, 5));
  key.addRect(QRectF(19, 18, 3, 4));
  key.setFillRule(Qt::WindingFill);
  QPainterPath hole;
  hole.addEllipse(QRectF(6, 13, 6, 6));
  p.setPen(outline);
  p.setBrush(gold);
  p.drawPath(key.simplified().subtracted(hole));
  return pixmap;
}

}  // namespace sgb
