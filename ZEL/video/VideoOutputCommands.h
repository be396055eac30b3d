#pragma once

// The video output's commands in the Window menu: leave full screen and close
// the output window. Main thread.

#include <QAction>
#include <QMenu>
#include <QObject>

#include "ZEL/video/VideoOutput.h"

namespace zel {

class VideoOutputCommands : public QObject {
  Q_OBJECT

 public:
  VideoOutputCommands(VideoOutput& video, QMenu& windowMenu);

  QAction* exitFullScreen() const { return exitFullScreen_; }
  QAction* closeOutput() const { return closeOutput_; }

 private:
  void refresh();

  VideoOutput& video_;
  QAction* exitFullScreen_;
  QAction* closeOutput_;
};

}  // namespace zel
