#pragma once

// The video output's commands in the Window menu: leave full screen and close
// the output window. Main thread.

#include <QAction>
#include <QMenu>
#include <QObject>

#include "ZEL/video/MacVideoOutput.h"

namespace zel {

class MacVideoOutputCommands : public QObject {
  Q_OBJECT

 public:
  MacVideoOutputCommands(MacVideoOutput& video, QMenu& windowMenu);

  QAction* exitFullScreen() const { return exitFullScreen_; }
  QAction* closeOutput() const { return closeOutput_; }

 private:
  void refresh();

  MacVideoOutput& video_;
  QAction* exitFullScreen_;
  QAction* closeOutput_;
};

}  // namespace zel
