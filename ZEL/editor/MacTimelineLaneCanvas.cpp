/*
 * Draws the timeline as a scrolled strip of lanes under a ruler and turns mouse input into cursor
 * moves and lane selection. relayout() caches zoom and content width, sets the scroll ranges and
 * places the children; that ends in syncClips(), which keeps clip widgets only near the viewport.
 * Ruler and grid are painted on the viewport in tiles, while set end and cursor go on lines_, a
 * layer above the clips. Content positions are beats times pixelsPerBeat_, and subtracting
 * scrollX() gives positions in the strip.
 */
#include "ZEL/editor/MacTimelineLaneCanvas.h"

#include <QHash>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>
#include <functional>

#include "ZEL/editor/MacTimelineAxis.h"
#include "ZEL/editor/MacTimelineClip.h"
#include "ZEL/editor/MacTimelineLaneHeaders.h"
#include "ZEL/timeline/MacTimelineSymbols.h"
#include "ZEL/timeline/MacTimelineWorkspace.h"
#include "ZEL/window/MacColours.h"

namespace zel {
namespace {

constexpr int kLaneHeight = MacTimelineWorkspace::kLaneHeight;
constexpr int kCursorStrip = 6;  // half the width repainted around the cursor

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(float(alpha));
  return colour;
}

// A layer that draws through a function and lets the mouse through.
class PaintedLayer : public QWidget {
 public:
  using Paint = std::function<void(QPainter&, const QRect&)>;
  PaintedLayer(QWidget* parent, Paint paint) : QWidget(parent), paint_(std::move(paint)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    paint_(painter, event->rect());
  }

 private:
  Paint paint_;
};

}  // namespace

MacTimelineLaneCanvas::MacTimelineLaneCanvas(MacTimelineWorkspace& workspace, QWidget* parent)
    : QAbstractScrollArea(parent), workspace_(workspace) {
  setAccessibleName(QStringLiteral("Timeline"));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  horizontalScrollBar()->setSingleStep(20);
  verticalScrollBar()->setSingleStep(20);
  // Clip views are children of this strip, so Qt cuts them off at its left edge and they cannot
  // cover the lane headers.
  strip_ = new QWidget(viewport());
  lines_ = new PaintedLayer(
      strip_, [this](QPainter& painter, const QRect& exposed) { paintLines(painter, exposed); });
  headers_ = new MacTimelineLaneHeaders(workspace_.store(), viewport());
  hint_ = new QLabel(QStringLiteral("Add tracks or video, then drag clips and trim their edges.\n"
                                    "Audio lanes can overlap each other. Alt-drag bypasses "
                                    "snapping."),
                     viewport());
  hint_->setContentsMargins(16, 16, 16, 16);
  QPalette hintPalette = hint_->palette();
  hintPalette.setColor(QPalette::WindowText, secondaryTextColour(palette()));
  hint_->setPalette(hintPalette);

  MacTimelineStore& store = workspace_.store();
  // The store's signals are sorted by cost: these can change the size of the content and need a
  // full relayout, the next group only refreshes the clip views, and the last only moves the
  // cursor.
  for (auto signal :
       {&MacTimelineStore::documentChanged, &MacTimelineStore::gestureExtentBeatsChanged}) {
    connect(&store, signal, this, &MacTimelineLaneCanvas::relayout);
  }
  for (auto signal : {&MacTimelineStore::selectionChanged, &MacTimelineStore::missingMediaChanged,
                      &MacTimelineStore::activeChanged, &MacTimelineStore::busyChanged}) {
    connect(&store, signal, this, &MacTimelineLaneCanvas::syncClips);
  }
  // activeChanged is here as well as above because cursorBeat() switches its source with it, so
  // the cursor can jump.
  for (auto signal :
       {&MacTimelineStore::cursorBeatChanged, &MacTimelineStore::positionSecondsChanged,
        &MacTimelineStore::activeChanged}) {
    connect(&store, signal, this, &MacTimelineLaneCanvas::cursorMoved);
  }
  connect(&store, &MacTimelineStore::documentSessionChanged, this,
          [this] { verticalScrollBar()->setValue(0); });
  for (auto signal :
       {&MacTimelineWorkspace::zoomChanged, &MacTimelineWorkspace::timelineViewportWidthChanged}) {
    connect(&workspace_, signal, this, &MacTimelineLaneCanvas::relayout);
  }
  connect(&workspace_, &MacTimelineWorkspace::snapChanged, this, &MacTimelineLaneCanvas::syncClips);
  connect(&workspace_, &MacTimelineWorkspace::horizontalResetChanged, this,
          [this] { horizontalScrollBar()->setValue(0); });
  // Fills the cached zoom and width, so that no paint or scroll runs on unset values.
  relayout();
}

