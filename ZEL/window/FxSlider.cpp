/*
 * Paints a capsule slider and turns left-button drags into positions. Mouse handlers pass the
 * pointer's x to report, which emits a fraction of the width; the owner answers through the
 * setters, which schedule a repaint. The drawn value therefore changes only when the owner sets
 * it.
 */
#include "ZEL/window/FxSlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace zel {
namespace {

constexpr double kMinimumFill = 2;
constexpr qreal kTrackOpacity = 0.45;
constexpr qreal kFillOpacity = 0.85;
constexpr qreal kLabelPoints = 10;
constexpr int kLabelPadding = 8;

void fillCapsule(QPainter& painter, const QRectF& rect, QColor colour, qreal opacity) {
  colour.setAlphaF(float(colour.alphaF() * opacity));
  // Half the shorter side gives round ends, and keeps a very narrow fill from getting a radius
  // larger than itself.
  const qreal radius = std::min(rect.width(), rect.height()) / 2;
  QPainterPath capsule;
  capsule.addRoundedRect(rect, radius, radius);
  painter.fillPath(capsule, colour);
}

}  // namespace

FxSlider::FxSlider(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setMinimumWidth(kMinimumWidth);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QFont labelFont = font();
  labelFont.setPointSizeF(kLabelPoints);
  labelFont.setWeight(QFont::DemiBold);
  setFont(labelFont);
}

void FxSlider::setValue(double value) {
  // Owners may set the same value often, so an unchanged one costs no repaint.
  if (value == value_) return;
  value_ = value;
  update();
}

void FxSlider::setBipolar(bool bipolar) {
  bipolar_ = bipolar;
  update();
}

void FxSlider::setColour(const QColor& colour) {
  colour_ = colour;
  update();
}

void FxSlider::setLabel(const QString& label) {
  if (label == label_) return;
  label_ = label;
  update();
}

QRectF FxSlider::fillRect() const {
  const double w = std::max(1, width());
  // NaN is caught separately because clamp would let it through.
  const double v = std::isnan(value_) ? 0 : std::clamp(value_, 0.0, 1.0);
  if (!bipolar_) return {0, 0, std::max(kMinimumFill, w * v), double(height())};
  // At width 100, a bipolar 0.25 fills 25 to 50 and 0.75 fills 50 to 75; 0.5 leaves a 2-pixel mark
  // at the centre.
  const double span = std::fabs(v - 0.5) * w;
  const double left = v >= 0.5 ? w / 2 : w / 2 - span;
  return {left, 0, std::max(kMinimumFill, span), double(height())};
}

void FxSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  fillCapsule(painter, QRectF(rect()), palette().color(QPalette::Mid), kTrackOpacity);
  fillCapsule(painter, fillRect(), colour_, kFillOpacity);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect().adjusted(kLabelPadding, 0, -kLabelPadding, 0),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label_);
}

void FxSlider::report(double x) {
  const double w = std::max(1, width());
  // Qt keeps sending moves to the pressed widget when the pointer leaves it, so x can lie outside
  // the width.
  emit changed(std::clamp(x / w, 0.0, 1.0));
}

void FxSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  report(event->position().x());
}

void FxSlider::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) report(event->position().x());
}

void FxSlider::mouseReleaseEvent(QMouseEvent* event) {
  // Other buttons cannot end a drag, so a left press and release give one ended signal.
  if (event->button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  emit ended();
}

}  // namespace zel
