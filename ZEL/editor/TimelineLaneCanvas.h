#pragma once

// The body of the timeline editor: the lane headers on the left and, beside
// them, the strip of the ruler and one row per lane. A set can be far wider
// than a widget may be, so the strip is a scroll area whose range is the
// content width and whose viewport paints only the tiles, lines and clips of
// the exposed rectangle. Only clips near the viewport and wide enough for the
// detailed block have a clip block; the viewport draws the narrower ones as
// compact bars and, when one is pressed, makes it a block and hands it the
// mouse. A block that holds a drag lives until the drag is over. Headers and
// strip scroll vertically together. Main thread.

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <optional>

#include "ZEL/editor/TimelineRuler.h"

namespace zel {

class TimelineWorkspace;
class TimelineLaneHeaders;
class TimelineClip;

class TimelineLaneCanvas : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kRowPitch = 105;  // lane height and its divider
  static constexpr int kClipInset = 10;  // lane above and below every clip
  static constexpr int kStripTail = 16;

  explicit TimelineLaneCanvas(TimelineWorkspace& workspace, QWidget* parent = nullptr);

  TimelineLaneHeaders* headers() const { return headers_; }
  QLabel* hint() const { return hint_; }
  // Content x at the strip's left edge, and the strip's left edge in the viewport.
  double scrollX() const;
  static constexpr int stripLeft() { return 126; }
  // Content y of a lane row's top; the ruler is above the first.
  static int laneTop(qsizetype lane) { return int(TimelineRuler::kHeight) + int(lane) * kRowPitch; }
  // The lane area: ruler, rows with dividers, and the tail strip.
  int laneAreaHeight() const;

  // One grid tile of a lane row, in tile coordinates.
  static void drawLaneGrid(QPainter& painter, const QSizeF& size, double tileOrigin,
                           double pixelsPerBeat, double setLengthBeats, const QColor& secondary);
  // The block of a clip while it is near the viewport and detailed, or while
  // the mouse works on it; else null.
  TimelineClip* clipView(const QString& clipId) const { return clips_.value(clipId); }
  QWidget* strip() const { return strip_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  // A clip and its place in the strip.
  struct PlacedClip {
    qsizetype clip = 0;   // index in the document's clips
    qsizetype media = 0;  // index in the document's media
    QRectF span;          // in the strip's coordinates
  };

  void relayout();
  void placeChildren();
  void cursorMoved();
  double cursorBeat() const;
  double viewportX(double contentX) const { return stripLeft() + contentX - scrollX(); }
  void paintRuler(QPainter& painter, const QRect& exposed);
  void paintLanes(QPainter& painter, const QRect& exposed);
  QImage laneRow(double left, double right) const;
  void paintLines(QPainter& painter, const QRect& exposed);
  QList<PlacedClip> placeClips() const;
  void syncClips();
  TimelineClip* presentView(TimelineClip* view, const PlacedClip& placed);
  void paintCompactBars(QPainter& painter, const QRect& exposed);
  QImage barRows(QList<const PlacedClip*>::const_iterator first,
                 QList<const PlacedClip*>::const_iterator last, const QRect& shown) const;
  const PlacedClip* compactBarAt(const QPointF& point) const;
  bool pressCompactBar(QMouseEvent* event);
  void forwardToPressed(QMouseEvent* event);
  void moveCursor(double x, Qt::KeyboardModifiers modifiers);
  void pressLanes(const QPointF& point);

  TimelineWorkspace& workspace_;
  TimelineLaneHeaders* headers_ = nullptr;
  QLabel* hint_ = nullptr;
  QWidget* strip_ = nullptr;  // holds the clip blocks, right of the headers
  QWidget* lines_ = nullptr;  // the set-end and cursor lines over the blocks
  QHash<QString, TimelineClip*> clips_;
  QList<PlacedClip> bars_;                 // compact bars without a block, in document order
  QPointer<TimelineClip> pressed_;         // the bar's block that has the mouse
  std::optional<double> rulerDragOrigin_;  // the pressed tile's origin while the ruler is dragged
  double cursorX_ = 0;
  double pixelsPerBeat_ = 1;  // the axis as of the last change
  double contentWidth_ = 1;   // the cursor's content x when it was last drawn
};

}  // namespace zel