double MacTimelineLaneCanvas::scrollX() const {
  return horizontalScrollBar()->value();
}

int MacTimelineLaneCanvas::laneAreaHeight() const {
  // The top of the lane one past the last is where the lanes end, which also holds for a set with
  // no lanes.
  return laneTop(workspace_.store().document().lanes.size()) + kStripTail;
}

void MacTimelineLaneCanvas::relayout() {
  // The set's content end costs a pass over its clips: once per change, not per paint.
  pixelsPerBeat_ = workspace_.pixelsPerBeat();
  contentWidth_ = workspace_.contentWidth();
  const int strip = std::max(viewport()->width() - stripLeft(), 1);
  const double content = std::ceil(contentWidth_);
  // Beyond an int's range the scroll bar cannot count; no real set gets there.
  const double scrollable = std::min(content - strip, double(std::numeric_limits<int>::max()));
  // For example, 5000 pixels of content in an 800 pixel strip scroll from 0 to 4200; narrower
  // content gets a range of 0. Changing the range can move the value and so call
  // scrollContentsBy() right here, which is why zoom and width are cached first.
  horizontalScrollBar()->setRange(0, std::max(0, int(scrollable)));
  horizontalScrollBar()->setPageStep(strip);
  hint_->setVisible(workspace_.store().document().clips.isEmpty());
  const int total = laneAreaHeight() + (hint_->isVisible() ? hint_->sizeHint().height() : 0);
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  placeChildren();
  // Records where the cursor will be drawn, so the next cursorMoved() knows which strip to clear.
  cursorX_ = cursorBeat() * pixelsPerBeat_;
  viewport()->update();
}

void MacTimelineLaneCanvas::placeChildren() {
  // Content y minus the scroll value is viewport y: scrolled by 50, the headers stand at -50.
  const int top = -verticalScrollBar()->value();
  headers_->move(0, top);
  hint_->setGeometry(0, top + laneAreaHeight(), viewport()->width(), hint_->sizeHint().height());
  // The strip itself stays in place when scrolled. Its clips carry the scroll offset in their own
  // rectangles, so each scroll step has to run syncClips().
  strip_->setGeometry(stripLeft(), 0, std::max(viewport()->width() - stripLeft(), 1),
                      viewport()->height());
  lines_->setGeometry(strip_->rect());
  syncClips();
}

// Reuses views by clip id: each view still wanted moves from clips_ to `kept`, and whatever is
// left in clips_ at the end is removed.
void MacTimelineLaneCanvas::syncClips() {
  const MacTimelineStore& store = workspace_.store();
  const MacSetDocument& document = store.document();
  const QRect area = strip_->rect();
  const double p = pixelsPerBeat_;
  // One pass over lanes and media, so a large set costs one pass over its clips.
  QHash<QString, qsizetype> lanes;
  // Runs backwards because insert() overwrites: if an id occurs twice, the first entry in the
  // document wins. The media loop does the same.
  for (qsizetype lane = document.lanes.size() - 1; lane >= 0; --lane)
    lanes.insert(document.lanes[lane].id, lane);
  QHash<QString, const MacSetDocument::Media*> media;
  for (qsizetype item = document.media.size() - 1; item >= 0; --item)
    media.insert(document.media[item].id, &document.media[item]);
  QHash<QString, MacTimelineClip*> kept;
  for (const MacSetDocument::Clip& clip : document.clips) {
    const auto lane = lanes.constFind(clip.laneId);
    const MacSetDocument::Media* source = media.value(clip.mediaId);
    // A clip whose lane or media is unknown gets no view, and one it had before stays in clips_ to
    // be removed.
    if (lane == lanes.constEnd() || source == nullptr) continue;
    // Source seconds divided by the rate give seconds on the timeline, then beats. With 30 s of
    // source, a rate of 1.5 and 120 BPM that is 20 s, or 40 beats.
    const double beats = (clip.sourceOutSeconds - clip.sourceInSeconds) /
                         macClipRate(source, document.baseBpm) * document.baseBpm / 60.0;
    // In the strip's coordinates, with both scroll offsets taken off. The width is at least one
    // pixel, so a very short clip does not vanish when zoomed out.
    const QRectF rect(clip.startBeat * p - scrollX(),
                      laneTop(*lane) + kClipInset - verticalScrollBar()->value(),
                      std::max(beats * p, 1.0), kLaneHeight - 2 * kClipInset);
    MacTimelineClip* view = clips_.take(clip.id);
    // QRect::right() and bottom() name the last pixel inside, hence the + 1: an 800 pixel wide
    // area has right() 799 but its edge at 800.
    const bool near = rect.right() >= area.left() && rect.left() <= area.right() + 1 &&
                      rect.bottom() >= area.top() && rect.top() <= area.bottom() + 1;
    // A view in the middle of a drag is kept even when its clip is out of sight, because hiding it
    // would end the drag.
    if (!near && !(view && view->holdsGesture())) {
      if (view) clips_.insert(clip.id, view);  // deleted below
      continue;
    }
    if (view == nullptr) {
      view = new MacTimelineClip(workspace_.store(), kLaneHeight, strip_);
      view->show();
    }
    view->present(clip, *source, p, workspace_.snap(), rect, area);
    kept.insert(clip.id, view);
  }
  // Blocks far from the viewport, or of clips gone, go; their drags finish as they hide.
  for (MacTimelineClip* view : std::as_const(clips_)) {
    // Hidden at once but deleted from the event loop, so a view whose own event handler led here
    // is not destroyed while still in use.
    view->hide();
    view->deleteLater();
  }
  clips_ = kept;
  // New views are stacked above their older siblings, so the lines have to be brought back to the
  // top.
  lines_->raise();
}

