/*
 * Paints one clip and turns mouse input on it into store edits. present() loads the clip, media,
 * scale and span that painting, hit testing and dragging then read. A press only records where it
 * began; once the pointer has moved far enough, dragChanged() opens a store gesture, freezes the
 * clip, scale and block style, and computes each move from that frozen clip. Release,
 * cancellation, hiding and destruction lead to finishGesture(), which commits just once because
 * original_ marks the gesture as open.
 */
#include "ZEL/editor/TimelineClip.h"

#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "ZEL/timeline/TimelineStore.h"
#include "ZEL/timeline/TimelineSymbols.h"
#include "ZEL/window/Colours.h"

namespace zel {
namespace {

constexpr double kCornerRadius = 5;
constexpr double kBodyPadding = 9;
constexpr double kBodySpacing = 6;
// Off-screen edges stay this far outside the widget so their corners do not show.
constexpr double kOverhang = 8;

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(float(alpha));
  return colour;
}

QFont pixelFont(QFont font, int pixels, QFont::Weight weight = QFont::Normal) {
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

}  // namespace

TimelineClip::TimelineClip(TimelineStore& store, int laneHeight, QWidget* parent)
    : QWidget(parent), store_(store), laneHeight_(laneHeight) {
  setMouseTracking(false);
}

// Commits directly, because the timer that setGestureActive() starts dies with this object and
// could no longer do it.
TimelineClip::~TimelineClip() {
  finishGesture();
}

void TimelineClip::present(const SetDocumentModel::Clip& clip, const SetDocumentModel::Media& media,
                           double pixelsPerBeat, double snap, const QRectF& span,
                           const QRect& area) {
  clip_ = clip;
  media_ = media;
  pixelsPerBeat_ = pixelsPerBeat;
  snap_ = snap;
  span_ = span;
  // With an area 800 wide and a span from -1000 to 5000, the widget covers -8 to 808, while span_
  // keeps the true edges for painting and hit testing.
  const QRectF shown = span.intersected(QRectF(area).adjusted(-kOverhang, 0, kOverhang, 0));
  // A span outside the area still gets a one-point-wide widget at its left edge. Otherwise the
  // rectangle is rounded outwards, so fractional edges stay covered.
  setGeometry(shown.isEmpty()
                  ? QRect(int(std::floor(span.x())), int(span.y()), 1, int(span.height()))
                  : shown.toAlignedRect());
  setEnabled(takesInput(store_));
  // detailed() reads span_, so this has to follow the assignment above.
  setToolTip(detailed()
                 ? QStringLiteral("Drag to move. Drag either edge to trim. Alt bypasses snap; "
                                  "drag vertically to a matching lane.")
                 : compactToolTip(media_));
  update();
}

// The kind is tested first, so a tempo stored for a video is ignored. A tempo of 0 or less counts
// as unknown; 128 in a set at 125 gives "128.0 → 125.0 BPM".
QString TimelineClip::speedLine(const SetDocumentModel::Media& media, double baseBpm) {
  if (media.kind == SetDocumentModel::Kind::video) return QStringLiteral("VIDEO · natural speed");
  if (media.bpm > 0) return QString::asprintf("%.1f → %.1f BPM", media.bpm, baseBpm);
  return QStringLiteral("BPM unknown · natural speed");
}

QColor TimelineClip::compactFill(const SetDocumentModel::Media& media, bool missing) {
  if (missing) return kTimelineOrange;
  return withAlpha(media.kind == SetDocumentModel::Kind::video ? kTimelinePurple : kTimelineCyan,
                   0.7);
}

QString TimelineClip::compactToolTip(const SetDocumentModel::Media& media) {
  return media.title + QStringLiteral(" — zoom in to trim, or select it in List.");
}

bool TimelineClip::takesInput(const TimelineStore& store) {
  return !store.active() && !store.busy();
}

// The canvas sizes the span from the clip's length at this build's scale.
double TimelineClip::lengthPoints() const {
  return span_.width();
}

// The style frozen at the start of a drag wins over the current length. A block trimmed from 40
// points to 20 thus keeps its detailed look until finishGesture() clears the frozen value.
bool TimelineClip::detailed() const {
  return detailedDuringDrag_ ? *detailedDuringDrag_ : lengthPoints() >= kDetailMinimum;
}

// --- Painting ------------------------------------------------------------------

void TimelineClip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The clip in this widget's coordinates, cut to a little beyond it.
  const QRectF whole = span_.translated(-pos());
  // The overhang of 8 has to stay larger than the corner radius of 5, or the rounding of a cut end
  // would reach into view.
  const QRectF block = whole.intersected(QRectF(rect()).adjusted(-kOverhang, 0, kOverhang, 0));
  if (detailed()) {
    paintDetailed(painter, block);
  } else {
    paintCompact(painter, block);
  }
}

void TimelineClip::paintCompact(QPainter& painter, const QRectF& block) {
  painter.fillRect(block, compactFill(media_, store_.missingMedia().contains(media_.id)));
}

