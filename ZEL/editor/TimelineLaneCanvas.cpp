/*
 * Lays out and paints the timeline's lanes and routes the mouse within them. Store and workspace
 * signals end in relayout, syncClips or cursorMoved: the first caches scale and content width, the
 * second sorts the placeable clips into blocks, compact bars or neither, and the third repaints
 * two narrow strips. Blocks and the line layer are child widgets, so they appear over the ruler,
 * lane rows and bars that paintEvent draws. Three x coordinates are in play: content x, strip x
 * (content minus scroll) and viewport x (strip plus the header width). The cached scale must be
 * current before clips are placed.
 */
#include "ZEL/editor/TimelineLaneCanvas.h"

#include <QApplication>
#include <QHash>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "ZEL/editor/TimelineAxis.h"
#include "ZEL/editor/TimelineClip.h"
#include "ZEL/editor/TimelineLaneHeaders.h"
#include "ZEL/timeline/TimelineSymbols.h"
#include "ZEL/timeline/TimelineWorkspace.h"
#include "ZEL/window/Colours.h"

namespace zel {
namespace {

constexpr int kLaneHeight = TimelineWorkspace::kLaneHeight;
constexpr int kCursorStrip = 6;  // half the width repainted around the cursor

// Replaces the colour's alpha instead of scaling it, so a caller that wants a translucent colour
// made fainter has to multiply the old alpha in itself, as fillBar does.
QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(float(alpha));
  return colour;
}

// A layer that draws through a function and lets the mouse through.
class PaintedLayer : public QWidget {
 public:
  using Paint = std::function<void(QPainter&, const QRect&)>;
  PaintedLayer(QWidget* parent, Paint paint) : QWidget(parent), paint_(std::move(paint)) {
    // This layer covers the whole strip above the clip blocks, so without the attribute it would
    // take the presses meant for them.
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

// A compact bar as the antialiased fill of its block covers it, drawn in whole
// pixels: a fractional edge would send every bar through the rasterizer and
// its thread pool, which costs far more than the fill. The bar's top and
// height are whole points.
void fillBar(QPainter& painter, const QRectF& bar, const QColor& colour) {
  const int top = int(bar.top());
  const int height = int(bar.height());
  const auto column = [&](int x, double coverage) {
    painter.fillRect(QRect(x, top, 1, height), withAlpha(colour, colour.alphaF() * coverage));
  };
  // A bar from 10.25 to 13.5 has first 10 and last 13: column 10 gets coverage 0.75, column 13
  // gets 0.5, and columns 11 and 12 are filled at full strength. The ceil minus one keeps a bar
  // ending exactly at 13 from touching column 13.
  const int first = int(std::floor(bar.left()));
  const int last = int(std::ceil(bar.right())) - 1;
  // Both edges lie in one column here, so its coverage is the bar's width; the two edge formulas
  // below would paint that column twice.
  if (first == last) return column(first, bar.width());
  column(first, first + 1 - bar.left());
  column(last, bar.right() - last);
  if (last > first + 1) painter.fillRect(QRect(first + 1, top, last - first - 1, height), colour);
}

}  // namespace

// Builds the child widgets first, then connects the signals, and calls relayout last because it
// moves and measures the headers, hint, strip and lines. The workspace is held by reference and
// must outlive the canvas.
TimelineLaneCanvas::TimelineLaneCanvas(TimelineWorkspace& workspace, QWidget* parent)
    : QAbstractScrollArea(parent), workspace_(workspace) {
  setAccessibleName(QStringLiteral("Timeline"));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  horizontalScrollBar()->setSingleStep(20);
  verticalScrollBar()->setSingleStep(20);
  // A plain widget that paints nothing, so the viewport's painting shows through it. It also
  // ignores mouse presses, which therefore propagate to the viewport and reach the handlers below
  // in viewport coordinates.
  strip_ = new QWidget(viewport());
  lines_ = new PaintedLayer(
      strip_, [this](QPainter& painter, const QRect& exposed) { paintLines(painter, exposed); });
  headers_ = new TimelineLaneHeaders(workspace_.store(), viewport());
  hint_ = new QLabel(QStringLiteral("Add tracks or video, then drag clips and trim their edges.\n"
                                    "Audio lanes can overlap each other. Alt-drag bypasses "
                                    "snapping."),
                     viewport());
  hint_->setContentsMargins(16, 16, 16, 16);
  QPalette hintPalette = hint_->palette();
  hintPalette.setColor(QPalette::WindowText, secondaryTextColour(palette()));
  hint_->setPalette(hintPalette);

  TimelineStore& store = workspace_.store();
  // These signals can alter the content width or the number of lanes, so they need the full
  // relayout with new scroll ranges. The group after them changes only how clips look, for which
  // syncClips is enough.
  for (auto signal : {&TimelineStore::documentChanged, &TimelineStore::gestureExtentBeatsChanged}) {
    connect(&store, signal, this, &TimelineLaneCanvas::relayout);
  }
  for (auto signal : {&TimelineStore::selectionChanged, &TimelineStore::missingMediaChanged,
                      &TimelineStore::activeChanged, &TimelineStore::busyChanged}) {
    connect(&store, signal, this, &TimelineLaneCanvas::syncClips);
  }
  // The active signal is in this group as well as the previous one because cursorBeat switches
  // between two sources with it, so the line can jump even when neither source has changed.
  for (auto signal : {&TimelineStore::cursorBeatChanged, &TimelineStore::positionSecondsChanged,
                      &TimelineStore::activeChanged}) {
    connect(&store, signal, this, &TimelineLaneCanvas::cursorMoved);
  }
  connect(&store, &TimelineStore::documentSessionChanged, this,
          [this] { verticalScrollBar()->setValue(0); });
  for (auto signal :
       {&TimelineWorkspace::zoomChanged, &TimelineWorkspace::timelineViewportWidthChanged}) {
    connect(&workspace_, signal, this, &TimelineLaneCanvas::relayout);
  }
  connect(&workspace_, &TimelineWorkspace::snapChanged, this, &TimelineLaneCanvas::syncClips);
  connect(&workspace_, &TimelineWorkspace::horizontalResetChanged, this,
          [this] { horizontalScrollBar()->setValue(0); });
  relayout();
}

double TimelineLaneCanvas::scrollX() const {
  return horizontalScrollBar()->value();
}

int TimelineLaneCanvas::laneAreaHeight() const {
  return laneTop(workspace_.store().document().lanes.size()) + kStripTail;
}

// Recomputes everything that depends on the document, the zoom or the viewport size. Paint and
// input code read the cached pixelsPerBeat_ and contentWidth_, so a change that affects either
// must come through here.
void TimelineLaneCanvas::relayout() {
  // The set's content end costs a pass over its clips: once per change, not per paint.
  pixelsPerBeat_ = workspace_.pixelsPerBeat();
  contentWidth_ = workspace_.contentWidth();
  const int strip = std::max(viewport()->width() - stripLeft(), 1);
  const double content = std::ceil(contentWidth_);
  // Beyond an int's range the scroll bar cannot count; no real set gets there.
  const double scrollable = std::min(content - strip, double(std::numeric_limits<int>::max()));
  // Shrinking the range can clamp the scroll value, which calls scrollContentsBy and so places the
  // clips at once. The two cached values are therefore set before this line. Content narrower than
  // the strip gives a negative difference, held at 0.
  horizontalScrollBar()->setRange(0, std::max(0, int(scrollable)));
  horizontalScrollBar()->setPageStep(strip);
  hint_->setVisible(workspace_.store().document().clips.isEmpty());
  const int total = laneAreaHeight() + (hint_->isVisible() ? hint_->sizeHint().height() : 0);
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  placeChildren();
  // A new scale moves the cursor's content x without a cursor signal. Storing it here keeps
  // cursorMoved erasing the right place next time, and the full update below removes the line from
  // its old position.
  cursorX_ = cursorBeat() * pixelsPerBeat_;
  viewport()->update();
}

// Positions come from the absolute scroll values, so repeated calls do not accumulate error. The
// strip must have its new geometry before syncClips, which uses its rectangle to decide which
// clips are near.
void TimelineLaneCanvas::placeChildren() {
  const int top = -verticalScrollBar()->value();
  headers_->move(0, top);
  hint_->setGeometry(0, top + laneAreaHeight(), viewport()->width(), hint_->sizeHint().height());
  strip_->setGeometry(stripLeft(), 0, std::max(viewport()->width() - stripLeft(), 1),
                      viewport()->height());
  lines_->setGeometry(strip_->rect());
  syncClips();
}

// Gives each clip its rectangle in strip coordinates, in document order. The result holds indices
// into the document's lists, so it is good only until the document changes; documentChanged leads
// through relayout to a fresh list.
QList<TimelineLaneCanvas::PlacedClip> TimelineLaneCanvas::placeClips() const {
  const SetDocumentModel& document = workspace_.store().document();
  const double p = pixelsPerBeat_;
  // One pass over lanes and media, so a large set costs one pass over its clips.
  QHash<QString, qsizetype> lanes;
  // Filled from the back because insert overwrites: should an id occur twice, the entry left in
  // the hash is the first one in the document. The media hash works the same way.
  for (qsizetype lane = document.lanes.size() - 1; lane >= 0; --lane)
    lanes.insert(document.lanes[lane].id, lane);
  QHash<QString, qsizetype> media;
  for (qsizetype item = document.media.size() - 1; item >= 0; --item)
    media.insert(document.media[item].id, item);
  QList<PlacedClip> placed;
  placed.reserve(document.clips.size());
  for (qsizetype index = 0; index < document.clips.size(); ++index) {
    const SetDocumentModel::Clip& clip = document.clips[index];
    const auto lane = lanes.constFind(clip.laneId);
    const auto source = media.constFind(clip.mediaId);
    // A clip whose lane or media is not in the document gets no place, and so neither a block nor
    // a bar.
    if (lane == lanes.constEnd() || source == media.constEnd()) continue;
    // Source seconds divided by the clip rate are seconds in the set, which the base tempo turns
    // into beats. A 30 second excerpt at rate 1.25 lasts 24 seconds, which is 48 beats at 120 BPM,
    // or 480 points at 10 points per beat.
    const double beats = (clip.sourceOutSeconds - clip.sourceInSeconds) /
                         mediaClipRate(&document.media[*source], document.baseBpm) *
                         document.baseBpm / 60.0;
    placed.append({index, *source,
                   QRectF(clip.startBeat * p - scrollX(),
                          laneTop(*lane) + kClipInset - verticalScrollBar()->value(),
                          std::max(beats * p, 1.0), kLaneHeight - 2 * kClipInset)});
  }
  return placed;
}

// Reconciles the existing blocks with the placed clips. Each block is taken out of clips_ and
// either moves to kept or is put back, so what remains in clips_ after the loop is exactly what
// has to go. bars_ is rebuilt from nothing, which invalidates pointers into it.
void TimelineLaneCanvas::syncClips() {
  const SetDocumentModel& document = workspace_.store().document();
  const QRect area = strip_->rect();
  QHash<QString, TimelineClip*> kept;
  bars_.clear();
  for (const PlacedClip& placed : placeClips()) {
    const QString& id = document.clips[placed.clip].id;
    const QRectF& rect = placed.span;
    TimelineClip* view = clips_.take(id);
    const bool near = rect.right() >= area.left() && rect.left() <= area.right() + 1 &&
                      rect.bottom() >= area.top() && rect.top() <= area.bottom() + 1;
    // A block in the middle of a gesture, or the one a bar press created, stays whatever its width
    // or position. Deleting it would cut off the drag that it is handling.
    const bool held = view && (view->holdsGesture() || view == pressed_);
    if (held || (near && rect.width() >= TimelineClip::kDetailMinimum)) {
      kept.insert(id, presentView(view, placed));
      continue;
    }
    if (view) clips_.insert(id, view);  // deleted below
    if (near) bars_.append(placed);
  }
  // Blocks far from the viewport, of clips gone or narrowed, go; their drags finish as they hide.
  for (TimelineClip* view : std::as_const(clips_)) {
    view->hide();
    // Deletion is deferred because this can run from a signal raised while one of these blocks is
    // still handling an event.
    view->deleteLater();
  }
  clips_ = kept;
  viewport()->update();  // the bars, as the blocks repaint themselves
}

// Creates the block if there is none yet, then gives it the current clip, scale, snap and place.
// It does not record a new block in clips_; the caller has to, or the next syncClips will not find
// it.
TimelineClip* TimelineLaneCanvas::presentView(TimelineClip* view, const PlacedClip& placed) {
  if (view == nullptr) {
    view = new TimelineClip(workspace_.store(), kLaneHeight, strip_);
    // Children added to a parent that is already visible stay hidden until shown. A new child is
    // also stacked on top of its siblings, so the lines layer is raised again to keep the cursor
    // above the blocks.
    view->show();
    lines_->raise();
  }
  const SetDocumentModel& document = workspace_.store().document();
  view->present(document.clips[placed.clip], document.media[placed.media], pixelsPerBeat_,
                workspace_.snap(), placed.span, strip_->rect());
  return view;
}

void TimelineLaneCanvas::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The workspace learns the width first, so that relayout reads values that take it into account.
  // The direct call is still needed, as a change of height alone leaves the width as it was.
  workspace_.setTimelineViewportWidth(viewport()->width());
  relayout();
}

void TimelineLaneCanvas::scrollContentsBy(int, int) {
  placeChildren();
  viewport()->update();
}

// While the store is active the cursor follows the playing position, otherwise the stored cursor.
// At 120 BPM a position of 90 seconds is beat 180.
double TimelineLaneCanvas::cursorBeat() const {
  const TimelineStore& store = workspace_.store();
  return store.active() ? store.positionSeconds() * store.document().baseBpm / 60.0
                        : store.cursorBeat();
}

// Repaints around the old and the new cursor only, since this runs on each position change. The
// line layer is transparent, so Qt also repaints the viewport beneath it, which renews the cursor
// drawn in the ruler.
void TimelineLaneCanvas::cursorMoved() {
  const double x = cursorBeat() * pixelsPerBeat_;
  for (double contentX : {cursorX_, x}) {
    const double at = viewportX(contentX);
    // Converting a non-finite or huge value to int is undefined, so positions that are not finite
    // or lie outside the viewport are dropped before the rectangle is built.
    if (!std::isfinite(at) || at < -kCursorStrip || at > viewport()->width() + kCursorStrip)
      continue;
    lines_->update(QRect(int(std::floor(at)) - stripLeft() - kCursorStrip, 0, 2 * kCursorStrip + 2,
                         lines_->height()));
  }
  cursorX_ = x;
}

// --- Painting ------------------------------------------------------------------

void TimelineLaneCanvas::drawLaneGrid(QPainter& painter, const QSizeF& size, double origin,
                                      double p, double setLengthBeats, const QColor& secondary) {
  if (std::isfinite(p) && p > 0) {
    const double grid = axis::step(p, axis::kGridSpacing);
    const auto major = static_cast<int64_t>(axis::step(p, axis::kLabelSpacing));
    const axis::TileBeats beats = axis::tileBeats(grid, p, origin, size.width());
    const QColor strong = withAlpha(secondary, 0.15);
    const QColor faint = withAlpha(secondary, 0.06);
    for (double beat = beats.first; beat <= beats.last; beat += grid) {
      const double x = beat * p - origin;
      // The mask stands in for a remainder and is right only while the major step is a power of
      // two. With a step of 8, beats 8 and 16 give 0 and get the strong line, while beat 12 gives
      // 4 and gets the faint one.
      const bool onMajor = (static_cast<int64_t>(beat) & (major - 1)) == 0;
      painter.setPen(QPen(onMajor ? strong : faint, 1));
      painter.drawLine(QPointF(x, 0), QPointF(x, size.height()));
    }
  }
  // Tints what lies beyond the end of the set. With 100 beats at 10 points per beat and a tile
  // starting at 800, the tint begins at 200 within the tile. The clamp to 0 tints a tile wholly
  // past the end from its left edge.
  const double end = std::max(setLengthBeats * p - origin, 0.0);
  if (end < size.width()) {
    painter.fillRect(QRectF(end, 0, size.width() - end, size.height()),
                     withAlpha(kTimelineOrange, 0.05));
  }
}

void TimelineLaneCanvas::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect exposed = event->rect();
  painter.fillRect(exposed, palette().color(QPalette::Window));
  const qsizetype lanes = workspace_.store().document().lanes.size();
  const int top = -verticalScrollBar()->value();
  for (qsizetype lane = 0; lane < lanes; ++lane) {
    painter.fillRect(QRect(0, top + laneTop(lane) + kLaneHeight, viewport()->width(), 1),
                     withAlpha(secondaryTextColour(palette()), 0.3));
  }
  // Set after the dividers, which run across the header column too. The ruler, rows and bars that
  // follow can begin left of the strip and must not paint there.
  painter.setClipRect(
      exposed.intersected(QRect(stripLeft(), 0, viewport()->width(), viewport()->height())));
  paintRuler(painter, exposed);
  paintLanes(painter, exposed);
  paintCompactBars(painter, exposed);
}

