/*
 * Tells a tap from a hold on one button. A press starts a timer; a release before it fires calls
 * onTap, while the timer firing calls onHold(true), and the end of that press calls onHold(false).
 * pressing_ says a press is being followed and held_ that a hold was announced, so release, moving
 * away and being disabled all end an announced hold exactly once.
 */
#include "ZEL/window/DirectionButton.h"

#include <QEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <utility>

#include "ZEL/window/DeckColours.h"

namespace zel {
namespace {

constexpr int kPadX = 8;
constexpr int kPadY = 4;
constexpr double kCornerRadius = 6;
constexpr double kDisabledOpacity = 0.4;

}  // namespace

DirectionButton::DirectionButton(QWidget* parent) : QWidget(parent) {
  holdTimer_.setSingleShot(true);
  holdTimer_.setInterval(kHoldMs);
  connect(&holdTimer_, &QTimer::timeout, this, &DirectionButton::holdReached);
  setCursor(Qt::PointingHandCursor);
}

QString DirectionButton::label() const {
  // held_ switches the label as soon as the hold is reached, without waiting for slipReverse to be
  // set.
  return slipReverse || held_ ? QStringLiteral("S / R") : QStringLiteral("REV");
}

void DirectionButton::refresh() {
  update();
}

// Takes the wider of the two labels, so the button keeps its size when the text changes.
QSize DirectionButton::sizeHint() const {
  const QFontMetrics metrics(font());
  const int width = std::max(metrics.horizontalAdvance(QStringLiteral("S / R")),
                             metrics.horizontalAdvance(QStringLiteral("REV")));
  return {width + 2 * kPadX, metrics.height() + 2 * kPadY};
}

void DirectionButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(isEnabled() ? 1.0 : kDisabledOpacity);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  if (reverse || slipReverse || held_) painter.fillPath(shape, deckColour(DeckColour::Orange, 0.85));
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.drawText(rect(), Qt::AlignCenter, label());
}

void DirectionButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) return;
  pressing_ = true;
  held_ = false;
  pressPoint_ = event->position();
  holdTimer_.start();
}

void DirectionButton::mouseMoveEvent(QMouseEvent* event) {
  if (!pressing_) return;
  // Measures the straight distance from the press point, not the path travelled. Ending the press
  // clears pressing_, so the later release does nothing.
  if (QLineF(pressPoint_, event->position()).length() > kMaxMovePoints) endPress();
}

void DirectionButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressing_) endPress();
}

// A button disabled mid-press taps nothing, but a hold it started is ended
// so slip reverse is not left engaged.
void DirectionButton::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::EnabledChange || isEnabled()) return;
  // Stopped first, so that no hold can begin after the button is disabled.
  holdTimer_.stop();
  pressing_ = false;
  if (!std::exchange(held_, false)) return;
  update();
  if (onHold) onHold(false);
}

void DirectionButton::holdReached() {
  if (!pressing_ || !isEnabled()) return;
  held_ = true;
  update();
  if (onHold) onHold(true);
}

void DirectionButton::endPress() {
  holdTimer_.stop();
  pressing_ = false;
  if (held_) {
    // Cleared before the callback, so code run by onHold already sees the hold as over. A press
    // that became a hold never taps.
    held_ = false;
    update();
    if (onHold) onHold(false);
  } else if (onTap) {
    onTap();
  }
}

}  // namespace zel
