#pragma once

// The editor's cursor preview: a header with the refresh button (and a busy
// indicator while a still is decoded), the still letterboxed in a black 16:9
// picture (a grey film symbol when there is none), and the preview's status
// line, which reads "Stop playback to inspect a position." while the set
// plays. Shows what the workspace's preview model publishes. Main thread.

#include <QLabel>
#include <QToolButton>
#include <QWidget>

namespace zel {

class TimelinePreview;
class SheetBusyIndicator;
class TimelineWorkspace;

// The black 16:9 area with the still fitted inside it.
class PreviewPicture : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kAspect = 16.0 / 9.0;

  explicit PreviewPicture(TimelinePreview& preview, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  // The 16:9 area inside the widget, and the still's place in it.
  QRectF pictureRect() const;
  QRectF imageRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TimelinePreview& preview_;
};

class TimelinePreviewStill : public QWidget {
  Q_OBJECT

 public:
  explicit TimelinePreviewStill(TimelineWorkspace& workspace, QWidget* parent = nullptr);

  // Forgets the still and asks again for the same position.
  void refreshPreview();

  QToolButton* refreshButton() const { return refresh_; }
  SheetBusyIndicator* busyIndicator() const { return busy_; }
  PreviewPicture* picture() const { return picture_; }
  QLabel* statusLine() const { return status_; }

 private:
  void refresh();

  TimelineWorkspace& workspace_;
  SheetBusyIndicator* busy_;
  QToolButton* refresh_;
  PreviewPicture* picture_;
  QLabel* status_;
};

}  // namespace zel