// The compact bars as their blocks would draw them, below the blocks and
// lines. A lane's bars share its top and height, so they are laid in one row
// of pixels that is then copied down that height.
void TimelineLaneCanvas::paintCompactBars(QPainter& painter, const QRect& exposed) {
  const QRect shown = exposed.translated(-stripLeft(), 0);  // in the strip's coordinates
  QList<const PlacedClip*> drawn;
  for (const PlacedClip& bar : std::as_const(bars_)) {
    if (bar.span.intersects(QRectF(shown).adjusted(-1, -1, 1, 1))) drawn.append(&bar);
  }
  // The sort brings each lane's bars together for one image per lane. It has to be stable:
  // overlapping bars keep document order, so the later one is painted on top, which is also the
  // one compactBarAt finds first.
  std::stable_sort(drawn.begin(), drawn.end(), [](const PlacedClip* a, const PlacedClip* b) {
    return a->span.top() < b->span.top();
  });
  for (auto first = drawn.cbegin(); first != drawn.cend();) {
    const double top = (*first)->span.top();
    const auto last = std::find_if(first, drawn.cend(),
                                   [top](const PlacedClip* bar) { return bar->span.top() != top; });
    painter.drawImage(QPointF(exposed.left(), top), barRows(first, last, shown));
    first = last;
  }
}

