#pragma once

// The bottom row of the timeline editor: activity, the automatic set's state
// and position with Pause or Resume, Stop and Take Over, late video, the
// store's status sentence (and the video output's when it adds something),
// clips beyond the set end and the missing-media repair. It follows the
// store's and the video output's published values, which change at most once
// a frame while a set plays, and touches only the items that changed. Main
// thread.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

namespace zel {

class TimelineWorkspace;
class TimelineStore;

// The run's state word and position: "AUTO  1:15".
QString automaticStateText(bool stopping, bool paused, bool buffering, double positionSeconds);
// The store's status, then the video output's unless the store's already
// begins with it; empty texts are left out.
QStringList timelineStatusLines(const QString& storeStatus, const QString& videoStatus);

class TimelineStatusBar : public QWidget {
  Q_OBJECT

 public:
  TimelineStatusBar(TimelineWorkspace& workspace, QWidget* parent = nullptr);

  // Resumes a paused set, else pauses the playing one.
  void togglePause();

  QProgressBar* activity() const { return activity_; }
  QLabel* stateLabel() const { return state_; }
  QPushButton* pauseButton() const { return pause_; }
  QPushButton* stopButton() const { return stop_; }
  QPushButton* takeOverButton() const { return takeOver_; }
  QLabel* lateVideoLabel() const { return lateVideo_; }
  QLabel* statusLabel() const { return status_; }
  QLabel* videoStatusLabel() const { return videoStatus_; }
  QLabel* beyondEndLabel() const { return beyondEnd_; }
  QPushButton* repairButton() const { return repair_; }

 private:
  void buildRow();
  void refreshRun();
  void refreshPosition();
  void refreshLateVideo();
  void refreshStatus();
  void refreshDocument();
  void refreshMissing();

  TimelineWorkspace& workspace_;
  TimelineStore& store_;
  QProgressBar* activity_ = nullptr;
  QWidget* runControls_ = nullptr;
  QLabel* state_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* takeOver_ = nullptr;
  QLabel* lateVideo_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* videoStatus_ = nullptr;
  QLabel* beyondEnd_ = nullptr;
  QPushButton* repair_ = nullptr;
};

}  // namespace zel
