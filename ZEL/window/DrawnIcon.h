#pragma once

// Icons drawn by hand for icon themes that lack a symbol: a transparent
// square of `size` pixels, painted antialiased with `colour` as the brush and
// no pen by `draw`.

#include <QColor>
#include <QPainter>
#include <QPixmap>

namespace zel {

template <typename Draw>
QPixmap drawnIcon(int size, const QColor& colour, Draw draw) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  draw(painter);
  return pixmap;
}

}  // namespace zel