void TimelineClip::paintDetailed(QPainter& painter, const QRectF& block) {
  const bool video = media_.kind == SetDocumentModel::Kind::video;
  const bool missing = store_.missingMedia().contains(media_.id);
  const bool selected = store_.selection() == clip_.id;
  const QColor kind = video ? kTimelinePurple : kTimelineCyan;
  const QRectF whole = span_.translated(-pos());

  QPainterPath shape;
  shape.addRoundedRect(block, kCornerRadius, kCornerRadius);
  // Fills, handles and text are confined to the rounded shape until clipping is switched off for
  // the border.
  painter.setClipPath(shape);
  painter.fillRect(block, palette().color(QPalette::Button));
  painter.fillRect(block, withAlpha(kind, selected ? 0.24 : 0.12));

  // Trim handles at the clip's true edges.
  for (const double centre :
       {whole.left() + kHandleWidth / 2.0, whole.right() - kHandleWidth / 2.0}) {
    QPainterPath handle;
    // This bar of 3 by 22 is only the visible mark; edgeAt() accepts a far larger zone around it.
    handle.addRoundedRect(QRectF(centre - 1.5, whole.center().y() - 11, 3, 22), 2, 2);
    painter.fillPath(handle, withAlpha(kind, 0.6));
  }

  const QRectF body = whole.adjusted(kHandleWidth, kBodyPadding, -kHandleWidth, -kBodyPadding);
  const double left = std::max(body.left(), 0.0);  // text starts where it can be read
  // Taking the width from the moved start keeps the text's right limit at the clip's end. A body
  // from -288 to 500 gives a start of 0 and a width of 500; a body wholly to the left gives 0, not
  // a negative width.
  const double width = std::max(body.right() - left, 0.0);
  painter.setPen(palette().color(QPalette::Text));
  painter.setFont(pixelFont(font(), 11, QFont::DemiBold));
  const double titleHeight = QFontMetricsF(painter.font()).height();
  painter.drawText(QRectF(left, body.top(), width, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   media_.title);

  const QString speed = speedLine(media_, store_.document().baseBpm);
  painter.setPen(secondaryTextColour(palette()));
  painter.setFont(pixelFont(font(), 9));
  const double speedTop = body.top() + titleHeight + kBodySpacing;
  painter.drawText(QRectF(left, speedTop, width, QFontMetricsF(painter.font()).height()),
                   Qt::AlignLeft | Qt::AlignVCenter, speed);

  painter.setFont(pixelFont(QFontDatabase::systemFont(QFontDatabase::FixedFont), 9));
  const double sourceHeight = QFontMetricsF(painter.font()).height();
  // Placed up from the bottom, while title and speed line run down from the top, so extra lane
  // height opens between them.
  const QRectF sourceRow(left, body.bottom() - sourceHeight, width, sourceHeight);
  const QIcon symbol = timelineSymbolIcon(video ? TimelineSymbol::Film : TimelineSymbol::Waveform,
                                          withAlpha(kind, 0.9));
  symbol.paint(&painter, QRect(int(sourceRow.left()), int(sourceRow.top()), int(sourceHeight),
                               int(sourceHeight)));
  painter.setPen(withAlpha(kind, 0.9));
  painter.drawText(
      sourceRow.adjusted(sourceHeight + 4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
      QString::asprintf("%.1fs – %.1fs", clip_.sourceInSeconds, clip_.sourceOutSeconds));

  painter.setClipping(false);
  // A video clip that Automatic playback would refuse is marked at once.
  const bool overlapping = video && store_.document().overlappingVideoClips().contains(clip_.id);
  // Missing media and overlap both turn the border orange, but only overlap or selection makes it
  // 2 wide.
  const QColor border =
      missing || overlapping ? kTimelineOrange : withAlpha(kind, selected ? 1.0 : 0.5);
  const double line = selected || overlapping ? 2 : 1;
  painter.setPen(QPen(border, line));
  painter.setBrush(Qt::NoBrush);
  // A pen is centred on its path, so the inset of half its width keeps the whole stroke inside the
  // block.
  painter.drawRoundedRect(block.adjusted(line / 2, line / 2, -line / 2, -line / 2), kCornerRadius,
                          kCornerRadius);
}

// --- Gestures ------------------------------------------------------------------

int TimelineClip::edgeAt(const QPointF& point) const {
  if (!detailed()) return 0;
  const QRectF whole = span_.translated(-pos());
  const double handleTop = whole.center().y() - kHandleHeight / 2.0;
  if (point.y() < handleTop || point.y() > handleTop + kHandleHeight) return 0;
  if (point.x() < whole.left() + kHandleWidth) return -1;
  if (point.x() >= whole.right() - kHandleWidth) return +1;
  return 0;
}

void TimelineClip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return event->ignore();
  pressed_ = true;
  // Global coordinates, because present() can move this widget during the drag and local positions
  // would shift with it.
  pressGlobal_ = event->globalPosition();
  // The edge is decided once here, so a trim remains a trim even when the pointer leaves the
  // handle.
  pressEdge_ = edgeAt(event->position());
}

void TimelineClip::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return;
  const QPointF translation = event->globalPosition() - pressGlobal_;
  // A movement of (1, 1) is about 1.4 long and still counts as a click. The distance is tested
  // only before the drag starts, so dragging back to the origin is followed all the way.
  if (!gestureActive_ && std::hypot(translation.x(), translation.y()) < kDragDistance) return;
  if (!gestureActive_) setGestureActive(true);
  // Alt is read on each move, so snapping can be switched during a drag.
  dragChanged(translation, pressEdge_, event->modifiers().testFlag(Qt::AltModifier));
}