void MacTimelineLaneCanvas::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The workspace hears only of the width; the relayout() below is also needed when just the
  // height has changed.
  workspace_.setTimelineViewportWidth(viewport()->width());
  relayout();
}

// The distances are not used: children are placed again from the scroll bars' values, so no
// rounding or missed step can add up.
void MacTimelineLaneCanvas::scrollContentsBy(int, int) {
  placeChildren();
  viewport()->update();
}

double MacTimelineLaneCanvas::cursorBeat() const {
  const MacTimelineStore& store = workspace_.store();
  // While active, the position comes in seconds and is converted: 90 s at 120 BPM is beat 180.
  // Otherwise the store's cursor is already in beats.
  return store.active() ? store.positionSeconds() * store.document().baseBpm / 60.0
                        : store.cursorBeat();
}

void MacTimelineLaneCanvas::cursorMoved() {
  const double x = cursorBeat() * pixelsPerBeat_;
  // Repaints the old place to erase the cursor and the new one to draw it.
  for (double contentX : {cursorX_, x}) {
    const double at = viewportX(contentX);
    // Tested before the cast below, since converting a non-finite or huge double to int is
    // undefined.
    if (!std::isfinite(at) || at < -kCursorStrip || at > viewport()->width() + kCursorStrip)
      continue;
    // Taking off stripLeft() turns viewport x into the layer's x. A cursor at 100.4 in the strip
    // repaints pixels 94 to 107, which covers its 2 pixel bar with room on both sides. The layer
    // is not opaque, so Qt also repaints the ruler and lanes beneath it.
    lines_->update(QRect(int(std::floor(at)) - stripLeft() - kCursorStrip, 0, 2 * kCursorStrip + 2,
                         lines_->height()));
  }
  cursorX_ = x;
}

// --- Painting ------------------------------------------------------------------

void MacTimelineLaneCanvas::drawLaneGrid(QPainter& painter, const QSizeF& size, double origin,
                                         double p, double setLengthBeats, const QColor& secondary) {
  // `origin` is the tile's left edge in content pixels, so x is local to the tile. Without a
  // finite, positive zoom there is no usable step, and the grid is left out.
  if (std::isfinite(p) && p > 0) {
    const double grid = axis::step(p, axis::kGridSpacing);
    const auto major = static_cast<int64_t>(axis::step(p, axis::kLabelSpacing));
    const axis::TileBeats beats = axis::tileBeats(grid, p, origin, size.width());
    const QColor strong = withAlpha(secondary, 0.15);
    const QColor faint = withAlpha(secondary, 0.06);
    for (double beat = beats.first; beat <= beats.last; beat += grid) {
      const double x = beat * p - origin;
      // The mask works only while `major` is a power of two. With 4, beat 8 gives 8 & 3 = 0 and a
      // strong line, beat 6 gives 2 and a faint one.
      const bool onMajor = (static_cast<int64_t>(beat) & (major - 1)) == 0;
      painter.setPen(QPen(onMajor ? strong : faint, 1));
      painter.drawLine(QPointF(x, 0), QPointF(x, size.height()));
    }
  }
  // Tints what lies past the set's end. An end at beat 100, 10 pixels per beat and an origin of
  // 600 start the tint at x = 400; a tile wholly past the end is clamped to 0 and tinted
  // throughout.
  const double end = std::max(setLengthBeats * p - origin, 0.0);
  if (end < size.width()) {
    painter.fillRect(QRectF(end, 0, size.width() - end, size.height()),
                     withAlpha(kTimelineOrange, 0.05));
  }
}

