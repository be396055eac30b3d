#pragma once

// The video output menu of the set bar and the sync panel: a tool button
// labelled with where the program video goes, whose menu shows or hides the
// output window, puts it full screen on one of the displays or back in its
// window, fills the display and cuts to black. Keeps no state: every item
// reads and writes the video output. Main thread.

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QToolButton>
#include <cstdint>

namespace zel {

class VideoOutput;

class TimelineVideoMenu : public QToolButton {
  Q_OBJECT

 public:
  explicit TimelineVideoMenu(VideoOutput& video, QWidget* parent = nullptr);

  // The "Full Screen On" choice: the full-screen display's number, 0 while windowed.
  static uint32_t fullScreenDisplay(const VideoOutput& video);
  // Selects display `number` unless it is 0, then goes full screen on it or
  // back to the window.
  static void setFullScreenDisplay(VideoOutput& video, uint32_t number);

  QAction* showWindowAction() const { return showWindow_; }
  QMenu* fullScreenMenu() const { return fullScreen_; }
  QAction* fillAction() const { return fill_; }
  QAction* blackAction() const { return black_; }

 private:
  // One entry per display the system reports now, then the checks.
  void listDisplays();
  void refresh();

  VideoOutput& video_;
  QMenu* menu_;
  QAction* showWindow_;
  QMenu* fullScreen_;
  QActionGroup* displays_;
  QAction* fill_;
  QAction* black_;
};

}  // namespace zel
