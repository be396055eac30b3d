/*
 * Draws a ring of fixed spokes and makes it seem to turn by shifting their opacity: the timer
 * advances step_, and paintEvent works out each spoke's shade from it. The timer runs only between
 * the show and hide events.
 */
#include "ZEL/set/sheets/SheetBusyIndicator.h"

#include <QPainter>

namespace zel {
namespace {

constexpr int kSize = 16;
// Eight steps of 80 ms make one turn in 640 ms.
constexpr int kSpokes = 8;
constexpr int kStepMs = 80;

}  // namespace

SheetBusyIndicator::SheetBusyIndicator(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSize, kSize);
  turn_.setInterval(kStepMs);
  connect(&turn_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % kSpokes;
    update();
  });
}

QSize SheetBusyIndicator::sizeHint() const {
  return {kSize, kSize};
}

void SheetBusyIndicator::showEvent(QShowEvent*) {
  turn_.start();
}

void SheetBusyIndicator::hideEvent(QHideEvent*) {
  turn_.stop();
}

void SheetBusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  QColor colour = palette().color(QPalette::WindowText);
  // Adding kSpokes keeps the remainder from going negative. At step 3, spoke 2 gets 7 and an
  // opacity of 0.9, spoke 3 gets 0 and 0.2.
  for (int i = 0; i < kSpokes; ++i) {
    // The newest spoke is darkest; the others fade behind it.
    colour.setAlphaF(0.2f + 0.8f * float((i - step_ + kSpokes) % kSpokes) / kSpokes);
    painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(0, -kSize / 4.0), QPointF(0, -kSize / 2.0 + 1));
    painter.rotate(360.0 / kSpokes);
  }
}

}  // namespace zel
