#pragma once

// The video output's picture: on a frame timer at the screen's refresh rate
// it takes the sink's due frame and paints it, black around it, laid out by
// the clip's geometry (so a rotated clip shows upright). Tells the output its
// size. GUI thread.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "ZEL/video/MacVideoOutput.h"

namespace zel {

class MacVideoOutputView : public QWidget {
  Q_OBJECT

 public:
  explicit MacVideoOutputView(MacVideoOutput& output, QWidget* parent = nullptr);

  // One frame of the timer: shows the due frame, if any.
  void tick();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<MacVideoOutput> output_;
  QTimer frameTimer_;
};

}  // namespace zel
