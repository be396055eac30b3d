#pragma once

// The row above the timeline canvas: Add Lane, Snap, the zoom slider, Fit and
// the inspector toggle. It writes the workspace's view state and calls the
// store; it holds nothing of its own. Main thread.

#include <QComboBox>
#include <QSlider>
#include <QToolButton>
#include <QWidget>

namespace zel {

class TimelineWorkspace;

class TimelineToolbar : public QWidget {
  Q_OBJECT

 public:
  // The slider counts in integers: this many steps per doubling of the scale.
  static constexpr int kSliderStepsPerOctave = 1000;

  explicit TimelineToolbar(TimelineWorkspace& workspace, QWidget* parent = nullptr);

  QToolButton* addLane() const { return addLane_; }
  QComboBox* snap() const { return snap_; }
  QSlider* zoom() const { return zoom_; }
  QToolButton* fit() const { return fit_; }
  QToolButton* inspectorToggle() const { return inspector_; }
  // True while Fit carries the accent tint (fit mode).
  bool fitTinted() const;

 private:
  void refresh();
  void refreshEnabled();

  TimelineWorkspace& workspace_;
  QToolButton* addLane_ = nullptr;
  QComboBox* snap_ = nullptr;
  QSlider* zoom_ = nullptr;
  QToolButton* fit_ = nullptr;
  QToolButton* inspector_ = nullptr;
};

}  // namespace zel