void MacTimelineLaneCanvas::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect exposed = event->rect();
  painter.fillRect(exposed, palette().color(QPalette::Window));
  const qsizetype lanes = workspace_.store().document().lanes.size();
  const int top = -verticalScrollBar()->value();
  for (qsizetype lane = 0; lane < lanes; ++lane) {
    // The separators run under the header column too, so they are drawn before the clip below is
    // set.
    painter.fillRect(QRect(0, top + laneTop(lane) + kLaneHeight, viewport()->width(), 1),
                     withAlpha(secondaryTextColour(palette()), 0.3));
  }
  // From here on nothing may paint left of the strip, where tiles scrolled partly out of view
  // would otherwise reach.
  painter.setClipRect(
      exposed.intersected(QRect(stripLeft(), 0, viewport()->width(), viewport()->height())));
  paintRuler(painter, exposed);
  for (qsizetype lane = 0; lane < lanes; ++lane) paintLane(painter, exposed, lane);
}

void MacTimelineLaneCanvas::paintLines(QPainter& painter, const QRect& exposed) {
  const MacSetDocument& document = workspace_.store().document();
  const double p = pixelsPerBeat_;
  // Painted on a child of strip_, so only scrollX() is taken off and stripLeft() must not be
  // added.
  const double setEnd =
      axis::setLengthBeats(document.baseBpm, document.durationSeconds) * p - scrollX();
  const double cursor = cursorBeat() * p - scrollX();
  const QColor cursorColour = MacTimelineRuler::cursorColour(workspace_.store().active());
  const int top = -verticalScrollBar()->value();
  for (qsizetype lane = 0; lane < document.lanes.size(); ++lane) {
    const int y = top + laneTop(lane);
    if (y > exposed.bottom() || y + kLaneHeight <= exposed.top()) continue;
    // The lower bounds here and for the cursor lie slightly beyond the bars' widths of 1 and 2
    // pixels, so a bar partly across the left edge is still drawn.
    if (std::isfinite(setEnd) && setEnd > -2 && setEnd < width()) {
      painter.fillRect(QRectF(setEnd, y, 1, kLaneHeight), withAlpha(kTimelineOrange, 0.8));
    }
    if (std::isfinite(cursor) && cursor > -3 && cursor < width()) {
      painter.fillRect(QRectF(cursor, y, 2, kLaneHeight), cursorColour);
    }
  }
}

void MacTimelineLaneCanvas::paintRuler(QPainter& painter, const QRect& exposed) {
  const int top = -verticalScrollBar()->value();
  // The ruler scrolls up with the lanes; once it lies above the exposed area there is nothing to
  // draw.
  if (top + MacTimelineRuler::kHeight <= exposed.top()) return;
  const double content = contentWidth_;
  const MacTimelineRuler::Frame frame{&workspace_.store().document(), pixelsPerBeat_, cursorBeat(),
                                      workspace_.store().active(), secondaryTextColour(palette())};
  // Converts the exposed viewport range to content pixels, so only the tiles it touches are drawn.
  // The + 1 on the right makes up for QRect::right() being the last pixel inside.
  const double left = scrollX() + exposed.left() - stripLeft();
  const double right = scrollX() + exposed.right() + 1 - stripLeft();
  for (int64_t n = axis::tileAt(content, left); n <= axis::tileAt(content, right); ++n) {
    const axis::Tile tile = axis::tile(content, n);
    // Each tile shifts the origin to its own corner and narrows the clip; without the restore()
    // both would carry into the next tile.
    painter.save();
    painter.translate(viewportX(tile.origin), top);
    painter.setClipRect(QRectF(0, 0, tile.width, MacTimelineRuler::kHeight), Qt::IntersectClip);
    painter.setPen(palette().color(QPalette::WindowText));
    MacTimelineRuler::draw(painter, QSizeF(tile.width, MacTimelineRuler::kHeight), tile.origin,
                           frame);
    painter.restore();
  }
}

