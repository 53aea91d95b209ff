/*
 * Paints the header banner and the program icon in code, without image files; both share one
 * drum-drawing helper, which leaves its own pen and brush set on the painter.
 */
#include "header_picture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace replicador::console {
namespace {

void DesenharTambor(QPainter& p, const QRectF& box, const QColor& color) {
  const qreal cap = box.height() * 0.22;
  QPainterPath body;
  body.moveTo(box.left(), box.top() + cap / 2);
  body.lineTo(box.left(), box.bottom() - cap / 2);
  // Half an ellipse from the left side through the bottom to the right side. The path stays open
  // at the top, where the lid drawn last covers the edge.
  body.arcTo(QRectF(box.left(), box.bottom() - cap, box.width(), cap), 180, 180);
  body.lineTo(box.right(), box.top() + cap / 2);
  p.setBrush(color);
  p.setPen(QPen(color.darker(150), 1.5));
  p.drawPath(body);
  p.setBrush(color.lighter(130));
  p.drawEllipse(QRectF(box.left(), box.top(), box.width(), cap));
}

}  // namespace

QPixmap CabecalhoProjetado(int width, int height) {
  QPixmap pixmap(width, height);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fundo(0, 0, width, 0);
  fundo.setColorAt(0, QColor(16, 58, 110));
  fundo.setColorAt(1, QColor(40, 132, 190));
  p.fillRect(pixmap.rect(), fundo);
  // Drums and arrows scale with the height: at 70, h is 42, the drums start at x = 18 and 72.6,
  // and the lines between them run from 51.6 to 68.4.
  const qreal h = height * 0.6;
  DesenharTambor(p, QRectF(18, (height - h) / 2, h * 0.7, h), QColor(230, 230, 235));
  DesenharTambor(p, QRectF(18 + h * 1.3, (height - h) / 2, h * 0.7, h), QColor(230, 230, 235));
  p.setPen(QPen(QColor(255, 210, 80), 3));
  const qreal y = height / 2.0;
  p.drawLine(QPointF(18 + h * 0.8, y - 4), QPointF(18 + h * 1.2, y - 4));
  p.drawLine(QPointF(18 + h * 0.8, y + 4), QPointF(18 + h * 1.2, y + 4));
  p.setPen(Qt::white);
  QFont font = p.font();
  // A height of 70 gives 17 points; low banners stop at 10.
  font.setPointSize(std::max(10, height / 4));
  font.setBold(true);
  p.setFont(font);
  p.drawText(QRectF(40 + h * 2.1, 0, width, height), Qt::AlignVCenter | Qt::AlignLeft,
             "Replicator Tarvomi");
  return pixmap;
}

QIcon IconeDoReplicador() {
  QPixmap pixmap(64, 64);
  // A new pixmap has undefined contents, so it is cleared before painting.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(16, 58, 110));
  p.setPen(Qt::NoPen);
  p.drawEllipse(2, 2, 60, 60);
  DesenharTambor(p, QRectF(20, 14, 24, 36), QColor(230, 230, 235));
  p.setPen(QPen(QColor(255, 210, 80), 4));
  p.setBrush(Qt::NoBrush);
  // Qt counts arcs in sixteenths of a degree: these run from 30° to 150° and from 210° to 330°.
  p.drawArc(QRectF(8, 8, 48, 48), 30 * 16, 120 * 16);
  p.drawArc(QRectF(8, 8, 48, 48), 210 * 16, 120 * 16);
  return QIcon(pixmap);
}

}  // namespace replicador::console
