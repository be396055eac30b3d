/*
 * Paints one tile of the ruler and keeps no state between calls. Each mark goes from beats to tile
 * pixels by the same formula, beat * pixelsPerBeat - origin, so labels, set end and cursor line up
 * across tiles. The labels come first and the cursor's arrow last, on top; the painter's pen on
 * entry supplies the primary text colour.
 */
#include "ZEL/editor/TimelineRuler.h"

#include <QFontDatabase>
#include <QPainterPath>
#include <cmath>

#include "ZEL/editor/TimelineAxis.h"
#include "ZEL/timeline/TimelineSymbols.h"
#include "ZEL/window/Colours.h"

namespace zel {
namespace {

constexpr double kTickHeight = 10;
constexpr double kLabelInset = 4;
constexpr double kBarLabelY = 11;
constexpr double kTimeLabelY = 27;
constexpr double kArrowHalfWidth = 5;
constexpr double kArrowHeight = 8;

QFont rulerFont(int pixels, QFont::Weight weight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

// Text whose leading (or trailing) edge's vertical centre sits at `anchor`.
void drawAnchored(QPainter& painter, const QString& text, QPointF anchor, bool trailing) {
  const QFontMetricsF metrics(painter.font());
  const double width = metrics.horizontalAdvance(text);
  const double height = metrics.height();
  const double left = trailing ? anchor.x() - width : anchor.x();
  // The extra pixel leaves room for rounding of the measured width. A trailing text 40 wide
  // anchored at x 100 starts at 60.
  painter.drawText(QRectF(left, anchor.y() - height / 2, width + 1, height),
                   Qt::AlignLeft | Qt::AlignVCenter, text);
}

void drawLabels(QPainter& painter, const QSizeF& size, double origin,
                const TimelineRuler::Frame& frame) {
  const double p = frame.pixelsPerBeat;
  const double step = axis::step(p, axis::kLabelSpacing);
  const axis::TileBeats beats = axis::tileBeats(step, p, origin, size.width());
  const QColor secondary = frame.secondary;
  // Has to be read before the loop changes the pen; it is put back after the loop.
  const QColor primary = painter.pen().color();
  const QFont bar = rulerFont(10, QFont::DemiBold);
  const QFont time = rulerFont(10, QFont::Normal);
  for (double beat = beats.first; beat <= beats.last; beat += step) {
    // At 20 pixels per beat, beat 64 lies at content x 1280, which is x 256 in the tile that
    // starts at 1024.
    const double x = beat * p - origin;
    QColor tick = secondary;
    tick.setAlphaF(0.45);
    painter.setPen(QPen(tick, 1));
    painter.drawLine(QPointF(x, TimelineRuler::kHeight - kTickHeight),
                     QPointF(x, TimelineRuler::kHeight));
    // Labels are looked up by whole beat; the cast drops any fraction.
    const auto [barText, timeText] = frame.document->barAndTimeLabel(static_cast<int64_t>(beat));
    painter.setFont(bar);
    painter.setPen(primary);
    drawAnchored(painter, barText, {x + kLabelInset, kBarLabelY}, false);
    painter.setFont(time);
    painter.setPen(secondary);
    drawAnchored(painter, timeText, {x + kLabelInset, kTimeLabelY}, false);
  }
  painter.setPen(primary);
}

}  // namespace

QColor TimelineRuler::cursorColour(bool active) {
  return active ? QColor(Qt::white) : kTimelineCyan;
}

void TimelineRuler::draw(QPainter& painter, const QSizeF& size, double origin, const Frame& frame) {
  const double p = frame.pixelsPerBeat;
  // Every position below is scaled by p, so a zero, negative or non-finite scale draws nothing, as
  // does a missing document.
  if (!std::isfinite(p) || !(p > 0) || frame.document == nullptr) return;
  drawLabels(painter, size, origin, frame);

  const double setEnd =
      axis::setLengthBeats(frame.document->baseBpm, frame.document->durationSeconds) * p - origin;
  // The half-open test gives a mark on a tile boundary to one tile only: content x 1024 is outside
  // the tile at 0 and at x 0 of the tile at 1024.
  if (setEnd >= 0 && setEnd < size.width()) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(9);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(kTimelineOrange);
    drawAnchored(painter, QStringLiteral("SET END"),
                 {std::max(setEnd - kLabelInset, 0.0), kHeight - kTickHeight}, true);
  }

  const double cursor = frame.cursorBeat * p - origin;
  if (cursor >= 0 && cursor < size.width()) {
    QPainterPath arrow;
    // The base is 10 wide at y 44 and the tip touches the lower edge at y 52, exactly on the
    // cursor's beat.
    arrow.moveTo(cursor - kArrowHalfWidth, kHeight - kArrowHeight);
    arrow.lineTo(cursor + kArrowHalfWidth, kHeight - kArrowHeight);
    arrow.lineTo(cursor, kHeight);
    arrow.closeSubpath();
    painter.fillPath(arrow, TimelineRuler::cursorColour(frame.active));
  }
}

}  // namespace zel