// One lane's bars from `first` to `last` over the strip's `shown` columns.
QImage TimelineLaneCanvas::barRows(QList<const PlacedClip*>::const_iterator first,
                                   QList<const PlacedClip*>::const_iterator last,
                                   const QRect& shown) const {
  const TimelineStore& store = workspace_.store();
  const QSet<QString> missing = store.missingMedia();
  const qreal ratio = viewport()->devicePixelRatioF();
  QImage rows(int(std::ceil(shown.width() * ratio)),
              int(std::ceil((*first)->span.height() * ratio)), QImage::Format_ARGB32_Premultiplied);
  rows.fill(Qt::transparent);
  {
    QPainter painter(&rows);
    // Only x is scaled to device pixels. The bars are drawn one unit high into the first pixel
    // row, which the loop below copies to the others. The inner scope ends the painter before the
    // image's memory is written directly.
    painter.scale(ratio, 1);
    painter.translate(-shown.left(), 0);
    for (auto bar = first; bar != last; ++bar) {
      const SetDocumentModel::Media& media = store.document().media[(*bar)->media];
      fillBar(painter, QRectF((*bar)->span.left(), 0, (*bar)->span.width(), 1),
              TimelineClip::compactFill(media, missing.contains(media.id)));
    }
  }
  for (int y = 1; y < rows.height(); ++y)
    std::memcpy(rows.scanLine(y), rows.constScanLine(0), size_t(rows.bytesPerLine()));
  // Set only after painting, because a ratio on the image would make the painter scale by it a
  // second time.
  rows.setDevicePixelRatio(ratio);
  return rows;
}

