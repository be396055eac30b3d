#pragma once

// The borderless window that covers a display with the video output, above
// other windows. Escape, with any modifiers, leaves full screen and goes no
// further. Main thread.

#include <QWidget>
#include <functional>

namespace zel {

class VideoFullScreenWindow : public QWidget {
  Q_OBJECT

 public:
  VideoFullScreenWindow();

  std::function<void()> leaveFullScreen;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace zel
