#pragma once

// The video output's picture: on a frame timer at the screen's refresh rate
// it takes the sink's due frame and paints it, black around it, laid out by
// the clip's geometry (so a rotated clip shows upright). Tells the output its
// size. GUI thread.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "ZEL/video/VideoOutput.h"

namespace zel {

class VideoOutputView : public QWidget {
  Q_OBJECT

 public:
  // `hidesCursor`: a blank pointer while it is over the view (full screen).
  explicit VideoOutputView(VideoOutput& output, bool hidesCursor = false,
                           QWidget* parent = nullptr);
  ~VideoOutputView() override;

  // One frame of the timer: shows the due frame, if any.
  void tick();
  bool cursorHidden() const { return cursorHidden_; }
  // Undoes this view's pointer hiding, if any.
  void unhideCursor();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QPointer<VideoOutput> output_;
  const bool hidesCursor_;
  bool cursorHidden_ = false;
  QTimer frameTimer_;
};

}  // namespace zel