void TimelineLaneCanvas::paintLines(QPainter& painter, const QRect& exposed) {
  const SetDocumentModel& document = workspace_.store().document();
  const double p = pixelsPerBeat_;
  const double setEnd =
      axis::setLengthBeats(document.baseBpm, document.durationSeconds) * p - scrollX();
  const double cursor = cursorBeat() * p - scrollX();
  const QColor cursorColour = TimelineRuler::cursorColour(workspace_.store().active());
  const int top = -verticalScrollBar()->value();
  // The lines are drawn lane by lane so that they leave the dividers and the ruler free. The
  // cursor comes second and therefore covers the set end line where both meet.
  for (qsizetype lane = 0; lane < document.lanes.size(); ++lane) {
    const int y = top + laneTop(lane);
    if (y > exposed.bottom() || y + kLaneHeight <= exposed.top()) continue;
    if (std::isfinite(setEnd) && setEnd > -2 && setEnd < width()) {
      painter.fillRect(QRectF(setEnd, y, 1, kLaneHeight), withAlpha(kTimelineOrange, 0.8));
    }
    if (std::isfinite(cursor) && cursor > -3 && cursor < width()) {
      painter.fillRect(QRectF(cursor, y, 2, kLaneHeight), cursorColour);
    }
  }
}

void TimelineLaneCanvas::paintRuler(QPainter& painter, const QRect& exposed) {
  const int top = -verticalScrollBar()->value();
  if (top + TimelineRuler::kHeight <= exposed.top()) return;
  const double content = contentWidth_;
  const TimelineRuler::Frame frame{&workspace_.store().document(), pixelsPerBeat_, cursorBeat(),
                                   workspace_.store().active(), secondaryTextColour(palette())};
  const double left = scrollX() + exposed.left() - stripLeft();
  const double right = scrollX() + exposed.right() + 1 - stripLeft();
  for (int64_t n = axis::tileAt(content, left); n <= axis::tileAt(content, right); ++n) {
    const axis::Tile tile = axis::tile(content, n);
    painter.save();
    painter.translate(viewportX(tile.origin), top);
    // Intersecting keeps the clip that paintEvent set; replacing it would let a tile that starts
    // left of the strip draw over the header column.
    painter.setClipRect(QRectF(0, 0, tile.width, TimelineRuler::kHeight), Qt::IntersectClip);
    painter.setPen(palette().color(QPalette::WindowText));
    TimelineRuler::draw(painter, QSizeF(tile.width, TimelineRuler::kHeight), tile.origin, frame);
    painter.restore();
  }
}

