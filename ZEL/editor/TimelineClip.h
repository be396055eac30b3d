#pragma once

// The block of one clip in a lane row: a compact bar below 28 points, else
// the detailed block with its title, speed line, source row and trim handles.
// The canvas draws resting compact bars itself and makes a block for one only
// while the mouse works on it.
// A click selects the clip; a drag moves it in time and, vertically, to a lane
// of its kind; an edge drag trims it. However a drag ends (release, lost grab,
// the block hidden or destroyed, the window deactivated) its changes become
// one undo step, or none when the set ended as it began. The block may stand
// for a clip far wider than a widget may be: it covers the part near the
// viewport and draws the rest as if it were there. Main thread.

#include <QUuid>
#include <QWidget>
#include <optional>

#include "ZEL/set/SetDocumentModel.h"

namespace zel {

class TimelineStore;

class TimelineClip : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kDetailMinimum = 28;  // points
  static constexpr double kDragDistance = 2;    // points, in global coordinates
  static constexpr int kHandleWidth = 12;
  static constexpr int kHandleHeight = 70;

  TimelineClip(TimelineStore& store, int laneHeight, QWidget* parent);
  ~TimelineClip() override;

  // This build's clip, media, scale and snap; `span` is the whole clip in the
  // parent's coordinates and `area` the part of the parent it may cover.
  void present(const SetDocumentModel::Clip& clip, const SetDocumentModel::Media& media,
               double pixelsPerBeat, double snap, const QRectF& span, const QRect& area);

  // The detailed block's second line: how the clip's tempo relates to the set.
  static QString speedLine(const SetDocumentModel::Media& media, double baseBpm);
  // The compact bar's fill and tooltip, wherever it is drawn.
  static QColor compactFill(const SetDocumentModel::Media& media, bool missing);
  static QString compactToolTip(const SetDocumentModel::Media& media);
  // Blocks take clicks and drags only while no set runs and no job holds the store.
  static bool takesInput(const TimelineStore& store);

  const SetDocumentModel::Clip& clip() const { return clip_; }
  const QRectF& span() const { return span_; }
  bool detailed() const;
  // A drag is under way or has not been committed yet.
  bool holdsGesture() const { return original_.has_value() || gestureActive_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;

 private:
  double lengthPoints() const;
  int edgeAt(const QPointF& point) const;
  void paintCompact(QPainter& painter, const QRectF& block);
  void paintDetailed(QPainter& painter, const QRectF& block);
  void dragChanged(const QPointF& translation, int edge, bool alt);
  void dragEnded(const QPointF& translation, int edge);
  void cancelDrag();
  void setGestureActive(bool active);
  void finishGesture();
  void select();

  TimelineStore& store_;
  int laneHeight_;
  SetDocumentModel::Clip clip_;
  SetDocumentModel::Media media_;
  double pixelsPerBeat_ = 1;
  double snap_ = 0;
  QRectF span_;

  // The drag in progress.
  std::optional<SetDocumentModel::Clip> original_;
  std::optional<double> dragScale_;
  std::optional<bool> detailedDuringDrag_;
  QUuid gestureID_ = QUuid::createUuid();
  bool gestureActive_ = false;
  bool pressed_ = false;
  QPointF pressGlobal_;
  int pressEdge_ = 0;
};

}  // namespace zel