void TimelineClip::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_) return;
  pressed_ = false;
  if (gestureActive_) {
    dragEnded(event->globalPosition() - pressGlobal_, pressEdge_);
    // dragEnded() has already committed, so the timer started here finds original_ empty and
    // changes nothing.
    setGestureActive(false);
  } else if (pressEdge_ == 0) {
    // A click on a trim handle does not get here and leaves the selection alone.
    select();
  }
}

bool TimelineClip::event(QEvent* event) {
  // Qt reports no cancelled drag; these end one.
  if (event->type() == QEvent::UngrabMouse || event->type() == QEvent::WindowDeactivate)
    cancelDrag();
  return QWidget::event(event);
}

void TimelineClip::hideEvent(QHideEvent* event) {
  cancelDrag();
  // Commits now instead of waiting for the timer that cancelDrag() may have started.
  finishGesture();
  QWidget::hideEvent(event);
}

// Stops following the mouse but keeps the edits made so far; they are committed, not undone. The
// vertical lane change is left out, since only dragEnded() applies it. A release that arrives
// afterwards is ignored.
void TimelineClip::cancelDrag() {
  pressed_ = false;
  if (gestureActive_) setGestureActive(false);
}

void TimelineClip::dragChanged(const QPointF& translation, int edge, bool alt) {
  if (store_.active()) return;
  if (!original_) {
    detailedDuringDrag_ = lengthPoints() >= kDetailMinimum;
    // A fresh id makes a timer left over from an earlier drag harmless to this one.
    gestureID_ = QUuid::createUuid();
    original_ = clip_;
    dragScale_ = pixelsPerBeat_;
    // Has to come before the first dragClip() so that the moves become one undo step.
    store_.beginGesture();
    store_.setSelection(clip_.id);
  }
  // Converts the whole distance since the press into beats: 60 points at 30 per beat are 2. Using
  // the frozen scale stops a zoom in mid-drag from reinterpreting distance already covered.
  const double delta = translation.x() / dragScale_.value_or(pixelsPerBeat_);
  store_.dragClip(*original_, edge, delta, alt ? 0 : snap_);
}

void TimelineClip::dragEnded(const QPointF& translation, int edge) {
  if (edge == 0 && original_) {
    const SetDocumentModel::Clip original = *original_;
    const SetDocumentModel::Kind kind = media_.kind;
    // Lanes repeat every laneHeight_ + 1 points. At a height of 99, a drag of 140 down is 1 row
    // and one of 150 is 2.
    const double rows = std::round(translation.y() / (laneHeight_ + 1));
    store_.updateDocument([&](SetDocumentModel& document) {
      qsizetype lane = 0;
      while (lane < document.lanes.size() && document.lanes[lane].id != original.laneId) ++lane;
      if (lane == document.lanes.size()) return;
      for (SetDocumentModel::Clip& clip : document.clips) {
        if (clip.id != original.id) continue;
        // Clamping before the cast sends a drag beyond the rows to the first or last lane. The
        // list cannot be empty here, because the clip's own lane was found in it.
        const auto target = static_cast<qsizetype>(
            std::clamp(double(lane) + rows, 0.0, double(document.lanes.size() - 1)));
        // A lane of the other kind is refused, and the clip keeps its lane along with its new
        // time.
        if (document.lanes[target].kind == kind) clip.laneId = document.lanes[target].id;
        return;
      }
    });
  }
  // Follows the lane edit so that both the time and lane changes fall into the same gesture.
  finishGesture();
}

void TimelineClip::setGestureActive(bool active) {
  gestureActive_ = active;
  if (active) return;
  const QUuid id = gestureID_;
  // The commit waits until the event loop runs again. The check skips it if a drag is active again
  // or a newer one has replaced the id.
  QTimer::singleShot(0, this, [this, id] {
    if (!gestureActive_ && gestureID_ == id) finishGesture();
  });
}

void TimelineClip::finishGesture() {
  if (!original_) return;
  // Cleared before the commit, so if the commit leads back here, for instance by hiding this
  // block, the second call returns at once.
  original_.reset();
  dragScale_.reset();
  detailedDuringDrag_.reset();
  store_.commitGesture();
  update();
}

void TimelineClip::select() {
  store_.setSelection(clip_.id);
  store_.setSelectedLane(clip_.laneId);
}

}  // namespace zel