// Every lane row shows the same grid and tint: one row is drawn, and copied to each lane.
void TimelineLaneCanvas::paintLanes(QPainter& painter, const QRect& exposed) {
  // Turns the exposed columns into content x, limited to the content. With a scroll of 1000,
  // viewport columns 326 to 425 become 1200 to 1300, and viewportX(1200) leads back to 326 for
  // drawing. The added 1 is there because QRect::right is the last column inside.
  const double left = std::max(scrollX() + exposed.left() - stripLeft(), 0.0);
  const double right = std::min(scrollX() + exposed.right() + 1 - stripLeft(), contentWidth_);
  if (right <= left) return;
  const QImage row = laneRow(left, right);
  const qsizetype lanes = workspace_.store().document().lanes.size();
  for (qsizetype lane = 0; lane < lanes; ++lane) {
    const int y = laneTop(lane) - verticalScrollBar()->value();
    if (y > exposed.bottom() || y + kLaneHeight <= exposed.top()) continue;
    painter.drawImage(QPointF(viewportX(left), y), row);
  }
}

// The lane row's content from content x `left` to `right`, tile by tile.
QImage TimelineLaneCanvas::laneRow(double left, double right) const {
  const double content = contentWidth_;
  const SetDocumentModel& document = workspace_.store().document();
  const double setLength = axis::setLengthBeats(document.baseBpm, document.durationSeconds);
  const qreal ratio = viewport()->devicePixelRatioF();
  QImage row(QSize(int(std::ceil((right - left) * ratio)), int(std::ceil(kLaneHeight * ratio))),
             QImage::Format_ARGB32_Premultiplied);
  row.setDevicePixelRatio(ratio);
  row.fill(Qt::transparent);
  QPainter painter(&row);
  painter.fillRect(QRectF(0, 0, right - left, kLaneHeight), palette().color(QPalette::Base));
  for (int64_t n = axis::tileAt(content, left); n <= axis::tileAt(content, right); ++n) {
    const axis::Tile tile = axis::tile(content, n);
    painter.save();
    // The first tile usually starts before `left`, which makes this offset negative; the clip then
    // confines each tile to its own width.
    painter.translate(tile.origin - left, 0);
    painter.setClipRect(QRectF(0, 0, tile.width, kLaneHeight));
    drawLaneGrid(painter, QSizeF(tile.width, kLaneHeight), tile.origin, pixelsPerBeat_, setLength,
                 secondaryTextColour(palette()));
    painter.restore();
  }
  return row;
}

