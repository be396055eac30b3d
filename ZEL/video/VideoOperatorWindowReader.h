#pragma once

// An invisible, size-less widget the main window carries so the video output
// knows its window as an operator window (a plain Escape there leaves full
// screen video) for exactly as long as the widget sits in it.

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "ZEL/video/VideoOutput.h"

namespace zel {

class VideoOperatorWindowReader : public QWidget {
  Q_OBJECT

 public:
  VideoOperatorWindowReader(VideoOutput* video, QWidget* parent);
  ~VideoOperatorWindowReader() override;

  // Re-points the widget at another output, moving its window's entry.
  void setVideo(VideoOutput* video);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow(QEvent::Type type);
  void enter();
  void leave();

  QPointer<VideoOutput> video_;
  QPointer<QWidget> registered_;
};

}  // namespace zel
