/*
 * Draws one line of text that adapts to the width it is given. The font shrinks first, down to
 * minimumScale_, and what still does not fit is elided. The size hints use the unscaled font,
 * while painting works out the fitted one again from the current width.
 */
#include "ZEL/window/MacDeckTextLabel.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace zel {

MacDeckTextLabel::MacDeckTextLabel(Qt::TextElideMode elide, double minimumScale, QWidget* parent)
    : QWidget(parent), elide_(elide), minimumScale_(minimumScale) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void MacDeckTextLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

void MacDeckTextLabel::setColour(const QColor& colour) {
  if (colour == colour_) return;
  colour_ = colour;
  update();
}

double MacDeckTextLabel::fittedScale() const {
  const double natural = naturalWidth();
  if (natural <= width() || natural == 0) return 1.0;
  // For text 200 wide, a width of 150 gives 0.75. With a minimum of 0.5, a width of 80 gives 0.5,
  // not 0.4, and elision takes up the rest.
  return std::max(minimumScale_, double(width()) / natural);
}

QFont MacDeckTextLabel::fittedFont() const {
  QFont fitted = font();
  // A font set in pixels reports a point size of -1, so its pixel size is scaled instead, to no
  // less than 1.
  if (font().pointSizeF() > 0) {
    fitted.setPointSizeF(font().pointSizeF() * fittedScale());
  } else {
    fitted.setPixelSize(std::max(1, int(font().pixelSize() * fittedScale())));
  }
  return fitted;
}

QString MacDeckTextLabel::shownText() const {
  return QFontMetrics(fittedFont()).elidedText(text_, elide_, width());
}

// Whole pixels that hold the text's fractional advance.
double MacDeckTextLabel::naturalWidth() const {
  return std::ceil(QFontMetricsF(font()).horizontalAdvance(text_)) + 1;
}

QSize MacDeckTextLabel::sizeHint() const {
  return {int(naturalWidth()), QFontMetrics(font()).height()};
}

// The zero width lets a layout squeeze the label below its natural width.
QSize MacDeckTextLabel::minimumSizeHint() const {
  return {0, QFontMetrics(font()).height()};
}

void MacDeckTextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(fittedFont());
  painter.setPen(colour_.isValid() ? colour_ : palette().color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

}  // namespace zel