// --- Input ---------------------------------------------------------------------

void TimelineLaneCanvas::mousePressEvent(QMouseEvent* event) {
  const QPointF point = event->position();
  if (event->button() != Qt::LeftButton) return;
  pressed_ = nullptr;  // a new left press: the last one is over, however it ended
  if (point.x() < stripLeft()) return;
  const double contentY = point.y() + verticalScrollBar()->value();
  if (contentY < TimelineRuler::kHeight) {
    if (!workspace_.canEdit()) return;
    const double contentX = scrollX() + point.x() - stripLeft();
    // Remembers the tile under the press before moveCursor runs, since moveCursor dereferences the
    // optional without a check.
    rulerDragOrigin_ = axis::tile(contentWidth_, axis::tileAt(contentWidth_, contentX)).origin;
    moveCursor(point.x(), event->modifiers());
    return;
  }
  if (!pressCompactBar(event)) pressLanes(point);
}

// A block takes a double click as a press; the lanes ignore it.
void TimelineLaneCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = nullptr;
    if (pressCompactBar(event)) return;
  }
  QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void TimelineLaneCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (pressed_) return forwardToPressed(event);
  if (rulerDragOrigin_ && workspace_.canEdit())
    moveCursor(event->position().x(), event->modifiers());
}

void TimelineLaneCanvas::mouseReleaseEvent(QMouseEvent* event) {
  rulerDragOrigin_.reset();
  if (!pressed_) return;
  forwardToPressed(event);
  pressed_ = nullptr;
  syncClips();  // a bar's block that holds nothing any more goes
}