void MacTimelineLaneCanvas::paintLane(QPainter& painter, const QRect& exposed, qsizetype lane) {
  const int y = laneTop(lane) - verticalScrollBar()->value();
  if (y > exposed.bottom() || y + kLaneHeight <= exposed.top()) return;
  const double content = contentWidth_;
  const MacSetDocument& document = workspace_.store().document();
  const double setLength = axis::setLengthBeats(document.baseBpm, document.durationSeconds);
  // Cut to the content on both sides, so the space beyond its end keeps the window colour.
  const double left = std::max(scrollX() + exposed.left() - stripLeft(), 0.0);
  const double right = std::min(scrollX() + exposed.right() + 1 - stripLeft(), content);
  // Happens when only the header column or the space past the content is exposed.
  if (right <= left) return;
  painter.fillRect(QRectF(viewportX(left), y, right - left, kLaneHeight),
                   palette().color(QPalette::Base));
  for (int64_t n = axis::tileAt(content, left); n <= axis::tileAt(content, right); ++n) {
    const axis::Tile tile = axis::tile(content, n);
    painter.save();
    painter.translate(viewportX(tile.origin), y);
    painter.setClipRect(QRectF(0, 0, tile.width, kLaneHeight), Qt::IntersectClip);
    drawLaneGrid(painter, QSizeF(tile.width, kLaneHeight), tile.origin, pixelsPerBeat_, setLength,
                 secondaryTextColour(palette()));
    painter.restore();
  }
}

// --- Input ---------------------------------------------------------------------

void MacTimelineLaneCanvas::mousePressEvent(QMouseEvent* event) {
  const QPointF point = event->position();
  // The header column is not part of the strip, so presses there do nothing here.
  if (event->button() != Qt::LeftButton || point.x() < stripLeft()) return;
  // Compared in content coordinates because the ruler scrolls away: at the same viewport y, a
  // press can meet the ruler or a lane depending on the scroll.
  const double contentY = point.y() + verticalScrollBar()->value();
  if (contentY < MacTimelineRuler::kHeight) {
    if (!workspace_.canEdit()) return;
    const double contentX = scrollX() + point.x() - stripLeft();
    // A stored origin is what marks a ruler drag. A press on the lanes leaves it empty, so later
    // moves have no effect until release clears or a new press sets it.
    rulerDragOrigin_ = axis::tile(contentWidth_, axis::tileAt(contentWidth_, contentX)).origin;
    moveCursor(point.x(), event->modifiers());
    return;
  }
  pressLanes(point);
}

void MacTimelineLaneCanvas::mouseMoveEvent(QMouseEvent* event) {
  // Editing is checked again on each move, as it may have been withdrawn since the press.
  if (rulerDragOrigin_ && workspace_.canEdit())
    moveCursor(event->position().x(), event->modifiers());
}

void MacTimelineLaneCanvas::mouseReleaseEvent(QMouseEvent*) {
  rulerDragOrigin_.reset();
}

void MacTimelineLaneCanvas::moveCursor(double x, Qt::KeyboardModifiers modifiers) {
  // Requires a ruler drag in progress; both callers make sure the origin is set.
  const double origin = *rulerDragOrigin_;
  // The drag keeps the pressed tile's coordinates, wherever the pointer goes.
  const double inTile = scrollX() + x - stripLeft() - origin;
  // A snap of 0 stands for free movement while Alt is held.
  const double snap = modifiers.testFlag(Qt::AltModifier) ? 0 : workspace_.snap();
  workspace_.store().setCursor(MacTimelineRuler::beatAt(origin, inTile, pixelsPerBeat_), snap);
}

void MacTimelineLaneCanvas::pressLanes(const QPointF& point) {
  MacTimelineStore& store = workspace_.store();
  const MacSetDocument& document = store.document();
  // Distance below the top of the first lane, in content pixels; negative above it.
  const int inLanes = int(point.y()) + verticalScrollBar()->value() - laneTop(0);
  // With a pitch of 60 and lanes 56 high, say, 130 gives lane 2 with 10 left over, a hit, while
  // 118 gives lane 1 with 58 left over, in the gap below it.
  const qsizetype lane = inLanes / kRowPitch;
  const double contentX = scrollX() + point.x() - stripLeft();
  // The sign needs its own test: integer division rounds towards zero, so a point just above the
  // lanes would also give lane 0. Presses in a gap, below the last lane or past the content leave
  // the selection as it is.
  if (inLanes >= 0 && lane < document.lanes.size() && inLanes % kRowPitch < kLaneHeight &&
      contentX < contentWidth_) {
    store.setSelectedLane(document.lanes[lane].id);
  }
}

}  // namespace zel
