/*
 * Paints a button from a PillLook and derives its fixed size from its text. setLook stores the
 * colours and asks for a repaint, and paintEvent combines them with the enabled and down states.
 */
#include "ZEL/window/PillButton.h"

#include <QPainter>
#include <QPainterPath>

namespace zel {
namespace {

constexpr int kPadX = 8;
constexpr int kPadY = 4;
constexpr qreal kRadius = 4;
constexpr qreal kDisabledOpacity = 0.45;
constexpr qreal kPressedOpacity = 0.7;

}  // namespace

PillButton::PillButton(const QString& text, qreal points, QWidget* parent)
    : QAbstractButton(parent) {
  setText(text);
  QFont title = font();
  title.setPointSizeF(points);
  title.setWeight(QFont::DemiBold);
  setFont(title);
  setCheckable(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

// An equal look returns early, so callers can push the same state repeatedly without causing
// repaints.
void PillButton::setLook(const PillLook& look) {
  if (look == look_) return;
  look_ = look;
  update();
}

QSize PillButton::sizeHint() const {
  const QSize label = fontMetrics().size(Qt::TextSingleLine, text());
  return {label.width() + 2 * kPadX, fontMetrics().height() + 2 * kPadY};
}

void PillButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Set before any drawing, so fill, frame and text all fade together.
  if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  QColor fill = look_.fill;
  if (isDown()) fill.setAlphaF(fill.alphaF() * kPressedOpacity);
  painter.fillPath(shape, fill);
  if (look_.outline.alpha() > 0) {
    painter.setPen(QPen(look_.outline, 1));
    // A one-wide pen straddles its path, so the half-unit inset keeps the whole stroke inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  }
  painter.setPen(look_.text);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

}  // namespace zel
