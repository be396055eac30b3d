/*
 * Draws one badge at a size taken from its text, measured in the widget's font, plus the style's
 * padding on both sides. A new text therefore asks for layout as well as a repaint.
 */
#include "ZEL/window/DeckBadgeLabel.h"

#include <QPainter>
#include <QPainterPath>

namespace zel {

DeckBadgeLabel::DeckBadgeLabel(const QString& text, const DeckBadgeStyle& style, QWidget* parent)
    : QWidget(parent), text_(text), style_(style) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DeckBadgeLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

QSize DeckBadgeLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text_) + 2 * style_.padX, metrics.height() + 2 * style_.padY};
}

void DeckBadgeLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Half a pixel of inset keeps the 1-pixel outline, centred on the path, inside the widget.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style_.radius, style_.radius);
  painter.fillPath(shape, style_.fill);
  if (style_.stroke) painter.strokePath(shape, QPen(*style_.stroke, 1));
  painter.setPen(style_.text);
  painter.drawText(rect(), Qt::AlignCenter, text_);
}

}  // namespace zel
