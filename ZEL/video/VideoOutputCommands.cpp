/*
 * Adds two actions to the given menu that act on the video output, and sets their enabled state
 * again at each change it signals. The object is a child of the menu, so it and its connections
 * end with the menu.
 */
#include "ZEL/video/VideoOutputCommands.h"

namespace zel {

VideoOutputCommands::VideoOutputCommands(VideoOutput& video, QMenu& windowMenu)
    : QObject(&windowMenu), video_(video) {
  exitFullScreen_ = windowMenu.addAction(QStringLiteral("Exit Video Full Screen"),
                                         QKeySequence(QStringLiteral("Ctrl+Shift+F")));
  closeOutput_ = windowMenu.addAction(QStringLiteral("Close Video Output"));
  connect(exitFullScreen_, &QAction::triggered, this, [this] { video_.leaveFullScreen(); });
  connect(closeOutput_, &QAction::triggered, this, [this] { video_.setWindowVisible(false); });
  connect(&video_, &VideoOutput::changed, this, &VideoOutputCommands::refresh);
  // The signal reports later changes only, so the first state is set here.
  refresh();
}

void VideoOutputCommands::refresh() {
  exitFullScreen_->setEnabled(video_.windowVisible() && video_.fullScreen());
  closeOutput_->setEnabled(video_.windowVisible());
}

}  // namespace zel