// The returned pointer refers into bars_ and is valid only until the next syncClips.
const TimelineLaneCanvas::PlacedClip* TimelineLaneCanvas::compactBarAt(const QPointF& point) const {
  // A block covers the whole points its bar touches; the last in the document is on top.
  const QPoint inStrip = (point - QPointF(stripLeft(), 0)).toPoint();
  for (auto bar = bars_.crbegin(); bar != bars_.crend(); ++bar) {
    if (bar->span.toAlignedRect().contains(inStrip)) return &*bar;
  }
  return nullptr;
}

// A press on a compact bar makes it a block and hands the block the mouse
// until the release, so clicks and drags take the block's own paths.
bool TimelineLaneCanvas::pressCompactBar(QMouseEvent* event) {
  const TimelineStore& store = workspace_.store();
  // A block that takes no input lets the press through to the lane.
  if (!TimelineClip::takesInput(store)) return false;
  const PlacedClip* bar = compactBarAt(event->position());
  if (bar == nullptr) return false;
  // pressed_ is set and the block entered in clips_ before syncClips runs, so the narrow block
  // counts as held and its bar disappears. `bar` must not be used after that call, because bars_
  // is rebuilt in it.
  pressed_ = presentView(nullptr, *bar);
  clips_.insert(store.document().clips[bar->clip].id, pressed_);
  syncClips();
  forwardToPressed(event);
  return true;
}

// Needed because the block did not receive the original press, so Qt does not send it the moves
// and the release that follow. The position is mapped from global coordinates into the block's
// own, which stays right when the block moves during the drag. pressed_ must not be null.
void TimelineLaneCanvas::forwardToPressed(QMouseEvent* event) {
  const QPointF global = event->globalPosition();
  QMouseEvent forwarded(event->type(), pressed_->mapFromGlobal(global), global, event->button(),
                        event->buttons(), event->modifiers());
  QApplication::sendEvent(pressed_, &forwarded);
}

bool TimelineLaneCanvas::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    if (const PlacedClip* bar = compactBarAt(help->pos())) {
      // Bars are not widgets and have no tooltip of their own. The rectangle is shifted from strip
      // to viewport coordinates so that the tip closes when the pointer leaves the bar.
      QToolTip::showText(
          help->globalPos(),
          TimelineClip::compactToolTip(workspace_.store().document().media[bar->media]), viewport(),
          bar->span.toAlignedRect().translated(stripLeft(), 0));
      return true;
    }
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void TimelineLaneCanvas::moveCursor(double x, Qt::KeyboardModifiers modifiers) {
  const double origin = *rulerDragOrigin_;
  // The drag keeps the pressed tile's coordinates, wherever the pointer goes.
  const double inTile = scrollX() + x - stripLeft() - origin;
  const double snap = modifiers.testFlag(Qt::AltModifier) ? 0 : workspace_.snap();
  workspace_.store().setCursor(TimelineRuler::beatAt(origin, inTile, pixelsPerBeat_), snap);
}

void TimelineLaneCanvas::pressLanes(const QPointF& point) {
  TimelineStore& store = workspace_.store();
  const SetDocumentModel& document = store.document();
  const int inLanes = int(point.y()) + verticalScrollBar()->value() - laneTop(0);
  // With a pitch of 105, an offset of 250 is lane 2 with remainder 40. A remainder at or past the
  // lane height is the divider, which selects nothing. The test for a negative offset is needed
  // because integer division rounds -1 / 105 to lane 0.
  const qsizetype lane = inLanes / kRowPitch;
  const double contentX = scrollX() + point.x() - stripLeft();
  if (inLanes >= 0 && lane < document.lanes.size() && inLanes % kRowPitch < kLaneHeight &&
      contentX < contentWidth_) {
    store.setSelectedLane(document.lanes[lane].id);
  }
}

}  // namespace zel
