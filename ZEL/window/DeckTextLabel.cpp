/*
 * Draws one line of text, shrinking its font before cutting anything off. The setters store what
 * to draw and ask for a new layout or repaint where needed; scale, shown text and size hints are
 * worked out on each call from the current text, font and width, so there is no cached measurement
 * to keep up to date.
 */
#include "ZEL/window/DeckTextLabel.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace zel {
namespace {

constexpr double kScaleStep = 0.02;

}  // namespace

DeckTextLabel::DeckTextLabel(Qt::TextElideMode elide, double minimumScale, QWidget* parent)
    : QWidget(parent), elide_(elide), minimumScale_(minimumScale) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void DeckTextLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

void DeckTextLabel::setColour(const QColor& colour) {
  if (colour == colour_) return;
  colour_ = colour;
  update();
}

// Scaled fonts do not shrink exactly in proportion: step down until the
// text fits or the minimum scale is reached.
double DeckTextLabel::fittedScale() const {
  const double natural = naturalWidth();
  if (natural <= width() || natural == 0) return 1.0;
  // Starts from the proportional guess: text 100 wide in a width of 80 begins at 0.8, then tries
  // 0.78, 0.76 and so on, never below the minimum.
  double scale = std::max(minimumScale_, double(width()) / natural);
  while (scale > minimumScale_ &&
         QFontMetricsF(fontAt(scale)).horizontalAdvance(text_) > double(width())) {
    scale = std::max(minimumScale_, scale - kScaleStep);
  }
  return scale;
}

QFont DeckTextLabel::fontAt(double scale) const {
  QFont fitted = font();
  // A font set in pixels reports a point size of -1, so its pixel size is scaled instead, and kept
  // at 1 or more because Qt rejects zero.
  if (font().pointSizeF() > 0) {
    fitted.setPointSizeF(font().pointSizeF() * scale);
  } else {
    fitted.setPixelSize(std::max(1, int(font().pixelSize() * scale)));
  }
  return fitted;
}

QString DeckTextLabel::shownText() const {
  return QFontMetrics(fontAt(fittedScale())).elidedText(text_, elide_, width());
}

// Whole pixels that hold the text's fractional advance.
double DeckTextLabel::naturalWidth() const {
  return std::ceil(QFontMetricsF(font()).horizontalAdvance(text_)) + 1;
}

QSize DeckTextLabel::sizeHint() const {
  return {int(naturalWidth()), QFontMetrics(font()).height()};
}

void DeckTextLabel::setKeepsWhole(bool whole) {
  keepsWhole_ = whole;
  updateGeometry();
}

QSize DeckTextLabel::minimumSizeHint() const {
  // Measured in the smallest font: scaled fonts do not shrink exactly.
  const int whole =
      keepsWhole_
          ? int(std::ceil(QFontMetricsF(fontAt(minimumScale_)).horizontalAdvance(text_))) + 1
          : 0;
  // A width of 0 lets a layout squeeze the label freely. The height is that of the unscaled font,
  // so a row keeps its height while the text shrinks.
  return {whole, QFontMetrics(font()).height()};
}

void DeckTextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(fontAt(fittedScale()));
  // Until a valid colour is set, the palette's text colour is used.
  painter.setPen(colour_.isValid() ? colour_ : palette().color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

}  // namespace zel
